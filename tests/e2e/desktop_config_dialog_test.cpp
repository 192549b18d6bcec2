// config.json through the real program: the endpoint dialog answered over the
// automation channel, and a kill while sets are in flight.

#include <signal.h>

#include <gtest/gtest.h>

#include "support/app_driver.h"

namespace tavrin::testing {
namespace {

TEST(DesktopConfigE2E, EndpointDialogConfirmedDeclinedAndNotShown) {
  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");
  const auto config = app.data_dir() / "config.json";

  app.answer_next_dialog("Change endpoint");
  EXPECT_EQ(app.invoke("main", "tauri_set_desktop_api_url", Json{{"apiUrl", "https://one.example/"}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(config), "{\n  \"apiUrl\": \"https://one.example\"\n}\n");

  app.answer_next_dialog("Keep current");
  auto declined = app.invoke("main", "tauri_set_desktop_api_url", Json{{"apiUrl", "https://two.example"}});
  EXPECT_EQ(declined, Json({{"error", "API endpoint change was not confirmed"}}));
  app.answer_next_dialog(std::nullopt);
  declined = app.invoke("main", "tauri_set_desktop_api_url", Json{{"apiUrl", "https://two.example"}});
  EXPECT_EQ(declined, Json({{"error", "API endpoint change was not confirmed"}}));
  EXPECT_EQ(read_file(config), "{\n  \"apiUrl\": \"https://one.example\"\n}\n");

  // The stored endpoint again, and clearing: neither asks, so the queued
  // answer is still there for the next dialog, which it declines.
  app.answer_next_dialog("Keep current");
  EXPECT_EQ(app.invoke("main", "tauri_set_desktop_api_url", Json{{"apiUrl", " https://one.example "}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(app.invoke("main", "tauri_set_desktop_api_url", Json{{"apiUrl", nullptr}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(config), "{}\n");
  EXPECT_EQ(app.invoke("main", "tauri_set_desktop_api_url", Json{{"apiUrl", "https://one.example"}}),
            Json({{"error", "API endpoint change was not confirmed"}}));

  const auto status = app.invoke("main", "tauri_get_desktop_config");
  ASSERT_TRUE(status.contains("ok")) << status;
  EXPECT_EQ(status["ok"]["path"], config.string());
  EXPECT_EQ(status["ok"]["exists"], true);
  EXPECT_EQ(status["ok"]["apiUrl"], nullptr);
  EXPECT_EQ(status["ok"]["debugBoot"], false);
  EXPECT_EQ(status["ok"]["devMode"], false);
  EXPECT_EQ(status["ok"]["parseError"], nullptr);
  const auto info = app.invoke("main", "tauri_get_desktop_runtime_info");
  ASSERT_TRUE(info.contains("ok")) << info;
  EXPECT_EQ(info["ok"]["appVersion"], "0.13.2");
  EXPECT_EQ(info["ok"]["platform"], "linux");
  EXPECT_EQ(info["ok"]["updaterConfigured"], true);
  EXPECT_EQ(info["ok"]["updaterReason"], nullptr);
  EXPECT_EQ(info["ok"]["secureStoreSupported"], true);
}

// Every write replaces the file in one move, so a kill at any moment leaves
// either the content before or the content written, whole.
TEST(DesktopConfigE2E, KillDuringSetsNeverLeavesATornFile) {
  TempDir home;
  const auto config = home.path() / "data" / "com.tavrin.docs" / "config.json";
  const std::string before = "{\"debugBoot\": true, \"apiUrl\": \"https://kept.example\"}";
  const std::string after = "{\n  \"debugBoot\": true\n}\n";
  write_file(config, before);

  AppDriver app(home.path());
  app.wait_loaded("main");
  // Clearing asks nothing, so the page can fire many sets without waiting.
  app.eval("main",
           "setTimeout(() => { for (let i = 0; i < 2000; i++)"
           " window.__TAVRIN__.invoke('tauri_set_desktop_api_url', {}); }, 0);"
           "return true;");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file(config) == before && std::chrono::steady_clock::now() < deadline) usleep(1000);
  kill(app.pid(), SIGKILL);
  ASSERT_EQ(app.wait_exit(), -SIGKILL);
  EXPECT_EQ(read_file(config), after);
}

}  // namespace
}  // namespace tavrin::testing
