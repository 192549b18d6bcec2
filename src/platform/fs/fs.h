#pragma once
// The file-system operations the services need, as small wrappers over the
// POSIX calls. Every failure carries the system's text ("... (os error N)").
//
// Functions taking `no_symlinks` resolve the path without following any
// symbolic link on the way (openat2 RESOLVE_NO_SYMLINKS; O_NOFOLLOW on the
// last component where the kernel lacks openat2). Callers pass it for paths
// they have already canonicalised and checked, so that a link swapped in
// afterwards makes the operation fail instead of leading elsewhere.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/byte_buffer.h"
#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace tavrin::fs {

using std::filesystem::path;

enum class FileKind { regular, directory, symlink, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint32_t mode = 0;  // permission bits
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;  // bytes
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// realpath(3): absolute, every link resolved; fails when the path does not exist.
Result<path> real_path(const path& p);
// stat(2) when `follow`, lstat(2) otherwise.
Result<FileInfo> file_info(const path& p, bool follow);
// stat(2) of a path reached without following any link.
Result<FileInfo> file_info_no_symlinks(const path& p);

// An open file descriptor, closed on destruction.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }
  bool is_open() const { return fd_.valid(); }
  int release() { return fd_.release(); }

  Result<void> write_all(std::span<const std::uint8_t> bytes);
  // Everything up to the end of the file; more than `max_bytes` fails with
  // EFBIG ("File too large") without taking in the rest.
  Result<ByteBuffer> read_all(std::size_t max_bytes = SIZE_MAX);
  Result<void> sync();
  Result<FileInfo> info();
  // fchmod(2): the permission bits of the open file.
  Result<void> set_mode(std::uint32_t mode);
  // Closes now and reports what close(2) said.
  Result<void> close() { return fd_.close(); }

 private:
  UniqueFd fd_;
};

// `read` and `append` (read and write at the end, created 0666 less the umask
// when missing) open only a regular file, and never wait for what is not one:
// the open itself does not block (a named pipe nobody writes would hold it
// forever), and what it finds is refused: a folder with EISDIR, anything
// else that is not a regular file with ENXIO, the system's own answer for a
// pipe or socket that cannot be opened without waiting for its other end.
enum class OpenMode { read, append, write_truncate, directory };
Result<File> open_file(const path& p, OpenMode mode, bool no_symlinks);

// mkdir -p: an existing folder is success, anything else in the way is EEXIST.
// With `no_symlinks` every component is entered by descriptor without
// following links, so a link in the way counts as something in the way.
Result<void> create_directories(const path& p, bool no_symlinks = false);

// A folder held open, for work on its entries by name. Opened with
// `no_symlinks`, the entries are those of the folder that was checked, even
// when a folder on the way is replaced afterwards. The folder need only be
// entered, not read, unless `listable` asks to prove it can be listed.
class Folder {
 public:
  static Result<Folder> open(const path& p, bool no_symlinks, bool listable = false);

  // openat(O_CREAT | O_EXCL | O_WRONLY) with `mode` (less the umask);
  // `already_exists` tells EEXIST apart.
  Result<File> create_new(const std::string& name, bool& already_exists, std::uint32_t mode = 0666) const;
  Result<FileInfo> entry_info(const std::string& name, bool follow) const;
  // The permission bits for a file about to replace the entry `name`: those
  // of the regular file there now (what the user set is kept), else those of
  // a new file (`new_file_mode`).
  std::uint32_t replacement_mode(const std::string& name) const;
  // renameat(2) within the folder.
  Result<void> rename(const std::string& from, const std::string& to) const;
  // The same, then fsync of the folder where it may be read (an unreadable
  // folder cannot be opened for the fsync).
  Result<void> rename_durably(const std::string& from, const std::string& to) const;
  Result<void> remove_file(const std::string& name) const;
  Result<void> remove_empty_dir(const std::string& name) const;
  // Removes an entry with everything below it, descending by descriptor
  // without following any link (links are removed, not their targets).
  Result<void> remove_tree(const std::string& name) const;
  int fd() const { return file_.fd(); }

 private:
  explicit Folder(File file) : file_(std::move(file)) {}
  File file_;
};

// The permission bits a file created with 0666 gets: 0666 less the umask
// (read from /proc/self/status, since umask(2) can only be read by changing
// it for every thread; 0600 when it cannot be read).
std::uint32_t new_file_mode();

// rename(2) over the target, then fsync of the folder so that the move itself
// is durable, where the folder may be read. Just before the move the file
// gets the target's permission bits (`replacement_mode`) through its own
// descriptor, opened without following a link.
Result<void> replace_by_rename(const path& from, const path& to);

Result<void> remove_file(const path& p);  // unlink(2)

// A folder listing over a descriptor; entries never include "." and "..".
class DirListing {
 public:
  struct Entry {
    std::string name;  // raw bytes of the name
    FileKind kind;     // as the listing reports it, without following links
  };
  static Result<DirListing> open(const path& p, bool no_symlinks);
  DirListing(DirListing&& other) noexcept;
  DirListing& operator=(DirListing&&) = delete;
  DirListing(const DirListing&) = delete;
  ~DirListing();

  // The next entry, none at the end, or the system error of a failed read.
  Result<std::optional<Entry>> next();
  // stat of an entry relative to the folder's descriptor.
  Result<FileInfo> entry_info(const std::string& name, bool follow) const;
  Result<void> remove_entry(const std::string& name) const;
  int fd() const;

 private:
  explicit DirListing(void* dir) : dir_(dir) {}
  void* dir_ = nullptr;  // DIR*
};

}  // namespace tavrin::fs
