#pragma once
// The offered updates by update id ("desktop-update-" and a counter from 1).
// The two mutexes are never held at the same time.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/updater/updater.h"

namespace tavrin::services {

struct DesktopUpdateSessionState {
  std::mutex next_update_number_mutex;
  std::uint64_t next_update_number = 0;
  std::mutex pending_updates_mutex;
  std::map<std::string, updater::PendingUpdate> pending_updates;
};

}  // namespace tavrin::services
