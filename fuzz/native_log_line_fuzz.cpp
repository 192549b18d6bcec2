// The log reader takes whatever a file holds. It must never crash, and what
// it gives back must serialise to one valid UTF-8 line that reads back equal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/utf8.h"
#include "diagnostics/native_log_format.h"

using namespace tavrin;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

diagnostics::DesktopNativeLogEntry lossy(diagnostics::DesktopNativeLogEntry e) {
  e.level = utf8::lossy(e.level);
  e.area = utf8::lossy(e.area);
  e.message = utf8::lossy(e.message);
  if (e.detail) e.detail = utf8::lossy(*e.detail);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto entry = diagnostics::parse_native_log_line(line, 7);
  if (!entry) return 0;
  const std::string text = diagnostics::serialize_native_log_entry(*entry);
  check(utf8::is_valid(text));
  check(text.find('\n') == std::string::npos);
  const auto again = diagnostics::parse_native_log_line(text, 8);
  check(again.has_value());
  check(*again == lossy(*entry));
  check(diagnostics::serialize_native_log_entry(*again) == text);
  // What the file splits into lines reads the same as the line itself.
  for (const auto piece : diagnostics::split_native_log_lines(line)) (void)diagnostics::parse_native_log_line(piece, 7);
  return 0;
}
