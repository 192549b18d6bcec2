#pragma once
// Starting another program: directly (no shell), without waiting, and with
// nothing of this process's open files but the standard three. Libraries
// open descriptors of their own without close-on-exec (random devices,
// /proc and cgroup files); a program started from here must not hold them.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::sys {

struct StartOptions {
  // Looks a program name without "/" up in PATH; a path is used as it stands.
  bool search_path = false;
  // Its own session, for a program that outlives this process.
  bool new_session = false;
};

// Starts `program` with the arguments (argv[0] is the program text) and this
// process's environment. Descriptors 0, 1 and 2 are passed on (one that is
// closed here is /dev/null there); every other one is closed in the new
// program. Answers its process id, or the system error when it cannot start.
Result<pid_t> start_program(const std::string& program, const std::vector<std::string>& args,
                            StartOptions options = {});

}  // namespace tavrin::sys
