// Menu events and the Quick Capture window in real windows, with the capture
// window checked from outside as a window manager sees it (x11-utils' xprop
// and xwininfo read the X11 properties the window sets for one).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>

#include "support/running_app.h"
#include "support/test_seams.h"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

// Runs a shell command and returns everything it wrote to standard output. If popen fails the
// result is empty, and the exit status from pclose is dropped, so callers judge only by the text.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The label goes into the regex as written, followed by optional spaces and an optionally signed
// integer. For example, "Width: 420" with label "Width:" gives 420. A missing label gives -1.
int number_after(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + R"(\s*(-?\d+))"))) return -1;
  return std::stoi(m[1]);
}

// Polls the windows until `pred` holds for the window `label` (absent: null).
Json wait_window(AppDriver& app, const std::string& label, const std::function<bool(const Json&)>& pred) {
  // This is up to 500 tries 20 ms apart, about ten seconds. On timeout it records a non-fatal
  // failure and returns null, so the test goes on and later checks report what is wrong.
  for (int i = 0; i < 500; ++i) {
    auto w = app.window(label);
    // A window that does not exist reaches pred as null, which is what lets `absent` succeed.
    Json seen = w ? *w : Json();
    if (pred(seen)) return seen;
    usleep(20000);
  }
  ADD_FAILURE() << "window " << label << " never reached the expected state";
  return Json();
}
bool absent(const Json& w) { return w.is_null(); }
bool shown(const Json& w) { return !w.is_null() && w["visible"] == true; }

// Polls an expression in a page until `until` holds for its value v; a page
// that navigates meanwhile is asked again.
Json page(AppDriver& app, const std::string& window, const std::string& expression, const std::string& until) {
  // The loop runs inside the page, where `until` sees the value as v. It returns the last value
  // even if `until` never held, so the caller's EXPECT shows what the page actually had.
  for (int attempt = 0;; ++attempt) {
    try {
      return app.eval(window, "for (let i = 0; i < 500; i++) { const v = " + expression + "; if (" + until +
                                  ") return v; await new Promise(r => setTimeout(r, 20)); } return " + expression +
                                  ";");
    } catch (const std::runtime_error& e) {
      // Only an error saying the page is no longer reachable, as when it navigates mid-eval, is
      // retried after 50 ms. That allows 22 attempts in all, and any other error is rethrown at
      // once.
      if (attempt > 20 || std::string(e.what()).find("no longer reachable") == std::string::npos) throw;
      usleep(50000);
    }
  }
}
// Returns the last data-kind seen, or null when the element is missing, so an EXPECT_EQ against
// the kind prints the real state.
Json capture_kind(AppDriver& app, const std::string& kind) {
  return page(app, "capture", "document.getElementById('capture')?.dataset.kind ?? null",
              "v === " + json_quote(kind));
}

class CaptureTest : public RunningAppTest {
 protected:
  void SetUp() override {
    RunningAppTest::SetUp();
    // Tests start only once the main page has set window.tavrinClient.
    page(*app, "main", "!!window.tavrinClient", "v");
  }
  // Counts "loaded" events of the capture window whose URL is exactly the capture URL for this
  // kind, so a new load shows up as a higher count.
  std::size_t capture_loads(const std::string& kind) {
    std::size_t count = 0;
    for (const auto& e : app->events()) {
      if (e["event"] == "loaded" && e["window"] == "capture" &&
          e["url"] == "tavrin://localhost/capture?type=" + kind) {
        ++count;
      }
    }
    return count;
  }
  void open_capture(const char* id, const std::string& kind) {
    // Counting before the menu call separates a fresh load from loads of the same kind made by
    // earlier opens in the test.
    const auto loads = capture_loads(kind);
    app->menu(id);
    wait_window(*app, "capture", shown);
    // Waits about ten seconds for one more load and ends quietly if none comes; the kind check
    // below then reports it.
    for (int i = 0; i < 500 && capture_loads(kind) == loads; ++i) usleep(20000);
    EXPECT_EQ(capture_kind(*app, kind), kind);
  }
  // Saves the capture page's text, with "Save and open" when asked.
  void save_capture(const std::string& title, bool open) {
    // Setting the title and clicking happen in one eval, so the click always sees the new title.
    app->eval("capture", "document.getElementById('capture-title').value = " + json_quote(title) +
                             "; document.getElementById('" + (open ? "capture-save-open" : "capture-save") +
                             "').click(); return null;");
  }
  // Must run before the events it should see; each tavrin:openObject detail is kept in
  // window.__opened for a later read.
  void record_open_object_events() {
    app->eval("main", R"(
      window.__opened = [];
      window.addEventListener('tavrin:openObject', (e) => window.__opened.push(e.detail));
      return null;)");
  }
};

