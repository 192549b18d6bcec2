#pragma once
// Arguments of a command request, taken from the payload by key and kind.
// The payload's top-level object is indexed without building a JSON document,
// so that a byte array of many megabytes is decoded straight into bytes.

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/byte_buffer.h"
#include "platform/core/json.h"
#include "platform/core/result.h"
#include "platform/desktop/builder.h"

namespace tavrin::services {

// What the page sent (see desktop::Payload).
using desktop::Payload;

using LabelMap = std::vector<std::pair<std::string, std::string>>;

class Args {
 public:
  Args(std::string command, Payload payload);
  ~Args();
  Args(Args&&) = default;
  Args& operator=(Args&&) = default;
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  // The payload carries a secret: its text is wiped when the arguments go.
  void wipe_payload_on_destroy() const { wipe_ = true; }

  // Each accessor answers the invalid-arguments error naming the command, the
  // key and the reason.
  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  // The bytes stay owned by the arguments.
  Result<std::span<const std::uint8_t>> bytes(std::string_view key) const;
  // An object whose every value is a string, in the order received.
  Result<LabelMap> label_map(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  struct Member {
    std::string key;
    std::size_t begin;  // span of the raw value text in payload_.json
    std::size_t end;
  };
  // The raw text of the value under `key`; none when absent. Null counts as
  // absent; bytes sent apart read as an array.
  std::optional<std::string_view> raw(std::string_view key) const;
  // The bytes sent apart under `key`, if any.
  const ByteBuffer* sent_apart(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view reason) const;
  // Fails when the payload is no JSON object, whether or not `key` is optional.
  Result<void> readable(std::string_view key) const;
  Result<std::string_view> required(std::string_view key) const;

  std::string command_;
  Payload payload_;
  std::vector<Member> members_;
  // Byte arrays decoded from the text; a deque keeps earlier ones in place.
  mutable std::deque<std::vector<std::uint8_t>> decoded_;
  bool is_object_ = false;
  mutable bool wipe_ = false;
};

}  // namespace tavrin::services
