#include "diagnostics/web_log.h"

#include <gtest/gtest.h>

#include "diagnostics/native_log.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace tavrin::diagnostics {
namespace {

TEST(NormalizeWebLogLevel, ThreeLevels) {
  const std::pair<const char*, const char*> cases[] = {
      {"warn", "warn"},   {"  Warning\t", "warn"}, {"WARN", "warn"},    {"wArNiNg", "warn"},
      {"ERROR", "error"}, {" error ", "error"},    {"info", "info"},    {"debug", "info"},
      {"", "info"},       {"warnings", "info"},    {"err or", "info"},  {"\u00A0error\u3000", "error"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_web_log_level(in), out) << in;
}

TEST(WebLogAreaSlug, Slugs) {
  const std::string letters60 =
      "abcdefghijABCDEFGHIJabcdefghijABCDEFGHIJabcdefghijABCDEFGHIJ";
  const std::pair<std::string, std::string> cases[] = {
      {"  Sync Engine!! ", "sync-engine"},
      {"db:migrate_v2", "db:migrate_v2"},
      {"----", "web-runtime"},
      {"\u65e5\u672c\u8a9e", "web-runtime"},
      {"", "web-runtime"},
      {"   ", "web-runtime"},
      {letters60, "abcdefghijabcdefghijabcdefghijabcdefghijabcdefgh"},
      {std::string(50, '-') + "abc", "web-runtime"},
      {"two  spaces", "two--spaces"},
      {"tab\there", "tab-here"},
      {"-lead and trail-", "lead-and-trail"},
      {"caf\u00e9 au lait", "caf-au-lait"},
      {"a.b/c@d", "abcd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(web_log_area_slug(in), out) << in;
}

class WebLogTest : public ::testing::Test {
 protected:
  WebLogTest() { app.data_dir = dir.path(); }
  std::vector<DesktopNativeLogEntry> entries() {
    std::lock_guard guard(native_log_lock());
    return read_native_log_entries(*native_log_path(app));
  }
  testing::TempDir dir;
  testing::FakeApp app;
};

TEST_F(WebLogTest, CleansCapsAndRedacts) {
  std::string long_message;
  for (int i = 0; i < 241; ++i) long_message += "\u00e9";
  append_web_native_log(app, " Warning ", "Editor Save!", long_message + " token=abc",
                        std::string_view("\x01  refresh_token=zzz\n\n ok  "));
  const auto got = entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].level, "warn");
  EXPECT_EQ(got[0].area, "editor-save");
  std::string expected;
  for (int i = 0; i < 237; ++i) expected += "\u00e9";
  EXPECT_EQ(got[0].message, expected + "...");
  EXPECT_EQ(got[0].detail, "[redacted] ok");
}

TEST_F(WebLogTest, DetailIsCappedAt2000) {
  append_web_native_log(app, "info", "a", "m", std::string(2001, 'd'));
  append_web_native_log(app, "info", "a", "m", std::string(2000, 'd'));
  const auto got = entries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].detail, std::string(1997, 'd') + "...");
  EXPECT_EQ(got[1].detail, std::string(2000, 'd'));
}

TEST_F(WebLogTest, EmptyMessageWritesNothingAndBlankDetailIsNone) {
  append_web_native_log(app, "error", "a", " \t\x01\x7f\n", std::string_view("d"));
  EXPECT_FALSE(std::filesystem::exists(*native_log_path(app)));
  append_web_native_log(app, "error", "a", "m", std::string_view(" \n\t "));
  const auto got = entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].detail, std::nullopt);
}

// A control character glued between words hides a secret parameter from the
// first redaction; cleaning turns it into a space, and the append's own
// redaction must then catch it.
TEST_F(WebLogTest, SecretExposedByCleaningIsStillRedacted) {
  append_web_native_log(app, "info", "a", "sync\x01token=abc done", std::string_view("x\x1b" "Api_Key=k"));
  const auto got = entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "sync [redacted] done");
  EXPECT_EQ(got[0].detail, "x [redacted]");
}

}  // namespace
}  // namespace tavrin::diagnostics
