#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fs/fs.h"
#include "platform/fs/path_components.h"

namespace tavrin::fs {
namespace {

Error last_os_error() { return Error::os(errno); }

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.kind = kind_of(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

// The error for a path refused because a link lies on it. A checked path
// still holds a link only where the link leads nowhere (or the link was put
// there after the check): answer what following it gives, such as ELOOP for
// a loop or ENOENT for a dangling link, and ENOENT when it does lead somewhere,
// since the path then no longer is what was checked.
int link_refusal_errno(const path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return errno;
  return ENOENT;
}

// A folder descriptor good only for the *at calls: entering the folder is
// enough, it need not be readable.
int open_folder_path_at(int dir_fd, const char* name) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, dir_fd, name, &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = openat(dir_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return static_cast<int>(fd);
}

// fsync of a folder, opened on its own for it. A folder the user may not
// read cannot be opened for this; the entries in it are then left to the
// file system's own schedule, as some file systems that cannot sync a folder
// (EINVAL) do anyway.
Result<void> sync_folder_at(int dir_fd, const char* name) {
  const UniqueFd fd(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == EACCES || errno == EPERM) return {};
    return last_os_error();
  }
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_os_error();
  return {};
}

int open_resolved(const path& p, int flags, mode_t mode, bool no_symlinks) {
  flags |= O_CLOEXEC;
  if (!no_symlinks) return ::open(p.c_str(), flags, mode);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, AT_FDCWD, p.c_str(), &how, sizeof how);
  // Older kernels, or a seccomp filter that refuses the call (EPERM; any
  // genuine EPERM comes back from the plain open as well): at least the last
  // component must not be a link.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    fd = ::open(p.c_str(), flags | O_NOFOLLOW, mode);
  }
  if (fd < 0 && errno == ELOOP) errno = link_refusal_errno(p);
  return static_cast<int>(fd);
}

Result<void> remove_tree_at(int parent_fd, const char* name);

// The mode a file replacing `name` gets: the regular file's there now, else a new file's.
std::uint32_t replacement_mode_at(int dir_fd, const char* name) {
  struct stat target {};
  if (fstatat(dir_fd, name, &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode)) {
    return target.st_mode & 07777;
  }
  return new_file_mode();
}

Result<void> remove_dir_content(UniqueFd dir_fd) {
  DIR* dir = fdopendir(dir_fd.get());
  if (dir == nullptr) return last_os_error();
  dir_fd.release();  // the listing owns it now
  Result<void> result;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = last_os_error();
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    auto removed = remove_tree_at(dirfd(dir), entry->d_name);
    if (!removed) {
      result = std::move(removed);
      break;
    }
  }
  closedir(dir);
  return result;
}

// Removes `name` inside `parent_fd`: a folder with its content (descending by
// descriptor, so a link never leads the removal elsewhere), anything else by unlink.
Result<void> remove_tree_at(int parent_fd, const char* name) {
  struct stat st {};
  if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_os_error();
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(parent_fd, name, 0) != 0) return last_os_error();
    return {};
  }
  UniqueFd fd(openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return last_os_error();
  TAVRIN_TRY_VOID(remove_dir_content(std::move(fd)));
  if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) return last_os_error();
  return {};
}

}  // namespace

Result<path> real_path(const path& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) return last_os_error();
  path out(resolved);
  std::free(resolved);
  return out;
}

Result<FileInfo> file_info(const path& p, bool follow) {
  struct stat st {};
  const int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) return last_os_error();
  return info_of(st);
}

Result<void> File::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    const ssize_t n = ::write(fd_.get(), bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<ByteBuffer> File::read_all(std::size_t max_bytes) {
  ByteBuffer out;
  struct stat st {};
  // One byte more than the size, so that a file read whole is seen to end
  // without growing the buffer.
  if (fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return Error::os(EFBIG);
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  // Read until end of file rather than trusting the size: the file may change.
  std::size_t used = 0;
  for (;;) {
    if (used > max_bytes) return Error::os(EFBIG);
    if (out.capacity() - used == 0) out.reserve(std::max<std::size_t>(65536, out.capacity() * 2));
    const ssize_t n = ::read(fd_.get(), out.data() + used, out.capacity() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize_uninitialized(used);
  out.shrink_to_fit();
  return out;
}

Result<void> File::sync() {
  if (::fsync(fd_.get()) != 0) return last_os_error();
  return {};
}

Result<void> File::set_mode(std::uint32_t mode) {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode & 07777)) != 0) return last_os_error();
  return {};
}

Result<FileInfo> File::info() {
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) return last_os_error();
  return info_of(st);
}

