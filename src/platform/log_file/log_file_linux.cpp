#include "platform/log_file/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/core/system.h"
#include "platform/core/unique_fd.h"

namespace tavrin::log_file {
namespace {

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

Result<void> create_parent_dirs(const std::filesystem::path& file) {
  std::error_code ec;
  const auto parent = file.parent_path();
  if (parent.empty()) return {};
  std::filesystem::create_directories(parent, ec);
  if (ec) return Error::os(ec.value());
  return {};
}

Result<void> append_line(const std::filesystem::path& file, std::string_view line) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC;
  UniqueFd fd(::open(file.c_str(), kFlags, 0666));
  // The folder exists on every append but the first; it is created (with
  // its ancestors) only when the open finds it missing.
  if (!fd.valid() && errno == ENOENT && create_parent_dirs(file)) fd = UniqueFd(::open(file.c_str(), kFlags, 0666));
  if (!fd.valid()) return Error::os(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::os(errno);
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) != 1) last = '\n';
  std::string joined;
  if (last != '\n') {
    joined.reserve(line.size() + 1);
    joined.push_back('\n');
    joined += line;
    line = joined;
  }
  if (auto written = write_all(fd.get(), line); !written) {
    // A full disk can take part of the line before refusing the rest; the
    // torn piece would corrupt the file for every reader, so it goes.
    (void)::ftruncate(fd.get(), st.st_size);
    return written;
  }
  return fd.close();
}

Result<std::string> read_all(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::os(errno);
  // Read straight into the result, sized from fstat plus one byte so that
  // the end is seen without growing; a file that grows meanwhile still works.
  struct stat st {};
  std::size_t capacity = 4096;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) capacity = static_cast<std::size_t>(st.st_size) + 1;
  std::string out(capacity, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

Result<void> replace_atomically(const std::filesystem::path& file, std::string_view data) {
  const std::string base = file.string();
  const std::uint64_t now = sys::wall_clock_ms();
  sweep_stale_temporaries(file, now);
  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = base + "." + std::to_string(now) + "." + std::to_string(attempt) + ".tmp";
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return Error::os(errno);
  }
  if (raw < 0) return Error::os(EEXIST);
  UniqueFd fd(raw);

  // Whatever fails from here on, the target stays untouched and the
  // half-written temporary file goes.
  const auto discard = [&](Error error) -> Result<void> {
    (void)fd.close();
    ::unlink(temp.c_str());
    return error;
  };
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) (void)::fchmod(fd.get(), st.st_mode & 07777);
  if (auto written = write_all(fd.get(), data); !written) return discard(std::move(written).error());
  if (::fsync(fd.get()) != 0) return discard(Error::os(errno));
  if (auto closed = fd.close(); !closed) return discard(std::move(closed).error());
  if (::rename(temp.c_str(), file.c_str()) != 0) return discard(Error::os(errno));
  sync_folder(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
  return {};
}

}  // namespace tavrin::log_file
