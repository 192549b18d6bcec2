#pragma once
// Resident memory of a process, read from /proc.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace tavrin::testing {

// A line of the process's status in KiB ("VmRSS:", "VmHWM:"); 0 when it is gone.
inline long status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// Resident memory of the process now, and the most it has had.
inline long resident_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }
inline long peak_resident_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

}  // namespace tavrin::testing
