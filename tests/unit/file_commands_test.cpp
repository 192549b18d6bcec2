/*
 * Drives the file commands through the dispatcher, and through direct calls inside a forked child
 * for permission and file-size cases. The FixtureCommands fixture registers one allowed root
 * beside an outside folder. The tests check that every command refuses paths that resolve outside
 * the roots, and how links, trailing separators, loops, pipes and sockets are treated. They also
 * check that writes go through temporary files that a later write sweeps unless held, and that
 * programs left running by the file-manager fallback tie up no worker. Expected errors are the
 * system's text with its number, or the module's named constants.
 */
#include "services/files/file_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/core/thread_pool.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/held_temporary.h"
#include "support/pipe_watchdog.h"
#include "support/temp_dir.h"

namespace tavrin::services {
namespace {

namespace stdfs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Sets one environment variable for the life of the value and restores the earlier value, or
// unsets the variable if it had none. Only the name pointer is kept, so the name must outlive the
// object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Backdates the modification time by `by`, the age the temporary-file sweep can see.
void age(const stdfs::path& p, std::chrono::seconds by) {
  stdfs::last_write_time(p, stdfs::file_time_type::clock::now() - by);
}

// Sorted names give a stable comparison whatever order the directory is read in.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// One root, T/root, and T/outside beside it; commands go through the dispatcher.
class FileCommands : public ::testing::Test {
 protected:
  // roots is filled before the state is managed, so every command sees the single root from the
  // first call.
  void SetUp() override {
    stdfs::create_directories(root);
    stdfs::create_directories(outside);
    state->roots = {root};
    app.states().manage(state);
  }
  // Builds the JSON argument text by hand; `extra` must start with a comma to add keys after path.
  testing::JsonAnswer call(const std::string& name, const stdfs::path& p, const std::string& extra = "") {
    return app.invoke(name, "{\"path\":" + json_quote(p.string()) + extra + "}");
  }
  // Returns the error message, or wraps the success value in <ok …> so an unexpected success fails
  // with a readable value.
  std::string error_of(const std::string& name, const stdfs::path& p, const std::string& extra = "") {
    auto a = call(name, p, extra);
    return a ? "<ok " + a.value() + ">" : a.error().message;
  }

