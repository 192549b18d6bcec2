#include "platform/log_file/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

}  // namespace tavrin::log_file
