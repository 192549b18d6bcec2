#include "platform/core/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace tavrin::sys
