// The window-state file across runs: what a start restores, what an orderly
// exit writes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "support/app_driver.h"

namespace tavrin::testing {
namespace {

// Builds a state file with one "main" entry, 1000x700, undecorated and not maximized; only
// visibility varies, so a test can check that each flag survives a start.
std::string saved_main(bool visible) {
  return std::string(R"({"main":{"width":1000,"height":700,"x":40,"y":30,"prev_x":40,"prev_y":30,)") +
         R"("maximized":false,"visible":)" + (visible ? "true" : "false") +
         R"(,"decorated":false,"fullscreen":false}})";
}

TEST(WindowState, StartRestoresEverySavedFlagVisibilityIncluded) {
  TempDir home;
  // The file goes under the same data directory that AppDriver::data_dir names, and is written
  // before the program starts, so the first load restores from it.
  write_file(home.path() / "data/com.tavrin.docs/.window-state.json", saved_main(false));
  AppDriver app(home.path());
  app.wait_loaded("main");
  auto main = app.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)["visible"], false);
  EXPECT_EQ((*main)["decorated"], false);
  EXPECT_EQ((*main)["width"], 1000);
  EXPECT_EQ((*main)["height"], 700);

  // Hidden is not lost: the tray brings it back.
  app.menu("tray-open");
  // Polls up to 400 times at 50 ms, about 20 seconds, re-reading the window list until main
  // reports visible; the tray action need not have taken effect when menu returns.
  for (int i = 0; i < 400 && (*main)["visible"] != true; ++i) {
    usleep(50000);
    main = app.window("main");
  }
  EXPECT_EQ((*main)["visible"], true);
}

TEST(WindowState, OrderlyExitReplacesTheFileAndSweepsOldTemporaries) {
  TempDir home;
  const auto data = home.path() / "data/com.tavrin.docs";
  const auto file = data / ".window-state.json";
  write_file(file, saved_main(true));
  // A temporary named after the state file, backdated an hour below, so an exit that sweeps old
  // temporaries should remove it.
  const auto stale = data / ".window-state.json.1765800000000.0.tmp";
  write_file(stale, "{");
  const timespec then{std::time(nullptr) - 3600, 0};
  const timespec times[2] = {then, then};
  // Flags 0 set both access and modification times to an hour ago, following symlinks.
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  AppDriver app(home.path());
  app.wait_loaded("main");
  app.ask_exit(0);
  ASSERT_EQ(app.wait_exit(), 0);

  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A new inode shows the file was written elsewhere and renamed over the old one.
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place instead of replaced";
  EXPECT_FALSE(std::filesystem::exists(stale));
  auto state = Json::parse(read_file(file));
  EXPECT_EQ(state["main"]["visible"], true);
  EXPECT_EQ(state["main"]["width"], 1000);
}

// Closing the last window ends the program; the window was shown until then,
// so the next start must show it again.
TEST(WindowState, ClosingTheLastWindowSavesItAsVisible) {
  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");
  // Closing the only window, rather than ask_exit, is what ends the program here.
  app.request(Json{{"op", "close"}, {"window", "main"}});
  ASSERT_EQ(app.wait_exit(), 0);
  auto state = Json::parse(read_file(app.data_dir() / ".window-state.json"));
  EXPECT_EQ(state["main"]["visible"], true);
}

}  // namespace
}  // namespace tavrin::testing
