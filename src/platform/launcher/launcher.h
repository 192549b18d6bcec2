#pragma once
// Handing a URL to the application the desktop has registered for its
// scheme. The URL travels as one argument; no shell ever parses it.

#include <string>

#include "platform/core/result.h"

namespace tavrin::launcher {

// Returns once the desktop has accepted the hand-over, without waiting for
// the handling application. Fails with the desktop's reason, for example when
// nothing is registered for the scheme.
Result<void> open_with_default_handler(const std::string& url);

}  // namespace tavrin::launcher
