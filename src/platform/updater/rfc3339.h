#pragma once
// RFC 3339 date-time texts, as a release feed dates its releases. Pure.

#include <cstdint>
#include <string_view>

#include "platform/core/result.h"

namespace tavrin::updater {

// A date and time as written, in its own UTC offset.
struct OffsetDateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;  // 60 for a leap second
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC
};

// "2025-01-15T08:30:05.25+02:00", "2025-01-15t10:00:00z". Digits of the
// fraction past the ninth are dropped.
Result<OffsetDateTime> parse_rfc3339(std::string_view text);

}  // namespace tavrin::updater