Result<FileInfo> file_info_no_symlinks(const path& p) {
  const UniqueFd fd(open_resolved(p, O_PATH, 0, true));
  if (!fd.valid()) return last_os_error();
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return last_os_error();
  return info_of(st);
}

Result<File> open_file(const path& p, OpenMode mode, bool no_symlinks) {
  int flags = O_RDONLY;
  if (mode == OpenMode::append) flags = O_RDWR | O_APPEND | O_CREAT;
  if (mode == OpenMode::write_truncate) flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (mode == OpenMode::directory) flags = O_RDONLY | O_DIRECTORY;
  const bool regular_only = mode == OpenMode::read || mode == OpenMode::append;
  if (regular_only) flags |= O_NONBLOCK;
  File file(open_resolved(p, flags, 0666, no_symlinks));
  if (!file.is_open()) return last_os_error();
  if (!regular_only) return file;
  struct stat st {};
  if (fstat(file.fd(), &st) != 0) return last_os_error();
  if (S_ISDIR(st.st_mode)) return Error::os(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error::os(ENXIO);
  // Reads and writes of the regular file wait as usual.
  const int status = fcntl(file.fd(), F_GETFL);
  if (status < 0 || fcntl(file.fd(), F_SETFL, status & ~O_NONBLOCK) != 0) return last_os_error();
  return file;
}

Result<void> create_directories(const path& p, bool no_symlinks) {
  if (p.empty()) return {};
  if (no_symlinks) {
    const std::string& text = p.native();
    const PathComponents components = split_components(text);
    File current(open_resolved(components.absolute ? path("/") : path("."), O_PATH | O_DIRECTORY, 0, true));
    if (!current.is_open()) return last_os_error();
    for (const std::string_view view : components.parts) {
      if (view == ".") continue;
      const std::string part(view);
      const std::size_t pos = static_cast<std::size_t>(view.data() - text.data()) + view.size();
      int made_errno = 0;
      if (part != ".." && mkdirat(current.fd(), part.c_str(), 0777) != 0) made_errno = errno;
      if (made_errno != 0 && made_errno != EEXIST) return Error::os(made_errno);
      const int fd = open_folder_path_at(current.fd(), part.c_str());
      if (fd < 0) {
        const int err = errno;
        if (made_errno != EEXIST || (err != ENOTDIR && err != ELOOP)) return Error::os(err);
        // Something that is not a folder stands where one is needed. In the
        // last place that is EEXIST, as mkdir says; further up, the system
        // answers for what lies there: ENOTDIR for a file, ELOOP for a link
        // loop. Anything else (a dangling link) counts as in the way.
        if (text.find_first_not_of('/', pos) == std::string::npos) return Error::os(EEXIST);
        struct stat st {};
        if (fstatat(current.fd(), part.c_str(), &st, 0) != 0) return Error::os(errno == ELOOP ? ELOOP : EEXIST);
        return Error::os(S_ISDIR(st.st_mode) ? EEXIST : ENOTDIR);
      }
      current = File(fd);
    }
    return {};
  }
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    const path parent = p.parent_path();
    if (!parent.empty() && parent != p) {
      TAVRIN_TRY_VOID(tavrin::fs::create_directories(parent, false));
      if (::mkdir(p.c_str(), 0777) == 0) return {};
      err = errno;
    }
  }
  // Whatever already stands there counts only when it is a folder.
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return Error::os(err);
}

Result<Folder> Folder::open(const path& p, bool no_symlinks, bool listable) {
  const int flags = listable ? O_RDONLY | O_DIRECTORY : O_PATH | O_DIRECTORY;
  const int fd = open_resolved(p.empty() ? path(".") : p, flags, 0, no_symlinks);
  if (fd < 0) return last_os_error();
  return Folder(File(fd));
}