  testing::TempDir t;
  stdfs::path root = t / "root";
  stdfs::path outside = t / "outside";
  testing::FakeApp app;
  std::shared_ptr<AllowedFolderRootsState> state = std::make_shared<AllowedFolderRootsState>();
};

// These commands take only a path; the write command also needs bytes and is checked separately.
const char* const kAllCommands[] = {
    "tauri_path_kind",        "tauri_ensure_dir",           "tauri_read_file_bytes",
    "tauri_read_dir_entries", "tauri_remove_path",          "tauri_probe_directory_access",
    "tauri_folder_physical_identity", "tauri_open_path_in_file_manager",
};

TEST_F(FileCommands, EveryCommandRefusesPathsOutsideTheRoots) {
  write_file(outside / "secret.txt", "s");
  stdfs::create_symlink(outside / "secret.txt", root / "link_out");
  for (const char* name : kAllCommands) {
    // Each path reaches outside in a different way: directly, through a link, through "..", and
    // through a link followed by a trailing separator.
    for (const stdfs::path& p : {outside / "secret.txt", root / "link_out", root / "../outside/secret.txt",
                                 stdfs::path(root.string() + "/link_out/")}) {
      EXPECT_EQ(error_of(name, p), kOutsideRootsText) << name << " " << p;
    }
  }
  EXPECT_EQ(error_of("tauri_write_file_bytes", outside / "new.txt", ",\"bytes\":[1]"), kOutsideRootsText);
  EXPECT_EQ(error_of("tauri_write_file_bytes", root.string() + "/link_out/", ",\"bytes\":[1]"), kOutsideRootsText);
  {
    // Clearing the roots under their mutex leaves nothing allowed, so even the root itself is
    // refused.
    std::lock_guard lock(state->roots_mutex);
    state->roots.clear();
  }
  for (const char* name : kAllCommands) EXPECT_EQ(error_of(name, root), kOutsideRootsText) << name;
  // None of the refused calls touched the outside folder: the secret file remains and no new file
  // appeared.
  EXPECT_TRUE(stdfs::exists(outside / "secret.txt"));
  EXPECT_FALSE(stdfs::exists(outside / "new.txt"));
}

TEST_F(FileCommands, PathKind) {
  write_file(root / "f.txt", "x");
  stdfs::create_directories(root / "d");
  stdfs::create_directory_symlink(root / "d", root / "dir_link");
  stdfs::create_symlink(root / "nowhere", root / "broken");
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  // A link to a folder reports directory, while a dangling link, a path below a file and a fifo
  // all report missing; only regular files and folders have a kind.
  const std::pair<const char*, const char*> cases[] = {
      {"f.txt", "\"file\""},  {"d", "\"directory\""},   {"dir_link", "\"directory\""}, {"missing", "\"missing\""},
      {"broken", "\"missing\""}, {"f.txt/below", "\"missing\""}, {"fifo", "\"missing\""},
  };
  for (auto [rel, kind] : cases) EXPECT_EQ(call("tauri_path_kind", root / rel).value(), kind) << rel;
}

TEST_F(FileCommands, EnsureDir) {
  EXPECT_EQ(call("tauri_ensure_dir", root / "a/b/c").value(), "null");
  EXPECT_TRUE(stdfs::is_directory(root / "a/b/c"));
  EXPECT_EQ(call("tauri_ensure_dir", root / "a/b").value(), "null");
  write_file(root / "file", "x");
  // The system's EEXIST and ENOTDIR texts pass through with their numbers.
  EXPECT_EQ(error_of("tauri_ensure_dir", root / "file"), "File exists (os error 17)");
  EXPECT_EQ(error_of("tauri_ensure_dir", root / "file/sub"), "Not a directory (os error 20)");
  // A root whose folder was deleted can be created again.
  stdfs::remove_all(root);
  EXPECT_EQ(call("tauri_ensure_dir", root).value(), "null");
  EXPECT_TRUE(stdfs::is_directory(root));
}

TEST_F(FileCommands, ReadFileBytes) {
  // The explicit length keeps the leading NUL byte, and the bytes come back as a JSON array of
  // numbers.
  write_file(root / "bytes", std::string("\x00\x7f\xff", 3));
  write_file(root / "empty", "");
  stdfs::create_symlink(root / "bytes", root / "link");
  EXPECT_EQ(call("tauri_read_file_bytes", root / "bytes").value(), "[0,127,255]");
  EXPECT_EQ(call("tauri_read_file_bytes", root / "link").value(), "[0,127,255]");
  EXPECT_EQ(call("tauri_read_file_bytes", root / "empty").value(), "[]");
  EXPECT_EQ(error_of("tauri_read_file_bytes", root / "missing"), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of("tauri_read_file_bytes", root), "Is a directory (os error 21)");
}

// A named pipe that nobody writes, directly and through a link inside the
// roots, answers at once as a socket does; while something writes it, it
// still is no file. An atomic write replaces a pipe as it replaces a file.
TEST_F(FileCommands, ReadsOfPipesAndSocketsAnswerAtOnce) {
  const stdfs::path pipe = root / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  stdfs::create_symlink(pipe, root / "to_pipe");
  // Binding creates a socket file at sock_path. The path must fit sun_path with room for its
  // terminator, which the zeroed address supplies.
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = (root / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string refused = "No such device or address (os error 6)";
  {
    testing::PipeWatchdog watchdog(pipe);
    for (const char* rel : {"pipe", "to_pipe", "sock"}) {
      EXPECT_EQ(error_of("tauri_read_file_bytes", root / rel), refused) << rel;
    }
    EXPECT_FALSE(watchdog.fired()) << "a read waited for a writer of the pipe";
  }
  // Opening the fifo read-write gives it a writer without blocking, and one byte waits in it. The
  // read is still refused, so the refusal depends on the file type, not on whether data is
  // waiting.
  const int writer = open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "x", 1), 1);
  EXPECT_EQ(error_of("tauri_read_file_bytes", root / "to_pipe"), refused);
  close(writer);
  close(sock);

  // The write replaces the fifo by a regular file, as symlink_status shows without following
  // links, and the link to_pipe then reads the new byte.
  EXPECT_EQ(call("tauri_write_file_bytes", pipe, ",\"bytes\":[49]").value(), "null");
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(pipe)));
  EXPECT_EQ(call("tauri_read_file_bytes", root / "to_pipe").value(), "[49]");
}