TEST_F(CaptureTest, CaptureWindowAsTheWindowManagerSeesItAndReuseInPlace) {
  open_capture("tray-new-task", "task");
  // Only main and capture exist.
  EXPECT_EQ(app->windows().size(), 2u);
  EXPECT_EQ((*app->window("capture"))["url"], "tavrin://localhost/capture?type=task");

  const std::string geometry = run("xwininfo -name 'Quick Capture'");
  const std::string root = run("xwininfo -root");
  // The window is fixed at 420 by 320.
  EXPECT_EQ(number_after(geometry, "Width:"), 420) << geometry;
  EXPECT_EQ(number_after(geometry, "Height:"), 320);
  const int screen_w = number_after(root, "Width:"), screen_h = number_after(root, "Height:");
  // Centred on the root window within a pixel of rounding. For example, on a 1920 by 1080 screen
  // the top-left corner is at (750, 380).
  EXPECT_NEAR(number_after(geometry, "Absolute upper-left X:"), (screen_w - 420) / 2, 1) << root;
  EXPECT_NEAR(number_after(geometry, "Absolute upper-left Y:"), (screen_h - 320) / 2, 1);

  const std::string props = run("xprop -name 'Quick Capture' WM_NAME _NET_WM_STATE _MOTIF_WM_HINTS WM_NORMAL_HINTS");
  EXPECT_TRUE(std::regex_search(props, std::regex(R"(WM_NAME\(\w+\) = "Quick Capture")"))) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  // Motif hints: flags, functions, decorations: no decorations, and neither
  // minimise nor maximise among the functions.
  std::smatch motif;
  // The captures are the flags, functions and decorations fields, in hexadecimal.
  ASSERT_TRUE(std::regex_search(props, motif, std::regex(R"(_MOTIF_WM_HINTS\S* = (\w+), (\w+), (\w+))"))) << props;
  // A decorations value of zero means no title bar or border.
  EXPECT_EQ(std::stoul(motif[3], nullptr, 16), 0u);
  const unsigned long functions = std::stoul(motif[2], nullptr, 16);
  // With the all-functions bit 0x1 set, the other set bits name functions removed. That makes 0x8
  // minimise and 0x10 maximise the ones taken away.
  EXPECT_TRUE((functions & 0x1) && (functions & 0x8) && (functions & 0x10)) << "all but minimise and maximise";
  // Equal minimum and maximum sizes keep the window from being resized.
  EXPECT_NE(props.find("minimum size: 420 by 320"), std::string::npos) << props;
  EXPECT_NE(props.find("maximum size: 420 by 320"), std::string::npos) << props;
  // Pages asking about their window hear the same.
  const std::string ask = "const s = (op) => window.__TAVRIN__.shell(op); return [await s('window.is_minimizable'), "
                          "await s('window.is_maximizable'), await s('window.is_resizable')];";
  // The answers to the page match the X11 hints, while main keeps every ability.
  EXPECT_EQ(app->eval("capture", ask), Json::array({false, false, false}));
  EXPECT_EQ(app->eval("main", ask), Json::array({true, true, true}));

  // A new kind re-uses the window in place.
  open_capture("tray-new-note", "note");
  // Opening another kind loads the new URL into the same window rather than adding a third one.
  EXPECT_EQ(app->windows().size(), 2u);
  open_capture("tray-new-inbox-note", "inbox-note");
  open_capture("tray-new-page", "page");
  EXPECT_EQ(app->windows().size(), 2u);

  // Saved: the client asks for the close, the window hides and then goes.
  save_capture("Buy milk", false);
  // The capture window ends up gone, not merely hidden.
  wait_window(*app, "capture", absent);
  EXPECT_TRUE(shown(*app->window("main")));
}

