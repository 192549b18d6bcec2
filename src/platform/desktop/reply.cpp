/*
 * Builds the refusal text for sizes that are too large, and turns a later-bytes reply into a reply
 * with its bytes in hand.
 */
#include "platform/desktop/reply.h"

namespace tavrin::desktop {

std::string bytes_too_large_text(std::size_t size) {
  // With the 256 MiB bound, this reads "at most 256 MiB (268435456 bytes)".
  return std::to_string(size) + " bytes are more than the program passes at once: at most " +
         std::to_string(kLargestBytes >> 20) + " MiB (" + std::to_string(kLargestBytes) +
         " bytes) in one answer or argument";
}

Result<Reply> read_later_bytes_now(Result<Reply> reply) {
  if (!reply || !reply->later) return reply;
  auto bytes = TAVRIN_TRY(reply->later->read());
  return Reply::of_bytes(std::move(bytes));
}

}  // namespace tavrin::desktop
