// The real program in a real window: start-up, the application origin, the
// page bridge, permissions and the orderly exit.

#include <gtest/gtest.h>

#include "support/running_app.h"

namespace tavrin::testing {
namespace {

class ShellTest : public RunningAppTest {};

TEST_F(ShellTest, MainWindowHasConfiguredGeometryAndBlankTitle) {
  // The result is checked before any dereference, so a missing main window fails this test here
  // rather than crashing on the lookups below.
  auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)["width"], 1280);
  EXPECT_EQ((*main)["height"], 800);
  EXPECT_EQ((*main)["title"], "");
  EXPECT_EQ((*main)["visible"], true);
  // Only one window exists at start, so tests that open capture or other windows start from this
  // single main window.
  EXPECT_EQ(app->windows().size(), 1u);
  // The window manager is asked for less than the minimum; it keeps 800x600.
  app->request(Json{{"op", "resize"}, {"window", "main"}, {"width", 300}, {"height", 200}});
  Json size;
  // Polls up to 400 times at 50 ms, about 20 seconds, and stops at the first width other than
  // 1280; if the resize never takes effect, the loop ends with the old size and the 800 check
  // fails instead of hanging.
  for (int i = 0; i < 400; ++i) {
    size = *app->window("main");
    if (size["width"] != 1280) break;
    usleep(50000);
  }
  EXPECT_EQ(size["width"], 800);
  EXPECT_EQ(size["height"], 600);
}

TEST_F(ShellTest, PageIsServedFromTheOriginUnderTheCompletedPolicy) {
  // The script waits until the page has set both a body route and a version text, so the values
  // are not read before the page's own start-up fills them in.
  auto page = app->eval("main", R"(
    while (!document.body.dataset.route || !document.getElementById('version').textContent)
      await new Promise(r => setTimeout(r, 20));
    return {
      origin: location.origin,
      href: location.href,
      route: document.getElementById('route').textContent,
      violations: window.__tavrinCspViolations,
      secure: window.isSecureContext,
      version: document.getElementById('version').textContent,
    };)");
  // This scheme, host and path are the origin address that the navigation test and the rebuilt
  // main window are compared against.
  EXPECT_EQ(page["href"], "tavrin://localhost/index.html");
  EXPECT_EQ(page["route"], "home");
  EXPECT_EQ(page["version"], "0.13.2");
  // An empty array means no policy violation was reported during load; the array must exist, since
  // the next script reads its length.
  EXPECT_EQ(page["violations"], Json::array());
  EXPECT_EQ(page["secure"], true);
  // An inline script is refused by the policy.
  auto blocked = app->eval("main", R"(
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.body.appendChild(s);
    await new Promise(r => setTimeout(r, 100));
    return { ran: window.__inlineRan === true, violations: window.__tavrinCspViolations.length };)");
  // The 100 ms wait gives the appended script time to run; ran false together with at least one
  // reported violation shows the policy refused it, not that it was merely slow.
  EXPECT_EQ(blocked["ran"], false);
  EXPECT_GE(blocked["violations"], 1);
}

