/*
 * Turns a web-client log call into a diagnostics entry. Message and detail are redacted, then
 * sanitised and capped. The level is folded to one of three values and the area to a slug. The
 * result goes to append_native_log, which redacts again.
 */
#include "diagnostics/web_log.h"

#include "platform/core/utf8.h"
#include "diagnostics/native_log.h"
#include "diagnostics/redaction.h"

namespace tavrin::diagnostics {

std::string_view normalize_web_log_level(std::string_view level) {
  std::string lower(utf8::trim_white_space(level));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Only ASCII letters are folded. " WARNING " gives "warn", "Error" gives "error", and "fatal"
  // gives "info".
  if (lower == "warn" || lower == "warning") return "warn";
  if (lower == "error") return "error";
  return "info";
}

std::string web_log_area_slug(std::string_view area) {
  const std::string_view trimmed = utf8::trim_white_space(area);
  std::string slug;
  // Every pushed character is ASCII, so the byte cap equals the character cap.
  for (std::size_t pos = 0; pos < trimmed.size() && slug.size() < kWebLogAreaMaxChars;) {
    const char32_t c = utf8::decode(trimmed, pos);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_') {
      slug.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (utf8::is_white_space(c)) {
      slug.push_back('-');
    }
  }
  const std::size_t begin = slug.find_first_not_of('-');
  // An area such as "***" or "--" leaves no slug.
  if (begin == std::string::npos) return "web-runtime";
  const std::size_t end = slug.find_last_not_of('-');
  return slug.substr(begin, end - begin + 1);
}

void append_web_native_log(const desktop::AppHandle& app, std::string_view level,
                           std::string_view area, std::string_view message,
                           std::optional<std::string_view> detail) {
  // Redacting before the cut means truncation cannot split a secret token before the redactor sees
  // it.
  std::string clean_message = sanitize_log_text(redact_text(message), kWebLogMessageMaxChars);
  // An empty or all-white-space message yields no entry; an empty detail is dropped.
  if (clean_message.empty()) return;
  const std::string_view clean_level = normalize_web_log_level(level);
  std::string clean_area = web_log_area_slug(area);
  std::optional<std::string> clean_detail;
  if (detail) {
    std::string d = sanitize_log_text(redact_text(*detail), kWebLogDetailMaxChars);
    if (!d.empty()) clean_detail = std::move(d);
  }
  append_native_log(app, clean_level, clean_area, std::move(clean_message), std::move(clean_detail));
}

}  // namespace tavrin::diagnostics
