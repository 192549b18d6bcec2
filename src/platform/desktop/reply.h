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
// as JSON text in the message, where the second request costs more than the
// text saves (measured in a real window: the two cost about the same between
// 8 and 16 KiB).
inline constexpr std::size_t kBytesApartMin = 16 * 1024;

// The path of those addresses on the application origin: a POST of bytes
// answers the token that a request names them by; a GET of the path followed
// by a token answers the bytes kept under it, once.
inline constexpr std::string_view kBytesApartPath = "/__bytes/";

// The status of a POST there that finds no room: the page already keeps or
// sends as much as it may at once. Its bytes then travel in the message, as
// small ones do, so the call is served all the same.
inline constexpr unsigned kBytesNoRoomStatus = 429;

}  // namespace tavrin::desktop
