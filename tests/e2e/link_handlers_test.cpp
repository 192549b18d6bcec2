// Links through the real program: the desktop's default handler (a test
// desktop entry registered in the private XDG folders), the custom-scheme
// dialog answered over the automation channel, and browsers left open.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/app_driver.h"
#include "support/eventually.h"

namespace tavrin::testing {
namespace {

// Writes the script, then sets mode 0755 so the program can run it directly through its #! line.
void make_executable(const std::filesystem::path& p, const std::string& script) {
  write_file(p, script);
  chmod(p.c_str(), 0755);
}

// Each launch appends its arguments, every one followed by a NUL, and a line
// feed after the last.
std::vector<std::vector<std::string>> launches(const std::filesystem::path& record) {
  // Builds one vector of arguments per launch. For example, the text "a\0b\0\nc\0\n" yields
  // {{"a","b"},{"c"}}. A line feed ends a launch only when no argument is being collected, so a
  // line feed inside an argument stays part of it. A launch whose closing line feed has not been
  // written yet is not returned.
  std::vector<std::vector<std::string>> all;
  const auto text = read_file(record);
  std::vector<std::string> current;
  std::string arg;
  for (char c : text) {
    if (c == '\0') {
      current.push_back(std::exchange(arg, {}));
    } else if (c == '\n' && arg.empty()) {
      all.push_back(std::exchange(current, {}));
    } else {
      arg.push_back(c);
    }
  }
  return all;
}

std::vector<std::vector<std::string>> wait_for_launches(const std::filesystem::path& record, std::size_t count) {
  // Polls every 10 ms for up to 30 s and returns whatever has been recorded when the time is up,
  // so callers must still check the size.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto seen = launches(record);
    if (seen.size() >= count || std::chrono::steady_clock::now() > deadline) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void register_test_handler(const std::filesystem::path& home, const std::filesystem::path& record) {
  const auto handler = home / "handler.sh";
  // The braces group both printfs under one appending redirection. Each argument is written
  // followed by a NUL, and the launch is closed with a line feed, which is the format launches()
  // parses.
  make_executable(handler, "#!/bin/sh\n{ printf '%s\\0' \"$@\"; printf '\\n'; } >> '" + record.string() + "'\n");
  // Exec's %u passes the single URL as the only argument. mimeapps.list then makes this entry the
  // default handler for http, https and tavrin-test in the private XDG folders.
  write_file(home / "data/applications/tavrin-test-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=Tavrin test handler\nExec=" + handler.string() +
                 " %u\nNoDisplay=true\n"
                 "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/tavrin-test;\n");
  write_file(home / "config/mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/http=tavrin-test-handler.desktop\n"
             "x-scheme-handler/https=tavrin-test-handler.desktop\n"
             "x-scheme-handler/tavrin-test=tavrin-test-handler.desktop\n");
}

std::vector<Json> link_log(AppDriver& app) {
  std::vector<Json> entries;
  // Reads the program's native log through its own command and keeps only the "external-url"
  // entries, in their logged order.
  const Json logs = app.invoke("main", "tauri_get_desktop_native_logs");
  for (const auto& e : logs["ok"]["entries"]) {
    if (e["area"] == "external-url") entries.push_back(e);
  }
  return entries;
}

TEST(LinkHandlers, DefaultHandlerAndCustomSchemeDialog) {
  TempDir home;
  const auto record = home.path() / "handled";
  register_test_handler(home.path(), record);
  AppDriver app(home.path());
  app.wait_loaded("main");

  EXPECT_EQ(app.invoke("main", "tauri_open_external_url", Json{{"url", "HTTP://Example.COM/a b?q=\"1\""}}),
            Json({{"ok", nullptr}}));
  auto seen = wait_for_launches(record, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::vector<std::string>{"http://example.com/a%20b?q=%221%22"});

  // A dialog answered with no choice refuses the open. Nothing is launched, so the next wait still
  // expects only two launches in total.
  app.answer_next_dialog(std::nullopt);
  EXPECT_EQ(app.invoke("main", "tauri_open_custom_scheme_url", Json{{"url", "tavrin-test:Item/1"}}),
            Json({{"error", "Custom-scheme link open was not confirmed"}}));
  app.answer_next_dialog("Open link");
  // The scheme is lowercased to "tavrin-test", the path keeps its case ("Item"), and the space
  // becomes %20.
  EXPECT_EQ(app.invoke("main", "tauri_open_custom_scheme_url", Json{{"url", "TAVRIN-TEST:Item/1?x=a b"}}),
            Json({{"ok", nullptr}}));
  seen = wait_for_launches(record, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], std::vector<std::string>{"tavrin-test:Item/1?x=a%20b"});

  const auto entries = link_log(app);
  // Only the two opens are logged, and each log entry keeps the URL exactly as it was given, not
  // the encoded form passed to the handler.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["level"], "info");
  EXPECT_EQ(entries[0]["message"], "Opened external URL");
  EXPECT_EQ(entries[0]["detail"], "HTTP://Example.COM/a b?q=\"1\"");
  EXPECT_EQ(entries[1]["message"], "Opened custom-scheme URL");
  EXPECT_EQ(entries[1]["detail"], "TAVRIN-TEST:Item/1?x=a b");
}

TEST(LinkHandlers, ABrowserLeftOpenDoesNotHoldTheProgram) {
  TempDir home;
  TempDir bin;
  const auto record = bin / "args";
  const auto release = bin / "closed";
  make_executable(bin / "brave-browser", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.string() +
                                             ".part'\nmv '" + record.string() + ".part' '" + record.string() +
                                             "'\nwhile [ ! -e '" + release.string() +
                                             "' ]; do sleep 0.02; done\nexit 0\n");
  AppDriver::Options options;
  options.env["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  AppDriver app(home.path(), options);
  app.wait_loaded("main");

  // Starts the open without waiting for it. __linkAnswer stays 'pending' until the call settles,
  // and a rejection is stored as text. The app name is passed with surrounding spaces, and the log
  // below shows it trimmed.
  app.eval("main",
           "window.__linkAnswer = 'pending';"
           "window.__linkCall = window.__TAVRIN__.invoke('tauri_open_external_url',"
           " {url: 'https://example.com/x y', app: ' brave-browser '})"
           ".then(v => { window.__linkAnswer = v; }, e => { window.__linkAnswer = 'error ' + String(e); });"
           "return true;");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(record));
  EXPECT_EQ(read_file(record), std::string("https://example.com/x%20y") + '\0');

  const auto listed = app.invoke("main", "tauri_list_installed_browsers");
  ASSERT_EQ(listed["ok"].size(), 1u) << listed;
  EXPECT_EQ(listed["ok"][0]["id"], "brave");
  EXPECT_EQ(listed["ok"][0]["open_with"], "brave-browser");
  // The open answers only after the browser ends.
  EXPECT_EQ(app.eval("main", "return window.__linkAnswer;"), "pending");

  write_file(release, "");
  EXPECT_EQ(app.eval("main", "await window.__linkCall; return window.__linkAnswer;"), nullptr);
  const auto entries = link_log(app);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["detail"], "https://example.com/x y via brave-browser");
}

// The children of `pid` that have ended and were not reaped.
std::vector<pid_t> zombie_children(pid_t pid) {
  std::vector<pid_t> zombies;
  // Reads each /proc entry's stat file and skips entries that have none.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // After the command name in parentheses: the state, then the parent.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid && state == 'Z') zombies.push_back(std::stoi(entry.path().filename().string()));
  }
  return zombies;
}

