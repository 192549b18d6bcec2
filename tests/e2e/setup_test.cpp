// Start-up work that needs the application-data folder, and the folder picker
// answered through the automation channel.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>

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

// Named pipes in place of the program's own files: each reads as a file that
// cannot be read, and nothing waits for a writer of a pipe.
TEST(Setup, StartsAndAnswersWithEachOwnFileAPipe) {
  TempDir home;
  const auto data = home.path() / "data/com.tavrin.docs";
  const std::filesystem::path pipes[] = {
      data / ".window-state.json", data / "allowed-folder-roots.json",      data / "menu-labels.json",
      data / "config.json",        data / "diagnostics/desktop-runtime.jsonl", home.path() / "config/autostart/Tavrin.desktop",
  };
  for (const auto& pipe : pipes) {
    std::filesystem::create_directories(pipe.parent_path());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << pipe;
  }
  AppDriver app(home.path());
  app.wait_loaded("main");
  EXPECT_EQ(app.eval("main",
                     "if (document.readyState !== 'complete') "
                     "await new Promise((done) => window.addEventListener('load', done, {once: true})); "
                     "return document.readyState"),
            "complete");
  auto config = app.invoke("main", "tauri_get_desktop_config");
  ASSERT_TRUE(config.contains("ok")) << config;
  EXPECT_EQ(config["ok"]["exists"], true);
  EXPECT_EQ(config["ok"]["apiUrl"], nullptr);
  EXPECT_EQ(config["ok"]["parseError"], "Could not read config.json: No such device or address (os error 6)");
  EXPECT_EQ(app.invoke("main", "tauri_get_autostart"), Json({{"ok", false}}));
  // The start's trim of the log, like the migration of the roots file,
  // replaces what it could not read.
  auto logs = app.invoke("main", "tauri_get_desktop_native_logs");
  ASSERT_TRUE(logs.contains("ok")) << logs;
  ASSERT_FALSE(logs["ok"]["entries"].empty()) << logs;
  EXPECT_EQ(logs["ok"]["entries"].back()["message"], "Desktop runtime initialized");
  EXPECT_EQ(Json::parse(read_file(data / "allowed-folder-roots.json")), Json::parse(R"({"migrated":true,"roots":[]})"));
}

// A file command's read of a pipe that nobody writes answers at once, and the
// program goes on answering.
TEST(PipeReads, AnswerAtOnceAndThePageGoesOn) {
  TempDir home;
  TempDir workspace;
  write_file(home.path() / "data/com.tavrin.docs/allowed-folder-roots.json",
             R"({"migrated": true, "roots": [)" + json_quote(workspace.path().string()) + "]}");
  write_file(workspace / "note.md", "hi");
  ASSERT_EQ(mkfifo((workspace / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(workspace / "pipe", workspace / "to_pipe");
  AppDriver app(home.path());
  app.wait_loaded("main");
  for (const char* name : {"pipe", "to_pipe"}) {
    const auto start = std::chrono::steady_clock::now();
    auto read = app.invoke("main", "tauri_read_file_bytes", Json{{"path", (workspace / name).string()}});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(read, Json({{"error", "No such device or address (os error 6)"}})) << name;
    // Where it used to wait for a writer for ever; the bound is generous.
    EXPECT_LT(took, std::chrono::seconds(10)) << name;
    std::cout << "read of " << name << " answered in " << took.count() << " ms\n";
  }
  EXPECT_EQ(app.invoke("main", "tauri_read_file_bytes", Json{{"path", (workspace / "note.md").string()}}),
            Json({{"ok", Json::array({104, 105})}}));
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
