#include "diagnostics/native_log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/fake_app.h"
#include "support/small_tmpfs.h"
#include "support/held_temporary.h"
#include "support/temp_dir.h"

namespace tavrin::diagnostics {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Entry = DesktopNativeLogEntry;

std::string record_line(std::uint64_t ts, const std::string& message) {
  return serialize_native_log_entry(Entry{ts, "info", "test", message, std::nullopt}) + "\n";
}
std::string records(std::size_t count, std::uint64_t first_ts = 1) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += record_line(first_ts + i, "m" + std::to_string(i));
  return text;
}
std::vector<Entry> read_locked(const std::filesystem::path& path) {
  std::lock_guard guard(native_log_lock());
  return read_native_log_entries(path);
}

class NativeLogTest : public ::testing::Test {
 protected:
  NativeLogTest() { app.data_dir = dir.path() / "data"; }
  std::filesystem::path log() const { return dir.path() / "data" / "diagnostics" / "desktop-runtime.jsonl"; }
  Entry appended(std::uint64_t ts = 999) const { return Entry{ts, "warn", "paths", "new", std::string("d")}; }

  TempDir dir;
  testing::FakeApp app;
};

TEST_F(NativeLogTest, PathIsUnderTheDataFolder) {
  EXPECT_EQ(native_log_path(app), log());
  app.data_dir.reset();
  EXPECT_FALSE(native_log_path(app));
}

TEST_F(NativeLogTest, AppendRedactsAndCreatesTheFolder) {
  const auto before = unix_time_ms();
  append_native_log(app, "info", "auth", "Sign-in\n\tcallback  https://h/cb?code=abc",
                    std::string("token=xyz  kept"));
  append_native_log_str(app, "error", "menu", "fixed", std::nullopt);
  const auto entries = read_locked(log());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_GE(entries[0].tsMs, before);
  EXPECT_LE(entries[0].tsMs, unix_time_ms());
  EXPECT_EQ(entries[0], (Entry{entries[0].tsMs, "info", "auth", "Sign-in callback https://h/cb?[redacted]",
                               std::string("[redacted] kept")}));
  EXPECT_EQ(read_file(log()), serialize_native_log_entry(entries[0]) + "\n" +
                                  serialize_native_log_entry(entries[1]) + "\n");
}

TEST_F(NativeLogTest, WithoutDataFolderNothingIsCreated) {
  app.data_dir.reset();
  append_native_log(app, "info", "lifecycle", "x");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(NativeLogTest, EntryIsWrittenUnredactedOnOneLine) {
  const Entry panic_entry{5, "error", "panic", "Desktop runtime panic: boom\nsecond token=abc",
                          std::string("src/a.cpp:1:2")};
  append_native_log_entry(log(), panic_entry);
  const std::string text = read_file(log());
  EXPECT_EQ(count_native_log_lines(text), 1u);
  EXPECT_EQ(read_locked(log()), std::vector<Entry>{panic_entry});
}

TEST_F(NativeLogTest, TrimBoundaryAt400And401Lines) {
  write_file(log(), records(399));
  append_native_log_entry(log(), appended());
  EXPECT_EQ(count_native_log_lines(read_file(log())), 400u) << "exactly 400 lines stay";

  append_native_log_entry(log(), appended(1000));
  const std::string text = read_file(log());
  EXPECT_EQ(count_native_log_lines(text), 200u);
  const auto entries = read_locked(log());
  ASSERT_EQ(entries.size(), 200u);
  // Newest 200 of 401: originals 201..398 (ts 202..399), then the two appends.
  EXPECT_EQ(entries.front().tsMs, 202u);
  EXPECT_EQ(entries[197].tsMs, 399u);
  EXPECT_EQ(entries[198], appended());
  EXPECT_EQ(entries.back(), appended(1000));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(log().parent_path()), {}), 1)
      << "no temporary file is left behind";
}