TEST_F(FileCommands, ReadDirEntriesSortsByBytesAndResolvesLinksInsideOnly) {
  // A name with an invalid UTF-8 byte comes back with U+FFFD in its place. Sorting is by raw
  // bytes, so uppercase B precedes a, and "a" precedes "a.md".
  for (const char* name : {"b", "B", "a.md", "a", "caf\xc3\xa9", "bad\xff"}) write_file(root / "l" / name, "");
  stdfs::create_directories(root / "l/sub");
  stdfs::create_directory_symlink(root / "l/sub", root / "l/to_sub");
  stdfs::create_directory_symlink(outside, root / "l/to_outside");
  stdfs::create_symlink(root / "nowhere", root / "l/dangling");
  // A link to a folder inside the roots is listed as directory. A link to the outside folder, like
  // a dangling link, is listed as file.
  EXPECT_EQ(call("tauri_read_dir_entries", root / "l").value(),
            R"([{"name":"B","kind":"file"},{"name":"a","kind":"file"},{"name":"a.md","kind":"file"},)"
            R"({"name":"b","kind":"file"},{"name":"bad)" "\xef\xbf\xbd" R"(","kind":"file"},)"
            R"({"name":"caf)" "\xc3\xa9" R"(","kind":"file"},{"name":"dangling","kind":"file"},)"
            R"({"name":"sub","kind":"directory"},{"name":"to_outside","kind":"file"},)"
            R"({"name":"to_sub","kind":"directory"}])");
  stdfs::create_directories(root / "empty");
  EXPECT_EQ(call("tauri_read_dir_entries", root / "empty").value(), "[]");
  EXPECT_EQ(error_of("tauri_read_dir_entries", root / "l/a"), "Not a directory (os error 20)");
  EXPECT_EQ(error_of("tauri_read_dir_entries", root / "none"), "No such file or directory (os error 2)");
}

TEST_F(FileCommands, WriteCreatesFoldersAndLeavesNoTemporaryFile) {
  // Missing parent folders are created, and afterwards the folder holds only the target, with no
  // temporary file left.
  EXPECT_EQ(call("tauri_write_file_bytes", root / "new/sub/x.json", ",\"bytes\":[123,125]").value(), "null");
  EXPECT_EQ(read_file(root / "new/sub/x.json"), "{}");
  EXPECT_EQ(names_in(root / "new/sub"), std::vector<std::string>{"x.json"});

  // Over an existing file: the new content, the old permission bits.
  stdfs::permissions(root / "new/sub/x.json", stdfs::perms::owner_read | stdfs::perms::owner_write |
                                                  stdfs::perms::group_read);
  EXPECT_EQ(call("tauri_write_file_bytes", root / "new/sub/x.json", ",\"bytes\":[]").value(), "null");
  EXPECT_EQ(read_file(root / "new/sub/x.json"), "");
  EXPECT_EQ(stdfs::status(root / "new/sub/x.json").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);

  stdfs::create_directories(root / "dir");
  // Writing onto a folder fails with EISDIR, and the root listing shows no leftover temporary
  // file.
  EXPECT_EQ(error_of("tauri_write_file_bytes", root / "dir", ",\"bytes\":[1]"), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"dir", "new"}));
  // 256 does not fit in a byte, so the call fails and no file is created.
  EXPECT_FALSE(call("tauri_write_file_bytes", root / "x", ",\"bytes\":[256]").ok());
  EXPECT_FALSE(stdfs::exists(root / "x"));
}

TEST_F(FileCommands, WriteThroughLinks) {
  write_file(root / "target.md", "old");
  write_file(outside / "target.md", "outside");
  stdfs::create_symlink(root / "target.md", root / "link_in");
  stdfs::create_symlink(outside / "target.md", root / "link_out");
  stdfs::create_symlink(outside / "missing.md", root / "dangling");
  stdfs::create_symlink(root / "missing.md", root / "dangling_in");

  // A link inside the roots is written through: the target gets the new text and the link stays a
  // link.
  EXPECT_EQ(call("tauri_write_file_bytes", root / "link_in", ",\"bytes\":[110,101,119]").value(), "null");
  EXPECT_EQ(read_file(root / "target.md"), "new");
  EXPECT_TRUE(stdfs::is_symlink(root / "link_in"));

  // A link to a target outside the roots is refused, and the outside file keeps its text.
  EXPECT_EQ(error_of("tauri_write_file_bytes", root / "link_out", ",\"bytes\":[1]"), kOutsideRootsText);
  EXPECT_EQ(read_file(outside / "target.md"), "outside");
  // A dangling link gets its own refusal whether its missing target would lie outside or inside,
  // and nothing is created at the missing target.
  for (const char* rel : {"dangling", "dangling_in"}) {
    EXPECT_EQ(error_of("tauri_write_file_bytes", root / rel, ",\"bytes\":[1]"), kDanglingLinkText);
  }
  EXPECT_FALSE(stdfs::exists(outside / "missing.md"));
  // A link beside the roots that points into them writes its target.
  stdfs::create_symlink(root / "target.md", outside / "link_in");
  EXPECT_EQ(call("tauri_write_file_bytes", outside / "link_in", ",\"bytes\":[120]").value(), "null");
  EXPECT_EQ(read_file(root / "target.md"), "x");
  EXPECT_TRUE(stdfs::is_symlink(outside / "link_in"));
}

