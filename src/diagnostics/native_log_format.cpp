#include "diagnostics/native_log_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/core/json.h"
#include "platform/core/system.h"
#include "platform/core/utf8.h"

namespace tavrin::diagnostics {
namespace {

void append_text(std::string& out, std::string_view text) {
  if (utf8::is_valid(text)) {
    append_json_string(out, text);
  } else {
    append_json_string(out, utf8::lossy(text));
  }
}

// Event handler for nlohmann's SAX parser that accepts exactly one record and
// rejects what a DOM parse would quietly let through: duplicate keys (the
// last would win), fractional, exponent or negative times (which would be
// converted), and values of the wrong type.
class RecordReader {
 public:
  using Json = nlohmann::json;

  bool null() { return scalar(Kind::null); }
  bool boolean(bool) { return scalar(Kind::other); }
  bool number_integer(Json::number_integer_t) {
    // The lexer reports a number as signed only when it has a minus sign, so
    // this is a negative value or "-0"; neither is a time.
    return scalar(Kind::other);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    number_ = value;
    return scalar(Kind::unsigned_integer);
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(Kind::other); }
  bool string(Json::string_t& value) {
    text_ = &value;
    return scalar(Kind::text);
  }
  bool binary(Json::binary_t&) { return scalar(Kind::other); }

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      shape_ = Shape::object;
      ++depth_;
      return true;
    }
    return open_nested();
  }
  bool key(Json::string_t& name) {
    if (depth_ != 1) return true;
    if (std::find(seen_keys_.begin(), seen_keys_.end(), name) != seen_keys_.end()) return false;
    seen_keys_.push_back(name);
    field_ = field_for_key(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (depth_ == 0) {
      shape_ = Shape::array;
      ++depth_;
      return true;
    }
    return open_nested();
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<DesktopNativeLogEntry> take() {
    if (!complete_) return std::nullopt;
    return std::move(entry_);
  }

 private:
  enum class Shape { none, object, array };
  enum class Kind { null, text, unsigned_integer, other };
  enum Field : int { ts_ms, level, area, message, detail, ignored };

  static Field field_for_key(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kKeys = {"tsMs", "level", "area", "message",
                                                              "detail"};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i] == name) return static_cast<Field>(i);
    }
    return ignored;
  }

  // A nested object or array is only ever the value of a key we skip.
  bool open_nested() {
    if (depth_ == 1 && !(shape_ == Shape::object && field_ == ignored)) return false;
    ++depth_;
    return true;
  }
  bool close() {
    if (depth_ > 1) {
      --depth_;
      return true;
    }
    depth_ = 0;
    if (shape_ == Shape::array) {
      complete_ = next_index_ == 5;
    } else {
      complete_ = (have_ & 0b1111) == 0b1111;
    }
    return complete_;
  }

  bool scalar(Kind kind) {
    if (depth_ == 0) return false;  // a bare scalar is not a record
    if (depth_ > 1) return true;    // inside a skipped value
    Field field = ignored;
    if (shape_ == Shape::array) {
      if (next_index_ >= 5) return false;
      field = static_cast<Field>(next_index_++);
    } else {
      field = field_;
    }
    switch (field) {
      case ts_ms:
        if (kind != Kind::unsigned_integer) return false;
        entry_.tsMs = number_;
        break;
      case level:
      case area:
      case message: {
        if (kind != Kind::text) return false;
        std::string& target = field == level ? entry_.level : field == area ? entry_.area : entry_.message;
        target = std::move(*text_);
        break;
      }
      case detail:
        if (kind == Kind::null) {
          entry_.detail.reset();
        } else if (kind == Kind::text) {
          entry_.detail = std::move(*text_);
        } else {
          return false;
        }
        break;
      case ignored:
        return true;
    }
    have_ |= 1u << field;
    return true;
  }

  Shape shape_ = Shape::none;
  std::size_t depth_ = 0;
  Field field_ = ignored;
  int next_index_ = 0;
  unsigned have_ = 0;
  bool complete_ = false;
  std::vector<std::string> seen_keys_;
  std::uint64_t number_ = 0;
  Json::string_t* text_ = nullptr;
  DesktopNativeLogEntry entry_;
};

std::optional<DesktopNativeLogEntry> parse_record(std::string_view text) {
  // nlohmann skips a leading byte order mark; in a log line it is not JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RecordReader reader;
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return reader.take();
}

}  // namespace

std::string serialize_native_log_entry(const DesktopNativeLogEntry& entry) {
  std::string out;
  out.reserve(64 + entry.level.size() + entry.area.size() + entry.message.size() +
              (entry.detail ? entry.detail->size() : 0));
  out += "{\"tsMs\":";
  out += std::to_string(entry.tsMs);
  out += ",\"level\":";
  append_text(out, entry.level);
  out += ",\"area\":";
  append_text(out, entry.area);
  out += ",\"message\":";
  append_text(out, entry.message);
  out += ",\"detail\":";
  if (entry.detail) {
    append_text(out, *entry.detail);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::optional<DesktopNativeLogEntry> parse_native_log_line(std::string_view line,
                                                           std::uint64_t legacy_ts_ms) {
  // A line that is not UTF-8 can only be a legacy entry; its bad bytes are
  // replaced when it is serialised.
  const std::string_view trimmed = utf8::trim_white_space(line);
  if (trimmed.empty()) return std::nullopt;
  if (auto record = parse_record(trimmed)) return record;
  return DesktopNativeLogEntry{legacy_ts_ms, "info", "legacy", std::string(trimmed), std::nullopt};
}

std::optional<DesktopNativeLogEntry> parse_native_log_line(std::string_view line) {
  return parse_native_log_line(line, sys::wall_clock_ms());
}

std::size_t count_native_log_lines(std::string_view text) {
  // memchr runs a word or a vector at a time; a plain count loop does not
  // vectorise at the default optimisation level.
  std::size_t feeds = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    ++feeds;
    p = static_cast<const char*>(hit) + 1;
  }
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::vector<std::string_view> split_native_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tavrin::diagnostics
