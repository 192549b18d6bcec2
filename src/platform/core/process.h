#pragma once
// Starting another program: directly (no shell), without waiting, and with
// nothing of this process's open files but the standard three. Libraries
// open descriptors of their own without close-on-exec (random devices,
// /proc and cgroup files); a program started from here must not hold them.

#include <sys/types.h>

#include <functional>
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

// A program's end as a shell reports it, from a status of waitpid: its exit
// status, or 128 plus the number of the signal that ended it.
int exit_code_of(int wait_status);

// Reaps the started program `pid` once it ends and then calls `on_end` with
// its exit code (as exit_code_of), or with the system error when it cannot be
// waited for. The caller does not wait and no worker of the pool is held: one
// reaper thread, started on first use, waits for every program it is given,
// however long each runs. `on_end` runs on that thread, so it must be short;
// a program must be given here at most once and waited for nowhere else.
void reap_when_ended(pid_t pid, std::function<void(Result<int>)> on_end);

}  // namespace tavrin::sys