// A trailing separator names a folder: a link before it is followed, and a
// file there is "not a directory", as the system has it.
TEST_F(FileCommands, TrailingSeparatorFollowsTheLinkAndWantsAFolder) {
  write_file(root / "f.md", "f");
  write_file(root / "d/in.txt", "");
  stdfs::create_symlink(root / "f.md", root / "lf");
  stdfs::create_directory_symlink(root / "d", root / "ld");
  stdfs::create_symlink(root / "nowhere", root / "dang");
  const std::string not_dir = "Not a directory (os error 20)";
  const std::string gone = "No such file or directory (os error 2)";
  const std::string exists = "File exists (os error 17)";
  const std::string write = "tauri_write_file_bytes";
  struct Case {
    std::string command;
    const char* rel;
    std::string expected;
    std::string extra = "";
  };
  // Cases pair a command, a path with a trailing separator and the answer. Ensure_dir on a link to
  // a file or a dangling link answers File exists. Remove on a dangling link answers null, probe
  // and identity map failures to fixed texts, and opening in the file manager answers path-missing
  // for anything that is not a folder.
  const Case cases[] = {
      {"tauri_path_kind", "lf/", "\"missing\""},
      {"tauri_path_kind", "f.md/", "\"missing\""},
      {"tauri_path_kind", "ld/", "\"directory\""},
      {"tauri_ensure_dir", "lf/", exists},
      {"tauri_ensure_dir", "dang/", exists},
      {"tauri_ensure_dir", "ld/", "null"},
      {"tauri_read_file_bytes", "lf/", not_dir},
      {"tauri_read_file_bytes", "f.md/", not_dir},
      {"tauri_read_file_bytes", "f.md/.", not_dir},
      {"tauri_read_file_bytes", "dang/", gone},
      {"tauri_read_file_bytes", "ld/", "Is a directory (os error 21)"},
      {"tauri_read_dir_entries", "lf/", not_dir},
      {"tauri_read_dir_entries", "ld/", R"([{"name":"in.txt","kind":"file"}])"},
      {write, "lf/", not_dir, ",\"bytes\":[1]"},
      {write, "f.md/", not_dir, ",\"bytes\":[1]"},
      {write, "new/", not_dir, ",\"bytes\":[1]"},
      {write, "dang/", std::string(kDanglingLinkText), ",\"bytes\":[1]"},
      {write, "ld/", "Is a directory (os error 21)", ",\"bytes\":[1]"},
      {"tauri_remove_path", "lf/", not_dir},
      {"tauri_remove_path", "f.md/", not_dir, ",\"recursive\":true"},
      {"tauri_remove_path", "lf/.", not_dir},
      {"tauri_remove_path", "dang/", "null"},
      {"tauri_remove_path", "ld/", "Directory not empty (os error 39)"},
      {"tauri_probe_directory_access", "lf/", std::string(kNotAccessibleDirText)},
      {"tauri_probe_directory_access", "ld/", "null"},
      {"tauri_folder_physical_identity", "lf/", std::string(kSelectedNotFolderText)},
      {"tauri_folder_physical_identity", "dang/", std::string(kSelectedFolderMissingText)},
      {"tauri_open_path_in_file_manager", "lf/", std::string(kPathMissingText)},
      {"tauri_open_path_in_file_manager", "f.md/", std::string(kPathMissingText)},
      {"tauri_open_path_in_file_manager", "dang/", std::string(kPathMissingText)},
  };
  for (const auto& c : cases) {
    // Paths are joined as strings so the trailing separator and a final "." reach the command
    // exactly as written.
    const auto answer = call(c.command, root.string() + "/" + c.rel, c.extra);
    EXPECT_EQ(answer ? answer.value() : answer.error().message, c.expected) << c.command << " " << c.rel;
  }
  // Nothing in the cases changed the tree: same names, same f.md text, the links still links, and
  // d still holding in.txt.
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"d", "dang", "f.md", "ld", "lf"}));
  EXPECT_EQ(read_file(root / "f.md"), "f");
  for (const char* link : {"lf", "ld", "dang"}) EXPECT_TRUE(stdfs::is_symlink(root / link)) << link;
  EXPECT_EQ(names_in(root / "d"), std::vector<std::string>{"in.txt"});

  // Removing "ld/" removes the folder the link leads to; the link stays.
  EXPECT_EQ(call("tauri_remove_path", root.string() + "/ld/", ",\"recursive\":true").value(), "null");
  EXPECT_FALSE(stdfs::exists(root / "d"));
  EXPECT_TRUE(stdfs::is_symlink(root / "ld"));
}

