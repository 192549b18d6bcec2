// Preloaded (LD_PRELOAD) into a web-view program by the shell benchmark: each
// time the program answers a page's script message, the monotonic clock is
// stamped into the file named by TAVRIN_BENCH_REPLY_STAMPS, which the
// benchmark maps afterwards. When the page makes its calls back to back, the
// time between two answers is one whole round trip (answer to the page, the
// page's next call, the program's handling of it), timed on the host's clock
// rather than on the page's coarse one. The file holds a count and then the
// stamps, in nanoseconds, as 64-bit numbers.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>

namespace {

std::uint64_t* stamps = nullptr;
std::uint64_t capacity = 0;

void open_stamps() {
  const char* path = std::getenv("TAVRIN_BENCH_REPLY_STAMPS");
  if (path == nullptr) return;
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size >= 16) {
    void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      stamps = static_cast<std::uint64_t*>(map);
      capacity = static_cast<std::uint64_t>(st.st_size) / 8 - 1;
    }
  }
  close(fd);
}

void stamp() {
  static const bool opened = (open_stamps(), true);
  (void)opened;
  if (stamps == nullptr || stamps[0] >= capacity) return;
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t n = stamps[0];
  stamps[1 + n] = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
  __atomic_store_n(&stamps[0], n + 1, __ATOMIC_RELEASE);
}

}  // namespace

extern "C" void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  using Real = void (*)(WebKitScriptMessageReply*, JSCValue*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value"));
  real(reply, value);
  stamp();
}
