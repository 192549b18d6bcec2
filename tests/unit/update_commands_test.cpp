// The update commands through the dispatcher, against a real HTTPS server on
// 127.0.0.1 with a test CA and installers signed by a key made with minisign.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include "platform/updater/updater.h"
#include "services/updates/update_session_state.h"
#include "support/fake_app.h"
#include "support/small_tmpfs.h"
#include "support/update_fixture.h"

namespace tavrin {
namespace {

using testing::FakeApp;
using testing::MinisignKeys;
using testing::TempDir;
using testing::TestCa;
using testing::UpdateServer;

// Folds an answer into one string: the JSON text on success, or ERR followed by the message on
// failure. Each test can then check either outcome with a single comparison.
std::string answer_text(const testing::JsonAnswer& answer) {
  return answer ? answer.value() : "ERR " + answer.error().message;
}

// Sets (or, with none, removes) an environment variable for one test and
// puts the previous value back.
class ScopedEnv {
 public:
  // Reads the old value before changing anything, so the destructor can restore it; a variable
  // that was unset before is unset again afterwards.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Copying is deleted so that two objects never restore the same variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Keeps the caller's pointer, not a copy; every caller here passes a string literal.
  const char* name_;
  std::optional<std::string> saved_;
};

class UpdateCommandsTest : public ::testing::Test {
 protected:
  // ca, server and keys are built as members before SetUp runs, and these checks stop the test
  // early when any of them could not be set up.
  void SetUp() override {
    ASSERT_TRUE(ca.ok()) << "openssl could not make the test CA";
    ASSERT_TRUE(server.ok()) << "the HTTPS test server did not start";
    ASSERT_TRUE(keys.ok() && other_keys.ok()) << "minisign could not make keys";
    // Every feed release in these tests is compared against version 0.13.2.
    auto& config = app.mutable_config();
    config.product_name = "Tavrin";
    config.version = "0.13.2";
    config.package.version = "0.13.2";
    app.data_dir = home / "data";
    app.states().manage(std::make_shared<services::DesktopUpdateSessionState>());
    settings = std::make_shared<updater::UpdaterSettings>();
    // Only one endpoint is configured. The stable channel derives /stable/latest.json from it and
    // falls back to it, as the request lists below show.
    settings->endpoints = {server.url("/latest.json")};
    // Installers must be signed by keys; a signature from other_keys is refused.
    settings->pubkey = keys.public_key_setting();
    // Points the client at the test CA, so the local HTTPS server's certificate is accepted.
    settings->ca_file = ca.ca_file().string();
    app.states().manage(settings);
  }

  // A release for this platform with the installer at `path`.
  std::string release(const std::string& version, const std::string& path, const std::string& signature,
                      const std::string& extra = "") {
    // For example, release("0.14.0", "/installer", "sig") gives
    // {"version":"0.14.0","platforms":{"linux-x86_64":{"url":"<server>/installer","signature":"sig"}}}.
    // extra is spliced in after the version, so it must begin with a comma.
    return R"({"version":")" + version + R"(")" + extra + R"(,"platforms":{"linux-x86_64":{"url":")" +
           server.url(path) + R"(","signature":")" + signature + R"("}}})";
  }
  testing::JsonAnswer check(const std::string& args = "{}") {
    return app.invoke("tauri_check_update_with_channel", args);
  }
  // The time-outs are generous deadlines for the answer, not bounds under test.
  testing::JsonAnswer check(const std::string& args, std::chrono::seconds timeout) {
    return app.invoke("tauri_check_update_with_channel", args, nullptr, timeout);
  }
  // The request body is {"updateId":id}.
  testing::JsonAnswer install(const std::string& id, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return app.invoke("tauri_download_and_install_update", R"({"updateId":")" + id + R"("})", nullptr, timeout);
  }
  // The diagnostics log sits under the data directory set in SetUp.
  std::string log_text() { return testing::read_file(home / "data/diagnostics/desktop-runtime.jsonl"); }

  // server takes ca in its initializer, so ca must be declared, and therefore built, before it.
  TestCa ca;
  UpdateServer server{ca};
  MinisignKeys keys;
  MinisignKeys other_keys;
  TempDir home;
  FakeApp app;
  std::shared_ptr<updater::UpdaterSettings> settings;
};