// A link that leads to itself answers the system's own error for a loop.
TEST_F(FileCommands, LinkLoopAnswersTheLoopError) {
  // The link names itself, so resolving it never ends and the system reports ELOOP.
  stdfs::create_symlink(root / "loop", root / "loop");
  const std::string loop = "Too many levels of symbolic links (os error 40)";
  const std::pair<const char*, const char*> cases[] = {
      {"tauri_read_file_bytes", "loop"},  {"tauri_read_file_bytes", "loop/x"}, {"tauri_read_file_bytes", "loop/"},
      {"tauri_read_dir_entries", "loop"}, {"tauri_ensure_dir", "loop/sub"},
  };
  for (auto [command, rel] : cases) EXPECT_EQ(error_of(command, root.string() + "/" + rel), loop) << command << " " << rel;
  // The write command reports a looping link with its dangling-link text, and path_kind answers
  // missing rather than an error.
  EXPECT_EQ(error_of("tauri_write_file_bytes", root / "loop", ",\"bytes\":[1]"), kDanglingLinkText);
  EXPECT_EQ(call("tauri_path_kind", root / "loop").value(), "\"missing\"");
}

TEST_F(FileCommands, WriteSweepsStaleTemporaries) {
  write_file(root / "x.json", "old");
  // Names of the form target.<digits>.<n>.tmp are the sweep's candidates. other and other_target
  // differ in shape or in target, and folder is a directory, so these three must stay.
  const stdfs::path stale = root / "x.json.1700000000000.0.tmp";
  const stdfs::path young = root / "x.json.1700000000000.1.tmp";
  const stdfs::path folder = root / "x.json.1700000000000.2.tmp";
  const stdfs::path under_way = root / "x.json.1700000000000.3.tmp";
  const stdfs::path other = root / "x.json.backup.tmp";
  const stdfs::path other_target = root / "y.json.1700000000000.0.tmp";
  for (const auto& p : {stale, young, under_way, other, other_target}) write_file(p, "t");
  stdfs::create_directories(folder);
  for (const auto& p : {stale, folder, under_way, other, other_target}) age(p, std::chrono::seconds(700));
  // young is backdated by only 300 seconds yet is swept along with stale, while under_way is as
  // old as stale and is kept because it is held.
  age(young, std::chrono::seconds(300));
  // Held: a write under way elsewhere, however old. Unheld: left by a killed
  // writer, however young.
  const testing::HeldTemporary held(under_way);
  EXPECT_EQ(call("tauri_write_file_bytes", root / "x.json", ",\"bytes\":[49]").value(), "null");
  EXPECT_EQ(read_file(root / "x.json"), "1");
  EXPECT_FALSE(stdfs::exists(stale));
  EXPECT_FALSE(stdfs::exists(young));
  for (const auto& p : {under_way, folder, other, other_target}) EXPECT_TRUE(stdfs::exists(p)) << p;
}

TEST_F(FileCommands, RemovePath) {
  // Removing a path that does not exist succeeds with null.
  EXPECT_EQ(call("tauri_remove_path", root / "missing").value(), "null");
  write_file(root / "f", "x");
  EXPECT_EQ(call("tauri_remove_path", root / "f").value(), "null");
  EXPECT_FALSE(stdfs::exists(root / "f"));

  write_file(root / "tree/a/b.txt", "x");
  write_file(outside / "keep.txt", "keep");
  stdfs::create_directory_symlink(outside, root / "tree/a/to_outside");
  // Without recursive, or with it false, a non-empty folder is refused with ENOTEMPTY and its
  // contents stay.
  EXPECT_EQ(error_of("tauri_remove_path", root / "tree"), "Directory not empty (os error 39)");
  EXPECT_EQ(error_of("tauri_remove_path", root / "tree", ",\"recursive\":false"), "Directory not empty (os error 39)");
  EXPECT_TRUE(stdfs::exists(root / "tree/a/b.txt"));
  EXPECT_EQ(call("tauri_remove_path", root / "tree", ",\"recursive\":true").value(), "null");
  EXPECT_FALSE(stdfs::exists(root / "tree"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");  // a link inside the tree is removed, not followed

  stdfs::create_directories(root / "empty");
  // recursive:null behaves like leaving the key out, and an empty folder is removed either way.
  EXPECT_EQ(call("tauri_remove_path", root / "empty", ",\"recursive\":null").value(), "null");
  EXPECT_FALSE(stdfs::exists(root / "empty"));

  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  // A fifo is neither a file nor a folder, so removal refuses it with the module's text.
  EXPECT_EQ(error_of("tauri_remove_path", root / "fifo"), kNotFileOrDirText);
}

TEST_F(FileCommands, RemoveTakesLinksAwayOnlyWhereTheyLieInsideTheRoots) {
  write_file(root / "target.md", "t");
  stdfs::create_symlink(root / "target.md", root / "link");
  // The link itself is removed, not its target; symlink_status checks the link without following
  // it.
  EXPECT_EQ(call("tauri_remove_path", root / "link").value(), "null");
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root / "link")));
  EXPECT_TRUE(stdfs::exists(root / "target.md"));

  // The link lies outside although it points inside: it stays.
  stdfs::create_symlink(root / "target.md", outside / "link");
  // Removal goes by where the link lies, so a link outside the roots is refused even though its
  // target is inside.
  EXPECT_EQ(error_of("tauri_remove_path", outside / "link"), kOutsideRootsText);
  EXPECT_TRUE(stdfs::is_symlink(outside / "link"));
  EXPECT_TRUE(stdfs::exists(root / "target.md"));
}

