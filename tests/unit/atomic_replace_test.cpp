#include "platform/fs/atomic_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <deque>
#include <filesystem>
#include <iostream>
#include <random>

#include "support/held_temporary.h"
#include "support/temp_dir.h"

namespace tavrin::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr std::int64_t kSecond = 1'000'000'000;

void set_mtime(const stdfs::path& p, std::int64_t ns) {
  timespec times[2] = {{ns / kSecond, ns % kSecond}, {ns / kSecond, ns % kSecond}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::uint32_t mode_of(const stdfs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

// Sets the umask for one test and puts the previous one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// What inotify reports of one folder, event by event.
class FolderEvents {
 public:
  struct Event {
    std::uint32_t mask = 0;
    std::string name;  // empty: no event came within the generous deadline
  };
  FolderEvents(const stdfs::path& folder, std::uint32_t mask) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), mask) < 0) std::abort();
  }
  ~FolderEvents() { close(fd_); }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  Event next() {
    if (queued_.empty()) {
      alignas(inotify_event) char buf[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 60'000) != 1) return {};
      const ssize_t n = read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        queued_.push_back({event->mask, event->len > 0 ? std::string(event->name) : std::string("?")});
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (queued_.empty()) return {};
    }
    Event event = std::move(queued_.front());
    queued_.pop_front();
    return event;
  }
  // Forgets what came so far.
  void drain() {
    queued_.clear();
    alignas(inotify_event) char buf[4096];
    while (read(fd_, buf, sizeof buf) > 0) {
    }
  }

 private:
  int fd_;
  std::deque<Event> queued_;
};

TEST(AtomicReplace, TemporaryNames) {
  EXPECT_EQ(temp_sibling_path("/w/notes.md", 1718000000000, 0), "/w/notes.md.1718000000000.0.tmp");
  EXPECT_EQ(temp_sibling_path("/w/notes.md", 5, 31), "/w/notes.md.5.31.tmp");
  const std::pair<const char*, bool> cases[] = {
      {"notes.md.1718000000000.3.tmp", true}, {"notes.md.0.0.tmp", true},
      {"notes.md.1.2.3.tmp", false},          {"notes.md..1.tmp", false},
      {"notes.md.1..tmp", false},             {"notes.md.1a.2.tmp", false},
      {"notes.md.1.tmp", false},              {"notes.md.backup.tmp", false},
      {"notes.md.1.2.tmpx", false},           {"notes.mdx.1.2.tmp", false},
      {"other.md.1.2.tmp", false},            {"notes.md.tmp", false},
      {"notes.md", false},                    {"notes.md.1.2.TMP", false},
  };
  for (auto [name, matches] : cases) EXPECT_EQ(is_temporary_name_of(name, "notes.md"), matches) << name;
}

// A temporary that a writer holds is kept whatever its age; one that nobody
// holds was left by a killed writer and goes at once; what cannot be held
// (a pipe under such a name) goes once it is stale.
TEST(AtomicReplace, SweepRemovesTemporariesNobodyHolds) {
  testing::TempDir t;
  const std::int64_t then = 1'700'000'000 * kSecond;
  const auto target = t / "x.json";
  const stdfs::path left_old = t / "x.json.1.0.tmp", left_young = t / "x.json.1.1.tmp",
                    held_old = t / "x.json.1.4.tmp", pipe = t / "x.json.1.5.tmp", other = t / "x.json.backup.tmp";
  for (const auto& p : {left_old, left_young, held_old, other}) write_file(p, "t");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  stdfs::create_directories(t / "x.json.1.2.tmp");
  stdfs::create_symlink(t / "x.json.1.1.tmp", t / "x.json.1.3.tmp");
  for (const auto& p : {left_old, held_old, pipe, other, t / "x.json.1.2.tmp", t / "x.json.1.3.tmp"}) {
    set_mtime(p, then);
  }
  set_mtime(left_young, then + 599 * kSecond);
  const testing::HeldTemporary held(held_old);

  sweep_stale_temporaries(target, then + 600 * kSecond);  // exactly 600 s: the pipe stays
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"x.json.1.2.tmp", "x.json.1.3.tmp", "x.json.1.4.tmp",
                                                          "x.json.1.5.tmp", "x.json.backup.tmp"}));
  sweep_stale_temporaries(target, then - kSecond);  // the pipe written "in the future": kept
  EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(pipe)));
  sweep_stale_temporaries(target, then + 600 * kSecond + 1);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"x.json.1.2.tmp", "x.json.1.3.tmp", "x.json.1.4.tmp",
                                                          "x.json.backup.tmp"}));
  sweep_stale_temporaries(t / "missing-folder/x.json", then + 700 * kSecond);  // silently nothing
}

// A temporary made in parts is held while its file is open, and only then.
TEST(AtomicReplace, ATemporaryIsHeldWhileItsFileIsOpen) {
  testing::TempDir t;
  const auto target = t / "x.json";
  auto temp = create_temp_sibling(target, 42);
  ASSERT_TRUE(temp.ok());
  const std::int64_t much_later = 4'000'000'000 * kSecond;
  sweep_stale_temporaries(target, much_later);
  EXPECT_TRUE(stdfs::exists(temp->path));
  ASSERT_TRUE(temp->file.close().ok());
  sweep_stale_temporaries(target, 0);
  EXPECT_FALSE(stdfs::exists(temp->path));
}

