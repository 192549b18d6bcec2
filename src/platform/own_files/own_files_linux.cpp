#include "platform/own_files/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/core/byte_buffer.h"
#include "platform/core/unique_fd.h"
#include "platform/fs/fs.h"

namespace tavrin::own_files {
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

FileStamp stamp_from(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_ctim.tv_sec),
                   static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

// The stamp of the open file after `written` bytes were appended to a file
// stamped `before`; none when it is not that file grown by those bytes alone.
std::optional<FileStamp> stamp_after_append(int fd, const FileStamp& before, std::size_t written) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const FileStamp after = stamp_from(st);
  if (after.device != before.device || after.inode != before.inode ||
      after.size != before.size + static_cast<std::int64_t>(written)) {
    return std::nullopt;
  }
  return after;
}

}  // namespace

Result<FileStamp> stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return Error::os(errno);
  return stamp_from(st);
}

Result<void> create_parent_dirs(const std::filesystem::path& file) {
  std::error_code ec;
  const auto parent = file.parent_path();
  if (parent.empty()) return {};
  std::filesystem::create_directories(parent, ec);
  if (ec) return Error::os(ec.value());
  return {};
}

namespace {

struct Appended {
  FileStamp found;      // the file as opened
  std::size_t written;  // the line, and the line feed that had to go first
};

// Opens the file for appending and writes the line as append_line describes;
// the file stays open in `fd`.
Result<Appended> open_and_append(const std::filesystem::path& file, std::string_view line, UniqueFd& fd) {
  auto opened = fs::open_file(file, fs::OpenMode::append, false);
  // The folder exists on every append but the first; it is created (with
  // its ancestors) only when the open finds it missing.
  if (!opened && opened.error().message == Error::os(ENOENT).message && create_parent_dirs(file)) {
    opened = fs::open_file(file, fs::OpenMode::append, false);
  }
  if (!opened) return std::move(opened).error();
  fd = UniqueFd(opened->release());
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
    return std::move(written).error();
  }
  return Appended{stamp_from(st), line.size()};
}

}  // namespace

Result<void> append_line(const std::filesystem::path& file, std::string_view line) {
  UniqueFd fd;
  TAVRIN_TRY_VOID(open_and_append(file, line, fd));
  return fd.close();
}

Result<LineAppender::Stamps> LineAppender::append(const std::filesystem::path& file, std::string_view line) {
  if (fd_.valid() && file.native() == path_.native()) {
    // Still the file this appender left, at the length it left: it ends in
    // the line feed of the last line written here.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && stamp_from(st) == left_) {
      if (auto written = write_all(fd_.get(), line); !written) {
        (void)::ftruncate(fd_.get(), st.st_size);
        reset();
        return std::move(written).error();
      }
      Stamps stamps{left_, stamp_after_append(fd_.get(), left_, line.size())};
      if (stamps.after) {
        left_ = *stamps.after;
      } else {
        reset();
      }
      return stamps;
    }
  }
  reset();
  UniqueFd fd;
  auto appended = open_and_append(file, line, fd);
  if (!appended) return std::move(appended).error();
  Stamps stamps{appended->found, stamp_after_append(fd.get(), appended->found, appended->written)};
  if (stamps.after) {
    path_ = file;
    fd_ = std::move(fd);
    left_ = *stamps.after;
  }
  return stamps;
}

void LineAppender::reset() {
  fd_.reset();
  path_.clear();
  left_ = {};
}

namespace {

Result<std::string> read_whole(const std::filesystem::path& file, std::size_t max_bytes,
                               std::optional<FileStamp>* stamp) {
  auto opened = TAVRIN_TRY(fs::open_file(file, fs::OpenMode::read, false));
  struct stat st {};
  const bool stated = stamp != nullptr && ::fstat(opened.fd(), &st) == 0;
  const ByteBuffer bytes = TAVRIN_TRY(opened.read_all(max_bytes));
  std::string out;
  if (!bytes.empty()) out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  struct stat after {};
  if (stated && ::fstat(opened.fd(), &after) == 0 && stamp_from(after) == stamp_from(st) &&
      out.size() == static_cast<std::size_t>(st.st_size)) {
    *stamp = stamp_from(st);
  }
  return out;
}

}  // namespace

Result<std::string> read_all(const std::filesystem::path& file, std::size_t max_bytes) {
  return read_whole(file, max_bytes, nullptr);
}

Result<std::string> read_all(const std::filesystem::path& file, std::size_t max_bytes,
                             std::optional<FileStamp>& stamp) {
  stamp.reset();
  return read_whole(file, max_bytes, &stamp);
}

}  // namespace tavrin::own_files
