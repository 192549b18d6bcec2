// A stand-in installer for the update tests: writes the arguments it was
// started with, one per line, to the file named by TAVRIN_TEST_PROBE_OUT
// (written under a temporary name and renamed, so a reader sees all or none),
// its own path to the same name with ".self" added, and the descriptors it
// found open when it started, one number per line in ascending order, to the
// name with ".fds" added.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool write_whole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "we");
  if (f == nullptr) return false;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Before anything else is opened: what the starting process passed on.
std::string open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "unreadable\n";
  std::vector<int> fds;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (const int fd : fds) text += std::to_string(fd) + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fds = open_descriptors();
  const char* out = std::getenv("TAVRIN_TEST_PROBE_OUT");
  if (out == nullptr) return 2;
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0 || !write_whole(std::string(out) + ".self", self)) return 3;
  if (!write_whole(std::string(out) + ".fds", fds)) return 5;
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
  return write_whole(out, args) ? 0 : 4;
}
