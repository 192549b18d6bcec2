#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/byte_buffer.h"

namespace tavrin::desktop {

// A command's answer on its way to the page: JSON text, or bytes that the
// page receives as an Array of numbers. Bytes travel apart from the message
// channel, through a one-shot address of the application origin.
struct Reply {
  std::string json;
  std::optional<ByteBuffer> bytes;

  static Reply of_json(std::string text) { return Reply{std::move(text), std::nullopt}; }
  static Reply of_bytes(ByteBuffer bytes) { return Reply{std::string(), std::move(bytes)}; }
};

// Byte answers and arguments from this size up travel as bytes; smaller ones
// as JSON text in the message, where a second fetch would cost more than
// the text saves.
inline constexpr std::size_t kBytesApartMin = 64 * 1024;

// The path of those addresses on the application origin: a POST of bytes
// answers the token that a request names them by; a GET of the path followed
// by a token answers the bytes kept under it, once.
inline constexpr std::string_view kBytesApartPath = "/__bytes/";

}  // namespace tavrin::desktop
