#pragma once
// Decoding of brotli streams (RFC 7932), the form in which the web client's
// files are compiled into the executable.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/core/result.h"

namespace tavrin::brotli {

// Decodes one complete stream. `size_hint` is the expected decoded size; with
// the right value the output is written in one pass without regrowing. A
// stream that ends early, is corrupt, or is followed by further bytes fails.
Result<std::string> decode(std::span<const std::uint8_t> stream, std::size_t size_hint = 0);

}  // namespace tavrin::brotli
