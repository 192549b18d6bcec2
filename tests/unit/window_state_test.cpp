#include "platform/desktop/window_state.h"

#include <gtest/gtest.h>

namespace tavrin::desktop {
namespace {

TEST(WindowStateFile, TenKeysInOrderWithTwoSpaceIndent) {
  WindowStates states;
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
  auto states = parse_window_states(R"({"a":{"width":-1},"b":"x","c":{"width":1,"height":2,"x":0,"y":0,)"
                                    R"("prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,)"
                                    R"("fullscreen":false}})");
  EXPECT_EQ(states.size(), 1u);
  EXPECT_EQ(states.count("c"), 1u);
  EXPECT_TRUE(parse_window_states("not json").empty());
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
  for (const char* x : {"18446744073709551615", "2147483648", "-2147483649", "1.5"}) {
    auto states = parse_window_states(std::string(R"({"main":{"width":1,"height":1,"x":)") + x + rest + "}");
    EXPECT_TRUE(states.empty()) << x;
  }
  auto edge = parse_window_states(R"({"main":{"width":1,"height":1,"x":-2147483648)" + rest + "}");
  ASSERT_EQ(edge.count("main"), 1u);
  EXPECT_EQ(edge["main"].x, -2147483648);
}

}  // namespace
}  // namespace tavrin::desktop