TEST_F(ShellTest, CommandsAndTheInvokeKey) {
  EXPECT_EQ(app->invoke("main", "tauri_set_vibrancy", Json{{"enabled", true}}), Json({{"ok", nullptr}}));
  // An empty object lacks the required enabled argument, and the error must name that key; the
  // null call below must give this same error.
  auto refused = app->invoke("main", "tauri_set_vibrancy", Json::object());
  ASSERT_TRUE(refused.contains("error"));
  EXPECT_NE(refused["error"].get<std::string>().find("enabled"), std::string::npos);
  // Null holds no keys, as an empty object holds none.
  EXPECT_EQ(app->invoke("main", "tauri_set_vibrancy", nullptr), refused);
  EXPECT_EQ(app->invoke("main", "tauri_open_login_items_settings"), Json({{"ok", nullptr}}));
  // Command names are matched case by case, so the upper-cased name is unknown and the error
  // quotes it back.
  auto unknown = app->invoke("main", "TAURI_SET_VIBRANCY", Json{{"enabled", true}});
  EXPECT_NE(unknown["error"].get<std::string>().find("TAURI_SET_VIBRANCY"), std::string::npos);

  // Without the key the request is refused; with a wrong one it is never answered.
  auto keyless = app->eval("main", R"(
    try {
      await window.webkit.messageHandlers.tavrin.postMessage(JSON.stringify({cmd: 'tauri_open_login_items_settings'}) + '\n{}');
      return 'answered';
    } catch (e) { return 'refused: ' + (e.message || e); })");
  // rfind at position 0 tests that the text starts with "refused", whatever message follows.
  EXPECT_EQ(keyless.get<std::string>().rfind("refused", 0), 0u) << keyless;
  // A wrong key gets no reply at all, so the race against a 1500 ms timer turns that silence into
  // "silent" instead of an eval that never returns.
  auto wrong = app->eval("main", R"(
    const sent = window.webkit.messageHandlers.tavrin.postMessage(
      JSON.stringify({key: '00000000000000000000', cmd: 'tauri_open_login_items_settings'}) + '\n{}');
    const outcome = await Promise.race([sent.then(() => 'answered', () => 'refused'),
                                        new Promise(r => setTimeout(() => r('silent'), 1500))]);
    return outcome;)");
  EXPECT_EQ(wrong, "silent");
}

TEST_F(ShellTest, BuiltinOperationsFollowThePermissionTable) {
  // A rejected promise comes back as an error object instead of failing the eval, and json_quote
  // turns the operation name into a valid script string.
  auto run = [&](const std::string& window, const std::string& op) {
    return app->eval(window, "try { return { ok: await window.__TAVRIN__.shell(" + json_quote(op) +
                                 ") }; } catch (e) { return { error: String(e) }; }");
  };
  EXPECT_EQ(run("main", "app.version"), Json({{"ok", "0.13.2"}}));
  EXPECT_EQ(run("main", "app.identifier"), Json({{"ok", "com.tavrin.docs"}}));
  EXPECT_TRUE(run("main", "window.is_focused").contains("ok"));
  EXPECT_EQ(run("main", "window.list"), Json({{"ok", Json::array({"main"})}}));
  for (const char* refused : {"window.show", "window.unminimize", "window.set_focus", "autostart.enable"}) {
    EXPECT_TRUE(run("main", refused).contains("error")) << refused;
  }

  app->request(Json{{"op", "open"}, {"window", "capture"}, {"url", "/capture?type=task"}});
  app->wait_loaded("capture");
  // Capture may read the app name and its own focus but, like main, may not show a window.
  EXPECT_EQ(run("capture", "app.name"), Json({{"ok", "Tavrin"}}));
  EXPECT_TRUE(run("capture", "window.is_focused").contains("ok"));
  EXPECT_TRUE(run("capture", "window.show").contains("error"));
  // The page picks its route from the address it was opened with, so /capture?type=task shows the
  // capture route.
  EXPECT_EQ(app->eval("capture", R"(
    while (!document.body.dataset.route) await new Promise(r => setTimeout(r, 20));
    return document.body.dataset.route;)"), "capture");

  app->request(Json{{"op", "open"}, {"window", "other"}, {"url", "/settings"}});
  app->wait_loaded("other");
  // A window label the permission table does not list gets no built-in operation, not even the
  // read-only ones.
  EXPECT_TRUE(run("other", "app.name").contains("error"));
  EXPECT_TRUE(run("other", "window.is_focused").contains("error"));
  // The program's own commands are served in any window.
  EXPECT_EQ(app->invoke("other", "tauri_set_vibrancy", Json{{"enabled", false}}), Json({{"ok", nullptr}}));
}

TEST_F(ShellTest, EventsBetweenPages) {
  app->request(Json{{"op", "open"}, {"window", "capture"}, {"url", "/capture"}});
  app->wait_loaded("capture");
  // The listener is registered and awaited before capture emits anything, so no event can arrive
  // before main is listening.
  app->eval("main", R"(
    window.__got = [];
    await window.__TAVRIN__.listen('demo-event', (e) => window.__got.push(e.payload));
    return null;)");
  app->eval("capture", "await window.__TAVRIN__.emit('demo-event', {n: 1}); return null;");
  app->eval("capture", "await window.__TAVRIN__.emitTo('main', 'demo-event', 'two'); return null;");
  app->eval("capture", "await window.__TAVRIN__.emitTo('capture', 'demo-event', 'not for main'); return null;");
  // The 200 ms wait lets all three emits arrive; the two-element result shows the broadcast and
  // emitTo('main') arrived in that order, and the event aimed at capture did not.
  auto got = app->eval("main", "await new Promise(r => setTimeout(r, 200)); return window.__got;");
  EXPECT_EQ(got, Json::parse(R"([{"n":1},"two"])"));
}

TEST_F(ShellTest, NavigationAwayFromTheOriginIsRefused) {
  auto where = app->eval("main", R"(
    location.href = 'https://example.invalid/';
    await new Promise(r => setTimeout(r, 500));
    return location.href;)");
  // The address still being index.html after half a second shows the navigation was cancelled.
  EXPECT_EQ(where, "tavrin://localhost/index.html");
}

TEST_F(ShellTest, OrderlyExitWritesWindowState) {
  app->ask_exit(0);
  // The window state is written during exit, so the file is read only after the process has ended
  // with code 0.
  EXPECT_EQ(app->wait_exit(), 0);
  auto state = Json::parse(read_file(app->data_dir() / ".window-state.json"));
  ASSERT_TRUE(state.contains("main"));
  std::vector<std::string> keys;
  for (auto& [k, v] : state["main"].items()) keys.push_back(k);
  // The key list is compared in order, so the check covers both which keys are written and the
  // order in which Json keeps them.
  EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "x", "y", "prev_x", "prev_y", "maximized",
                                            "visible", "decorated", "fullscreen"}));
  EXPECT_EQ(state["main"]["width"], 1280);
}