// Appends count lines without reading the file back while it is as this
// process left it. Another writer (a second instance, a hand edit) may change
// it between two appends; the trim must still come exactly at the append that
// takes the file past 400 lines, and not before.
TEST_F(NativeLogTest, ChangeByAnotherWriterIsCountedForTheTrim) {
  using Change = std::function<void(const std::filesystem::path&)>;
  struct Case {
    const char* name;
    std::size_t ours_before;  // lines appended here before the change
    Change change;
    std::size_t lines_after;  // lines the change leaves
  };
  const auto in_place = [](const std::string& text) {
    return [text](const std::filesystem::path& p) { write_file(p, text); };
  };
  // Rewrites the file in place to the very same length, as a hex editor or
  // "dd conv=notrunc" does, changing `count` bytes `from` into `to`.
  const auto same_length = [](std::size_t count, char from, char to) {
    return [=](const std::filesystem::path& p) {
      std::string text = read_file(p);
      std::size_t changed = 0;
      // The first byte of a line is never touched, so that a line feed put
      // there never joins with the one before it.
      for (std::size_t i = 1; i + 1 < text.size() && changed < count; ++i) {
        if (text[i] == from && text[i - 1] != '\n' && text[i + 1] != '\n') {
          text[i] = to;
          ++changed;
        }
      }
      ASSERT_EQ(changed, count);
      const int fd = ::open(p.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
      ::close(fd);
    };
  };
  const Case cases[] = {
      {"another instance appends", 100,
       [](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << records(250, 5000); },
       350},
      {"replaced by a rename", 100,
       [](const std::filesystem::path& p) {
         write_file(p.string() + ".new", records(390));
         std::filesystem::rename(p.string() + ".new", p);
       },
       390},
      {"cut back in place", 390, in_place(records(50)), 50},
      {"grown in place", 50, in_place(records(399)), 399},
      {"line feeds written in place, same length", 300, same_length(102, ',', '\n'), 402},
      {"line feeds taken out in place, same length", 400, same_length(150, '\n', ' '), 250},
      {"line feed taken off the end", 300,
       [](const std::filesystem::path& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 1); }, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log());
    for (std::size_t i = 0; i < c.ours_before; ++i) append_native_log_entry(log(), appended(i));
    ASSERT_EQ(count_native_log_lines(read_file(log())), c.ours_before);
    c.change(log());
    ASSERT_EQ(count_native_log_lines(read_file(log())), c.lines_after);
    for (std::size_t lines = c.lines_after; lines < kNativeLogMaxLines; ++lines) {
      append_native_log_entry(log(), appended());
      ASSERT_EQ(count_native_log_lines(read_file(log())), lines + 1) << "trimmed too early";
    }
    append_native_log_entry(log(), appended(7777));
    EXPECT_EQ(count_native_log_lines(read_file(log())), kNativeLogKeptEntries) << "not trimmed at 401 lines";
    const auto entries = read_locked(log());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), appended(7777));
  }
}

// A log that only this process wrote since its last rewrite is trimmed by
// keeping its newest lines as they are; that must give the very bytes that
// parsing and serialising the newest entries gives.
TEST_F(NativeLogTest, TrimOfALogWrittenHereKeepsTheCanonicalNewestEntries) {
  std::vector<Entry> all;
  for (std::uint64_t i = 0; i <= kNativeLogMaxLines; ++i) {
    all.push_back(Entry{i, i % 2 ? "info" : "warn", "t", "q\"\\ \xc3\xa9\n\t\x01 \xe2\x80\xa8" + std::to_string(i),
                        i % 3 ? std::optional<std::string>("d/" + std::to_string(i)) : std::nullopt});
  }
  {
    std::lock_guard guard(native_log_lock());
    rewrite_native_log(log(), {});
  }
  for (const auto& entry : all) append_native_log_entry(log(), entry);
  std::string expected;
  for (std::size_t i = all.size() - kNativeLogKeptEntries; i < all.size(); ++i) {
    expected += serialize_native_log_entry(all[i]) + "\n";
  }
  EXPECT_EQ(read_file(log()), expected);
  const auto entries = read_locked(log());
  EXPECT_EQ(entries, std::vector<Entry>(all.end() - kNativeLogKeptEntries, all.end()));
}

TEST_F(NativeLogTest, BlankLinesCountButTrimDropsThem) {
  write_file(log(), records(200) + "\n\r\n" + records(198, 500));
  append_native_log_entry(log(), appended());
  const auto entries = read_locked(log());
  ASSERT_EQ(count_native_log_lines(read_file(log())), 200u);
  EXPECT_EQ(entries.front().tsMs, 200u);
  EXPECT_EQ(entries.back(), appended());
}

TEST_F(NativeLogTest, UnterminatedLastLineCountsAndIsNotGluedToTheNext) {
  std::string text = records(399) + "cut short";
  write_file(log(), text);
  append_native_log_entry(log(), appended());
  // 399 records, the unterminated line and the new record make 401: a trim.
  const auto entries = read_locked(log());
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries[198].area, "legacy");
  EXPECT_EQ(entries[198].message, "cut short");
  EXPECT_EQ(entries.back(), appended());

  write_file(log(), "partial");
  append_native_log_entry(log(), appended());
  EXPECT_EQ(read_file(log()), "partial\n" + serialize_native_log_entry(appended()) + "\n");
}

