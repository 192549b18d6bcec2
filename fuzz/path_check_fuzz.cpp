// A page's path text is checked against the granted folder roots before any
// file command works on it. In a fixed tree of folders, files and links
// (inward, outward, dangling, looping), whatever the text, relative or not:
// - a text holding a NUL byte never passes;
// - a text the system resolves passes exactly when it leads inside a root,
//   both as the system resolves them;
// - a text that passes keeps the text less a tail of "/" and "/.", and its
//   form is what the system resolves that to, where it resolves; the form is
//   absolute, with no empty, "." or ".." component, and lies inside a root;
// - walked from "/" without following links, the form holds folders up to its
//   last existing component, which may be a link only where following it
//   leads nowhere, and nothing past that exists. The file commands open the
//   form without following links, so that is all they can meet.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/files/file_command_path.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Fixture {
  std::string base;
  int base_fd = -1;
  int start_fd = -1;
  std::vector<std::filesystem::path> roots;
  // The roots as the system resolves them.
  std::vector<std::string> resolved_roots;
};

// What the system opens for the text, following links; none where it opens nothing.
std::optional<std::string> system_resolution(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  const int fd = ::open(text.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX + 1];
  const ssize_t n = ::readlink(link, target, sizeof target);
  ::close(fd);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

bool inside(std::string_view p, std::string_view root) {
  return p == root || (p.size() > root.size() && p.starts_with(root) && p[root.size()] == '/');
}

bool inside_a_root(std::string_view p, const Fixture& f) {
  for (const auto& root : f.resolved_roots) {
    if (inside(p, root)) return true;
  }
  return false;
}

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t pos = 1;
  while (pos <= p.size()) {
    std::size_t end = p.find('/', pos);
    if (end == std::string_view::npos) end = p.size();
    out.push_back(p.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool plain_absolute(std::string_view p) {
  if (!p.starts_with('/') || p.size() < 2 || p.find('\0') != std::string_view::npos) return false;
  for (const auto part : components(p)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// A tail of "/" and "/." pieces, which makes a path name a folder.
bool folder_tail(std::string_view tail) {
  for (std::size_t i = 0; i < tail.size();) {
    if (tail[i++] != '/') return false;
    if (i < tail.size() && tail[i] == '.' && (i + 1 == tail.size() || tail[i + 1] == '/')) ++i;
  }
  return true;
}

void check_no_live_link(const std::string& form) {
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  check(dir >= 0);
  const auto parts = components(form);
  // The component that ends the walk: missing, a link, or not a folder.
  std::size_t end = 0;
  for (; end < parts.size(); ++end) {
    const std::string name(parts[end]);
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      check(::fstatat(dir, name.c_str(), &st, 0) != 0);
      break;
    }
    if (!S_ISDIR(st.st_mode)) break;
    const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    check(next >= 0);
    ::close(dir);
    dir = next;
  }
  ::close(dir);
  struct stat st {};
  if (end + 1 < parts.size()) check(::lstat(form.c_str(), &st) != 0);
}

void make_folder(const std::string& p) { check(::mkdir(p.c_str(), 0755) == 0); }

void make_file(const std::string& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  check(fd >= 0);
  ::close(fd);
}

void make_link(const std::string& target, const std::string& p) { check(::symlink(target.c_str(), p.c_str()) == 0); }

const Fixture& fixture() {
  static const Fixture* made = [] {
    auto* f = new Fixture;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/path-check-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr);
    f->base = pattern;
    const std::string& b = f->base;
    make_folder(b + "/root");
    make_folder(b + "/root/a");
    make_folder(b + "/root/a/b");
    make_file(b + "/root/a/file");
    make_file(b + "/root/a/b/deep");
    make_link("a", b + "/root/in");
    make_link("../outside", b + "/root/out_rel");
    make_link(b + "/outside", b + "/root/out_abs");
    make_link("../outside/missing", b + "/root/gone_out");
    make_link("a/missing", b + "/root/gone_in");
    make_link("loop", b + "/root/loop");
    make_folder(b + "/rootx");
    make_file(b + "/rootx/file");
    make_folder(b + "/outside");
    make_file(b + "/outside/file");
    make_folder(b + "/other");
    make_folder(b + "/other/c");
    make_file(b + "/other/c/file");
    make_link("other", b + "/to_other");
    make_link("root", b + "/root_link");
    f->roots = {b + "/root", b + "/to_other/"};
    for (const auto& root : f->roots) {
      auto resolved = system_resolution(root.native());
      check(resolved.has_value());
      f->resolved_roots.push_back(*resolved);
    }
    // Relative texts are read from the fixture's base, and only while the
    // check and the system look at them: the fuzzer's own paths are relative
    // to where it started.
    f->base_fd = ::open(b.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    f->start_fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    check(f->base_fd >= 0 && f->start_fd >= 0);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(fixture().base, ignored);
    });
    return f;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin::services;
  const Fixture& f = fixture();
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const std::string& text : {input, f.base + "/" + input, f.base + "/root/" + input}) {
    check(::fchdir(f.base_fd) == 0);
    const auto checked = authorize_command_path(text, f.roots);
    const auto resolution = system_resolution(text);
    const auto trimmed_resolution = checked ? system_resolution(checked->trimmed.native()) : std::nullopt;
    check(::fchdir(f.start_fd) == 0);

    if (text.find('\0') != std::string::npos) check(!checked);
    if (resolution) check(static_cast<bool>(checked) == inside_a_root(*resolution, f));
    if (!checked) continue;

    const std::string& form = checked->form.native();
    const std::string& trimmed = checked->trimmed.native();
    check(text.starts_with(trimmed) && folder_tail(std::string_view(text).substr(trimmed.size())));
    check(checked->names_folder == (trimmed.size() < text.size()));
    if (trimmed_resolution) check(form == *trimmed_resolution);
    check(plain_absolute(form));
    check(inside_a_root(form, f));
    check_no_live_link(form);
  }
  return 0;
}