TEST_F(FileCommands, ProbeDirectoryAccess) {
  write_file(root / "f", "x");
  EXPECT_EQ(error_of("tauri_probe_directory_access", root / "f"), kNotAccessibleDirText);
  EXPECT_EQ(error_of("tauri_probe_directory_access", root / "missing"), kNotAccessibleDirText);
  EXPECT_EQ(call("tauri_probe_directory_access", root).value(), "null");
  // Probing must leave nothing behind in the probed folder.
  EXPECT_EQ(names_in(root), std::vector<std::string>{"f"});
}

TEST_F(FileCommands, FolderPhysicalIdentity) {
  write_file(root / "f", "x");
  stdfs::create_directories(root / "d");
  stdfs::create_directory_symlink(root / "d", root / "link");
  EXPECT_EQ(error_of("tauri_folder_physical_identity", root / "f"), kSelectedNotFolderText);
  EXPECT_EQ(error_of("tauri_folder_physical_identity", root / "missing"), kSelectedFolderMissingText);
  // stat follows links, so its device and inode identify the folder itself; the same identity must
  // come back on repeated calls and through a link to the folder.
  struct stat st {};
  ASSERT_EQ(stat((root / "d").c_str(), &st), 0);
  const std::string expected = json_quote(physical_identity_text(st.st_dev, st.st_ino));
  EXPECT_EQ(call("tauri_folder_physical_identity", root / "d").value(), expected);
  EXPECT_EQ(call("tauri_folder_physical_identity", root / "d").value(), expected);
  EXPECT_EQ(call("tauri_folder_physical_identity", root / "link").value(), expected);
  // The text is "linux:" followed by the device, zero-padded to 8 hex digits, and the inode,
  // zero-padded to 16. A device wider than 8 digits is printed in full, as the second example
  // shows.
  EXPECT_EQ(physical_identity_text(0x2a, 0x3f2e), "linux:0000002a:0000000000003f2e");
  EXPECT_EQ(physical_identity_text(0x1234567890ull, 1), "linux:1234567890:0000000000000001");
}

// A stand-in for xdg-open on PATH, with no session bus to reach a file manager.
TEST_F(FileCommands, OpenPathInFileManagerFallsBackToXdgOpen) {
  const stdfs::path bin = t / "bin";
  // The script appends each argument followed by '|' to calls and exits with the number held in
  // the status file, so one script serves both success and failure.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" + (t / "calls").string() +
                                   "\"\nexit \"$(cat \"" + (t / "status").string() + "\")\"\n");
  stdfs::permissions(bin / "xdg-open", stdfs::perms::owner_all);
  ScopedEnv path_env("PATH", bin.string() + ":/usr/bin:/bin");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t / "no-bus").string());
  write_file(root / "sub dir/f.md", "x");

  write_file(t / "status", "0");
  EXPECT_EQ(call("tauri_open_path_in_file_manager", root / "sub dir/f.md").value(), "null");
  EXPECT_EQ(call("tauri_open_path_in_file_manager", root / "sub dir").value(), "null");
  // Both calls pass the folder: for a file its parent folder is opened, and for a folder the
  // folder itself.
  EXPECT_EQ(read_file(t / "calls"), (root / "sub dir").string() + "|" + (root / "sub dir").string() + "|");

  write_file(t / "status", "3");
  // A nonzero exit from xdg-open becomes an error with its status code.
  EXPECT_EQ(error_of("tauri_open_path_in_file_manager", root), "xdg-open exited with status code 3.");
  EXPECT_EQ(error_of("tauri_open_path_in_file_manager", root / "missing"), kPathMissingText);

  // With PATH naming only a folder that does not exist, no program is found and the spawn's system
  // error is returned; destruction restores path_env's value.
  ScopedEnv no_program("PATH", (t / "empty-bin").string());
  EXPECT_EQ(error_of("tauri_open_path_in_file_manager", root), "No such file or directory (os error 2)");
}

