#include "services/command_args.h"

#include "platform/json_wire/byte_array.h"
#include "platform/json_wire/json_scan.h"

namespace tavrin::services {
namespace {

std::size_t skip_ws(std::string_view t, std::size_t pos) { return json_wire::skip_json_ws(t, pos); }

// What may follow the payload's object: white space, then the end. The JSON
// library reads a NUL byte as the end of its input, and so does this.
bool only_ws_left(std::string_view t, std::size_t pos) {
  pos = skip_ws(t, pos);
  return pos == t.size() || t[pos] == '\0';
}

// Decodes a string literal that the scanner accepted; plain ones are copied
// directly.
std::string decode_string(std::string_view literal) {
  if (literal.size() >= 2 && literal.find('\\') == std::string_view::npos) {
    return std::string(literal.substr(1, literal.size() - 2));
  }
  return json_wire::decode_json_string(literal);
}

}  // namespace

Args::Args(std::string command, Payload payload)
    : command_(std::move(command)), payload_(std::move(payload)) {
  if (payload_.raw) return;
  const std::string_view t = payload_.json;
  // A byte order mark in front is skipped, as the JSON library does.
  std::size_t pos = skip_ws(t, t.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  // Null holds no keys: every key of it is absent, as in an empty object.
  if (t.substr(pos).starts_with("null") && only_ws_left(t, pos + 4)) {
    is_object_ = true;
    return;
  }
  if (pos >= t.size() || t[pos] != '{') return;
  std::vector<Member> members;
  pos = skip_ws(t, pos + 1);
  if (pos < t.size() && t[pos] == '}') {
    is_object_ = only_ws_left(t, pos + 1);
    return;
  }
  for (;;) {
    if (pos >= t.size() || t[pos] != '"') return;
    auto key_end = json_wire::skip_json_string(t, pos);
    if (!key_end) return;
    std::string key = decode_string(t.substr(pos, *key_end - pos));
    pos = skip_ws(t, *key_end);
    if (pos >= t.size() || t[pos] != ':') return;
    const std::size_t value_begin = skip_ws(t, pos + 1);
    auto value_end = json_wire::skip_json_value(t, value_begin);
    if (!value_end) return;
    members.push_back(Member{std::move(key), value_begin, *value_end});
    pos = skip_ws(t, *value_end);
    if (pos < t.size() && t[pos] == ',') {
      pos = skip_ws(t, pos + 1);
      continue;
    }
    if (pos < t.size() && t[pos] == '}' && only_ws_left(t, pos + 1)) break;
    return;
  }
  members_ = std::move(members);
  is_object_ = true;
}

Args::~Args() {
  // The whole allocation, not only the current text: earlier content may
  // still sit beyond the end.
  if (wipe_ && payload_.json.capacity() > 0) explicit_bzero(payload_.json.data(), payload_.json.capacity());
}

Error Args::invalid(std::string_view key, std::string_view reason) const {
  return make_error("invalid arguments for command " + command_ + ": key " + std::string(key) +
                    " " + std::string(reason));
}

std::optional<std::string_view> Args::raw(std::string_view key) const {
  // Bytes sent apart were an array of numbers under their key (the text holds
  // null there): other kinds see them as the array they were.
  if (sent_apart(key)) return std::string_view("[]");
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

const ByteBuffer* Args::sent_apart(std::string_view key) const {
  for (auto it = payload_.byte_args.rbegin(); it != payload_.byte_args.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Result<void> Args::readable(std::string_view key) const {
  if (payload_.raw) return invalid(key, "cannot be read from a raw byte body; a JSON object is expected");
  if (!is_object_) return invalid(key, "is missing: the arguments are not a JSON object");
  return {};
}

Result<std::string_view> Args::required(std::string_view key) const {
  TAVRIN_TRY_VOID(readable(key));
  auto value = raw(key);
  if (!value) return invalid(key, "is missing");
  return *value;
}

Result<std::string> Args::text(std::string_view key) const {
  auto value = TAVRIN_TRY(required(key));
  if (value.empty() || value[0] != '"') return invalid(key, "must be a string");
  return decode_string(value);
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  if (auto refused = readable(key); !refused) return refused.error();
  if (!raw(key)) return std::optional<std::string>();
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
  if (auto refused = readable(key); !refused) return refused.error();
  if (!raw(key)) return std::optional<bool>();
  auto value = TAVRIN_TRY(boolean(key));
  return std::optional<bool>(value);
}

Result<std::span<const std::uint8_t>> Args::bytes(std::string_view key) const {
  TAVRIN_TRY_VOID(readable(key));
  if (const ByteBuffer* apart = sent_apart(key)) return apart->span();
  auto value = TAVRIN_TRY(required(key));
  auto decoded = json_wire::json_array_to_bytes(value);
  if (!decoded) return invalid(key, "must be an array of integers from 0 to 255");
  return std::span<const std::uint8_t>(decoded_.emplace_back(std::move(*decoded)));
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

}  // namespace tavrin::services
