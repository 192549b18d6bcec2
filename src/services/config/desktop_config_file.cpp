#include "services/config/desktop_config_file.h"

#include <utility>

#include "platform/core/json.h"
#include "platform/core/utf8.h"

namespace tavrin::services {
namespace {

constexpr std::string_view kExpected = "struct DesktopConfigFile";
// Skipped values nest at most this deep, so that a hostile file cannot
// exhaust the stack.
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
    if (at_end()) return fail("EOF while parsing a value", pos_);
    const char c = t_[pos_];
    if (c == '{') {
      TAVRIN_TRY_VOID(read_object(record));
    } else if (c == '[') {
      TAVRIN_TRY_VOID(read_array(record));
    } else {
      const std::size_t start = pos_;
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
      if (c == utf8::kReplacement && t_.substr(start, pos - start) != "\xEF\xBF\xBD") return start;
    }
    return std::string_view::npos;
  }

  void skip_ws() {
    while (!at_end()) {
      const char c = t_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  Result<void> expect_literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) return fail("expected value", pos_);
    pos_ += word.size();
    return {};
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Result<char32_t> read_hex4() {
    if (pos_ + 4 > t_.size()) return fail("EOF while parsing a string", t_.size());
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(t_[pos_]);
      if (d < 0) return fail("invalid escape", pos_);
      value = value * 16 + static_cast<char32_t>(d);
      ++pos_;
    }
    return value;
  }

  // At the opening quote; leaves the position after the closing one.
  Result<std::string> read_string() {
    std::string out;
    ++pos_;
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const char c = t_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      }
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      const std::size_t escape_at = pos_;
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const char e = t_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp = TAVRIN_TRY(read_hex4());
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape", escape_at);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (t_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape", escape_at);
            pos_ += 2;
            const char32_t low = TAVRIN_TRY(read_hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", escape_at);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        default:
          return fail("invalid escape", escape_at);
      }
    }
  }

  Result<void> skip_number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (!at_end() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (!at_end() && t_[pos_] == '-') ++pos_;
    if (!at_end() && t_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return fail("invalid number", start);
    }
    if (!at_end() && t_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return fail("invalid number", start);
    }
    if (!at_end() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (digits() == 0) return fail("invalid number", start);
    }
    return {};
  }

  // Checks and passes over one value of any kind; answers what kind it was,
  // for the type errors.
  Result<std::string> skip_value(int depth) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value", pos_);
    const char c = t_[pos_];
    switch (c) {
      case '"':
        TAVRIN_TRY(read_string());
        return std::string("string");
      case 't':
        TAVRIN_TRY_VOID(expect_literal("true"));
        return std::string("boolean `true`");
      case 'f':
        TAVRIN_TRY_VOID(expect_literal("false"));
        return std::string("boolean `false`");
      case 'n':
        TAVRIN_TRY_VOID(expect_literal("null"));
        return std::string("null");
      case '{':
      case '[':
        if (depth >= kMaxDepth) return fail("recursion limit exceeded", pos_);
        TAVRIN_TRY_VOID(skip_container(depth + 1));
        return std::string(c == '{' ? "map" : "sequence");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          TAVRIN_TRY_VOID(skip_number());
          return std::string("number");
        }
        return fail("expected value", pos_);
    }
  }

  Result<void> skip_container(int depth) {
    const bool object = t_[pos_] == '{';
    const char close = object ? '}' : ']';
    const char* what = object ? "EOF while parsing an object" : "EOF while parsing a list";
    ++pos_;
    skip_ws();
    if (!at_end() && t_[pos_] == close) {
      ++pos_;
      return {};
    }
    for (;;) {
      if (object) {
        skip_ws();
        if (at_end()) return fail(what, pos_);
        if (t_[pos_] != '"') return fail("key must be a string", pos_);
        TAVRIN_TRY(read_string());
        skip_ws();
        if (at_end()) return fail(what, pos_);
        if (t_[pos_] != ':') return fail("expected `:`", pos_);
        ++pos_;
      }
      TAVRIN_TRY(skip_value(depth));
      skip_ws();
      if (at_end()) return fail(what, pos_);
      if (t_[pos_] == close) {
        ++pos_;
        return {};
      }
      if (t_[pos_] != ',') return fail(object ? "expected `,` or `}`" : "expected `,` or `]`", pos_);
      ++pos_;
      skip_ws();
      if (!at_end() && t_[pos_] == close) return fail("trailing comma", pos_);
    }
  }

  Result<std::optional<std::string>> read_api_url() {
    skip_ws();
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
    if (kind == "null") return std::optional<bool>();
    if (kind == "boolean `true`") return std::optional<bool>(true);
    if (kind == "boolean `false`") return std::optional<bool>(false);
    return fail("invalid type: " + kind + ", expected a boolean", start);
  }

  Result<void> read_object(DesktopConfigFile& record) {
    constexpr std::string_view what = "EOF while parsing an object";
    bool seen_api_url = false;
    bool seen_debug_boot = false;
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
        if (std::exchange(seen_api_url, true)) return fail("duplicate field `apiUrl`", key_at);
        record.api_url = TAVRIN_TRY(read_api_url());
      } else if (key == "debugBoot") {
        if (std::exchange(seen_debug_boot, true)) return fail("duplicate field `debugBoot`", key_at);
        record.debug_boot = TAVRIN_TRY(read_debug_boot());
      } else {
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
