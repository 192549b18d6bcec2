/*
 * Parses and writes the config.json record with a hand-written reader that walks the text once. It
 * checks UTF-8 first, then accepts either an object with apiUrl and debugBoot keys or an array
 * holding those two in that order. Unknown keys are checked by json_wire's scanner and skipped, a
 * repeated field is refused, and every error names a line and column. The writer emits {} when
 * both fields are absent; otherwise it writes a two-space-indented object holding only the fields
 * that are present.
 */
#include "services/config/desktop_config_file.h"

#include <utility>

#include "platform/core/json.h"
#include "platform/core/utf8.h"
#include "platform/json_wire/json_scan.h"

namespace tavrin::services {
namespace {

// The type name used in error texts for a wrong top-level kind or an overlong array.
constexpr std::string_view kExpected = "struct DesktopConfigFile";
// Skipped values nest at most this deep; a deeper one is refused.
constexpr int kMaxDepth = 128;

// A reader over the whole text that knows its position. Keys other than the
// two fields are skipped without building anything, and a repeated field is
// noticed as it is read (a general JSON library keeps only the last of two).
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  Result<DesktopConfigFile> read() {
    if (auto bad = first_invalid_utf8(); bad != std::string_view::npos) {
      return fail("invalid UTF-8", bad);
    }
    skip_ws();
    DesktopConfigFile record;
    // Empty or white-space-only input fails here; both callers trim the text and handle that case
    // before parsing.
    if (at_end()) return fail("EOF while parsing a value", pos_);
    const char c = t_[pos_];
    if (c == '{') {
      TAVRIN_TRY_VOID(read_object(record));
    } else if (c == '[') {
      TAVRIN_TRY_VOID(read_array(record));
    } else {
      const std::size_t start = pos_;
      // A scalar at top level is still scanned fully, so a malformed value reports its own fault
      // before the type error.
      const auto kind = TAVRIN_TRY(skip_value(0));
      return fail("invalid type: " + kind + ", expected " + std::string(kExpected), start);
    }
    skip_ws();
    if (!at_end()) return fail("trailing characters", pos_);
    return record;
  }

 private:
  bool at_end() const { return pos_ >= t_.size(); }

  Error fail(const std::string& what, std::size_t at) const {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < at && i < t_.size(); ++i) {
      const auto b = static_cast<unsigned char>(t_[i]);
      if (b == '\n') {
        ++line;
        column = 1;
      } else if ((b & 0xC0) != 0x80) {
        ++column;
      }
    }
    return make_error(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }

  std::size_t first_invalid_utf8() const {
    std::size_t pos = 0;
    while (pos < t_.size()) {
      const std::size_t start = pos;
      const char32_t c = utf8::decode(t_, pos);
      // decode yields kReplacement both for a bad sequence and for an encoded U+FFFD; only a bad
      // sequence differs from the bytes EF BF BD, so a literal replacement character is accepted.
      if (c == utf8::kReplacement && t_.substr(start, pos - start) != "\xEF\xBF\xBD") return start;
    }
    return std::string_view::npos;
  }

  void skip_ws() { pos_ = json_wire::skip_json_ws(t_, pos_); }

  static std::string_view fault_text(json_wire::JsonFault fault) {
    using json_wire::JsonFault;
    switch (fault) {
      case JsonFault::none: break;
      case JsonFault::eof_value: return "EOF while parsing a value";
      case JsonFault::expected_value: return "expected value";
      case JsonFault::invalid_number: return "invalid number";
      case JsonFault::number_out_of_range: return "number out of range";
      case JsonFault::eof_string: return "EOF while parsing a string";
      case JsonFault::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
      case JsonFault::invalid_escape: return "invalid escape";
      case JsonFault::lone_leading_surrogate: return "lone leading surrogate in hex escape";
      case JsonFault::lone_trailing_surrogate: return "lone trailing surrogate in hex escape";
      case JsonFault::invalid_utf8: return "invalid UTF-8";
      case JsonFault::eof_object: return "EOF while parsing an object";
      case JsonFault::eof_list: return "EOF while parsing a list";
      case JsonFault::key_must_be_string: return "key must be a string";
      case JsonFault::expected_colon: return "expected `:`";
      case JsonFault::expected_comma_or_brace: return "expected `,` or `}`";
      case JsonFault::expected_comma_or_bracket: return "expected `,` or `]`";
      case JsonFault::trailing_comma: return "trailing comma";
      case JsonFault::too_deep: return "recursion limit exceeded";
    }
    // Reached only for JsonFault::none or for a value outside the listed enumerators.
    return "invalid JSON";
  }

  Error fail(const json_wire::JsonScan& scan) const { return fail(std::string(fault_text(scan.fault)), scan.pos); }

  // At the opening quote; leaves the position after the closing one.
  Result<std::string> read_string() {
    const json_wire::JsonScan scan = json_wire::scan_json_string(t_, pos_);
    if (!scan.ok()) return fail(scan);
    // The span handed to the decoder includes both quotes, and the scan has already validated it.
    std::string out = json_wire::decode_json_string(t_.substr(pos_, scan.pos - pos_));
    pos_ = scan.pos;
    return out;
  }

