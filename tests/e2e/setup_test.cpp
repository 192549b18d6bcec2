// Start-up work that needs the application-data folder, and the folder picker
// answered through the automation channel.

#include <gtest/gtest.h>

#include "support/app_driver.h"

namespace tavrin::testing {
namespace {

std::string log_line(int i) {
  return R"({"tsMs":)" + std::to_string(1000 + i) + R"(,"level":"info","area":"test","message":"line )" +
         std::to_string(i) + R"(","detail":null})";
}

TEST(Setup, TrimsTheLogAndWritesTheStartEntry) {
  TempDir home;
  const auto log = home.path() / "data/com.tavrin.docs/diagnostics/desktop-runtime.jsonl";
  std::string text;
  for (int i = 0; i < 350; ++i) text += log_line(i) + "\n";
  write_file(log, text);
  AppDriver app(home.path());
  app.wait_loaded("main");
  auto logs = app.invoke("main", "tauri_get_desktop_native_logs");
  ASSERT_TRUE(logs.contains("ok")) << logs;
  EXPECT_EQ(logs["ok"]["logPath"], log.string());
  const auto& entries = logs["ok"]["entries"];
  ASSERT_EQ(entries.size(), 200u);  // the read-back keeps the newest 200 of 201
  EXPECT_EQ(entries.back()["message"], "Desktop runtime initialized");
  EXPECT_EQ(entries.back()["area"], "lifecycle");
  auto lines = read_file(log);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 201);
  EXPECT_EQ(lines.substr(0, log_line(150).size()), log_line(150));
}

TEST(Setup, MigratesTheAllowedRootsFile) {
  TempDir home;
  TempDir workspace;
  const auto roots = home.path() / "data/com.tavrin.docs/allowed-folder-roots.json";
  write_file(roots, R"({"migrated": false, "roots": [)" + json_quote(workspace.path().string()) + "]}");
  write_file(workspace / "note.md", "hello");
  AppDriver app(home.path());
  app.wait_loaded("main");
  auto read = app.invoke("main", "tauri_read_file_bytes", Json{{"path", (workspace / "note.md").string()}});
  EXPECT_EQ(read, Json({{"ok", Json::array({104, 101, 108, 108, 111})}}));
  auto stored = Json::parse(read_file(roots));
  EXPECT_EQ(stored["migrated"], true);
  EXPECT_EQ(stored["roots"], Json::array({workspace.path().string()}));
  // Migrated: a folder outside the roots is no longer registered on the fly.
  TempDir other;
  auto refused = app.invoke("main", "tauri_register_allowed_folder_root", Json{{"path", other.path().string()}});
  ASSERT_TRUE(refused.contains("error")) << refused;
}

TEST(FolderPicker, ApprovedCancelledAndDeletedFolders) {
  TempDir home;
  TempDir workspace;
  AppDriver app(home.path());
  app.wait_loaded("main");

  app.answer_next_dialog(workspace.path().string());
  EXPECT_EQ(app.invoke("main", "tauri_pick_folder"), Json({{"ok", workspace.path().string()}}));
  EXPECT_EQ(app.invoke("main", "tauri_register_allowed_folder_root", Json{{"path", workspace.path().string()}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(app.invoke("main", "tauri_write_file_bytes",
                       Json{{"path", (workspace / "a.txt").string()}, {"bytes", Json::array({65})}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(workspace / "a.txt"), "A");

  app.answer_next_dialog(std::nullopt);
  EXPECT_EQ(app.invoke("main", "tauri_pick_folder"), Json({{"ok", nullptr}}));

  const auto gone = workspace.path() / "gone";
  app.answer_next_dialog(gone.string());
  // The picker answers what the dialog gave; registering it is what fails.
  EXPECT_EQ(app.invoke("main", "tauri_pick_folder"), Json({{"ok", gone.string()}}));
  auto refused = app.invoke("main", "tauri_register_allowed_folder_root", Json{{"path", gone.string()}});
  EXPECT_EQ(refused, Json({{"error", "Selected Tavrin folder could not be opened. Choose an existing folder."}}));
}

}  // namespace
}  // namespace tavrin::testing
