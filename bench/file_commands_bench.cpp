// Speed of the file commands through the dispatcher (JSON arrays in and out)
// against the bare system calls doing the same work, measured in one run.
// Prints each ratio as raw time / command time: 1.0 is as fast as raw.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "platform/core/byte_buffer.h"
#include "platform/json_wire/byte_array.h"
#include "services/files/allowed_roots.h"
#include "services/command_args.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
namespace stdfs = std::filesystem;

// Calls setup outside the clock and times only work, then answers the median of the sorted times;
// with 5 runs that is index 2, the third fastest. Keeping setup untimed lets each run rebuild a
// payload that the previous run consumed.
double median_seconds(int runs, const std::function<void()>& setup, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    setup();
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

// A durable replace: the bytes go to a sibling temp file, are flushed, and are renamed over the
// target, and then the folder is flushed so the rename itself is on disk.
void raw_write(const stdfs::path& target, const std::vector<std::uint8_t>& bytes) {
  const auto temp = target.string() + ".raw.tmp";
  // O_EXCL makes open fail if a temp file with this name is left over, and the bench then exits.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  check(fd >= 0, "raw open");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    check(n > 0, "raw write");
    done += static_cast<std::size_t>(n);
  }
  // The fsync comes before the rename, so the target's name never points at data that is not yet
  // on disk.
  check(fsync(fd) == 0 && close(fd) == 0, "raw fsync");
  check(rename(temp.c_str(), target.c_str()) == 0, "raw rename");
  const int dir = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(dir >= 0 && fsync(dir) == 0 && close(dir) == 0, "raw folder fsync");
}

// Into a block that is not zero-filled first, as the command reads.
ByteBuffer raw_read(const stdfs::path& p) {
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0, "raw open");
  struct stat st {};
  fstat(fd, &st);
  ByteBuffer out;
  out.resize_uninitialized(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // read may return fewer bytes than asked for, so the loop continues until the size from fstat is
  // filled. A zero return, as from a file that shrank, stops the bench.
  while (done < out.size()) {
    const ssize_t n = read(fd, out.data() + done, out.size() - done);
    check(n > 0, "raw read");
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return out;
}

// The listing's own work at the system's level: every name with its kind
// from readdir's d_type, a stat only where the file system leaves the type
// unknown, and the names in byte order, as the command does.
std::size_t raw_list(const stdfs::path& dir_path) {
  DIR* dir = opendir(dir_path.c_str());
  check(dir != nullptr, "raw opendir");
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = readdir(dir)) {
    // Dropping "." and ".." makes the list hold only the entries created in the folder.
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool directory = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      directory = fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(e->d_name, directory);
  }
  closedir(dir);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Answers how many entries are folders, 1,000 for the listing built in main. The count goes into
  // sink, so the listing's work cannot be optimised away.
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.second; }));
}

}  // namespace

