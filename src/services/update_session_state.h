#pragma once
// The offered updates by update id ("desktop-update-" and a counter from 1).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/core/json.h"

namespace tavrin::services {

struct DesktopUpdateSessionState {
  std::mutex counter_mutex;
  std::uint64_t counter = 0;
  std::mutex pending_mutex;
  std::map<std::string, Json> pending;
};

}  // namespace tavrin::services
