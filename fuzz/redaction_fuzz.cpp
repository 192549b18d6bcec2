// The log's text filters run on anything the client or the system sends.
// Beyond not crashing: the output is valid UTF-8, redaction is idempotent,
// sanitising keeps to its limit and is idempotent, and slugs stay ASCII.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/utf8.h"
#include "diagnostics/redaction.h"
#include "diagnostics/web_log.h"

using namespace tavrin;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the length limit, small ones included.
  const std::size_t max_chars = 3 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string redacted = diagnostics::redact_text(text);
  check(utf8::is_valid(redacted));
  check(diagnostics::redact_text(redacted) == redacted);

  const std::string clean = diagnostics::sanitize_log_text(text, max_chars);
  check(utf8::is_valid(clean));
  check(utf8::count_scalars(clean) <= max_chars);
  check(diagnostics::sanitize_log_text(clean, max_chars) == clean);
  for (std::size_t pos = 0; pos < clean.size();) check(!utf8::is_control(utf8::decode(clean, pos)));

  // The web path cleans redacted text and the append redacts it once more.
  // Cleaning can split a token at a control character and so expose a secret
  // parameter the first pass could not see; the last pass must leave nothing.
  const std::string stored = diagnostics::redact_text(diagnostics::sanitize_log_text(redacted, max_chars));
  for (std::size_t pos = 0; pos < stored.size();) check(!utf8::is_control(utf8::decode(stored, pos)));
  check(diagnostics::redact_text(stored) == stored);

  const std::string slug = diagnostics::web_log_area_slug(text);
  check(!slug.empty() && slug.size() <= 48 && slug.front() != '-' && slug.back() != '-');
  for (const char c : slug) check(static_cast<unsigned char>(c) < 0x80);
  const std::string_view level = diagnostics::normalize_web_log_level(text);
  check(level == "info" || level == "warn" || level == "error");
  return 0;
}
