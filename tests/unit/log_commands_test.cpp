/*
 * Drives the two native-log commands through a fake app whose data folder is a temporary
 * directory. Appending writes JSON lines to diagnostics/desktop-runtime.jsonl, and getting answers
 * the log path and the parsed entries. The cases cover a missing data folder, the normalising and
 * redacting of appended fields, argument errors that refuse the call before any file exists, and a
 * read capped at the newest 200 lines.
 */
#include <gtest/gtest.h>

#include "platform/core/json.h"
#include "diagnostics/native_log.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace tavrin::diagnostics {
namespace {

using testing::read_file;
using testing::write_file;

class LogCommandsTest : public ::testing::Test {
 protected:
  // Every case starts with the data folder set; NoDataFolder clears it to reach the no-folder
  // path.
  LogCommandsTest() { app.data_dir = dir.path(); }
  std::filesystem::path log() const { return dir.path() / "diagnostics" / "desktop-runtime.jsonl"; }
  Json logs() {
    auto answer = app.invoke("tauri_get_desktop_native_logs", "{}");
    EXPECT_TRUE(answer.ok());
    // A failed call gives a null Json, so later lookups report mismatches instead of reading an
    // error answer.
    return answer.ok() ? Json::parse(*answer) : Json();
  }
  testing::TempDir dir;
  testing::FakeApp app;
};

TEST_F(LogCommandsTest, NoDataFolder) {
  app.data_dir.reset();
  auto appended = app.invoke("tauri_append_desktop_native_log",
                             R"({"level":"info","area":"a","message":"m"})");
  ASSERT_TRUE(appended.ok());
  EXPECT_EQ(*appended, "null");
  auto answer = app.invoke("tauri_get_desktop_native_logs", "{}");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, R"({"logPath":null,"entries":[]})");
  // With no data folder, appending answers null but writes nothing, and reading answers a null
  // path and no entries.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(LogCommandsTest, AppendThenReadBack) {
  for (const char* payload : {
           R"({"level":" ERROR ","area":"Sync Engine","message":"saved\nhttps://h/x?code=1","detail":"token=a b"})",
           R"({"level":"x","area":"","message":"second","detail":null})",
           R"({"level":"warn","area":"z","message":"third"})",
           R"({"level":"warn","area":"z","message":"  "})",
       }) {
    auto answer = app.invoke("tauri_append_desktop_native_log", payload);
    ASSERT_TRUE(answer.ok()) << payload << ": " << answer.error().message;
    EXPECT_EQ(*answer, "null");
  }
  const Json got = logs();
  EXPECT_EQ(got["logPath"], log().string());
  // Four appends leave only three entries, so one of the payloads is not stored.
  ASSERT_EQ(got["entries"].size(), 3u);
  const Json& first = got["entries"][0];
  // The first entry shows the normalising. The level is trimmed and lower-cased. The area is
  // lower-cased with its space turned into a hyphen. The message newline becomes a space and the
  // query value is redacted. The token=a part of the detail is redacted, leaving " b".
  EXPECT_EQ(first.dump().find(R"("level":"error","area":"sync-engine","message":"saved https://h/x?[redacted]","detail":"[redacted] b")"),
            first.dump().find("\"level\""));
  // The keys must come out in this fixed order, tsMs first.
  EXPECT_EQ(std::vector<std::string>({"tsMs", "level", "area", "message", "detail"}),
            [&] { std::vector<std::string> k; for (auto& [key, v] : first.items()) k.push_back(key); return k; }());
  // An unknown level falls back to info, and an empty area to web-runtime.
  EXPECT_EQ(got["entries"][1]["level"], "info");
  EXPECT_EQ(got["entries"][1]["area"], "web-runtime");
  EXPECT_TRUE(got["entries"][1]["detail"].is_null());
  EXPECT_TRUE(got["entries"][2]["detail"].is_null());
}

TEST_F(LogCommandsTest, ArgumentErrorsRefuseTheCall) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"level":"info","area":"a"})", "message"},
      {R"({"level":1,"area":"a","message":"m"})", "level"},
      {R"({"level":"info","area":"a","message":"m","detail":5})", "detail"},
  };
  for (const auto& [payload, key] : cases) {
    auto answer = app.invoke("tauri_append_desktop_native_log", payload);
    ASSERT_FALSE(answer.ok()) << payload;
    // The error names both the command and the offending key, e.g. "key message" when the message
    // is missing.
    EXPECT_NE(answer.error().message.find("tauri_append_desktop_native_log"), std::string::npos);
    EXPECT_NE(answer.error().message.find(std::string("key ") + key), std::string::npos)
        << answer.error().message;
  }
  // A refused call writes nothing, so the log file never comes into being.
  EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(LogCommandsTest, AnswersTheNewest200OldestFirst) {
  std::string text;
  for (std::uint64_t i = 1; i <= 250; ++i) {
    // Writes 250 lines with tsMs 1 to 250 straight to the file, bypassing the append command.
    text += serialize_native_log_entry({i, "info", "t", "m", std::nullopt}) + "\n";
  }
  write_file(log(), text);
  const Json got = logs();
  ASSERT_EQ(got["entries"].size(), 200u);
  // The newest 200 of 250 lines are 51 through 250, answered oldest first.
  EXPECT_EQ(got["entries"][0]["tsMs"], 51);
  EXPECT_EQ(got["entries"][199]["tsMs"], 250);
  // Reading must leave the file byte for byte as it was.
  EXPECT_EQ(read_file(log()), text) << "reading does not rewrite";
}

}  // namespace
}  // namespace tavrin::diagnostics