// A file manager that the fallback started and that stays open holds no
// worker: with more of them open than the runtime has workers, tasks still
// run, and each call is answered once its program ends.
TEST_F(FileCommands, FileManagersLeftOpenHoldNoWorker) {
  const stdfs::path bin = t / "bin";
  const stdfs::path started = t / "started", release = t / "closed";
  write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + started.string() + "'\nwhile [ ! -e '" +
                                   release.string() + "' ]; do sleep 0.02; done\n");
  stdfs::permissions(bin / "xdg-open", stdfs::perms::owner_all);
  ScopedEnv path_env("PATH", bin.string() + ":/usr/bin:/bin");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t / "no-bus").string());
  constexpr int kOpen = 17;  // more than the largest pool
  std::vector<std::future<testing::JsonAnswer>> pending;
  for (int i = 0; i < kOpen; ++i) {
    // Each call runs on its own thread with a 300-second timeout, long enough to outlast the waits
    // below.
    pending.push_back(std::async(std::launch::async, [this] {
      return app.invoke("tauri_open_path_in_file_manager", "{\"path\":" + json_quote(root.string()) + "}", nullptr,
                        std::chrono::seconds(300));
    }));
  }
  auto running = [&] {
    const auto text = stdfs::exists(started) ? read_file(started) : std::string();
    return std::count(text.begin(), text.end(), '\n') >= kOpen;
  };
  // Failures are expected, not asserted: the release below lets every call end.
  EXPECT_TRUE(testing::eventually(running)) << "file managers left open held the workers that start the others";
  std::promise<void> ran;
  // A new task must still run while every program is open, which could not happen if each call
  // held a worker.
  spawn_task([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  write_file(release, "");
  for (auto& p : pending) {
    auto answer = p.get();
    // After release each call must end with null, flattened the same way as answer_text in the
    // links tests.
    EXPECT_EQ(answer ? *answer : "ERR " + answer.error().message, "null");
  }
}

// Runs `body` in a child process once `prepare` has made the child what the
// case needs, and answers the text `body` answered, for the parent to compare.
// None when `prepare` fails.
std::optional<std::string> run_in_child(const std::function<bool()>& prepare,
                                        const std::function<std::string()>& body) {
  int fds[2];
  // The pipe carries the child's answer back. Each side closes the end it does not use, so the
  // parent's read loop sees end of file once the child exits.
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(fds[0]);
    // Exit code 77 marks a failed prepare, which the parent maps to nullopt; _exit leaves the
    // child without running the test framework's exit handlers.
    if (!prepare()) _exit(77);
    const std::string out = body();
    // A short write exits with 1, which the parent reports as a test failure.
    if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // The child is reaped only after the pipe is drained, so a large answer cannot block the child
  // while the parent waits. A child killed by a signal also yields nullopt.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
  // Any other nonzero exit fails the test but still returns whatever text was read.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  return got;
}

// Root ignores permission bits, so permission cases run in a child that has
// become an unprivileged user (65534).
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
  return run_in_child(
      [] { return geteuid() != 0 || (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0); },
      body);
}

// Turns a result into comparable text: the JSON or raw bytes on success, the error message
// otherwise.
std::string text_of(const Answer& a) { return a ? a->json : a.error().message; }
std::string text_of(const Result<ByteBuffer>& a) {
  return a ? std::string(a->begin(), a->end()) : a.error().message;
}

