// A stand-in installer for the update tests: writes the arguments it was
// started with, one per line, to the file named by TAVRIN_TEST_PROBE_OUT
// (written under a temporary name and renamed, so a reader sees all or none),
// and its own path to the same name with ".self" added.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool write_whole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = std::getenv("TAVRIN_TEST_PROBE_OUT");
  if (out == nullptr) return 2;
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0 || !write_whole(std::string(out) + ".self", self)) return 3;
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
  return write_whole(out, args) ? 0 : 4;
}