TEST_F(UpdateCommandsTest, StableAsksTheSecondAddressAfterA404) {
  server.answer_status("/stable/latest.json", 404);
  // The v before the version is accepted. The date comes back in the updater's text form: the hour
  // without a leading zero and the offset with seconds.
  server.put("/latest.json", release("v0.14.0", "/installer", "sig",
                                     R"(,"notes":"Faster sync","pub_date":"2025-01-15T08:30:05.25+02:00")"));
  EXPECT_EQ(answer_text(check()),
            R"({"updateId":"desktop-update-1","currentVersion":"0.13.2","version":"0.14.0",)"
            R"("date":"2025-01-15 8:30:05.25 +02:00:00","body":"Faster sync","channel":"stable"})");
  // Each request is recorded as its path and Accept type. The 404 on the stable address made the
  // check move on to the base address.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"/stable/latest.json application/json", "/latest.json application/json"}));
  const auto log = log_text();
  EXPECT_NE(log.find(R"("message":"Checking for desktop updates","detail":"channel=stable")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("message":"Desktop update available: 0.14.0","detail":"channel=stable")"), std::string::npos)
      << log;
}

TEST_F(UpdateCommandsTest, NoContentEndsTheSearchWithNoUpdate) {
  // A 204 ends the search at once, so the base address is never asked, even though it holds a
  // newer release.
  server.answer_status("/stable/latest.json", 204);
  server.put("/latest.json", release("0.14.0", "/installer", "sig"));
  // A JSON null channel counts as stable.
  EXPECT_EQ(answer_text(check(R"({"channel":null})")), "null");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/stable/latest.json application/json"}));
  EXPECT_NE(log_text().find("No desktop update available"), std::string::npos);
}

TEST_F(UpdateCommandsTest, ChannelDecidesTheAddressesAndAnEqualVersionIsNoUpdate) {
  server.put("/preview/latest.json", release("0.13.2", "/installer", "sig"));
  server.put("/stable/latest.json", release("0.13.2+build.7", "/installer", "sig"));
  // Preview asks only its own address, and a release equal to the current version answers null.
  EXPECT_EQ(answer_text(check(R"({"channel":"preview"})")), "null");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/preview/latest.json application/json"}));
  // Build metadata ranks above none: offered, on the stable feed.
  const auto answer = answer_text(check(R"({"channel":" preview"})"));
  EXPECT_NE(answer.find(R"("version":"0.13.2+build.7","date":null,"body":null,"channel":"stable")"),
            std::string::npos)
      << answer;
  EXPECT_EQ(server.requests().back(), "/stable/latest.json application/json");
}

