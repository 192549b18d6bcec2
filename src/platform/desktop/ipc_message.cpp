/*
 * Splits a bridge request into its header line and its payload, and reads the bytes of a raw body.
 * Every fault of shape gives the same "malformed request" error. The payload is a view into the
 * message passed in, so the message must outlive the header.
 */
#include "platform/desktop/ipc_message.h"

#include "platform/core/json.h"
#include "platform/json_wire/byte_array.h"

namespace tavrin::desktop {

Result<IpcHeader> parse_ipc_header(std::string_view message) {
  // Without a line feed, substr(0, npos) takes the whole message as the header, and the payload
  // below becomes "{}".
  const auto newline = message.find('\n');
  const Json header = Json::parse(message.substr(0, newline), nullptr, false);
  if (!header.is_object()) return make_error("malformed request");
  const auto command = header.find("cmd");
  if (command == header.end() || !command->is_string()) return make_error("malformed request");
  IpcHeader out;
  out.command = command->get<std::string>();
  // A key that is not a string counts as no key, not as a fault.
  if (const auto key = header.find("key"); key != header.end() && key->is_string()) {
    out.key = key->get<std::string>();
  }
  // Any other kind leaves both flags false, which makes a plain JSON call.
  if (const auto kind = header.find("kind"); kind != header.end()) {
    if (!kind->is_string()) return make_error("malformed request");
    out.raw = kind->get<std::string>() == "raw";
    out.room = kind->get<std::string>() == "room";
  }
  if (const auto body = header.find("body"); body != header.end()) {
    // The kind is read first because of this check: a body token needs kind "raw", and
    // byte-argument tokens need any other kind.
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
  // Read as a JSON document is: a byte order mark in front is skipped, and a
  // NUL byte ends the text.
  if (payload.starts_with("\xEF\xBB\xBF")) payload.remove_prefix(3);
  payload = payload.substr(0, payload.find('\0'));
  return json_wire::json_array_to_bytes(payload);
}

}  // namespace tavrin::desktop