// More browsers left open than the runtime has workers: the task commands and
// Quick Capture's close, which run on those workers, still answer; each link
// is answered as before once its browser ends, and every browser is reaped.
TEST(LinkHandlers, BrowsersLeftOpenHoldNoWorker) {
  TempDir home;
  TempDir bin;
  const auto started = bin / "started";
  // A stand-in that stays open until it is sent SIGTERM, then ends with 0.
  make_executable(bin / "brave-browser", "#!/bin/sh\ntrap 'kill $s; exit 0' TERM\nsleep 600 &\ns=$!\necho \"$$\" >> '" +
                                             started.string() + "'\nwait $s\n");
  // Returns one pid per line of the started file, or nothing if the file does not exist yet.
  auto started_browsers = [&] {
    std::vector<pid_t> pids;
    std::istringstream lines(std::filesystem::exists(started) ? read_file(started) : "");
    for (std::string line; std::getline(lines, line);) pids.push_back(std::stoi(line));
    return pids;
  };
  // Whatever happens, no stand-in outlives the test.
  struct EndBrowsers {
    std::function<std::vector<pid_t>()> pids;
    // Declared before app, so it runs after app is destroyed, even when an ASSERT ends the test
    // early.
    ~EndBrowsers() {
      for (pid_t pid : pids()) kill(pid, SIGTERM);
    }
  } end_browsers{started_browsers};
  AppDriver::Options options;
  options.env["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  AppDriver app(home.path(), options);
  app.wait_loaded("main");

  constexpr int kBrowsers = 17;  // more than the largest pool
  // Each result is wrapped as {ok} or {error}, so Promise.all over the links never rejects.
  app.eval("main", "window.__links = []; for (let i = 0; i < " + std::to_string(kBrowsers) +
                       "; i++) { window.__links.push(window.__TAVRIN__.invoke('tauri_open_external_url',"
                       " {url: 'https://example.com/' + i, app: 'brave-browser'})"
                       ".then(v => ({ok: v}), e => ({error: String(e)}))); } return true;");
  std::vector<pid_t> browsers;
  eventually([&] {
    browsers = started_browsers();
    return browsers.size() >= kBrowsers;
  });
  // Failures are expected, not asserted: the browsers are ended below either way.
  EXPECT_EQ(browsers.size(), static_cast<std::size_t>(kBrowsers)) << "browsers held the workers that start the others";

  // Bounds far above the moment these take, where they used to never answer.
  const auto bound = std::chrono::seconds(60);
  // Answers while all 17 browsers are still running.
  EXPECT_EQ(app.eval("main", "return await window.__TAVRIN__.invoke('tauri_get_autostart_status');", bound),
            "notRegistered");
  app.menu("tray-new-task");
  // Polls the capture window's state, passing a null Json when no window exists.
  auto capture_is = [&](const std::function<bool(const Json&)>& pred) {
    return eventually([&] {
      auto w = app.window("capture");
      return pred(w ? *w : Json());
    }, bound);
  };
  EXPECT_TRUE(capture_is([](const Json& w) { return !w.is_null() && w["visible"] == true; }));
  app.wait_loaded("capture");
  app.eval("capture", "window.__TAVRIN__.emit('tavrin-close-capture'); return null;");
  EXPECT_TRUE(capture_is([](const Json& w) { return w.is_null(); })) << "Quick Capture's close never came";
  EXPECT_EQ(app.eval("main", "return (await Promise.race([Promise.all(window.__links), 'pending']));"), "pending");

  for (pid_t pid : browsers) kill(pid, SIGTERM);
  const Json answers = app.eval("main", "return await Promise.all(window.__links);");
  ASSERT_EQ(answers.size(), browsers.size());
  for (const auto& answer : answers) EXPECT_EQ(answer, Json({{"ok", nullptr}}));
  std::size_t opened = 0;
  for (const auto& e : link_log(app)) opened += e["message"] == "Opened external URL" ? 1 : 0;
  EXPECT_EQ(opened, browsers.size());
  // An empty result means the program waited on every browser that ended.
  EXPECT_EQ(zombie_children(app.pid()), std::vector<pid_t>{});
}

}  // namespace
}  // namespace tavrin::testing