// The program tells what each delayed close decided, and the delay is long
// enough that the next request comes first however loaded the machine.
class CaptureDelayedCloseTest : public CaptureTest {
 protected:
  void SetUp() override {
    // Skips before the base SetUp launches the program, since these tests need its test-only
    // environment hooks.
    TAVRIN_SKIP_WITHOUT_TEST_SEAMS();
    CaptureTest::SetUp();
  }
  AppDriver::Options options() override {
    AppDriver::Options o;
    // The first variable sets how long a close waits. The second names the file where each delayed
    // close writes its decision.
    o.env = {{"TAVRIN_TEST_CAPTURE_CLOSE_DELAY_MS", delay_ms}, {"TAVRIN_TEST_CAPTURE_CLOSE_FILE", decisions.string()}};
    return o;
  }
  // Read by options() during SetUp, so a subclass changes it in its constructor.
  std::string delay_ms = "2000";
  // The decisions once `count` have been made.
  std::string wait_decisions(std::size_t count) {
    // Polls for up to 60 seconds until the file holds `count` newline-ended lines. It returns
    // whatever was read last, possibly empty.
    const auto until = std::chrono::steady_clock::now() + 60s;
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
      text = std::filesystem::exists(decisions) ? read_file(decisions) : "";
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      usleep(20000);
    }
    return text;
  }
  std::filesystem::path decisions = home.path() / "capture-close-decisions";
};

TEST_F(CaptureDelayedCloseTest, ACaptureRequestRightAfterTheCloseKeepsTheWindow) {
  open_capture("tray-new-task", "task");
  // The page requests the close itself, the same request a save sends, which starts the delay.
  app->eval("capture", "window.__TAVRIN__.emit('tavrin-close-capture'); return null;");
  // Hidden or gone, the close has begun.
  wait_window(*app, "capture", [](const Json& w) { return w.is_null() || w["visible"] == false; });
  // This new request arrives within the 2000 ms delay.
  app->menu("tray-new-page");
  EXPECT_EQ(capture_kind(*app, "page"), "page");
  // The single decision is "overtaken": the delayed close saw the newer request and left the
  // window.
  EXPECT_EQ(wait_decisions(1), "overtaken\n");
  EXPECT_TRUE(shown(app->window("capture").value_or(Json()))) << "the delayed close took the window";
}

// A delay that outlasts the test: the program exits while the close waits.
class CaptureCloseAtExitTest : public CaptureDelayedCloseTest {
 protected:
  // Ten minutes, so the close is still waiting when the program exits.
  CaptureCloseAtExitTest() { delay_ms = "600000"; }
};

TEST_F(CaptureCloseAtExitTest, AnExitDuringTheDelayedCloseLeavesCaptureToBeShownNextTime) {
  open_capture("tray-new-task", "task");
  app->eval("capture", "window.__TAVRIN__.emit('tavrin-close-capture'); return null;");
  // Hidden but still present, so the delayed close has not run yet.
  wait_window(*app, "capture", [](const Json& w) { return !w.is_null() && w["visible"] == false; });
  app->ask_exit(0);
  ASSERT_EQ(app->wait_exit(), 0);
  // No decision file means the pending close never ran.
  ASSERT_FALSE(std::filesystem::exists(decisions)) << "the delayed close came before the exit";
  auto state = Json::parse(read_file(app->data_dir() / ".window-state.json"));
  // The saved state still records capture as visible.
  EXPECT_EQ(state["capture"]["visible"], true) << state;

  // Restarts with the same home and environment; opening capture must work again after that saved
  // state.
  app = std::make_unique<AppDriver>(home.path(), options());
  app->wait_loaded("main");
  page(*app, "main", "!!window.tavrinClient", "v");
  open_capture("tray-new-page", "page");
}

TEST_F(CaptureTest, TheUserClosesTheCaptureWindow) {
  open_capture("tray-new-note", "note");
  // Same as the user closing the window.
  app->request(Json{{"op", "close"}, {"window", "capture"}});
  wait_window(*app, "capture", absent);
}

TEST_F(CaptureTest, OpenObjectRevealsAClosedMainWindowWithTheObject) {
  open_capture("tray-new-page", "page");
  // Main is closed, not hidden, before the save asks to open the object.
  app->request(Json{{"op", "close"}, {"window", "main"}});
  wait_window(*app, "main", absent);
  save_capture("Roadmap", true);
  // data-saved holds the new object's id once the save is done.
  const auto id = page(*app, "capture", "document.getElementById('capture')?.dataset.saved ?? null", "v");
  wait_window(*app, "main", shown);
  app->wait_loaded("main");
  // The reopened main window navigates to the saved object's path.
  EXPECT_EQ(page(*app, "main", "location.pathname", "v.startsWith('/object/')"),
            "/object/" + id.get<std::string>());
  EXPECT_EQ(app->eval("main", "return document.body.dataset.openMode;"), "full");
  wait_window(*app, "capture", absent);
}