TEST_F(UpdateCommandsTest, FailedChecksAnswerTheUpdatersText) {
  // Each row fails the stable address with first_status and then serves second_body at the base
  // address. In the second row the 500 comes first, yet the invalid release from the base address
  // is the error that is answered.
  struct Row {
    const char* name;
    int first_status;
    std::string second_body;  // empty: 404
    std::string expected_prefix;
  } rows[] = {
      {"no release anywhere", 404, "", "Could not fetch a valid release JSON from the remote"},
      {"an invalid release is the recorded failure", 500, R"({"version":"0.14.0"})",
       "the `url` field was not set on the updater response"},
      {"no entry for this platform", 404,
       R"({"version":"0.14.0","platforms":{"windows-x86_64":{"url":"https://127.0.0.1/i","signature":"s"}}})",
       "None of the fallback platforms `linux-x86_64-appimage`, `linux-x86_64` were found"},
  };
  // All rows share one server, so each row sets both addresses again.
  for (const auto& row : rows) {
    server.answer_status("/stable/latest.json", row.first_status);
    if (row.second_body.empty()) {
      server.answer_status("/latest.json", 404);
    } else {
      server.put("/latest.json", row.second_body);
    }
    const auto answer = answer_text(check());
    // rfind with position 0 is a prefix test: it returns 0 only when the answer starts with the
    // expected text.
    EXPECT_EQ(answer.rfind("ERR " + row.expected_prefix, 0), 0u) << row.name << ": " << answer;
  }
  // Checked once after all rows; only the first row's failure begins with this text.
  EXPECT_NE(log_text().find(R"("message":"Desktop update check failed","detail":"Could not fetch)"), std::string::npos);
}

TEST_F(UpdateCommandsTest, AFailedDownloadRemovesTheOfferedUpdate) {
  server.put("/latest.json", release("0.14.0", "/installer", "sig"));
  server.answer_status("/stable/latest.json", 404);
  // The installer address answers 403, so the download fails before any body arrives.
  server.answer_status("/installer", 403);
  EXPECT_NE(answer_text(check()).find("desktop-update-1"), std::string::npos);
  // A second check of the same release offers it again under a new id.
  EXPECT_NE(answer_text(check()).find("desktop-update-2"), std::string::npos);

  // The error text carries the status number and its reason phrase, inside backticks.
  EXPECT_EQ(answer_text(install("desktop-update-1")), "ERR `Download request failed with status: 403 Forbidden`");
  EXPECT_EQ(server.requests().back(), "/installer application/octet-stream");
  // A failed install removes its session, so the same id is unknown afterwards.
  EXPECT_EQ(answer_text(install("desktop-update-1")), "ERR Desktop update session was not found.");
  EXPECT_NE(log_text().find(R"("message":"Desktop update install failed desktop-update-1","detail":"`Download)"),
            std::string::npos);
  EXPECT_TRUE(app.emitted().empty());  // no progress for a refused download
  // The other id is still there.
  EXPECT_EQ(answer_text(install("desktop-update-2")), "ERR `Download request failed with status: 403 Forbidden`");
}

TEST_F(UpdateCommandsTest, AStalledFeedFailsTheCheckAtItsTimeLimit) {
  // One byte a second: a body of this size would take about three days.
  server.put_trickling("/preview/latest.json", std::string(250000, ' '), std::chrono::milliseconds(1000));
  // A 300 ms total limit for the feed makes the trickling body fail quickly; the 120 seconds
  // passed to check is only how long the test waits for the answer.
  settings->bounds.feed_total = std::chrono::milliseconds(300);
  const auto answer = answer_text(check(R"({"channel":"preview"})", std::chrono::seconds(120)));
  EXPECT_EQ(answer.rfind("ERR error sending request for url (" + server.url("/preview/latest.json") +
                             "): Operation timed out after ",
                         0),
            0u)
      << answer;
  EXPECT_NE(log_text().find(R"("message":"Desktop update check failed","detail":"error sending request)"),
            std::string::npos);
}

TEST_F(UpdateCommandsTest, AStalledDownloadFailsTheInstall) {
  // Twenty bytes a second keeps the transfer alive but far below the stall
  // limit's rate.
  server.answer_status("/stable/latest.json", 404);
  server.put("/latest.json", release("0.14.0", "/installer", "sig"));
  server.put_trickling("/installer", std::string(100000, 'x'), std::chrono::milliseconds(50));
  // With a one-second stall window, the error text quotes the 1024 bytes/sec floor and that
  // window.
  settings->bounds.download_stall_time = std::chrono::seconds(1);
  ASSERT_NE(answer_text(check()).find("desktop-update-1"), std::string::npos);
  const auto answer = answer_text(install("desktop-update-1", std::chrono::seconds(120)));
  EXPECT_EQ(answer.rfind("ERR error sending request for url (" + server.url("/installer") +
                             "): Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds",
                         0),
            0u)
      << answer;
  // A download that stalled also removes its session.
  EXPECT_EQ(answer_text(install("desktop-update-1")), "ERR Desktop update session was not found.");
  EXPECT_NE(log_text().find(R"("message":"Desktop update install failed desktop-update-1","detail":"error sending)"),
            std::string::npos);
}

TEST_F(UpdateCommandsTest, StartedCarriesTheAnnouncedLengthOrNull) {
  const std::string body(3000, 'x');
  server.answer_status("/stable/latest.json", 404);
  server.put("/latest.json", release("0.14.0", "/installer", "sig"));
  struct Row {
    const char* name;
    bool announced;
    Json expected;
  } rows[] = {{"Content-Length given", true, Json(body.size())}, {"no Content-Length", false, Json()}};
  int n = 0;
  for (const auto& row : rows) {
    if (row.announced) {
      server.put("/installer", body);
    } else {
      server.put_unannounced("/installer", body);
    }
    // Ids count up across checks within one app, so row n is offered as desktop-update-n.
    const std::string id = "desktop-update-" + std::to_string(++n);
    // Only events emitted after this point belong to this row.
    const auto before = app.emitted().size();
    ASSERT_NE(answer_text(check()).find(id), std::string::npos) << row.name;
    // The made-up signature fails the install once the body is complete.
    EXPECT_EQ(answer_text(install(id)).rfind("ERR ", 0), 0u) << row.name;
    const auto events = app.emitted();
    ASSERT_GT(events.size(), before) << row.name;
    // The first event of the row must be Started.
    const auto started = Json::parse(events[before].payload);
    EXPECT_EQ(started["event"], "Started") << row.name;
    EXPECT_EQ(started["data"]["contentLength"], row.expected) << row.name;
    std::uint64_t total = 0;
    // The Progress chunks must add up to the whole body, whether or not its length was announced.
    for (std::size_t i = before; i < events.size(); ++i) {
      const auto payload = Json::parse(events[i].payload);
      if (payload["event"] == "Progress") total += payload["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, body.size()) << row.name;
  }
}

TEST_F(UpdateCommandsTest, InstallersThatFailTheirChecksOrCannotStartHere) {
  // A 70004-byte body that starts with the ELF magic bytes.
  const std::string elf = std::string("\x7f" "ELF", 4) + std::string(70000, '\x01');
  // In the second and third rows the signature covers the original bytes but changed bytes are
  // served, the third using the legacy signature form. The last row is signed correctly but is not
  // a recognised installer kind.
  struct Row {
    const char* name;
    std::string served;
    std::string signature;
    std::string expected;
  } rows[] = {
      {"signed by another key", elf, other_keys.sign(elf),
       "The signature was created with a different key than the one provided"},
      {"a byte changed after signing", elf.substr(0, 100) + "\x02" + elf.substr(101), keys.sign(elf),
       "The signature verification failed"},
      {"legacy signature, byte changed", elf + "x", keys.sign(elf, true), "The signature verification failed"},
      {"not an installer", "#!/bin/sh\necho hi\n", keys.sign("#!/bin/sh\necho hi\n"), "invalid updater binary format"},
  };
  server.answer_status("/stable/latest.json", 404);
  int n = 0;
  for (const auto& row : rows) {
    // Stops early if a signing helper returned nothing instead of a signature.
    ASSERT_FALSE(row.signature.empty());
    server.put("/installer", row.served);
    server.put("/latest.json", release("0.14.0", "/installer", row.signature));
    const std::string id = "desktop-update-" + std::to_string(++n);
    ASSERT_NE(answer_text(check()).find(id), std::string::npos) << row.name;
    EXPECT_EQ(answer_text(install(id)), "ERR " + row.expected) << row.name;
    // Every one of these failures removes the session.
    EXPECT_EQ(answer_text(install(id)), "ERR Desktop update session was not found.") << row.name;
  }
  // No row started an installer; a started one leaves 0 here, as the later tests show.
  EXPECT_EQ(app.exit_at_once_status, -1);
}

// Windows installers are refused before anything is written or started, also
// when a program named msiexec.exe happens to lie in PATH.
TEST_F(UpdateCommandsTest, WindowsInstallersAreRefusedBeforeAnythingStarts) {
  const auto marker = home / "msiexec-ran";
  // When run, the fake msiexec.exe only touches the marker, which leaves evidence behind.
  testing::write_file(home / "bin/msiexec.exe", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  ASSERT_EQ(chmod((home / "bin/msiexec.exe").c_str(), 0755), 0);
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  // The fake goes first in PATH and SYSTEMROOT is unset, so a lookup of plain msiexec.exe would
  // find it; msiexec_path gives that bare name when no system root is known.
  ScopedEnv in_path("PATH", (home / "bin").string() + ":" + path);
  ScopedEnv no_system_root("SYSTEMROOT", std::nullopt);
  std::filesystem::create_directories(home / "tmp");
  // A fresh TMPDIR lets the test confirm afterwards that no installer file was written.
  ScopedEnv tmpdir("TMPDIR", (home / "tmp").string());

  const struct {
    const char* name;
    std::string served;
  } rows[] = {
      {"an executable installer (MZ)", "MZ" + std::string(1000, '\0')},
      {"a Windows Installer package",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1000, '\0')},
  };
  server.answer_status("/stable/latest.json", 404);
  int n = 0;
  for (const auto& row : rows) {
    server.put("/installer", row.served);
    // Signed with the right key, so the refusal comes from the installer kind and not from the
    // signature.
    server.put("/latest.json", release("0.14.0", "/installer", keys.sign(row.served)));
    const std::string id = "desktop-update-" + std::to_string(++n);
    ASSERT_NE(answer_text(check()).find(id), std::string::npos) << row.name;
    EXPECT_EQ(answer_text(install(id)), "ERR Windows installers are not supported on this platform") << row.name;
  }
  EXPECT_EQ(app.exit_at_once_status, -1);
  // Neither an exit nor any cleanup was requested.
  EXPECT_EQ(app.exit_cleanups, 0);
  EXPECT_TRUE(std::filesystem::is_empty(home / "tmp"));  // nothing was written out
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Where the temporary folder's file system is mounted noexec, the installer
// goes to a private folder in the application's cache folder and runs.
TEST_F(UpdateCommandsTest, ANoexecTemporaryFolderIsPassedOverForTheCacheFolder) {
  // A 1 MiB tmpfs mounted noexec. Mounting can be refused, and refusal() gives the reason for the
  // skip.
  testing::SmallTmpfs noexec_tmp(1u << 20, MS_NOEXEC);
  if (!noexec_tmp.mounted()) GTEST_SKIP() << "no noexec tmpfs to test with: " << noexec_tmp.refusal();
  // The tests read three files from the probe: the path in TAVRIN_TEST_PROBE_OUT with its
  // arguments, a .self file with its own path, and a .fds file with its open descriptors.
  const std::string probe = testing::read_file(INSTALLER_PROBE);
  ASSERT_FALSE(probe.empty());
  const auto out = home / "probe-args";
  ScopedEnv probe_out("TAVRIN_TEST_PROBE_OUT", out.string());
  ScopedEnv tmpdir("TMPDIR", noexec_tmp.path().string());
  // With this cache home and identifier, the installer must land in a folder directly under
  // cache/com.tavrin.docs.
  ScopedEnv cache_home("XDG_CACHE_HOME", (home / "cache").string());
  app.mutable_config().identifier = "com.tavrin.docs";
  server.put("/installer", probe);
  // Only the stable address holds the release, so the first request already finds it.
  server.put("/stable/latest.json", release("1.0.0", "/installer", keys.sign(probe)));
  ASSERT_NE(answer_text(check()).find("desktop-update-1"), std::string::npos);

  // null means the installer was started, after which the app was asked to exit with status 0.
  EXPECT_EQ(answer_text(install("desktop-update-1")), "null");
  EXPECT_EQ(app.exit_at_once_status, 0);
  // The probe runs in its own process, so the test waits for its output file to appear.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(out); }));
  const std::filesystem::path self = testing::read_file(home / "probe-args.self");
  EXPECT_EQ(self.parent_path().parent_path(), home / "cache/com.tavrin.docs");
  struct stat folder_info {};
  ASSERT_EQ(stat(self.parent_path().c_str(), &folder_info), 0);
  // The 07777 mask keeps the permission and special bits; 0700 means owner-only access.
  EXPECT_EQ(folder_info.st_mode & 07777, 0700u);
  // Nothing was left in the noexec temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(noexec_tmp.path()));
}

TEST_F(UpdateCommandsTest, ASignedProgramIsStartedWithTheArgumentsAndTheProcessExits) {
  const std::string probe = testing::read_file(INSTALLER_PROBE);
  ASSERT_FALSE(probe.empty());
  const auto out = home / "probe-args";
  ScopedEnv probe_out("TAVRIN_TEST_PROBE_OUT", out.string());
  std::filesystem::create_directories(home / "tmp");
  ScopedEnv tmpdir("TMPDIR", (home / "tmp").string());
  // A descriptor without close-on-exec, as libraries leave them.
  const int stray = open("/dev/null", O_RDONLY);
  // At least 3, so it is not one of the standard descriptors the probe is allowed to keep.
  ASSERT_GE(stray, 3);
  server.put("/installer", probe);
  // 1.0.0-rc.1 still ranks above 0.13.2, because the major version is compared first.
  server.put("/stable/latest.json", release("1.0.0-rc.1", "/installer", keys.sign(probe)));
  ASSERT_NE(answer_text(check()).find("desktop-update-1"), std::string::npos);

  EXPECT_EQ(answer_text(install("desktop-update-1")), "null");
  EXPECT_EQ(app.exit_at_once_status, 0);
  // One cleanup ran before the exit, where the refused installs ran none.
  EXPECT_EQ(app.exit_cleanups, 1);
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(out); }));
  std::string expected_args;
  // One argument per line, in the order process_start_arguments gives them.
  for (const auto& a : updater::process_start_arguments()) expected_args += a + "\n";
  EXPECT_EQ(testing::read_file(out), expected_args);
  // It ran from a private folder of its own, as a file only its owner may use.
  const std::filesystem::path self = testing::read_file(home / "probe-args.self");
  EXPECT_EQ(self.parent_path().parent_path(), home / "tmp");
  struct stat file_info{}, folder_info{};
  ASSERT_EQ(stat(self.c_str(), &file_info), 0);
  ASSERT_EQ(stat(self.parent_path().c_str(), &folder_info), 0);
  EXPECT_EQ(file_info.st_mode & 07777, 0700u);
  EXPECT_EQ(folder_info.st_mode & 07777, 0700u);
  // It holds the standard three descriptors and nothing else of this process.
  EXPECT_EQ(testing::read_file(home / "probe-args.fds"), "0\n1\n2\n");
  close(stray);

  // Started, once, before the first Progress; the chunks add up; Finished last.
  const auto events = app.emitted();
  // At least Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event, "tavrin-desktop-update-progress");
    const auto payload = Json::parse(events[i].payload);
    EXPECT_EQ(payload["updateId"], "desktop-update-1");
    const std::string kind = payload["event"];
    if (i == 0) {
      EXPECT_EQ(kind, "Started");
      // put announces the length, so Started carries the probe's exact size.
      EXPECT_EQ(payload["data"]["contentLength"], probe.size());
      EXPECT_TRUE(payload["data"]["chunkLength"].is_null());
    } else if (i + 1 == events.size()) {
      EXPECT_EQ(kind, "Finished");
      EXPECT_EQ(payload["data"].dump(), R"({"contentLength":null,"chunkLength":null})");
    } else {
      EXPECT_EQ(kind, "Progress");
      EXPECT_TRUE(payload["data"]["contentLength"].is_null());
      total += payload["data"]["chunkLength"].get<std::uint64_t>();
    }
  }
  EXPECT_EQ(total, probe.size());
}

}  // namespace
}  // namespace tavrin
