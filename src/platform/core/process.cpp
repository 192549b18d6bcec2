#include "platform/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/core/panic.h"
#include "platform/core/thread_pool.h"
#include "platform/core/unique_fd.h"

extern char** environ;

namespace tavrin::sys {
namespace {

// The spawn's own objects, destroyed whatever happens.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Reaps `pid`, waiting for its end if need be, and reports it.
void reap(pid_t pid, const std::function<void(Result<int>)>& on_end) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      on_end(Error::os(errno));
      return;
    }
  }
  on_end(exit_code_of(status));
}

// One thread that polls a process descriptor for each program it was given,
// and an event counter through which it hears of new ones.
class Reaper {
 public:
  Reaper() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_.valid()) panic("failed to create the reaper's event counter: " + Error::os(errno).message);
    spawn_thread([this] { run(); });
  }

  void add(pid_t pid, std::function<void(Result<int>)> on_end) {
    // Through syscall(): this C library's header declares pidfd_open without
    // C linkage.
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) {
      // A kernel without process descriptors: this program gets a thread
      // of its own.
      spawn_thread([pid, on_end = std::move(on_end)] { reap(pid, on_end); });
      return;
    }
    {
      std::lock_guard lock(mutex_);
      added_.push_back({pid, std::move(pidfd), std::move(on_end)});
    }
    const std::uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
  }

 private:
  struct Watched {
    pid_t pid;
    UniqueFd pidfd;
    std::function<void(Result<int>)> on_end;
  };

  [[noreturn]] void run() {
    std::vector<Watched> watched;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
      for (const auto& w : watched) fds.push_back(pollfd{w.pidfd.get(), POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        panic("the reaper cannot wait: " + Error::os(errno).message);
      }
      // Entries added below come after those that were polled.
      for (std::size_t i = watched.size(); i-- > 0;) {
        const short revents = fds[i + 1].revents;
        if (revents == 0) continue;
        Watched& w = watched[i];
        int status = 0;
        const pid_t done = waitpid(w.pid, &status, WNOHANG);
        if (done == 0 && (revents & POLLIN) != 0) continue;
        if (done == 0) {
          // The descriptor failed without the program ending: wait for it
          // on a thread of its own rather than poll it in a loop.
          spawn_thread([pid = w.pid, on_end = std::move(w.on_end)] { reap(pid, on_end); });
        } else if (done < 0) {
          w.on_end(Error::os(errno));
        } else {
          w.on_end(exit_code_of(status));
        }
        watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!read(wake_.get(), &count, sizeof count);
        std::lock_guard lock(mutex_);
        for (auto& w : added_) watched.push_back(std::move(w));
        added_.clear();
      }
    }
  }

  UniqueFd wake_;
  std::mutex mutex_;
  std::vector<Watched> added_;
};

Reaper& reaper() {
  // Never destroyed: programs may still run while the process exits.
  static Reaper* instance = new Reaper();
  return *instance;
}

}  // namespace

Result<pid_t> start_program(const std::string& program, const std::vector<std::string>& args,
                            StartOptions options) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  int rc = 0;
  // A standard descriptor closed here would otherwise be the first file the
  // program opens, which then takes its output for that file.
  for (int fd = 0; fd <= 2 && rc == 0; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", O_RDWR, 0);
    }
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc == 0 && options.new_session) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID);
  if (rc != 0) return Error::os(rc);

  pid_t pid = 0;
  const bool by_path = !options.search_path || program.find('/') != std::string::npos;
  rc = by_path ? posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ)
               : posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return Error::os(rc);
  return pid;
}

int exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

void reap_when_ended(pid_t pid, std::function<void(Result<int>)> on_end) { reaper().add(pid, std::move(on_end)); }

}  // namespace tavrin::sys
