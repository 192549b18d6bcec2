/*
 * Wraps system facilities for the rest of the program: kernel randomness, the wall clock,
 * environment lookup, XDG data and cache folders, the executable's path, its own command line, and
 * returning freed heap memory. Random bytes come from getrandom in a loop that retries interrupted
 * and partial calls and panics on any other failure, so callers never see a random-source error.
 * Folder lookups prefer an absolute XDG variable and fall back to HOME, failing only when neither
 * is set.
 */
#include "platform/core/system.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "platform/core/panic.h"
#include "platform/core/unique_fd.h"

namespace tavrin::sys {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A partial read is kept and only the remaining bytes are requested again.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic("getrandom failed: " + Error::os(errno).message);
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
  fill_random(random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (const auto b : random) {
    // Each byte becomes two lowercase digits, high nibble first: 0xa7 gives "a7", so the text is
    // twice the byte count.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  fill_random(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
  return value;
}

std::uint64_t wall_clock_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before 1970 gives 0 rather than a huge unsigned value.
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  // A relative XDG_DATA_HOME counts as unset, as the base-directory rules ask.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return std::filesystem::path(*xdg) / identifier;
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / identifier;
  }
  return make_error("Could not resolve the user's data directory");
}

Result<std::filesystem::path> app_cache_dir(std::string_view identifier) {
  if (auto xdg = env("XDG_CACHE_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return std::filesystem::path(*xdg) / identifier;
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".cache" / identifier;
  }
  return make_error("Could not resolve the user's cache directory");
}

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::os(ec.value());
  return path;
}

std::vector<std::string> own_arguments() {
  // Opened close-on-exec, as every descriptor of the program's own: a
  // program started meanwhile from another thread must not inherit it.
  std::string all;
  UniqueFd in(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (in.valid()) {
    char chunk[4096];
    // Reads until end of file; EINTR retries, and any other error stops with what was read so far.
    for (ssize_t n; (n = ::read(in.get(), chunk, sizeof chunk)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      all.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends in a NUL: "app\0-x\0" yields app and -x, and an unreadable file yields an
  // empty list.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Hands free heap memory back to the system, for example from the large-block hook.
void give_back_free_memory() { malloc_trim(0); }

}  // namespace tavrin::sys
