// Whatever a page posts, the split into header and payload fails cleanly or
// gives fields that survive being written back and read again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/json.h"
#include "platform/desktop/ipc_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto header = desktop::parse_ipc_header(input);
  if (header) {
    // A line feed in the payload must come from the input itself; the split may not produce one
    // where the input had none.
    if (header->payload.find('\n') != std::string_view::npos && input.find('\n') == std::string_view::npos) {
      std::abort();
    }
    Json line = Json::object();
    line["cmd"] = header->command;
    if (header->key) line["key"] = *header->key;
    line["kind"] = header->raw ? "raw" : "json";
    // Rebuilds the header as one JSON line, with "key" only when one was read and "kind" from the
    // raw flag, then a line feed and the same payload, so a second parse must give back every
    // field unchanged.
    const std::string again_text = to_json_text(line) + "\n" + std::string(header->payload);
    auto again = desktop::parse_ipc_header(again_text);
    if (!again || again->command != header->command || again->key != header->key || again->raw != header->raw ||
        again->payload != header->payload) {
      std::abort();
    }
  }
  // Independently of the header, bytes read as a raw body and written back as a JSON array of
  // numbers must parse to the same bytes.
  if (auto bytes = desktop::parse_ipc_raw_body(input)) {
    Json array = Json::array();
    for (auto b : *bytes) array.push_back(b);
    if (desktop::parse_ipc_raw_body(to_json_text(array)) != bytes) std::abort();
  }
  return 0;
}
