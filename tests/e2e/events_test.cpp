// Events the host emits, seen by a page through the bridge's listen.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/app_driver.h"

namespace tavrin::testing {
namespace {

TEST(HostEvents, SignInCallbackReachesTheListeningPage) {
  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");
  app.eval("main", R"(
    window.__callbacks = [];
    await window.__TAVRIN__.listen('tavrin-desktop-oauth-callback', (e) => window.__callbacks.push(e.payload));
    return null;)");
  auto started = app.invoke("main", "tauri_start_desktop_oauth_callback", Json{{"provider", "google"}});
  ASSERT_TRUE(started.contains("ok")) << started;
  const std::string uri = started["ok"]["redirectUri"];
  const std::string command = "curl -s -o /dev/null '" + uri + "?code=abc&state=xyz'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto got = app.eval("main", R"(
    for (let i = 0; i < 100 && window.__callbacks.length === 0; i++) await new Promise(r => setTimeout(r, 50));
    return window.__callbacks;)");
  ASSERT_EQ(got.size(), 1u) << got;
  EXPECT_EQ(got[0]["code"], "abc");
  EXPECT_EQ(got[0]["state"], "xyz");
}

}  // namespace
}  // namespace tavrin::testing
