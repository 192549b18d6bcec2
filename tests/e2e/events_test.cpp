// Events the host emits, seen by a page through the bridge's listen.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <vector>

#include "platform/core/unique_fd.h"
#include "support/app_driver.h"

namespace tavrin::testing {
namespace {

// Awaiting listen before returning means the page is already listening when the callback is sent,
// so it cannot be missed.
void listen_for_sign_in_callbacks(AppDriver& app) {
  app.eval("main", R"(
    window.__callbacks = [];
    await window.__TAVRIN__.listen('tavrin-desktop-oauth-callback', (e) => window.__callbacks.push(e.payload));
    return null;)");
}

// The callbacks the page has heard of, once it has heard of one.
Json sign_in_callbacks(AppDriver& app) {
  // Polls up to 100 times 50 ms apart, about five seconds. It returns the list as it stands,
  // possibly empty.
  return app.eval("main", R"(
    for (let i = 0; i < 100 && window.__callbacks.length === 0; i++) await new Promise(r => setTimeout(r, 50));
    return window.__callbacks;)");
}

TEST(HostEvents, SignInCallbackReachesTheListeningPage) {
  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");
  listen_for_sign_in_callbacks(app);
  // The ok value carries redirectUri, the address the provider's redirect is sent to.
  auto started = app.invoke("main", "tauri_start_desktop_oauth_callback", Json{{"provider", "google"}});
  ASSERT_TRUE(started.contains("ok")) << started;
  const std::string uri = started["ok"]["redirectUri"];
  // curl's exit status is zero for any HTTP response, so the assertion below checks only that the
  // request was made.
  const std::string command = "curl -s -o /dev/null '" + uri + "?code=abc&state=xyz'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto got = sign_in_callbacks(app);
  // Exactly one callback, carrying the code and state from the query.
  ASSERT_EQ(got.size(), 1u) << got;
  EXPECT_EQ(got[0]["code"], "abc");
  EXPECT_EQ(got[0]["state"], "xyz");
}

// Browsers open connections ahead of use and may never send on them; each
// waits out its own bounds while the callback behind them is answered. Served
// one at a time, these twenty would have held the callback for two minutes.
TEST(HostEvents, SignInCallbackIsAnsweredWhileSilentConnectionsWait) {
  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");
  listen_for_sign_in_callbacks(app);
  auto started = app.invoke("main", "tauri_start_desktop_oauth_callback", Json{{"provider", "github"}});
  ASSERT_TRUE(started.contains("ok")) << started;
  const std::string uri = started["ok"]["redirectUri"];
  std::smatch port;
  // The port comes from the redirect URI, which must point at the IPv4 loopback address.
  ASSERT_TRUE(std::regex_match(uri, port, std::regex(R"(http://127\.0\.0\.1:(\d+)/.*)"))) << uri;
  std::vector<UniqueFd> silent;
  // Twenty connections are made that never send a byte, standing in for a browser's early
  // connections.
  for (int i = 0; i < 20; ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // They stay open until the test ends, so all of them are still waiting while the real callback
    // arrives.
    silent.push_back(std::move(fd));
  }
  // --max-time 20 caps the request at 20 seconds, well under the two minutes that serving one at a
  // time would take.
  const std::string command = "curl -s -o /dev/null --max-time 20 '" + uri + "?code=abc&state=xyz'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto got = sign_in_callbacks(app);
  ASSERT_EQ(got.size(), 1u) << got;
  // The callback names the provider given when the listener was started.
  EXPECT_EQ(got[0]["provider"], "github");
  EXPECT_EQ(got[0]["state"], "xyz");
}

}  // namespace
}  // namespace tavrin::testing

namespace tavrin::testing {
namespace {

TEST(HostEvents, FolderSyncChangeReachesTheListeningPage) {
  TempDir home;
  TempDir workspace;
  std::filesystem::create_directories(workspace.path() / "markdown");
  AppDriver app(home.path());
  app.wait_loaded("main");
  // The answer is queued for the folder dialog that tauri_pick_folder opens, so the pick returns
  // the workspace path.
  app.answer_next_dialog(workspace.path().string());
  ASSERT_EQ(app.invoke("main", "tauri_pick_folder"), Json({{"ok", workspace.path().string()}}));
  app.eval("main", R"(
    window.__changes = [];
    await window.__TAVRIN__.listen('tavrin-folder-sync-change', (e) => window.__changes.push(e.payload));
    return null;)");
  ASSERT_EQ(app.invoke("main", "tauri_start_folder_watcher",
                       Json{{"workspaceId", "ws-1"}, {"folderPath", workspace.path().string()}}),
            Json({{"ok", nullptr}}));
  // Writing a markdown file inside the watched folder should produce a change event.
  write_file(workspace / "markdown/today.md", "# Today\n");
  auto got = app.eval("main", R"(
    for (let i = 0; i < 100 && window.__changes.length === 0; i++) await new Promise(r => setTimeout(r, 50));
    return window.__changes;)");
  // At least one, since a single write may be reported more than once.
  ASSERT_GE(got.size(), 1u) << got;
  EXPECT_EQ(got[0]["workspaceId"], "ws-1");
  // The change is tagged with the workspace id and the kind for a markdown file.
  EXPECT_EQ(got[0]["kind"], "markdown");
  EXPECT_EQ(app.invoke("main", "tauri_stop_folder_watcher", Json{{"workspaceId", "ws-1"}}), Json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace tavrin::testing
