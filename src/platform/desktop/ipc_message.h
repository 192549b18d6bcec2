#pragma once
// The form of a request that the page bridge posts: one header line of JSON
// (invoke key, command name, payload kind), a line feed, then the payload.
// A request of the kind "room" names no command: it asks room for bytes that
// the bridge is about to send apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::desktop {

struct IpcHeader {
  std::string command;
  std::optional<std::string> key;  // none when the header carries no key
  bool raw = false;                // the payload is a byte body, sent as an array of numbers
  bool room = false;               // no command: the payload is the sizes of bytes the page asks room for
  std::string_view payload;        // the text after the header line; "{}" when there is none
  // Bytes sent apart, by the tokens they were kept under: the raw body, and
  // the byte arguments by key (the payload holds null under those keys).
  std::optional<std::string> body_token;
  std::vector<std::pair<std::string, std::string>> byte_arg_tokens;
};

// Reads the header line of `message`; the payload stays a view into it.
// Fails with "malformed request" when the header is no JSON object with a
// command name.
Result<IpcHeader> parse_ipc_header(std::string_view message);

// The bytes of a raw body: a JSON array of integers from 0 to 255, or none.
std::optional<std::vector<std::uint8_t>> parse_ipc_raw_body(std::string_view payload);

}  // namespace tavrin::desktop