TEST_F(CaptureTest, OnlyAnObjectPayloadIsDispatched) {
  record_open_object_events();
  const Json object{{"objectId", "o1"}, {"objectType", "note"}, {"path", "/object/o1"}, {"mode", "full"}};
  // The cases are one valid object, a string, an array, and a string holding JSON text. Only the
  // object may reach main.
  for (const Json& payload : {object, Json("1);alert(1"), Json::array({1, 2}), Json("{}")}) {
    SCOPED_TRACE(to_json_text(payload));
    open_capture("tray-new-note", "note");
    app->eval("capture", "window.__TAVRIN__.emit('tavrin-open-object', " + to_json_text(payload) + "); return null;");
    // Each emit ends with the capture window gone, so the next round opens it afresh.
    wait_window(*app, "capture", absent);
  }
  auto opened = app->eval("main", "return window.__opened;");
  // Exactly one dispatch, carrying the same keys and values as the object.
  ASSERT_EQ(opened.size(), 1u) << opened;
  EXPECT_EQ(opened[0].size(), object.size());
  for (const auto& [key, value] : object.items()) EXPECT_EQ(opened[0][key], value) << key;
}

TEST_F(CaptureTest, SettingsNewPageAndUnknownMenuIds) {
  // Main is hidden first, so the settings menu must bring it back.
  app->request(Json{{"op", "hide"}, {"window", "main"}});
  app->menu("settings");
  EXPECT_TRUE(shown(*app->window("main")));
  EXPECT_EQ(page(*app, "main", "location.pathname + location.search", "v === '/settings?tab=desktop'"),
            "/settings?tab=desktop");
  EXPECT_EQ(app->eval("main", "return document.body.dataset.route;"), "settings");

  // new-page creates one page object and opens it in main.
  app->menu("new-page");
  EXPECT_EQ(page(*app, "main", "document.body.dataset.route", "v === 'object'"), "object");
  auto objects = app->eval("main", "return window.tavrinClient.objects();");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["type"], "page");
  EXPECT_EQ(app->eval("main", "return location.pathname;"), "/object/" + objects[0]["id"].get<std::string>());

  const auto before = app->windows();
  // Empty, unknown, wrong-case and space-padded ids must change neither the windows nor main's
  // route.
  for (const char* id : {"", "tray-unknown", "Settings", "tray-new-task "}) app->menu(id);
  EXPECT_EQ(app->windows(), before);
  EXPECT_EQ(app->eval("main", "return location.pathname;"), "/object/" + objects[0]["id"].get<std::string>());
}

TEST_F(CaptureTest, LaunchAtLoginPageEventReachesTheDesktopSettings) {
  struct Case {
    const char* detail;
    Json expected;  // launchAtLogin, launchAtLoginFailed
  };
  // The cases run in order on one page, so each expectation builds on the state the previous case
  // left. A non-boolean failed is read as false. The case with a non-boolean enabled expects the
  // settings the third case left.
  for (const Case& c : {Case{"{ enabled: true, failed: false }", Json{{"launchAtLogin", true}, {"launchAtLoginFailed", false}}},
                        Case{"{ enabled: false, failed: true }", Json{{"launchAtLogin", false}, {"launchAtLoginFailed", true}}},
                        Case{"{ enabled: true, failed: 'yes' }", Json{{"launchAtLogin", true}, {"launchAtLoginFailed", false}}},
                        Case{"{ enabled: 'no', failed: true }", Json{{"launchAtLogin", true}, {"launchAtLoginFailed", false}}}}) {
    SCOPED_TRACE(c.detail);
    app->eval("main", std::string("window.dispatchEvent(new CustomEvent('tauri-autostart-changed', { detail: ") +
                          c.detail + " })); return null;");
    auto settings = app->eval("main", "return window.tavrinClient.desktopSettings;");
    EXPECT_EQ(settings["launchAtLogin"], c.expected["launchAtLogin"]);
    EXPECT_EQ(settings["launchAtLoginFailed"], c.expected["launchAtLoginFailed"]);
  }
}

}  // namespace
}  // namespace tavrin::testing
