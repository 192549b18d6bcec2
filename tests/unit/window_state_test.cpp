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
