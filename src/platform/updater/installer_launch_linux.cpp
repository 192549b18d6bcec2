#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/core/process.h"
#include "platform/core/unique_fd.h"
#include "platform/core/system.h"
#include "platform/updater/installer_launch.h"

namespace tavrin::updater {
namespace {

// Whether programs may run from files of this folder's file system: a
// temporary folder is often mounted noexec to harden the system.
bool allows_programs(const std::filesystem::path& folder) {
  struct statvfs st {};
  return ::statvfs(folder.c_str(), &st) == 0 && (st.f_flag & ST_NOEXEC) == 0;
}

Result<std::filesystem::path> make_folder_in(const std::filesystem::path& base) {
  std::string pattern = (base / "tavrin-update-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return Error::os(errno);
  return std::filesystem::path(pattern);
}

// A new private folder (0700) in TMPDIR (or /tmp) when programs may run
// there, else in the application's cache folder.
Result<std::filesystem::path> make_private_folder(const std::optional<std::filesystem::path>& cache_folder) {
  std::filesystem::path base = "/tmp";
  if (auto tmp = sys::env("TMPDIR"); tmp && !tmp->empty() && tmp->front() == '/') base = *tmp;
  if (allows_programs(base)) return make_folder_in(base);
  if (cache_folder) {
    std::error_code ec;
    std::filesystem::create_directories(*cache_folder, ec);
    if (ec) return Error::os(ec.value());
    if (allows_programs(*cache_folder)) return make_folder_in(*cache_folder);
  }
  return make_error(std::string(kNoExecutableFolderText));
}

// Creates the file (it must not exist yet) and writes every byte.
Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return Error::os(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return fd.close();
}

}  // namespace

Result<PreparedInstaller> prepare_installer(std::span<const std::uint8_t> bytes,
                                            std::span<const std::string> forwarded,
                                            const std::optional<std::filesystem::path>& cache_folder) {
  const auto kind = detect_installer_kind(bytes);
  if (!kind) return make_error("invalid updater binary format");
  if (*kind == InstallerKind::zip) return make_error("installer archives are not supported on this platform");
  // Refused before anything is written or started: a program named like
  // msiexec.exe that happens to lie in PATH is not Windows Installer.
  if (*kind == InstallerKind::exe || *kind == InstallerKind::msi) return make_error(std::string(kWindowsInstallerText));

  PreparedInstaller prepared;
  prepared.folder = TAVRIN_TRY(make_private_folder(cache_folder));
  const auto file = prepared.folder / "installer";
  if (auto written = write_new_file(file, bytes, 0700); !written) {
    discard_installer(prepared);
    return std::move(written).error();
  }
  // A native program takes the forwarded arguments as they are: no command
  // line is parsed on the way.
  prepared.program = file.string();
  prepared.arguments.assign(forwarded.begin(), forwarded.end());
  return prepared;
}

Result<void> start_installer(const PreparedInstaller& installer) {
  // The installer outlives this process: its own session, so that it is not
  // tied to the terminal or process group that the program leaves.
  sys::StartOptions options;
  options.new_session = true;
  auto started = sys::start_program(installer.program, installer.arguments, options);
  if (!started) return std::move(started).error();
  return {};
}

void discard_installer(const PreparedInstaller& installer) {
  std::error_code ec;
  std::filesystem::remove_all(installer.folder, ec);
}

}  // namespace tavrin::updater
