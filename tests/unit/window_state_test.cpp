/*
 * Exercises the window-state file from its text format to the disk. It checks that serialization
 * gives a fixed layout and that parsing reads it back. It checks that parsing drops entries that
 * are damaged or out of range and that saving and loading work in a folder. It also checks that a
 * save failing on a full disk leaves the earlier file whole, with no stray temporary.
 */
#include "platform/desktop/window_state.h"

#include <gtest/gtest.h>

#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace tavrin::desktop {
namespace {

TEST(WindowStateFile, TenKeysInOrderWithTwoSpaceIndent) {
  WindowStates states;
  // The aggregate's order follows the expected keys: width, height, x, y, prev_x, prev_y, then
  // maximized, visible, decorated and fullscreen.
  states["main"] = WindowGeometry{1280, 800, -5, 30, 10, 20, true, true, false, false};
  const auto text = serialize_window_states(states);
  EXPECT_EQ(text,
            "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 800,\n    \"x\": -5,\n    \"y\": 30,\n"
            "    \"prev_x\": 10,\n    \"prev_y\": 20,\n    \"maximized\": true,\n    \"visible\": true,\n"
            "    \"decorated\": false,\n    \"fullscreen\": false\n  }\n}");
  auto back = parse_window_states(text);
  ASSERT_EQ(back.count("main"), 1u);
  EXPECT_EQ(back["main"].x, -5);
  EXPECT_TRUE(back["main"].maximized);
}

TEST(WindowStateFile, DamagedEntriesAreDropped) {
  // "a" has a negative width and lacks most keys, and "b" is not an object, so only "c", which has
  // all ten keys, survives.
  auto states = parse_window_states(R"({"a":{"width":-1},"b":"x","c":{"width":1,"height":2,"x":0,"y":0,)"
                                    R"("prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,)"
                                    R"("fullscreen":false}})");
  EXPECT_EQ(states.size(), 1u);
  EXPECT_EQ(states.count("c"), 1u);
  // Text that is not JSON gives an empty map, not an error.
  EXPECT_TRUE(parse_window_states("not json").empty());
}

TEST(WindowStateFile, SavedAndLoadedInTheFolder) {
  testing::TempDir dir;
  const auto folder = dir / "data";
  // "data" does not exist yet, so loading finds nothing; the save below must still succeed there.
  EXPECT_TRUE(load_window_states(folder).empty());
  WindowStates states;
  states["main"] = WindowGeometry{900, 700, 1, 2, 3, 4, false, false, true, false};
  ASSERT_TRUE(save_window_states(folder, states).ok());
  // The saved file holds exactly the serialized text under the name .window-state.json.
  EXPECT_EQ(testing::read_file(folder / ".window-state.json"), serialize_window_states(states));
  const auto back = load_window_states(folder);
  ASSERT_EQ(back.count("main"), 1u);
  EXPECT_FALSE(back.at("main").visible);
  EXPECT_EQ(back.at("main").width, 900u);
}

// The file is replaced, never rewritten in place: a save that does not fit
// on the disk keeps the earlier file whole.
TEST(WindowStateFile, SaveOnAFullDiskKeepsTheEarlierFile) {
  // The 32 KiB disk may not be mountable here; the test is then skipped with the reason.
  testing::SmallTmpfs disk(32 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
  WindowStates before;
  before["main"] = WindowGeometry{1280, 800, 0, 0, 0, 0, false, true, true, false};
  ASSERT_TRUE(save_window_states(disk.path(), before).ok());
  // Takes the remaining space so that the larger save below cannot fit.
  ASSERT_GT(testing::SmallTmpfs::fill(disk.path() / "filler"), 0u);

  WindowStates after;
  // A hundred entries make the text far longer than the first save's.
  for (int i = 0; i < 100; ++i) after["window-" + std::to_string(i)] = WindowGeometry{};
  EXPECT_FALSE(save_window_states(disk.path(), after).ok());
  EXPECT_EQ(testing::read_file(disk.path() / ".window-state.json"), serialize_window_states(before));
  std::size_t entries = 0;
  // A temporary left behind by the failed save would make this three.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(disk.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "the file and the filler, no temporary";
}

}  // namespace
}  // namespace tavrin::desktop

namespace tavrin::desktop {
namespace {

// Positions outside the 32-bit range drop the entry; a huge unsigned number
// must not wrap around into a small negative one.
TEST(WindowStateFile, PositionsOutOfRangeDropTheEntry) {
  const std::string rest = R"(,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,)"
                           R"("decorated":true,"fullscreen":false})";
  // Each of these drops the entry: the largest 64-bit unsigned value, one past the 32-bit maximum,
  // one below the 32-bit minimum, and a fraction.
  for (const char* x : {"18446744073709551615", "2147483648", "-2147483649", "1.5"}) {
    auto states = parse_window_states(std::string(R"({"main":{"width":1,"height":1,"x":)") + x + rest + "}");
    EXPECT_TRUE(states.empty()) << x;
  }
  // The lowest 32-bit value is the edge and is kept exactly.
  auto edge = parse_window_states(R"({"main":{"width":1,"height":1,"x":-2147483648)" + rest + "}");
  ASSERT_EQ(edge.count("main"), 1u);
  EXPECT_EQ(edge["main"].x, -2147483648);
}

}  // namespace
}  // namespace tavrin::desktop