int main() {
  testing::TempDir t;
  testing::FakeApp app;
  // The state is managed on the fake app before any command runs, and the temp folder is its only
  // root.
  auto state = std::make_shared<services::AllowedFolderRootsState>();
  state->roots = {t.path()};
  app.states().manage(state);

  constexpr std::size_t kSize = 16u << 20;
  std::vector<std::uint8_t> bytes(kSize);
  std::mt19937 rng(7);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const auto file = t / "big.bin";
  const std::string path_json = json_quote(file.string());
  const std::string write_payload = "{\"path\":" + path_json + ",\"bytes\":" + json_wire::bytes_to_json_array(bytes) + "}";
  std::string payload;
  constexpr int kRuns = 5;

  const double raw_write_s = median_seconds(kRuns, [] {}, [&] { raw_write(file, bytes); });
  // A page sends 16 MiB apart from the JSON text, as bytes under the key.
  services::Payload apart;
  // Setup copies the 16 MiB into a fresh ByteBuffer each run and sets "bytes" to null in the JSON
  // text. The work moves the payload into the command, which leaves it unusable for the next run.
  const double cmd_write_s = median_seconds(
      kRuns,
      [&] {
        std::vector<std::pair<std::string, ByteBuffer>> byte_args;
        byte_args.emplace_back("bytes", ByteBuffer::copy_of(bytes));
        apart = services::Payload::from_json("{\"path\":" + path_json + ",\"bytes\":null}", std::move(byte_args));
      },
      [&] { check(app.invoke_payload("tauri_write_file_bytes", std::move(apart)).ok(), "command write"); });
  // The read-back makes sure the timed command wrote exactly the sample bytes.
  check(std::ranges::equal(raw_read(file).span(), bytes), "written bytes");
  // The payload text is copied back from write_payload before each run, because the invoke
  // consumes it.
  const double json_write_s = median_seconds(
      kRuns, [&] { payload = write_payload; },
      [&] { check(app.invoke("tauri_write_file_bytes", std::move(payload)).ok(), "command write as JSON"); });
  check(std::ranges::equal(raw_read(file).span(), bytes), "bytes written from JSON");

  std::size_t sink = 0;
  const double raw_read_s = median_seconds(kRuns, [] {}, [&] { sink += raw_read(file).size(); });
  const double cmd_read_s = median_seconds(kRuns, [] {}, [&] {
    // The answer carries the file beside the reply as bytes; its size must equal kSize.
    auto answer = app.invoke_reply("tauri_read_file_bytes", services::Payload::from_json("{\"path\":" + path_json + "}"));
    check(answer.ok() && answer->bytes && answer->bytes->size() == kSize, "command read");
    sink += answer->bytes->size();
  });

  const auto listing = t / "listing";
  stdfs::create_directories(listing);
  // Every tenth entry (i % 10 == 0) is a folder with no extension and the rest are empty .md
  // files, giving 1,000 folders and 9,000 files.
  for (int i = 0; i < 10000; ++i) {
    const auto p = listing / ("entry-" + std::to_string(i) + (i % 10 == 0 ? "" : ".md"));
    if (i % 10 == 0) {
      stdfs::create_directory(p);
    } else {
      close(open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
  }
  const std::string list_payload = "{\"path\":" + json_quote(listing.string()) + "}";
  const double raw_list_s = median_seconds(kRuns, [] {}, [&] { sink += raw_list(listing); });
  const double cmd_list_s = median_seconds(kRuns, [] {}, [&] {
    auto answer = app.invoke("tauri_read_dir_entries", list_payload);
    check(answer.ok(), "command listing");
    sink += answer->size();
  });

  // Each ratio is raw time / command time. For example, raw 40 ms against command 80 ms prints
  // 0.50x, and a value above 1 means the command was faster.
  std::printf("write 16 MiB as JSON text (pages send this size apart): command %.1f ms, raw %.1f ms, ratio %.2fx\n",
              json_write_s * 1e3, raw_write_s * 1e3, raw_write_s / json_write_s);
  std::printf("write 16 MiB sent apart: command %.1f ms, raw write+fsync+rename %.1f ms, ratio %.2fx (target >= 0.5x)\n",
              cmd_write_s * 1e3, raw_write_s * 1e3, raw_write_s / cmd_write_s);
  std::printf("read 16 MiB answered as bytes: command %.1f ms, raw read %.1f ms, ratio %.2fx (target >= 0.5x)\n",
              cmd_read_s * 1e3, raw_read_s * 1e3, raw_read_s / cmd_read_s);
  std::printf("list 10,000:  command %.2f ms, raw readdir with d_type and sort %.2f ms, ratio %.2fx (target >= 0.8x)\n",
              cmd_list_s * 1e3, raw_list_s * 1e3, raw_list_s / cmd_list_s);
  // sink adds up every size that was read or listed, so none of the timed work can be dropped. A
  // total of zero means nothing was counted, and the exit status is then 1.
  return sink == 0 ? 1 : 0;
}
