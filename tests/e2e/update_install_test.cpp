// The real program checks a test feed over HTTPS, installs a signed program
// that records its arguments and the descriptors it was given, and exits with
// status 0; checks held by a stalled feed leave the other task commands free.

#include <gtest/gtest.h>

#include "support/app_driver.h"
#include "support/test_seams.h"
#include "support/update_fixture.h"

namespace tavrin::testing {
namespace {

TEST(UpdateInstall, StartsTheVerifiedInstallerWithTheArgumentsAndExits) {
  TAVRIN_SKIP_WITHOUT_TEST_SEAMS();
  TestCa ca;
  ASSERT_TRUE(ca.ok());
  UpdateServer server(ca);
  ASSERT_TRUE(server.ok());
  MinisignKeys keys;
  ASSERT_TRUE(keys.ok());
  const std::string probe = read_file(INSTALLER_PROBE);
  ASSERT_FALSE(probe.empty());
  server.put("/installer", probe);
  server.put("/preview/latest.json",
             R"({"version":"0.14.0-beta.1","url":")" + server.url("/installer") + R"(","signature":")" +
                 keys.sign(probe) + R"("})");

  TempDir home;
  std::filesystem::create_directories(home / "tmp");
  AppDriver::Options options;
  options.args = {"--from-test", "two words", ""};
  options.env = {{"TAVRIN_TEST_UPDATER_ENDPOINT", server.url("/latest.json")},
                 {"TAVRIN_TEST_UPDATER_PUBKEY", keys.public_key_text()},
                 {"TAVRIN_TEST_UPDATER_CA", ca.ca_file().string()},
                 {"TAVRIN_TEST_PROBE_OUT", (home / "probe-args").string()},
                 {"TMPDIR", (home / "tmp").string()}};
  AppDriver app(home.path(), options);
  app.wait_loaded("main");

  auto checked = app.invoke("main", "tauri_check_update_with_channel", Json{{"channel", "preview"}});
  ASSERT_TRUE(checked.contains("ok")) << checked;
  EXPECT_EQ(checked["ok"]["updateId"], "desktop-update-1");
  EXPECT_EQ(checked["ok"]["version"], "0.14.0-beta.1");
  EXPECT_EQ(checked["ok"]["channel"], "preview");

  // The install never answers: the process ends once the installer started.
  try {
    app.invoke("main", "tauri_download_and_install_update", Json{{"updateId", "desktop-update-1"}});
    ADD_FAILURE() << "the install answered";
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(120)), 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home / "probe-args"); }));
  EXPECT_EQ(read_file(home / "probe-args"), "--from-test\ntwo words\n\n");
  // Of the program's descriptors (its libraries open many) the installer
  // holds the standard three alone.
  EXPECT_EQ(read_file(home / "probe-args.fds"), "0\n1\n2\n");
  const std::string log = read_file(app.data_dir() / "diagnostics/desktop-runtime.jsonl");
  EXPECT_NE(log.find("Starting desktop update install desktop-update-1"), std::string::npos) << log;
  // This exit skips the exit event: no window state was written.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / ".window-state.json"));
}

TEST(UpdateInstall, ChecksHeldByAStalledFeedLeaveTheOtherTaskCommandsFree) {
  TAVRIN_SKIP_WITHOUT_TEST_SEAMS();
  TestCa ca;
  ASSERT_TRUE(ca.ok());
  UpdateServer server(ca);
  ASSERT_TRUE(server.ok());
  MinisignKeys keys;
  ASSERT_TRUE(keys.ok());
  // One byte a second: the feed never ends while the test looks.
  server.put_trickling("/preview/latest.json", std::string(250000, ' '), std::chrono::milliseconds(1000));

  TempDir home;
  AppDriver::Options options;
  // A time limit far beyond the test, so that the checks are surely still
  // pending when it looks at them.
  options.env = {{"TAVRIN_TEST_UPDATER_ENDPOINT", server.url("/latest.json")},
                 {"TAVRIN_TEST_UPDATER_PUBKEY", keys.public_key_text()},
                 {"TAVRIN_TEST_UPDATER_CA", ca.ca_file().string()},
                 {"TAVRIN_TEST_UPDATER_FEED_TIMEOUT_MS", "3600000"}};
  AppDriver app(home.path(), options);
  app.wait_loaded("main");

  // Sixteen checks: more than the task workers of any machine.
  app.eval("main", R"(window.__checksSettled = 0;
    for (let i = 0; i < 16; i++) {
      window.__TAVRIN__.invoke('tauri_check_update_with_channel', {channel: 'preview'})
          .finally(() => { window.__checksSettled++; });
    }
    return null;)");
  // At least eight of them are inside their requests.
  ASSERT_TRUE(eventually([&] { return server.requests().size() >= 8; }, std::chrono::seconds(120)))
      << server.requests().size();

  EXPECT_EQ(app.invoke("main", "tauri_get_autostart"), Json({{"ok", false}}));
  EXPECT_EQ(app.invoke("main", "tauri_get_autostart_status"), Json({{"ok", "notRegistered"}}));
  EXPECT_EQ(app.eval("main", "return window.__checksSettled;"), 0);
}

}  // namespace
}  // namespace tavrin::testing
