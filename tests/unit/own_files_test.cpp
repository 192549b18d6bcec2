#include "platform/own_files/own_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/pipe_watchdog.h"
#include "support/temp_dir.h"

namespace tavrin::own_files {
namespace {

namespace stdfs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The program's own files are read whole only when they are regular files of
// a sensible size; anything else fails at once, as a missing file does.
TEST(OwnFiles, ReadsOnlyRegularFilesUpToTheirBound) {
  testing::TempDir t;
  write_file(t / "small", "12345678");
  stdfs::create_directories(t / "folder");
  ASSERT_EQ(mkfifo((t / "pipe").c_str(), 0600), 0);
  stdfs::create_symlink(t / "pipe", t / "to_pipe");
  stdfs::create_symlink(t / "small", t / "to_small");

  EXPECT_EQ(read_all(t / "small", 8).value(), "12345678");
  EXPECT_EQ(read_all(t / "to_small", 8).value(), "12345678");
  EXPECT_EQ(read_all(t / "small", 7).error().message, "File too large (os error 27)");
  EXPECT_EQ(read_all(t / "missing", 8).error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(read_all(t / "folder", 8).error().message, "Is a directory (os error 21)");
  testing::PipeWatchdog watchdog(t / "pipe");
  for (const char* name : {"pipe", "to_pipe"}) {
    EXPECT_EQ(read_all(t / name, 8).error().message, "No such device or address (os error 6)") << name;
    std::optional<FileStamp> stamp;
    EXPECT_FALSE(read_all(t / name, 8, stamp).ok()) << name;
  }
  EXPECT_FALSE(watchdog.fired()) << "a read waited for a writer of the pipe";
}

// An append never writes into a pipe in the file's place (where nobody reads,
// a full pipe would hold the writer forever), and never waits on it.
TEST(OwnFiles, AppendsRefuseAPipe) {
  testing::TempDir t;
  const stdfs::path pipe = t / "log";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    testing::PipeWatchdog watchdog(pipe);
    EXPECT_EQ(append_line(pipe, "line\n").error().message, "No such device or address (os error 6)");
    LineAppender appender;
    EXPECT_FALSE(appender.append(pipe, "line\n").ok());
    EXPECT_FALSE(watchdog.fired());
  }
  char byte = 0;
  EXPECT_LE(read(reader, &byte, 1), 0) << "a line went into the pipe";
  close(reader);

  ASSERT_TRUE(append_line(t / "sub/file", "line\n").ok());
  EXPECT_EQ(read_file(t / "sub/file"), "line\n");
}

}  // namespace
}  // namespace tavrin::own_files