  // Checks and passes over one value of any kind, `depth` containers deep;
  // answers what kind it was, for the type errors.
  Result<std::string> skip_value(int depth) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value", pos_);
    const char c = t_[pos_];
    // The scanner's depth budget shrinks with the current depth, so the limit of 128 counts from
    // the top. Example: a value skipped inside the top object (depth 1) may nest 127 more
    // containers.
    const json_wire::JsonScanRules rules{static_cast<std::size_t>(kMaxDepth - depth), false};
    const json_wire::JsonScan scan = json_wire::scan_json_value(t_, pos_, rules);
    if (!scan.ok()) return fail(scan);
    pos_ = scan.pos;
    // The kind comes from the value's first character once the scan has succeeded, so the default
    // case covers only numbers.
    switch (c) {
      case '"': return std::string("string");
      case 't': return std::string("boolean `true`");
      case 'f': return std::string("boolean `false`");
      case 'n': return std::string("null");
      case '{': return std::string("map");
      case '[': return std::string("sequence");
      default: return std::string("number");
    }
  }

  Result<std::optional<std::string>> read_api_url() {
    skip_ws();
    // A string is read directly; for anything else, the value is skipped and only null is
    // accepted, as none.
    if (!at_end() && t_[pos_] == '"') return std::optional<std::string>(TAVRIN_TRY(read_string()));
    const std::size_t start = pos_;
    const auto kind = TAVRIN_TRY(skip_value(0));
    if (kind == "null") return std::optional<std::string>();
    return fail("invalid type: " + kind + ", expected a string", start);
  }

  Result<std::optional<bool>> read_debug_boot() {
    skip_ws();
    const std::size_t start = pos_;
    const auto kind = TAVRIN_TRY(skip_value(0));
    // null leaves the field as none, the same as an absent key, and write_desktop_config_json then
    // omits it.
    if (kind == "null") return std::optional<bool>();
    if (kind == "boolean `true`") return std::optional<bool>(true);
    if (kind == "boolean `false`") return std::optional<bool>(false);
    return fail("invalid type: " + kind + ", expected a boolean", start);
  }

  Result<void> read_object(DesktopConfigFile& record) {
    constexpr std::string_view what = "EOF while parsing an object";
    bool seen_api_url = false;
    bool seen_debug_boot = false;
    // Steps past the '{' that read() has already checked is there.
    ++pos_;
    skip_ws();
    if (!at_end() && t_[pos_] == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail(std::string(what), pos_);
      if (t_[pos_] != '"') return fail("key must be a string", pos_);
      const std::size_t key_at = pos_;
      const std::string key = TAVRIN_TRY(read_string());
      skip_ws();
      if (at_end()) return fail(std::string(what), pos_);
      if (t_[pos_] != ':') return fail("expected `:`", pos_);
      ++pos_;
      if (key == "apiUrl") {
        // std::exchange returns the previous flag, so the second occurrence of a field fails,
        // reported at that key's position.
        if (std::exchange(seen_api_url, true)) return fail("duplicate field `apiUrl`", key_at);
        record.api_url = TAVRIN_TRY(read_api_url());
      } else if (key == "debugBoot") {
        if (std::exchange(seen_debug_boot, true)) return fail("duplicate field `debugBoot`", key_at);
        record.debug_boot = TAVRIN_TRY(read_debug_boot());
      } else {
        // Unknown keys are checked for well-formedness at depth 1 but not kept.
        TAVRIN_TRY(skip_value(1));
      }
      skip_ws();
      if (at_end()) return fail(std::string(what), pos_);
      if (t_[pos_] == '}') {
        ++pos_;
        return {};
      }
      if (t_[pos_] != ',') return fail("expected `,` or `}`", pos_);
      ++pos_;
      skip_ws();
      // After a comma, a closing brace is a trailing comma; any other non-quote character is
      // caught as "key must be a string" on the next turn.
      if (!at_end() && t_[pos_] == '}') return fail("trailing comma", pos_);
    }
  }

  Result<void> read_array(DesktopConfigFile& record) {
    constexpr std::string_view what = "EOF while parsing a list";
    ++pos_;
    skip_ws();
    if (!at_end() && t_[pos_] == ']') {
      ++pos_;
      return {};
    }
    for (int index = 0;; ++index) {
      skip_ws();
      if (index == 0) {
        record.api_url = TAVRIN_TRY(read_api_url());
      } else if (index == 1) {
        record.debug_boot = TAVRIN_TRY(read_debug_boot());
      } else {
        return fail("invalid length: more than 2 elements, expected " + std::string(kExpected), pos_);
      }
      skip_ws();
      if (at_end()) return fail(std::string(what), pos_);
      if (t_[pos_] == ']') {
        ++pos_;
        return {};
      }
      if (t_[pos_] != ',') return fail("expected `,` or `]`", pos_);
      ++pos_;
      skip_ws();
      if (!at_end() && t_[pos_] == ']') return fail("trailing comma", pos_);
    }
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<DesktopConfigFile> parse_desktop_config_file(std::string_view text) { return Reader(text).read(); }

Result<void> write_desktop_config_json(const DesktopConfigFile& record, std::string& out) {
  // debug_boot is an optional, so these tests check presence: a stored false is still written.
  // With both fields absent the output is {} with no newline; set_desktop_api_url appends the
  // newline itself.
  if (!record.api_url && !record.debug_boot) {
    out += "{}";
    return {};
  }
  out += "{\n";
  if (record.api_url) {
    if (!utf8::is_valid(*record.api_url)) return make_error("`apiUrl` is not valid UTF-8");
    out += "  \"apiUrl\": ";
    append_json_string(out, *record.api_url);
    if (record.debug_boot) out += ',';
    out += '\n';
  }
  if (record.debug_boot) {
    out += "  \"debugBoot\": ";
    out += *record.debug_boot ? "true" : "false";
    out += '\n';
  }
  out += '}';
  return {};
}

}  // namespace tavrin::services