TEST_F(NativeLogTest, TrimWritesCanonicalObjects) {
  const auto before = unix_time_ms();
  std::string text = "not json at all\r\n";
  text += R"([7,"warn","old","array form",null])" "\n";
  text += R"({"message":"m","extra":1,"area":"a","level":"info","tsMs":8})" "\n";
  text += records(398, 100);
  write_file(log(), text);
  append_native_log_entry(log(), appended());
  const std::string trimmed = read_file(log());
  const auto lines = split_native_log_lines(trimmed);
  ASSERT_EQ(lines.size(), 200u);
  // Only the newest 200 survive: the three odd lines were trimmed away with the rest.
  EXPECT_EQ(lines.front(), record_line(299, "m199").substr(0, record_line(299, "m199").size() - 1));

  // With fewer lines, they survive the start-up trim, rewritten canonically.
  write_file(log(), "not json at all\r\n" R"([7,"warn","old","array form",null])" "\n"
                    R"({"message":"m","extra":1,"area":"a","level":"info","tsMs":8})" "\n");
  {
    std::lock_guard guard(native_log_lock());
    rewrite_native_log(log(), read_native_log_entries(log()));
  }
  const std::string rewritten_text = read_file(log());
  const auto rewritten = split_native_log_lines(rewritten_text);
  ASSERT_EQ(rewritten.size(), 3u);
  const auto legacy = parse_native_log_line(rewritten[0], 0);
  EXPECT_EQ(legacy->area, "legacy");
  EXPECT_EQ(legacy->message, "not json at all");
  EXPECT_GE(legacy->tsMs, before);
  EXPECT_EQ(rewritten[1], R"({"tsMs":7,"level":"warn","area":"old","message":"array form","detail":null})");
  EXPECT_EQ(rewritten[2], R"({"tsMs":8,"level":"info","area":"a","message":"m","detail":null})");
}

TEST_F(NativeLogTest, ReadKeepsTheNewest200) {
  write_file(log(), records(250));
  const auto entries = read_locked(log());
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().tsMs, 51u);
  EXPECT_EQ(entries.back().tsMs, 250u);
}

TEST_F(NativeLogTest, FileThatIsNotUtf8ReadsEmptyAndIsNotTrimmed) {
  write_file(log(), records(450) + "bad \xff byte\n");
  EXPECT_TRUE(read_locked(log()).empty());
  append_native_log_entry(log(), appended());
  EXPECT_EQ(count_native_log_lines(read_file(log())), 452u);
}

TEST_F(NativeLogTest, RewriteWithNoEntriesLeavesAnEmptyFile) {
  write_file(log(), records(3));
  std::lock_guard guard(native_log_lock());
  rewrite_native_log(log(), {});
  EXPECT_TRUE(std::filesystem::exists(log()));
  EXPECT_EQ(read_file(log()), "");
}

// A write that fails part-way (here: the file-size limit, standing in for a
// full disk) must leave the old log whole instead of a truncated one.
TEST_F(NativeLogTest, FailedRewriteKeepsTheOldLog) {
  const std::string old = records(3);
  write_file(log(), old);
  std::vector<Entry> many;
  for (std::uint64_t i = 0; i < 200; ++i) many.push_back(Entry{i, "info", "t", std::string(100, 'x'), std::nullopt});

  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  {
    std::lock_guard guard(native_log_lock());
    rewrite_native_log(log(), many);
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(read_file(log()), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(log().parent_path()), {}), 1);
}

// On a full disk an append may put down part of its line before the write
// is refused; that piece must go again, or the file is no longer UTF-8 and
// every earlier entry is lost to readers and to the next trim.
TEST(NativeLogFullDisk, AppendThatDoesNotFitLeavesTheLogAsItWas) {
  testing::SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
  const auto log = disk.path() / "diagnostics" / "desktop-runtime.jsonl";
  std::filesystem::create_directories(log.parent_path());

  // The old log ends 60 bytes short of a page, so the new line starts in the
  // page the file already has and runs into one the disk cannot give, a
  // few bytes into its run of three-byte characters.
  std::string old = records(3);
  const std::size_t bare = record_line(4, "").size();
  old += record_line(4, std::string(4096 - 60 - old.size() - bare, 'p'));
  ASSERT_EQ(old.size(), 4096u - 60u);
  write_file(log, old);
  ASSERT_GT(testing::SmallTmpfs::fill(disk.path() / "filler"), 0u);

  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xe2\x82\xac";
  const Entry wide{7, "info", "test", euros, std::nullopt};
  append_native_log_entry(log, wide);
  EXPECT_EQ(read_file(log), old);
  EXPECT_EQ(read_locked(log).size(), 4u);

  // With room again, appends go on at a clean line boundary.
  std::filesystem::remove(disk.path() / "filler");
  append_native_log_entry(log, wide);
  const auto entries = read_locked(log);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries.back(), wide);
}