Result<File> Folder::create_new(const std::string& name, bool& already_exists, std::uint32_t mode) const {
  already_exists = false;
  const int created =
      openat(fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (created < 0) {
    already_exists = errno == EEXIST;
    return last_os_error();
  }
  return File(created);
}

Result<FileInfo> Folder::entry_info(const std::string& name, bool follow) const {
  struct stat st {};
  if (fstatat(fd(), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return last_os_error();
  return info_of(st);
}

std::uint32_t Folder::replacement_mode(const std::string& name) const {
  return replacement_mode_at(fd(), name.c_str());
}

Result<void> Folder::rename(const std::string& from, const std::string& to) const {
  if (renameat(fd(), from.c_str(), fd(), to.c_str()) != 0) return last_os_error();
  return {};
}

Result<void> Folder::rename_durably(const std::string& from, const std::string& to) const {
  TAVRIN_TRY_VOID(rename(from, to));
  return sync_folder_at(fd(), ".");
}

Result<void> Folder::remove_file(const std::string& name) const {
  if (unlinkat(fd(), name.c_str(), 0) != 0) return last_os_error();
  return {};
}

Result<void> Folder::remove_empty_dir(const std::string& name) const {
  if (unlinkat(fd(), name.c_str(), AT_REMOVEDIR) != 0) return last_os_error();
  return {};
}

Result<void> Folder::remove_tree(const std::string& name) const { return remove_tree_at(fd(), name.c_str()); }

std::uint32_t new_file_mode() {
  // "Umask:\t0022" in /proc/self/status.
  UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!status.valid()) return 0600;
  char text[4096];
  std::size_t used = 0;
  for (ssize_t n; used < sizeof text - 1 && (n = ::read(status.get(), text + used, sizeof text - 1 - used)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0600;
    }
    used += static_cast<std::size_t>(n);
  }
  text[used] = '\0';
  const char* field = std::strstr(text, "\nUmask:");
  if (field == nullptr) return 0600;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(field + 7, &end, 8);
  if (end == field + 7) return 0600;
  return 0666u & ~static_cast<std::uint32_t>(mask);
}

Result<void> replace_by_rename(const path& from, const path& to) {
  {
    // Through the file's own descriptor: a link put where the temporary file
    // was is not followed.
    File temp(::open(from.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (temp.is_open()) (void)temp.set_mode(replacement_mode_at(AT_FDCWD, to.c_str()));
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return last_os_error();
  path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  return sync_folder_at(AT_FDCWD, folder.c_str());
}

Result<void> remove_file(const path& p) {
  if (::unlink(p.c_str()) != 0) return last_os_error();
  return {};
}

Result<DirListing> DirListing::open(const path& p, bool no_symlinks) {
  UniqueFd fd(open_resolved(p, O_RDONLY | O_DIRECTORY, 0, no_symlinks));
  if (!fd.valid()) return last_os_error();
  DIR* dir = fdopendir(fd.get());
  if (dir == nullptr) return last_os_error();
  fd.release();  // the listing owns it now
  return DirListing(dir);
}

DirListing::DirListing(DirListing&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

DirListing::~DirListing() {
  if (dir_ != nullptr) closedir(static_cast<DIR*>(dir_));
}

int DirListing::fd() const { return dirfd(static_cast<DIR*>(dir_)); }

Result<std::optional<DirListing::Entry>> DirListing::next() {
  for (;;) {
    errno = 0;
    dirent* entry = readdir(static_cast<DIR*>(dir_));
    if (entry == nullptr) {
      if (errno != 0) return last_os_error();
      return std::optional<Entry>();
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    FileKind kind = FileKind::other;
    switch (entry->d_type) {
      case DT_REG: kind = FileKind::regular; break;
      case DT_DIR: kind = FileKind::directory; break;
      case DT_LNK: kind = FileKind::symlink; break;
      case DT_UNKNOWN: {
        // Some file systems do not fill in the type: ask for it.
        auto info = TAVRIN_TRY(entry_info(name, false));
        kind = info.kind;
        break;
      }
      default: break;
    }
    return std::optional<Entry>(Entry{name, kind});
  }
}

Result<FileInfo> DirListing::entry_info(const std::string& name, bool follow) const {
  struct stat st {};
  if (fstatat(fd(), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return last_os_error();
  return info_of(st);
}

Result<void> DirListing::remove_entry(const std::string& name) const {
  if (unlinkat(fd(), name.c_str(), 0) != 0) return last_os_error();
  return {};
}

}  // namespace tavrin::fs