TEST(AtomicReplace, CreateTempSiblingTriesThirtyTwoNames) {
  testing::TempDir t;
  const auto target = t / "x.json";
  for (unsigned a = 0; a < 31; ++a) write_file(temp_sibling_path(target, 42, a), "");
  auto last = create_temp_sibling(target, 42);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->path, t / "x.json.42.31.tmp");
  (void)last->file.close();
  EXPECT_EQ(create_temp_sibling(target, 42).error().message, kNoUniqueTemporaryText);
  EXPECT_EQ(create_temp_sibling(t / "no/such/x.json", 42).error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(replace_file(t / "absent.tmp", target).error().message, "No such file or directory (os error 2)");
}

TEST(AtomicReplace, FailedReplaceLeavesTargetAndNoTemporary) {
  testing::TempDir t;
  stdfs::create_directories(t / "target/inner");
  const std::uint8_t byte = 7;
  EXPECT_FALSE(write_file_atomically(t / "target", {&byte, 1}).ok());
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"target"});
  EXPECT_TRUE(stdfs::is_directory(t / "target/inner"));
}

// What the file commands rely on once a path has been checked: a folder that
// turns into a link afterwards does not lead the work elsewhere.
TEST(AtomicReplace, CheckedWritesDoNotFollowLinksSwappedIn) {
  testing::TempDir t;
  stdfs::create_directories(t / "elsewhere");
  stdfs::create_directory_symlink(t / "elsewhere", t / "swapped");
  const std::uint8_t byte = 7;
  EXPECT_EQ(write_file_atomically(t / "swapped/x.json", {&byte, 1}, true).error().message,
            "No such file or directory (os error 2)");
  EXPECT_EQ(fs::create_directories(t / "swapped/sub", true).error().message, "File exists (os error 17)");
  EXPECT_FALSE(fs::open_file(t / "swapped", fs::OpenMode::directory, true).ok());
  EXPECT_TRUE(stdfs::is_empty(t / "elsewhere"));
  // Without the flag (the roots file in a folder the user may have linked) links are followed.
  EXPECT_TRUE(write_file_atomically(t / "swapped/x.json", {&byte, 1}).ok());
  EXPECT_EQ(read_file(t / "elsewhere/x.json"), "\x07");
}

// The folder's own fsync needs a folder that can be read; one the user may
// only write and enter (mode 0300) still takes the replace, as it would by
// hand. Root ignores permission bits, so a child drops to user 65534.
TEST(AtomicReplace, ReplacesInAFolderThatCannotBeListed) {
  testing::TempDir t;
  const stdfs::path box = t / "box";
  write_file(box / "a.json", "old");
  write_file(box / "b.json", "old");
  chmod(t.path().c_str(), 0755);
  ASSERT_EQ(chown(box.c_str(), 65534, 65534), 0);
  chmod(box.c_str(), 0300);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) _exit(77);
    const std::uint8_t byte = 'n';
    if (!write_file_atomically(box / "a.json", {&byte, 1}).ok()) _exit(1);
    auto temp = create_temp_sibling(box / "b.json", 42);
    if (!temp || !temp->file.write_all({&byte, 1}).ok() || !temp->file.close().ok()) _exit(2);
    if (!replace_file(temp->path, box / "b.json").ok()) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop to user 65534 here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(box / "a.json"), "n");
  EXPECT_EQ(read_file(box / "b.json"), "n");
  EXPECT_EQ(names_in(box), (std::vector<std::string>{"a.json", "b.json"}));
}

