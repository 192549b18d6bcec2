#pragma once
// Resident memory of a process, read from /proc.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace tavrin::testing {

// VmRSS of the process in KiB; 0 when it is gone.
inline long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace tavrin::testing
