/*
 * Tests three quick-capture helpers. open_object_script builds a script that dispatches a
 * 'tavrin:openObject' event, and does so only when the payload parses as one JSON object, which it
 * re-serialises. capture_window_config gives the fixed window settings for an inbox note. The
 * close tests set the generation and pending_close token of a CaptureCloseState, call
 * capture_close_thread and then on_capture_close_requested through a FakeApp, and check whether
 * the window was closed and whether the close request got through.
 */
#include "shell/quick_capture.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"

namespace tavrin::shell {
namespace {

TEST(OpenObjectScript, OnlyAJsonObjectReachesTheScriptReserialised) {
  struct Case {
    const char* payload;
    const char* detail;  // null: nothing is dispatched
  };
  // Each case pairs a payload with the detail expected inside the script. An array, a string,
  // null, an empty payload or text after the object gives no script.
  for (const Case& c : {
           // Quotes and parentheses inside a string value stay inside that value, and
           // re-serialising drops the spaces around the object.
           Case{R"({"objectId":"a1","mode":"full"})", R"({"objectId":"a1","mode":"full"})"},
           Case{R"( {"title":"x'});alert(1);({"} )", R"({"title":"x'});alert(1);({"})"},
           Case{"1);alert(1", nullptr},
           Case{"[1,2]", nullptr},
           Case{R"("text")", nullptr},
           Case{"null", nullptr},
           Case{"", nullptr},
           Case{R"({"a":1} ;alert(1))", nullptr},
       }) {
    SCOPED_TRACE(c.payload);
    auto script = open_object_script(c.payload);
    if (c.detail == nullptr) {
      EXPECT_FALSE(script);
      continue;
    }
    ASSERT_TRUE(script);
    EXPECT_EQ(*script,
              std::string("window.dispatchEvent(new CustomEvent('tavrin:openObject', { detail: ") + c.detail + " }))");
  }
}

TEST(CaptureWindowConfig, SmallCentredFramelessAndOnTop) {
  auto config = capture_window_config(CaptureKind::inbox_note);
  EXPECT_EQ(config.label, "capture");
  EXPECT_EQ(config.url, "/capture?type=inbox-note");
  EXPECT_EQ(config.title, "Quick Capture");
  EXPECT_EQ(config.width, 420);
  EXPECT_EQ(config.height, 320);
  EXPECT_FALSE(config.resizable || config.minimizable || config.maximizable || config.decorations || config.shadow);
  EXPECT_TRUE(config.transparent && config.always_on_top && config.center && config.visible && config.focused);
}

class CaptureCloseTest : public ::testing::Test {
 protected:
  // Each test's app gets a fresh CaptureCloseState, so state() always reaches the one the handlers
  // use.
  CaptureCloseTest() { app.states().manage(std::make_shared<CaptureCloseState>()); }
  CaptureCloseState& state() { return app.state<CaptureCloseState>(); }
  // Sends one close_requested event through the handler and reports true when the handler left
  // prevent_close unset.
  bool close_allowed() {
    desktop::WindowEvent event{desktop::WindowEvent::Kind::close_requested};
    on_capture_close_requested(app, event);
    return !event.prevent_close;
  }
  testing::FakeApp app;
};

TEST_F(CaptureCloseTest, DelayedCloseLosesToANewCaptureRequest) {
  auto window = app.add_window("capture");
  // The timer finds its generation overtaken: no close, no permission.
  state().generation = 3;
  capture_close_thread(app, window, 2);
  EXPECT_TRUE(window->operations_copy().empty());
  EXPECT_FALSE(state().pending_close);

  // The timer's close is granted; a request in between makes its token stale.
  capture_close_thread(app, window, 3);
  EXPECT_EQ(window->operations_copy(), std::vector<std::string>{"close"});
  // pending_close keeps the generation the timer closed under, 3 here. Once generation moves past
  // it, a close request is refused.
  EXPECT_EQ(state().pending_close, 3u);
  state().generation = 4;
  EXPECT_FALSE(close_allowed());
  EXPECT_FALSE(state().pending_close);  // the token is used up
}

TEST_F(CaptureCloseTest, GrantedAndUserClosesAreAllowed) {
  state().generation = 5;
  // The token equals the generation, so the first request is granted and uses it up.
  state().pending_close = 5;
  EXPECT_TRUE(close_allowed());
  EXPECT_TRUE(close_allowed());  // no token: the user closed it
}

}  // namespace
}  // namespace tavrin::shell