// Website data is kept with the program's own files; the disk cache, which
// may be thrown away, goes to the user's cache folder.
TEST_F(ShellTest, DiskCacheLivesInTheCacheFolder) {
  // The cache folder sits under the run's home, in cache/ with the application identifier, apart
  // from the data folder.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "cache/com.tavrin.docs/webview"));
  EXPECT_FALSE(std::filesystem::exists(app->data_dir() / "webview-cache"));
  EXPECT_TRUE(std::filesystem::is_directory(app->data_dir() / "webview"));
}

TEST_F(ShellTest, ClosingTheLastWindowEndsTheProgram) {
  app->request(Json{{"op", "close"}, {"window", "main"}});
  // No exit request is sent: closing the only window must end the process with code 0 by itself.
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(ShellTest, RevealRebuildsMainAfterItWasClosed) {
  app->request(Json{{"op", "open"}, {"window", "capture"}, {"url", "/capture"}});
  app->wait_loaded("capture");
  app->request(Json{{"op", "close"}, {"window", "main"}});
  // Polls up to about 20 seconds for main to disappear; the open capture window keeps the process
  // running.
  for (int i = 0; i < 400 && app->window("main"); ++i) usleep(50000);
  EXPECT_FALSE(app->window("main"));
  // The program lives on with only the capture window: it still answers.
  app->menu("tray-open");
  // The tray-open menu item must rebuild main with the configured width and the origin address.
  app->wait_loaded("main");
  auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)["width"], 1280);
  EXPECT_EQ((*main)["url"], "tavrin://localhost/index.html");
}

}  // namespace
}  // namespace tavrin::testing
