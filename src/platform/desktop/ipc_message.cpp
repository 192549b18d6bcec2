#include "platform/desktop/ipc_message.h"

#include "platform/core/json.h"

namespace tavrin::desktop {

Result<IpcHeader> parse_ipc_header(std::string_view message) {
  const auto newline = message.find('\n');
  const Json header = Json::parse(message.substr(0, newline), nullptr, false);
  if (!header.is_object()) return make_error("malformed request");
  const auto command = header.find("cmd");
  if (command == header.end() || !command->is_string()) return make_error("malformed request");
  IpcHeader out;
  out.command = command->get<std::string>();
  if (const auto key = header.find("key"); key != header.end() && key->is_string()) {
    out.key = key->get<std::string>();
  }
  if (const auto kind = header.find("kind"); kind != header.end()) {
    if (!kind->is_string()) return make_error("malformed request");
    out.raw = kind->get<std::string>() == "raw";
  }
  if (const auto body = header.find("body"); body != header.end()) {
    if (!body->is_string() || !out.raw) return make_error("malformed request");
    out.body_token = body->get<std::string>();
  }
  if (const auto bytes = header.find("bytes"); bytes != header.end()) {
    if (!bytes->is_array() || out.raw) return make_error("malformed request");
    for (const auto& entry : *bytes) {
      if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) {
        return make_error("malformed request");
      }
      out.byte_arg_tokens.emplace_back(entry[0].get<std::string>(), entry[1].get<std::string>());
    }
  }
  out.payload = newline == std::string_view::npos ? std::string_view("{}") : message.substr(newline + 1);
  return out;
}

std::optional<std::vector<std::uint8_t>> parse_ipc_raw_body(std::string_view payload) {
  const Json bytes = Json::parse(payload, nullptr, false);
  if (!bytes.is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (const auto& b : bytes) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

}  // namespace tavrin::desktop
