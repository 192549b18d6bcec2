// Differential: the argument reader, the scanner and the byte-array decoder
// against the JSON library's parser. Both sides must give the same verdict on
// every payload and the same value for every key read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "platform/json_wire/byte_array.h"
#include "platform/json_wire/json_scan.h"
#include "services/command_args.h"
#include "support/reference_bytes.h"

namespace {

using tavrin::Json;
using tavrin::services::Args;
using tavrin::services::Payload;
using tavrin::testing::reference_bytes;

void check(bool condition) {
  if (!condition) std::abort();
}

void compare_key(const Args& args, const Json* value, const std::string& key) {
  const bool absent = value == nullptr || value->is_null();

  auto text = args.text(key);
  check(text.ok() == (!absent && value->is_string()));
  if (text.ok()) check(*text == value->get<std::string>());
  auto optional_text = args.optional_text(key);
  check(optional_text.ok() == (absent || value->is_string()));
  if (optional_text.ok()) check(*optional_text == (absent ? std::nullopt : text.ok() ? std::optional(*text) : std::nullopt));

  auto boolean = args.boolean(key);
  check(boolean.ok() == (!absent && value->is_boolean()));
  if (boolean.ok()) check(*boolean == value->get<bool>());
  auto optional_boolean = args.optional_boolean(key);
  check(optional_boolean.ok() == (absent || value->is_boolean()));
  if (optional_boolean.ok() && !absent) check(*optional_boolean == value->get<bool>());
  if (optional_boolean.ok() && absent) check(!optional_boolean->has_value());

  auto bytes = args.bytes(key);
  auto expected_bytes = absent ? std::nullopt : reference_bytes(*value);
  check(bytes.ok() == expected_bytes.has_value());
  if (bytes.ok()) check(std::equal(bytes->begin(), bytes->end(), expected_bytes->begin(), expected_bytes->end()));

  auto labels = args.label_map(key);
  bool all_strings = !absent && value->is_object();
  if (all_strings) {
    for (const auto& item : value->items()) all_strings = all_strings && item.value().is_string();
  }
  check(labels.ok() == all_strings);
  if (labels.ok()) {
    tavrin::services::LabelMap expected;
    for (const auto& item : value->items()) expected.emplace_back(item.key(), item.value().get<std::string>());
    check(*labels == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Json reference = Json::parse(input, nullptr, false);
  const bool is_object = !reference.is_discarded() && reference.is_object();
  const bool is_null = !reference.is_discarded() && reference.is_null();

  Args args("tauri_fuzz", Payload::from_json(input));
  if (is_null) {
    // Null holds no keys: each is absent, as from an empty object.
    compare_key(args, nullptr, "path");
  } else if (!is_object) {
    // No key can be read, optional ones included.
    check(!args.text("path").ok());
    check(!args.optional_text("path").ok());
    check(!args.optional_boolean("path").ok());
  } else {
    for (const auto& item : reference.items()) compare_key(args, &item.value(), item.key());
    if (!reference.contains("path")) compare_key(args, nullptr, "path");
  }

  // The whole text as one value. The scanner and the decoder read values cut
  // out of a payload, which hold neither a byte order mark nor a NUL byte;
  // the parser reads the NUL as the end of its input and skips such a mark.
  if (input.find('\0') == std::string::npos && !input.starts_with("\xEF\xBB\xBF")) {
    const auto end = tavrin::json_wire::skip_json_value(input, 0);
    const bool whole = end && tavrin::json_wire::skip_json_ws(input, *end) == input.size();
    check(whole == !reference.is_discarded());
    const auto decoded = tavrin::json_wire::json_array_to_bytes(input);
    const auto expected = reference.is_discarded() ? std::nullopt : reference_bytes(reference);
    check(decoded == expected);
  }
  return 0;
}
