#include "services/command_args.h"

#include <array>
#include <cstring>

namespace tavrin::services {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view t, std::size_t pos) {
  while (pos < t.size() && is_ws(t[pos])) ++pos;
  return pos;
}

// Scans a JSON string starting at its opening quote; answers the position after
// the closing quote.
std::optional<std::size_t> skip_string(std::string_view t, std::size_t pos) {
  ++pos;
  while (pos < t.size()) {
    const char c = t[pos];
    if (c == '"') return pos + 1;
    if (c == '\\') {
      pos += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    ++pos;
  }
  return std::nullopt;
}

std::optional<std::size_t> skip_scalar(std::string_view t, std::size_t pos) {
  static constexpr std::string_view literals[] = {"true", "false", "null"};
  for (auto lit : literals) {
    if (t.substr(pos, lit.size()) == lit) return pos + lit.size();
  }
  const std::size_t start = pos;
  while (pos < t.size() && (std::strchr("+-.eE", t[pos]) != nullptr || (t[pos] >= '0' && t[pos] <= '9'))) {
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return pos;
}

// Decodes a JSON string literal; plain ones are copied directly.
std::optional<std::string> decode_string(std::string_view literal) {
  if (literal.size() >= 2 && literal.find('\\') == std::string_view::npos) {
    return std::string(literal.substr(1, literal.size() - 2));
  }
  try {
    auto value = Json::parse(literal);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

constexpr auto kByteTexts = [] {
  std::array<std::array<char, 4>, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int n = 0;
    if (i >= 100) table[i][n++] = static_cast<char>('0' + i / 100);
    if (i >= 10) table[i][n++] = static_cast<char>('0' + (i / 10) % 10);
    table[i][n++] = static_cast<char>('0' + i % 10);
    table[i][3] = static_cast<char>(n);
  }
  return table;
}();

}  // namespace

std::optional<std::size_t> skip_json_value(std::string_view t, std::size_t pos) {
  // Iterative, so that deeply nested input cannot exhaust the stack.
  std::vector<char> closers;
  pos = skip_ws(t, pos);
  for (;;) {
    if (pos >= t.size()) return std::nullopt;
    const char c = t[pos];
    if (c == '{' || c == '[') {
      closers.push_back(c == '{' ? '}' : ']');
      pos = skip_ws(t, pos + 1);
      if (pos < t.size() && t[pos] == closers.back()) {
        closers.pop_back();
        ++pos;
      } else if (closers.back() == '}') {
        if (pos >= t.size() || t[pos] != '"') return std::nullopt;
        auto end = skip_string(t, pos);
        if (!end) return std::nullopt;
        pos = skip_ws(t, *end);
        if (pos >= t.size() || t[pos] != ':') return std::nullopt;
        pos = skip_ws(t, pos + 1);
        continue;
      } else {
        continue;
      }
    } else {
      auto end = c == '"' ? skip_string(t, pos) : skip_scalar(t, pos);
      if (!end) return std::nullopt;
      pos = *end;
    }
    // After a complete value: close containers or move to the next member.
    for (;;) {
      if (closers.empty()) return pos;
      pos = skip_ws(t, pos);
      if (pos >= t.size()) return std::nullopt;
      if (t[pos] == closers.back()) {
        closers.pop_back();
        ++pos;
        continue;
      }
      if (t[pos] != ',') return std::nullopt;
      pos = skip_ws(t, pos + 1);
      if (closers.back() == '}') {
        if (pos >= t.size() || t[pos] != '"') return std::nullopt;
        auto end = skip_string(t, pos);
        if (!end) return std::nullopt;
        pos = skip_ws(t, *end);
        if (pos >= t.size() || t[pos] != ':') return std::nullopt;
        pos = skip_ws(t, pos + 1);
      }
      break;
    }
  }
}

Args::Args(std::string command, Payload payload)
    : command_(std::move(command)), payload_(std::move(payload)) {
  if (payload_.raw) return;
  const std::string_view t = payload_.json;
  std::size_t pos = skip_ws(t, 0);
  if (pos >= t.size() || t[pos] != '{') return;
  std::vector<Member> members;
  pos = skip_ws(t, pos + 1);
  if (pos < t.size() && t[pos] == '}') {
    is_object_ = skip_ws(t, pos + 1) == t.size();
    return;
  }
  for (;;) {
    if (pos >= t.size() || t[pos] != '"') return;
    auto key_end = skip_string(t, pos);
    if (!key_end) return;
    auto key = decode_string(t.substr(pos, *key_end - pos));
    if (!key) return;
    pos = skip_ws(t, *key_end);
    if (pos >= t.size() || t[pos] != ':') return;
    const std::size_t value_begin = skip_ws(t, pos + 1);
    auto value_end = skip_json_value(t, value_begin);
    if (!value_end) return;
    members.push_back(Member{std::move(*key), value_begin, *value_end});
    pos = skip_ws(t, *value_end);
    if (pos < t.size() && t[pos] == ',') {
      pos = skip_ws(t, pos + 1);
      continue;
    }
    if (pos < t.size() && t[pos] == '}' && skip_ws(t, pos + 1) == t.size()) break;
    return;
  }
  members_ = std::move(members);
  is_object_ = true;
}

Error Args::invalid(std::string_view key, std::string_view reason) const {
  return make_error("invalid arguments for command " + command_ + ": key " + std::string(key) +
                    " " + std::string(reason));
}

std::optional<std::string_view> Args::raw(std::string_view key) const {
  // The last occurrence wins, as when the page's object was built.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) {
      auto text = std::string_view(payload_.json).substr(it->begin, it->end - it->begin);
      if (text == "null") return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

Result<std::string_view> Args::required(std::string_view key) const {
  if (payload_.raw) return invalid(key, "cannot be read from a raw byte body; a JSON object is expected");
  if (!is_object_) return invalid(key, "is missing: the arguments are not a JSON object");
  auto value = raw(key);
  if (!value) return invalid(key, "is missing");
  return *value;
}

Result<std::string> Args::text(std::string_view key) const {
  auto value = TAVRIN_TRY(required(key));
  if (value.empty() || value[0] != '"') return invalid(key, "must be a string");
  auto decoded = decode_string(value);
  if (!decoded) return invalid(key, "must be a string");
  return std::move(*decoded);
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  if (payload_.raw || !is_object_ || !raw(key)) return std::optional<std::string>();
  auto value = TAVRIN_TRY(text(key));
  return std::optional<std::string>(std::move(value));
}

Result<bool> Args::boolean(std::string_view key) const {
  auto value = TAVRIN_TRY(required(key));
  if (value == "true") return true;
  if (value == "false") return false;
  return invalid(key, "must be a boolean");
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  if (payload_.raw || !is_object_ || !raw(key)) return std::optional<bool>();
  auto value = TAVRIN_TRY(boolean(key));
  return std::optional<bool>(value);
}

Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
  auto value = TAVRIN_TRY(required(key));
  auto decoded = json_array_to_bytes(value);
  if (!decoded) return invalid(key, "must be an array of integers from 0 to 255");
  return std::move(*decoded);
}

Result<LabelMap> Args::label_map(std::string_view key) const {
  auto value = TAVRIN_TRY(required(key));
  try {
    auto parsed = Json::parse(value);
    if (!parsed.is_object()) return invalid(key, "must be an object of strings");
    LabelMap map;
    for (auto& [k, v] : parsed.items()) {
      if (!v.is_string()) return invalid(key, "must be an object of strings");
      map.emplace_back(k, v.get<std::string>());
    }
    return map;
  } catch (const Json::exception&) {
    return invalid(key, "must be an object of strings");
  }
}

std::string bytes_to_json_array(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.resize(bytes.size() * 4 + 2);
  char* p = out.data();
  *p++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto& text = kByteTexts[bytes[i]];
    std::memcpy(p, text.data(), 3);
    p += text[3];
    *p++ = ',';
  }
  if (!bytes.empty()) --p;
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

std::optional<std::vector<std::uint8_t>> json_array_to_bytes(std::string_view t) {
  std::size_t pos = skip_ws(t, 0);
  if (pos >= t.size() || t[pos] != '[') return std::nullopt;
  std::vector<std::uint8_t> out;
  // Every element takes at least two characters ("0,"), so this bounds the size.
  out.reserve((t.size() - pos) / 2 + 1);
  pos = skip_ws(t, pos + 1);
  if (pos < t.size() && t[pos] == ']') {
    return skip_ws(t, pos + 1) == t.size() ? std::optional(std::move(out)) : std::nullopt;
  }
  const char* p = t.data() + pos;
  const char* end = t.data() + t.size();
  for (;;) {
    while (p < end && is_ws(*p)) ++p;
    if (p >= end || *p < '0' || *p > '9') return std::nullopt;
    unsigned value = static_cast<unsigned>(*p++ - '0');
    if (value == 0) {
      if (p < end && *p >= '0' && *p <= '9') return std::nullopt;  // no leading zeros
    } else {
      for (int digits = 1; p < end && *p >= '0' && *p <= '9'; ++digits) {
        if (digits == 3) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(*p++ - '0');
      }
      if (value > 255) return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(value));
    while (p < end && is_ws(*p)) ++p;
    if (p >= end) return std::nullopt;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p != ']') return std::nullopt;
    ++p;
    while (p < end && is_ws(*p)) ++p;
    if (p != end) return std::nullopt;
    return out;
  }
}

}  // namespace tavrin::services