TEST(FileCommandsAccess, PermissionDeniedPassesUnchanged) {
  testing::TempDir t;
  const stdfs::path root = t / "root";
  write_file(root / "private.txt", "x");
  stdfs::create_directories(root / "locked");
  // The folders above are opened to others so the unprivileged child can reach the files.
  // private.txt is owner-only and locked is read-and-enter only, so each of the four calls meets a
  // permission refusal.
  chmod(t.path().c_str(), 0755);
  chmod(root.c_str(), 0755);
  chmod((root / "private.txt").c_str(), 0600);
  chmod((root / "locked").c_str(), 0555);

  const auto got = run_unprivileged([&] {
    AllowedFolderRootsState state;
    state.roots = {root};
    std::string out;
    out += text_of(probe_directory_access(state, (root / "locked").string())) + "\n";
    out += text_of(read_file_bytes(state, (root / "private.txt").string())) + "\n";
    const std::uint8_t one = 1;
    out += text_of(write_file_bytes(state, (root / "locked/new.txt").string(), {&one, 1})) + "\n";
    out += text_of(ensure_dir(state, (root / "locked/sub").string())) + "\n";
    return out;
  });
  // When the child cannot change its user, the permission cases cannot be shown, so the test is
  // skipped rather than failed.
  if (!got) GTEST_SKIP() << "cannot drop to user 65534 here";
  const std::string denied = "Permission denied (os error 13)\n";
  EXPECT_EQ(*got, denied + denied + denied + denied);
  // locked stays empty, so neither the refused write nor ensure_dir created anything there.
  EXPECT_EQ(names_in(root / "locked"), std::vector<std::string>{});
}

// A folder the user may write and enter but not list (mode 0300): writing and
// removing by name work there, as they do by hand; only listing is refused.
TEST(FileCommandsAccess, WriteAndRemoveInAFolderThatCannotBeListed) {
  testing::TempDir t;
  const stdfs::path root = t / "root";
  const stdfs::path box = root / "box";
  write_file(box / "old.txt", "old");
  write_file(box / "gone.txt", "x");
  write_file(box / "tree/leaf.txt", "x");
  chmod(t.path().c_str(), 0755);
  chmod(root.c_str(), 0755);
  // Giving box and tree to user 65534 makes the child their owner, and mode 0300 on box gives the
  // owner write and search but not read.
  ASSERT_EQ(chown(box.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((box / "tree").c_str(), 65534, 65534), 0);
  chmod(box.c_str(), 0300);

  const auto got = run_unprivileged([&] {
    AllowedFolderRootsState state;
    state.roots = {root};
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    std::string out;
    out += text_of(write_file_bytes(state, (box / "new.txt").string(), bytes)) + "\n";
    out += text_of(write_file_bytes(state, (box / "old.txt").string(), bytes)) + "\n";
    out += text_of(remove_path(state, (box / "gone.txt").string(), std::nullopt)) + "\n";
    out += text_of(remove_path(state, (box / "tree").string(), true)) + "\n";
    out += text_of(read_dir_entries(state, box.string())) + "\n";
    return out;
  });
  if (!got) GTEST_SKIP() << "cannot drop to user 65534 here";
  // Creating, replacing and removing by name all succeed, including recursive removal of tree,
  // which the child owns and may list; only listing box itself is refused.
  EXPECT_EQ(*got, "null\nnull\nnull\nnull\nPermission denied (os error 13)\n");
  EXPECT_EQ(read_file(box / "new.txt"), "new");
  EXPECT_EQ(read_file(box / "old.txt"), "new");
  // The replace left no temporary beside old.txt, and both removals took effect.
  EXPECT_EQ(names_in(box), (std::vector<std::string>{"new.txt", "old.txt"}));
}

// A full disk, played by a file-size limit: a write through a link fails
// without touching the link's target, and leaves nothing behind.
TEST(FileCommandsAccess, FailedWriteThroughLinkKeepsTheTarget) {
  testing::TempDir t;
  const stdfs::path root = t / "root";
  write_file(root / "docs/target.md", "old");
  stdfs::create_directories(root / "links");
  stdfs::create_symlink(root / "docs/target.md", root / "links/link.md");
  const auto got = run_in_child(
      [] {
        // With SIGXFSZ ignored, going past the limit makes the write fail with EFBIG instead of
        // killing the child; the 5000 bytes written exceed the 1000-byte limit.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
      },
      [&] {
        AllowedFolderRootsState state;
        state.roots = {root};
        const std::vector<std::uint8_t> bytes(5000, 'n');
        return text_of(write_file_bytes(state, (root / "links/link.md").string(), bytes));
      });
  ASSERT_TRUE(got) << "the child could not limit its file size";
  EXPECT_EQ(*got, "File too large (os error 27)");
  // The target keeps its old text, the link is still a link, and neither folder holds a temporary,
  // so the failed write removed its partial file.
  EXPECT_EQ(read_file(root / "docs/target.md"), "old");
  EXPECT_TRUE(stdfs::is_symlink(root / "links/link.md"));
  EXPECT_EQ(names_in(root / "docs"), std::vector<std::string>{"target.md"});
  EXPECT_EQ(names_in(root / "links"), std::vector<std::string>{"link.md"});
}

}  // namespace
}  // namespace tavrin::services
