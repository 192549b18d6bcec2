// Links and browsers through the dispatcher on a fake application handle,
// with fake browsers on PATH that record what they were given.

#include "services/links/external_links.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "platform/core/json.h"
#include "platform/core/thread_pool.h"
#include "diagnostics/native_log.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace tavrin {
namespace {

using testing::FakeApp;
using testing::TempDir;

// Flattens a JsonAnswer to one string: the JSON text on success, or "ERR " plus the message on
// failure. This lets one EXPECT_EQ compare both outcomes.
std::string answer_text(const testing::JsonAnswer& answer) {
  return answer ? answer.value() : "ERR " + answer.error().message;
}

// Replaces PATH for the life of the value.
class ScopedPath {
 public:
  // PATH is saved only if it was set, so the destructor can tell an unset variable (nullopt) from
  // an empty one; a nullopt value unsets PATH for the test.
  explicit ScopedPath(const std::optional<std::string>& value) {
    if (const char* old = getenv("PATH")) saved_ = old;
    if (value) {
      setenv("PATH", value->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  // Restores the exact prior state. Nested instances, such as one in a test body inside the
  // fixture's own, are destroyed in reverse order, so each restores the value it found.
  ~ScopedPath() {
    if (saved_) {
      setenv("PATH", saved_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Writes the script and sets mode 0755 so the kernel can run it through its shebang line; the
// chmod result is not checked.
void make_executable(const std::filesystem::path& p, const std::string& script) {
  testing::write_file(p, script);
  chmod(p.c_str(), 0755);
}

// A browser that writes its arguments, each followed by a NUL, to `record`
// and exits with `status`; with `hold` it first waits until that file exists.
void fake_browser(const std::filesystem::path& p, const std::filesystem::path& record, int status,
                  const std::optional<std::filesystem::path>& hold = std::nullopt) {
  // Arguments go to a .part file that is then renamed, so a caller polling for `record` never sees
  // it half written. With `hold`, the rename comes before the wait, which signals that the browser
  // has started while it is still running.
  std::string script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.string() + ".part'\nmv '" + record.string() +
                       ".part' '" + record.string() + "'\n";
  if (hold) script += "while [ ! -e '" + hold->string() + "' ]; do sleep 0.02; done\n";
  script += "exit " + std::to_string(status) + "\n";
  make_executable(p, script);
}

// Every argument ends with a NUL, so splitting on NULs yields each argument intact, even one
// holding a newline or a quote, and nothing after the last NUL is kept.
std::vector<std::string> recorded_arguments(const std::filesystem::path& record) {
  const auto text = testing::read_file(record);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
    args.push_back(text.substr(start, nul - start));
  }
  return args;
}

// Polls every 5 ms for up to 30 seconds; returning false on timeout lets the caller assert instead
// of hanging.
bool wait_for_file(const std::filesystem::path& p) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Links : public ::testing::Test {
 protected:
  // Members are built in declaration order, so bin exists before path_ puts it first on PATH,
  // ahead of /usr/bin and /bin, and app is built after PATH is set. The log lives under data, so
  // each test starts with an empty log.
  Links() : path_(bin.path().string() + ":/usr/bin:/bin") { app.data_dir = data.path(); }

  std::vector<diagnostics::DesktopNativeLogEntry> log() {
    // Reading under the native log lock keeps the read from interleaving with a writer that takes
    // the same lock.
    std::lock_guard guard(diagnostics::native_log_lock());
    return diagnostics::read_native_log_entries(data / "diagnostics/desktop-runtime.jsonl");
  }
  // Sends the JSON arguments through the dispatcher exactly as the page would and flattens the
  // answer.
  std::string open(const Json& args) { return answer_text(app.invoke("tauri_open_external_url", to_json_text(args))); }
  std::string open_custom(const std::string& url) {
    return answer_text(app.invoke("tauri_open_custom_scheme_url", to_json_text(Json{{"url", url}})));
  }

  TempDir data;
  TempDir bin;
  ScopedPath path_;
  FakeApp app;
};

TEST(BrowserDetection, SearchPathAndCandidateOrder) {
  using services::split_search_path;
  // Only ':' separates entries: empty entries are dropped, and ';' and quote characters stay part
  // of an entry.
  EXPECT_EQ(split_search_path("/a::/b:"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(split_search_path(""), std::vector<std::string>{});
  EXPECT_EQ(split_search_path("/with;semicolon:\"/q\""), (std::vector<std::string>{"/with;semicolon", "\"/q\""}));

  // The set models the filesystem: only these exact paths exist, so the candidate search needs no
  // real files.
  const std::set<std::string> present = {"/one/firefox", "/two/firefox", "/two/google-chrome", "/three/vivaldi"};
  auto exists = [&](const std::filesystem::path& p) { return present.count(p.string()) != 0; };
  auto ids = [](const std::vector<services::InstalledBrowser>& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b.id);
    return out;
  };
  EXPECT_TRUE(services::detect_installed_browsers_in(std::nullopt, exists).empty());
  EXPECT_TRUE(services::detect_installed_browsers_in("", exists).empty());
  // Each id appears once, in the order chrome, firefox, vivaldi, whatever the folder order. This
  // holds although firefox sits in two folders, and google-chrome is reported under the id chrome.
  EXPECT_EQ(ids(services::detect_installed_browsers_in("/three:/one:/two", exists)),
            (std::vector<std::string>{"chrome", "firefox", "vivaldi"}));
}

TEST_F(Links, ListingFindsFilesFoldersAndLinksOnPath) {
  TempDir second;
  make_executable(bin / "firefox", "#!/bin/sh\n");
  make_executable(second / "firefox", "#!/bin/sh\n");
  // second holds an executable, a folder named vivaldi, a link to bin's firefox and a dangling
  // link. PATH also has an empty entry between the two folders.
  std::filesystem::create_directories(second / "vivaldi");
  std::filesystem::create_symlink(bin / "firefox", second / "microsoft-edge");
  std::filesystem::create_symlink(bin / "missing", second / "brave-browser");
  ScopedPath path(second.path().string() + "::" + bin.path().string());
  // The command is sent a one-byte raw payload and still answers. The list keeps the folder and
  // the live link, drops the dangling brave-browser link, and lists firefox once although it is
  // found twice.
  EXPECT_EQ(answer_text(app.invoke_payload("tauri_list_installed_browsers", services::Payload::from_bytes({7}))),
            R"([{"id":"edge","label":"Microsoft Edge","open_with":"microsoft-edge"},)"
            R"({"id":"firefox","label":"Firefox","open_with":"firefox"},)"
            R"({"id":"vivaldi","label":"Vivaldi","open_with":"vivaldi"}])");
}

TEST_F(Links, WithoutPathNothingIsListedAndEveryBrowserRefused) {
  make_executable(bin / "firefox", "#!/bin/sh\n");
  // Unsetting PATH hides the executable in bin, so detection finds nothing and open refuses
  // firefox by name.
  ScopedPath unset(std::nullopt);
  EXPECT_EQ(answer_text(app.invoke("tauri_list_installed_browsers", "{}")), "[]");
  EXPECT_EQ(open(Json{{"url", "https://example.com"}, {"app", "firefox"}}),
            "ERR Tavrin will only open links with a detected browser. \"firefox\" is not a recognised installed "
            "browser.");
}

TEST_F(Links, RefusalsOfTheExternalCommandAreLogged) {
  make_executable(bin / "microsoft-edge", "#!/bin/sh\nexit 0\n");
  struct Case {
    Json args;
    std::string error;
  };
  // Only the program name that detection found is accepted. The id, the label, an uppercase name
  // and an absolute path are all refused, and surrounding whitespace is trimmed before the refusal
  // quotes the name.
  const Case cases[] = {
      {Json{{"url", "example.com"}}, "Desktop URL is invalid: relative URL without a base"},
      {Json{{"url", "blob:https://example.com/1"}},
       "Tavrin only opens http, https, mailto, and tel URLs externally. Received unsupported scheme: blob"},
      {Json{{"url", "FILE:///etc/passwd"}},
       "Tavrin only opens http, https, mailto, and tel URLs externally. Received unsupported scheme: file"},
      {Json{{"url", "javascript:alert(1)"}},
       "Tavrin only opens http, https, mailto, and tel URLs externally. Received unsupported scheme: javascript"},
      {Json{{"url", "https://example.com"}, {"app", "edge"}},
       "Tavrin will only open links with a detected browser. \"edge\" is not a recognised installed browser."},
      {Json{{"url", "https://example.com"}, {"app", "Microsoft Edge"}},
       "Tavrin will only open links with a detected browser. \"Microsoft Edge\" is not a recognised installed "
       "browser."},
      {Json{{"url", "https://example.com"}, {"app", " MICROSOFT-EDGE\t"}},
       "Tavrin will only open links with a detected browser. \"MICROSOFT-EDGE\" is not a recognised installed "
       "browser."},
      {Json{{"url", "https://example.com"}, {"app", "/usr/bin/microsoft-edge"}},
       "Tavrin will only open links with a detected browser. \"/usr/bin/microsoft-edge\" is not a recognised "
       "installed browser."},
  };
  // Each refusal appends exactly one error entry whose detail is the URL, an em dash and the same
  // text the caller got, so after the loop the log holds one entry per case.
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.args), "ERR " + c.error) << c.args;
    const auto entries = log();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().level, "error");
    EXPECT_EQ(entries.back().area, "external-url");
    EXPECT_EQ(entries.back().message, "Failed to open external URL");
    EXPECT_EQ(entries.back().detail, c.args["url"].get<std::string>() + " \u2014 " + c.error);
  }
  EXPECT_EQ(log().size(), std::size(cases));
  // An argument error is the shell's, before anything runs or is logged.
  EXPECT_EQ(open(Json{{"app", "firefox"}}).rfind("ERR invalid arguments for command tauri_open_external_url: key url", 0),
            0u);
  EXPECT_EQ(log().size(), std::size(cases));
}

// Whatever the URL holds, the browser receives one argument: the parser's
// serialisation, never text that a shell has seen.
TEST_F(Links, TheBrowserGetsTheSerialisationAsItsOnlyArgument) {
  const auto record = bin / "args";
  fake_browser(bin / "firefox", record, 0);
  const auto marker = bin / "marker";
  struct Case {
    std::string url;
    std::string argument;
  };
  // Expected arguments are the URL parser's serialisation. The scheme and host are lower-cased,
  // spaces and quotes are percent-encoded, tabs and newlines are removed, and a non-ASCII host
  // becomes its ASCII form; tel keeps its spaces.
  const Case cases[] = {
      {"HTTPS://Example.COM/a b", "https://example.com/a%20b"},
      {"https://example.com/?q=\"x\"&r='y'", "https://example.com/?q=%22x%22&r=%27y%27"},
      {"https://example.com/a;b;rm -rf ~", "https://example.com/a;b;rm%20-rf%20~"},
      {"https://example.com/$(touch " + marker.string() + ")",
       "https://example.com/$(touch%20" + marker.string() + ")"},
      {"https://example.com/`id`|x", "https://example.com/%60id%60|x"},
      {"https://example.com/a\nb\tc", "https://example.com/abc"},
      {"https://b\xC3\xBC" "cher.example/\xC3\xA9", "https://xn--bcher-kva.example/%C3%A9"},
      {"mailto:someone@example.com?subject=hi there", "mailto:someone@example.com?subject=hi%20there"},
      {"tel:+1 555 0100", "tel:+1 555 0100"},
  };
  for (const auto& c : cases) {
    // The record is removed first so each case reads only its own browser's arguments. The app
    // name carries spaces and a tab, which must be trimmed before lookup.
    std::filesystem::remove(record);
    EXPECT_EQ(open(Json{{"url", c.url}, {"app", "  firefox \t"}}), "null") << c.url;
    EXPECT_EQ(recorded_arguments(record), std::vector<std::string>{c.argument}) << c.url;
    const auto entries = log();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().level, "info");
    EXPECT_EQ(entries.back().message, "Opened external URL");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  // A success entry's detail is the URL and the program name joined by " via "; only the last
  // case's entry is checked here.
  EXPECT_EQ(log().back().detail, "tel:+1 555 0100 via firefox");
}

TEST_F(Links, ABrowserThatFailsIsReported) {
  const auto record = bin / "args";
  fake_browser(bin / "google-chrome", record, 1);
  // A nonzero exit from the browser becomes an error answer with the status code, and one error
  // entry is logged.
  EXPECT_EQ(open(Json{{"url", "https://example.com/x"}, {"app", "google-chrome"}}),
            "ERR open exited with status code 1.");
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "error");
  EXPECT_EQ(entries[0].detail, "https://example.com/x \u2014 open exited with status code 1.");
  // Detected, but nothing that can run: the system's reason.
  std::filesystem::create_directories(bin / "brave-browser");
  EXPECT_EQ(open(Json{{"url", "https://example.com/x"}, {"app", "brave-browser"}}).rfind("ERR Permission denied", 0),
            0u);
}

TEST_F(Links, ABrowserLeftOpenKeepsOnlyItsOwnCallWaiting) {
  const auto record = bin / "args";
  const auto release = bin / "closed";
  fake_browser(bin / "vivaldi", record, 0, release);
  // std::launch::async runs the call on its own thread, so this thread stays free to issue other
  // commands while the browser waits for `release`.
  auto pending = std::async(std::launch::async, [&] {
    return open(Json{{"url", "https://example.com/long"}, {"app", "vivaldi"}});
  });
  ASSERT_TRUE(wait_for_file(record));
  // The user-interface thread is free: other commands are answered meanwhile.
  EXPECT_EQ(answer_text(app.invoke("tauri_list_installed_browsers", "{}")),
            R"([{"id":"vivaldi","label":"Vivaldi","open_with":"vivaldi"}])");
  // A zero wait checks, without blocking, that the open call is still unanswered.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  testing::write_file(release, "");
  EXPECT_EQ(pending.get(), "null");
}

// Browsers left open hold no worker: with more of them open than the runtime
// has workers, tasks still run, and each call is answered when its browser ends.
TEST_F(Links, BrowsersLeftOpenHoldNoWorker) {
  const auto release = bin / "closed";
  constexpr int kBrowsers = 17;  // more than the largest pool
  const auto started = bin / "started";
  // Each browser appends its URL line to `started` and then waits for `release`, so the line count
  // shows how many are running at once.
  make_executable(bin / "firefox", "#!/bin/sh\necho \"$1\" >> '" + started.string() + "'\nwhile [ ! -e '" +
                                       release.string() + "' ]; do sleep 0.02; done\n");
  std::vector<std::future<std::string>> pending;
  for (int i = 0; i < kBrowsers; ++i) {
    pending.push_back(std::async(std::launch::async, [this, i] {
      const Json args{{"url", "https://example.com/" + std::to_string(i)}, {"app", "firefox"}};
      // The 300-second timeout outlasts the waits below, so no call is cut short before release.
      return answer_text(app.invoke("tauri_open_external_url", to_json_text(args), nullptr, std::chrono::seconds(300)));
    }));
  }
  auto running = [&] {
    const auto text = std::filesystem::exists(started) ? testing::read_file(started) : std::string();
    return std::count(text.begin(), text.end(), '\n') >= kBrowsers;
  };
  // Failures are expected, not asserted: the release below lets every call end.
  EXPECT_TRUE(testing::eventually(running)) << "browsers left open held the workers that start the others";

  std::promise<void> ran;
  // A new task must still run while every browser is open, which could not happen if each open
  // held a worker.
  spawn_task([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // No call may have been answered yet, since every browser is still waiting.
  for (auto& p : pending) EXPECT_EQ(p.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  testing::write_file(release, "");
  for (auto& p : pending) EXPECT_EQ(p.get(), "null");
  // Each successful open logs exactly one entry, so the log holds one entry per browser.
  EXPECT_EQ(log().size(), static_cast<std::size_t>(kBrowsers));
}

TEST_F(Links, CustomSchemeRefusalsShowNothingAndLogNothing) {
  struct Case {
    std::string url;
    std::string error;
  };
  // The custom-scheme command sends the schemes owned by the external-URL command back to it and
  // refuses a fixed set of schemes outright. Each message shows the scheme lower-cased, as "HTTPS"
  // and "Data" show.
  const Case cases[] = {
      {"example.com", "URL is invalid: relative URL without a base"},
      {"mailto:a@example.com", "Tavrin opens mailto links with tauri_open_external_url, not the custom-scheme command."},
      {"HTTPS://example.com", "Tavrin opens https links with tauri_open_external_url, not the custom-scheme command."},
      {"tel:1", "Tavrin opens tel links with tauri_open_external_url, not the custom-scheme command."},
      {"javascript:alert(1)", "Tavrin does not open javascript: links externally."},
      {"Data:text/html,x", "Tavrin does not open data: links externally."},
      {"file:///etc/passwd", "Tavrin does not open file: links externally."},
      {"ms-msdt:/id", "Tavrin does not open ms-msdt: links externally."},
      {"shell:startup", "Tavrin does not open shell: links externally."},
  };
  // None of these refusals shows a dialog or writes to the log, as the checks after the declined
  // case confirm.
  for (const auto& c : cases) EXPECT_EQ(open_custom(c.url), "ERR " + c.error) << c.url;
  // confirm_answers scripts the next dialog answer. Declining yields its own error, with exactly
  // one dialog shown and still nothing logged.
  app.confirm_answers = {false};
  EXPECT_EQ(open_custom("zoommtg://zoom.us/join?confno=1"), "ERR Custom-scheme link open was not confirmed");
  ASSERT_EQ(app.confirm_dialogs.size(), 1u);
  EXPECT_TRUE(log().empty());
}

TEST_F(Links, CustomSchemeDialogTextsAndAFailedHandOver) {
  // The user confirms, so the hand-over is attempted for a scheme that nothing handles.
  app.confirm_answers = {true};
  const std::string url = "tavrin-unregistered-test:Item/ 1";
  const auto answer = open_custom(url);
  ASSERT_EQ(app.confirm_dialogs.size(), 1u);
  const auto& d = app.confirm_dialogs[0];
  EXPECT_EQ(d.title, "Open link with another app?");
  // The message quotes the scheme with its colon between curly quotes, then repeats the full URL
  // on its own line.
  EXPECT_EQ(d.message,
            "Tavrin will hand this link to whatever app is registered for \u201ctavrin-unregistered-test:\u201d links "
            "on this device:\n\n" + url + "\n\nOnly continue if you trust where this link came from.");
  EXPECT_EQ(d.confirm_label, "Open link");
  EXPECT_EQ(d.cancel_label, "Don\u2019t open");
  // Nothing is registered for the scheme here: the hand-over fails, logged.
  ASSERT_EQ(answer.rfind("ERR ", 0), 0u) << answer;
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "error");
  EXPECT_EQ(entries[0].message, "Failed to open custom-scheme URL");
  // substr(4) drops the "ERR " prefix, so the logged detail must repeat the exact error the caller
  // received.
  EXPECT_EQ(entries[0].detail, url + " \u2014 " + answer.substr(4));
}

}  // namespace
}  // namespace tavrin