// A kill during a trim leaves its temporary file behind; the next trim
// removes such leftovers once they are old enough that no other instance can
// still be writing them.
TEST_F(NativeLogTest, TrimSweepsStaleTemporaries) {
  write_file(log(), records(1));
  const auto folder = log().parent_path();
  const auto age = [](const std::filesystem::path& p, std::time_t seconds) {
    const timespec then{std::time(nullptr) - seconds, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  const auto stale = folder / "desktop-runtime.jsonl.1765800000000.0.tmp";
  const auto fresh = folder / "desktop-runtime.jsonl.1765800000001.3.tmp";
  const std::vector<std::filesystem::path> kept_old = {
      folder / "desktop-runtime.jsonl.old.tmp", folder / "desktop-runtime.jsonl.1.0.tmp.bak",
      folder / "other.jsonl.1765800000000.0.tmp"};
  for (const auto& p : kept_old) write_file(p, "x");
  write_file(stale, "half a trim");
  write_file(fresh, "a trim under way");
  const auto stale_folder = folder / "desktop-runtime.jsonl.2.0.tmp";
  std::filesystem::create_directory(stale_folder);
  const auto stale_link = folder / "desktop-runtime.jsonl.3.0.tmp";
  std::filesystem::create_symlink(log(), stale_link);
  for (const auto& p : kept_old) age(p, 3600);
  age(stale, 3600);
  age(fresh, 60);
  age(stale_folder, 3600);
  age(stale_link, 3600);
  const testing::HeldTemporary held(fresh);

  {
    std::lock_guard guard(native_log_lock());
    rewrite_native_log(log(), read_native_log_entries(log()));
  }
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  for (const auto& p : kept_old) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(std::filesystem::is_directory(stale_folder));
  EXPECT_TRUE(std::filesystem::is_symlink(stale_link));
  EXPECT_EQ(read_file(log()), records(1));
}

TEST_F(NativeLogTest, ReplacedFileKeepsItsPermissions) {
  write_file(log(), records(1));
  std::filesystem::permissions(log(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    std::lock_guard guard(native_log_lock());
    rewrite_native_log(log(), read_native_log_entries(log()));
  }
  EXPECT_EQ(std::filesystem::status(log()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The fatal-error hook may run on a thread that is inside the log code; its
// entry is then given up instead of waiting for itself.
TEST_F(NativeLogTest, AppendOnTheThreadHoldingTheLockReturnsAtOnce) {
  std::lock_guard guard(native_log_lock());
  EXPECT_TRUE(native_log_lock().held_by_this_thread());
  append_native_log_entry(log(), appended());
  EXPECT_FALSE(std::filesystem::exists(log()));
  std::thread([] { EXPECT_FALSE(native_log_lock().held_by_this_thread()); }).join();
}

TEST_F(NativeLogTest, ConcurrentAppendsLoseNoLine) {
  constexpr int kThreads = 8;
  constexpr int kEach = 45;  // 360 lines: below the trim, so every line must be there
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        append_native_log(app, "info", "t" + std::to_string(t), std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = read_file(log());
  const auto lines = split_native_log_lines(text);
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kEach});
  std::vector<int> next(kThreads, 0);
  for (const auto line : lines) {
    const auto entry = parse_native_log_line(line, 0);
    ASSERT_NE(entry->area, "legacy") << line;
    const int t = std::stoi(entry->area.substr(1));
    EXPECT_EQ(entry->message, std::to_string(next[t]++));
  }
}

TEST_F(NativeLogTest, ConcurrentAppendsAcrossTrimsKeepWholeRecords) {
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) append_native_log_entry(log(), Entry{std::uint64_t(t), "info", "c", std::to_string(i), std::nullopt});
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = read_file(log());
  const auto lines = split_native_log_lines(text);
  // 800 appends, trimmed to 200 at the 401st and the 602nd: 198 more follow.
  EXPECT_EQ(lines.size(), 398u);
  std::vector<int> last(kThreads, -1);
  for (const auto line : lines) {
    const auto entry = parse_native_log_line(line, 0);
    ASSERT_EQ(entry->area, "c") << line;
    const int i = std::stoi(entry->message);
    EXPECT_GT(i, last[entry->tsMs]);
    last[entry->tsMs] = i;
  }
}

}  // namespace
}  // namespace tavrin::diagnostics
