#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/core/system.h"
#include "platform/updater/installer_launch.h"

extern char** environ;

namespace tavrin::updater {
namespace {

Result<std::filesystem::path> make_private_folder() {
  std::string base = "/tmp";
  if (auto tmp = sys::env("TMPDIR"); tmp && !tmp->empty() && tmp->front() == '/') base = *tmp;
  std::string pattern = base + "/tavrin-update-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return Error::os(errno);
  return std::filesystem::path(pattern);
}

// Creates the file (it must not exist yet) and writes every byte.
Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Error::os(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error::os(err);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Error::os(errno);
  return {};
}

}  // namespace

Result<PreparedInstaller> prepare_installer(std::span<const std::uint8_t> bytes, InstallMode mode,
                                            std::span<const std::string> forwarded,
                                            std::span<const std::string> extra) {
  const auto kind = detect_installer_kind(bytes);
  if (!kind) return make_error("invalid updater binary format");
  if (*kind == InstallerKind::zip) return make_error("installer archives are not supported on this platform");

  PreparedInstaller prepared;
  prepared.folder = TAVRIN_TRY(make_private_folder());
  std::filesystem::path file;
  mode_t file_mode = 0600;
  switch (*kind) {
    case InstallerKind::exe:
      file = prepared.folder / "installer.exe";
      file_mode = 0700;
      break;
    case InstallerKind::msi:
      file = prepared.folder / "installer.msi";
      break;
    case InstallerKind::elf:
    case InstallerKind::zip:
      file = prepared.folder / "installer";
      file_mode = 0700;
      break;
  }
  if (auto written = write_new_file(file, bytes, file_mode); !written) {
    discard_installer(prepared);
    return std::move(written).error();
  }

  switch (*kind) {
    case InstallerKind::exe:
      prepared.program = file.string();
      prepared.arguments = exe_installer_items(mode, forwarded, extra);
      break;
    case InstallerKind::msi:
      prepared.program = msiexec_path(sys::env("SYSTEMROOT"));
      prepared.arguments = msi_installer_items(mode, file.string(), forwarded, extra);
      break;
    case InstallerKind::elf:
    case InstallerKind::zip:
      // A native program takes the forwarded arguments as they are: no
      // command line is parsed on the way.
      prepared.program = file.string();
      prepared.arguments.assign(forwarded.begin(), forwarded.end());
      break;
  }
  return prepared;
}

Result<void> start_installer(const PreparedInstaller& installer) {
  std::vector<std::string> argv_text;
  argv_text.push_back(installer.program);
  argv_text.insert(argv_text.end(), installer.arguments.begin(), installer.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The installer outlives this process: its own session, so that it is not
  // tied to the terminal or process group that the program leaves.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const bool by_path = installer.program.find('/') != std::string::npos;
  const int rc = by_path ? posix_spawn(&pid, installer.program.c_str(), nullptr, &attr, argv.data(), environ)
                         : posix_spawnp(&pid, installer.program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::os(rc);
  return {};
}

void discard_installer(const PreparedInstaller& installer) {
  std::error_code ec;
  std::filesystem::remove_all(installer.folder, ec);
}

}  // namespace tavrin::updater
