// Properties: signature and key files, raw or base64, either parse or are an
// error text; a parsed pair verifies or fails without crashing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin::updater;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto signature = parse_signature_file(input);
  auto signature64 = decode_signature(input);
  auto key = parse_public_key_file(input);
  auto key64 = decode_public_key(input);
  if ((!signature.ok() && signature.error().message.empty()) || (!key.ok() && key.error().message.empty()) ||
      (!signature64.ok() && signature64.error().message.empty()) || (!key64.ok() && key64.error().message.empty()))
    std::abort();
  if (signature.ok() && key.ok()) {
    auto verified = verify_minisign(*key, *signature, std::span<const std::uint8_t>(data, size));
    if (verified.ok()) std::abort();  // a random file does not carry a valid signature of itself
  }
  return 0;
}
