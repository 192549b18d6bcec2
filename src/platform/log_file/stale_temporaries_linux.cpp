/*
 * Deletes leftover temporary files beside a target file: regular files named
 * "<target>.<digits>.<digits>.tmp" that were last modified more than kStaleAfterMs before now_ms.
 * A folder that cannot be opened ends the sweep; an entry that cannot be stat'ed is skipped, and
 * unlink results are ignored.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/log_file/log_file.h"

namespace tavrin::log_file {
namespace {

constexpr std::int64_t kStaleAfterMs = 600'000;

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Example for target "log.txt": "log.txt.123.45.tmp" matches. "log.txt.123.tmp" has no second dot,
// "log.txt.1a.2.tmp" has a letter, and "log.txt.1.2.3.tmp" fails because the part after the first
// dot, "2.3", is not all digits.
bool temporary_name_matches(std::string_view name, std::string_view target) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < target.size() + 1 + kSuffix.size() || !name.starts_with(target) ||
      name[target.size()] != '.' || !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view middle =
      name.substr(target.size() + 1, name.size() - target.size() - 1 - kSuffix.size());
  const std::size_t dot = middle.find('.');
  return dot != std::string_view::npos && all_digits(middle.substr(0, dot)) && all_digits(middle.substr(dot + 1));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void sweep_stale_temporaries(const std::filesystem::path& file, std::uint64_t now_ms) {
  const std::string target = file.filename().native();
  if (target.empty()) return;
  // A bare file name sweeps the current directory.
  const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!temporary_name_matches(name, target)) continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a matching symlink is examined itself and, not being a regular
    // file, kept.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t changed_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    // A file exactly at the age limit is kept, and so is one dated after now_ms, whose age is
    // negative.
    if (static_cast<std::int64_t>(now_ms) - changed_ms <= kStaleAfterMs) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

bool is_temporary_name_of(std::string_view entry_name, std::string_view target_name) {
  return temporary_name_matches(entry_name, target_name);
}

}  // namespace tavrin::log_file