// Writers killed while they write, each at the moment its previous write
// has landed: nothing they leave is readable by others before it is
// complete (a file that only its owner may read has no copy others may read
// at all), and the next write of the target leaves no temporary behind.
TEST(AtomicReplace, KilledWritersLeaveNothingOthersCanReadAndTheNextWriteSweepsIt) {
  ScopedUmask umask_for_test(022);
  const std::vector<std::uint8_t> large(4u << 20, 's');
  const std::string complete(large.begin(), large.end());
  constexpr int kKills = 30;
  for (const std::uint32_t target_mode : {0600u, 0644u}) {
    testing::TempDir t;
    const auto target = t / "doc.md";
    write_file(target, "old");
    ASSERT_EQ(chmod(target.c_str(), target_mode), 0);
    FolderEvents events(t.path(), IN_MOVED_TO | IN_MODIFY);

    int kills_leaving_one = 0;
    for (int round = 0; round < kKills; ++round) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        for (;;) {
          if (!write_file_atomically(target, large).ok()) _exit(1);
        }
      }
      // The kill comes once a write has landed and the next one has put its
      // bytes in (a named temporary or an unnamed one alike reports them).
      FolderEvents::Event event;
      while (!(event = events.next()).name.empty() && !(event.mask & IN_MOVED_TO && event.name == "doc.md")) {
      }
      ASSERT_FALSE(event.name.empty()) << "no write landed";
      while (!(event = events.next()).name.empty() && !(event.mask & IN_MODIFY)) {
      }
      ASSERT_FALSE(event.name.empty()) << "the next write did not begin";
      if (const std::uint32_t mode = mode_of(t / event.name); target_mode == 0600 && mode != 0xFFFFFFFF) {
        EXPECT_EQ(mode & 077, 0u) << event.name << " while written";
      }
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
      bool left = false;
      for (const auto& name : names_in(t.path())) {
        if (name == "doc.md") continue;
        left = true;
        const std::uint32_t mode = mode_of(t / name);
        if (target_mode == 0600) {
          EXPECT_EQ(mode & 077, 0u) << name << " after the kill";
        }
        // The target's bits come only as the complete file is moved into
        // place: a kill between the two leaves what the target was about to
        // hold, with the target's own bits.
        if ((mode & 077) != 0) {
          EXPECT_TRUE(read_file(t / name) == complete) << name << " is incomplete and others can read it";
        }
      }
      kills_leaving_one += left ? 1 : 0;
      events.drain();
    }
    const std::size_t present = names_in(t.path()).size() - 1;
    int readable_left = 0;
    for (const auto& name : names_in(t.path())) readable_left += name != "doc.md" && (mode_of(t / name) & 077) != 0;
    std::cout << "target mode " << std::oct << target_mode << std::dec << ": " << kills_leaving_one << " of " << kKills
              << " kills left a temporary; " << present << " present before the next write, "
              << readable_left << " of them readable by others\n";
    ASSERT_TRUE(write_file_atomically(target, large).ok());
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"doc.md"});
    EXPECT_EQ(mode_of(target), target_mode);
  }
}

// The bits the replaced file ends with, through both ways of replacing.
TEST(AtomicReplace, TheTargetKeepsItsModeAndANewFileFollowsTheUmask) {
  testing::TempDir t;
  struct Row {
    const char* name;
    int existing_mode;  // -1: no file yet
    mode_t mask;
    std::uint32_t expected;
  } rows[] = {
      {"private file", 0600, 022, 0600}, {"group-readable file", 0640, 077, 0640},
      {"new file, umask 022", -1, 022, 0644}, {"new file, umask 077", -1, 077, 0600},
      {"new file, umask 002", -1, 002, 0664},
  };
  const std::uint8_t byte = 'n';
  for (const auto& row : rows) {
    ScopedUmask umask_for_row(row.mask);
    for (const bool whole : {true, false}) {
      const auto target = t / (std::string(whole ? "whole-" : "parts-") + std::to_string(row.existing_mode) + "-" +
                               std::to_string(row.mask));
      if (row.existing_mode >= 0) {
        write_file(target, "old");
        ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(row.existing_mode)), 0);
      }
      if (whole) {
        ASSERT_TRUE(write_file_atomically(target, {&byte, 1}).ok()) << row.name;
      } else {
        auto temp = create_temp_sibling(target, 42);
        ASSERT_TRUE(temp.ok()) << row.name;
        EXPECT_EQ(mode_of(temp->path), 0600u) << row.name;
        ASSERT_TRUE(temp->file.write_all({&byte, 1}).ok());
        ASSERT_TRUE(temp->file.close().ok());
        ASSERT_TRUE(replace_file(temp->path, target).ok()) << row.name;
      }
      EXPECT_EQ(mode_of(target), row.expected) << row.name << (whole ? " (whole replace)" : " (in parts)");
      EXPECT_EQ(read_file(target), "n");
    }
  }
}

// A writer killed at random moments: the target always holds one complete
// version, and what the kills leave behind is swept once it is stale.
TEST(AtomicReplace, SurvivesKillsAtRandomMoments) {
  testing::TempDir t;
  const auto target = t / "doc.json";
  const std::vector<std::uint8_t> small(1000, 'a');
  const std::vector<std::uint8_t> large(200000, 'b');
  ASSERT_TRUE(write_file_atomically(target, small).ok());

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pause_us(0, 4000);
  // A fixed number of kills, however slow the machine: each one lands at a
  // random moment of the writer's loop.
  constexpr int kKills = 80;
  for (int kills = 0; kills < kKills; ++kills) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (unsigned i = 0;; ++i) {
        if (!write_file_atomically(target, i % 2 ? small : large).ok()) _exit(1);
      }
    }
    usleep(static_cast<useconds_t>(pause_us(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    const std::string content = read_file(target);
    ASSERT_TRUE(content == std::string(small.begin(), small.end()) || content == std::string(large.begin(), large.end()))
        << "torn content of " << content.size() << " bytes after kill " << kills;
  }

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t old = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - 601 * kSecond;
  for (const auto& name : names_in(t.path())) {
    if (name != "doc.json") set_mtime(t / name, old);
  }
  ASSERT_TRUE(write_file_atomically(target, small).ok());
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"doc.json"});
}

}  // namespace
}  // namespace tavrin::fs
