#include "platform/fs/atomic_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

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

TEST(AtomicReplace, SweepRemovesOnlyStaleTemporaryFiles) {
  testing::TempDir t;
  const std::int64_t then = 1'700'000'000 * kSecond;
  const auto target = t / "x.json";
  const stdfs::path names[] = {t / "x.json.1.0.tmp", t / "x.json.1.1.tmp", t / "x.json.backup.tmp"};
  for (const auto& p : names) write_file(p, "t");
  stdfs::create_directories(t / "x.json.1.2.tmp");
  stdfs::create_symlink(t / "x.json.1.1.tmp", t / "x.json.1.3.tmp");
  for (const auto& p : {names[0], names[1], names[2], t / "x.json.1.2.tmp", t / "x.json.1.3.tmp"}) set_mtime(p, then);

  sweep_stale_temporaries(target, then + 600 * kSecond);  // exactly 600 s: kept
  sweep_stale_temporaries(target, then - kSecond);         // written "in the future": kept
  EXPECT_EQ(names_in(t.path()).size(), 5u);
  set_mtime(names[1], then + kSecond);
  sweep_stale_temporaries(target, then + 600 * kSecond + 1);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"x.json.1.1.tmp", "x.json.1.2.tmp", "x.json.1.3.tmp",
                                                          "x.json.backup.tmp"}));
  sweep_stale_temporaries(t / "missing-folder/x.json", then + 700 * kSecond);  // silently nothing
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
