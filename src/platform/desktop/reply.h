#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/byte_buffer.h"
#include "platform/core/result.h"

namespace tavrin::desktop {

// The most bytes that one answer or one argument passes between a page and
// the program; it is also what one page may keep apart at once.
inline constexpr std::size_t kLargestBytes = std::size_t{256} << 20;

// The refusal of `size` bytes past kLargestBytes.
std::string bytes_too_large_text(std::size_t size);

// Bytes that a command answers but reads only once there is room to keep
// them for the page (a file is read then, not before): the size they are
// expected to have, and the read, run on the user-interface thread. The
// bytes read may differ in size from what was expected.
struct LaterBytes {
  std::size_t expected = 0;
  std::function<Result<ByteBuffer>()> read;
};

// A command's answer on its way to the page: JSON text, or bytes that the
// page receives as an Array of numbers, in hand or read later. Bytes travel
// apart from the message channel, through a one-shot address of the
// application origin.
struct Reply {
  std::string json;
  std::optional<ByteBuffer> bytes;
  std::shared_ptr<LaterBytes> later;

  static Reply of_json(std::string text) { return Reply{std::move(text), std::nullopt, nullptr}; }
  static Reply of_bytes(ByteBuffer bytes) { return Reply{std::string(), std::move(bytes), nullptr}; }
  static Reply of_later_bytes(std::size_t expected, std::function<Result<ByteBuffer>()> read) {
    return Reply{std::string(), std::nullopt, std::make_shared<LaterBytes>(LaterBytes{expected, std::move(read)})};
  }
};

// Reads bytes that a reply answers later, for a caller that waits for no
// room; other replies stay as they are.
Result<Reply> read_later_bytes_now(Result<Reply> reply);

// Byte answers and arguments from this size up travel as bytes; smaller ones
// as JSON text in the message, where the second request costs more than the
// text saves (measured in a real window: the two cost about the same between
// 8 and 16 KiB).
inline constexpr std::size_t kBytesApartMin = 16 * 1024;

// The path of those addresses on the application origin. The bridge first
// asks the host over the message channel for room for a call's bytes, and is
// answered, once there is room, one ticket a transfer; a POST of bytes to the
// path followed by a ticket answers the token that a request names them by;
// a GET of the path followed by a token answers the bytes kept under it,
// once.
inline constexpr std::string_view kBytesApartPath = "/__bytes/";

}  // namespace tavrin::desktop
