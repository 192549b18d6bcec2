/*
 * Tests the desktop-entry text that turns launch at login on or off, then the commands and tray
 * item that drive it through a fake app, and finally the print throttle and print command. The
 * fixture registers the menu labels, the tray's autostart item and a Launcher writing into a
 * temporary folder. Commands and the tray toggle then read and write the same entry file and the
 * same check mark. The file's contents, not the check mark, decide status: the tests edit the file
 * by hand and expect the commands to follow it.
 */
#include <gtest/gtest.h>

#include "platform/autostart/autostart.h"
#include "shell/launch_at_login.h"
#include "shell/menu_labels.h"
#include "shell/print_throttle.h"
#include "shell/tray_menu.h"
#include "shell/shell_commands.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace tavrin::shell {
namespace {

using testing::read_file;
using testing::write_file;

// Each argument is wrapped in double quotes, and the quote, backtick, dollar and backslash get a
// backslash that is itself doubled. A percent sign is doubled and a newline becomes a backslash-n
// escape, while spaces stay inside the quotes.
TEST(AutostartEntry, ExecQuotingFollowsTheDesktopEntryRules) {
  struct Case {
    const char* argument;
    const char* exec;
  };
  const Case cases[] = {
      {"/opt/tavrin/tavrin", R"("/opt/tavrin/tavrin")"},
      {"/opt/my apps/tavrin", R"("/opt/my apps/tavrin")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/t", R"("/100%%/t")"},
      {"/a\nb", R"("/a\nb")"},
  };
  // Streaming the argument makes a failing case name its own input.
  for (const auto& c : cases) EXPECT_EQ(autostart::exec_argument(c.argument), c.exec) << c.argument;
  // With no extra arguments the entry is exactly five lines, ending with the enabled key set to
  // true.
  EXPECT_EQ(autostart::entry_text("Tavrin", "/opt/tavrin/tavrin", {}),
            "[Desktop Entry]\nType=Application\nName=Tavrin\nExec=\"/opt/tavrin/tavrin\"\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// Only keys in the [Desktop Entry] group count, so a Hidden key under an action group or in a
// comment leaves the entry on. Spaces around the equals sign and a CRLF ending are tolerated, and
// empty text reads as on.
TEST(AutostartEntry, SwitchedOffByHiddenOrTheGnomeKey) {
  struct Case {
    const char* text;
    bool on;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart::entry_switched_on(c.text), c.on) << c.text;
}

// Each test gets a fresh temporary folder and fake app, so no entry file carries over between
// tests.
class AutostartTest : public ::testing::Test {
 protected:
  AutostartTest() {
    app.commands = &program_command_table();
    app.states().manage(std::make_shared<MenuLabelsState>());
    app.states().manage(std::make_shared<TrayAutostartItem>());
    // The Launcher gets the app name, the executable path, no extra arguments and a folder that
    // does not exist yet, which is why the first status is notRegistered.
    app.states().manage(std::make_shared<autostart::Launcher>("Tavrin", "/opt/tavrin/tavrin",
                                                              std::vector<std::string>{}, autostart_dir()));
  }
  std::filesystem::path autostart_dir() const { return config.path() / "autostart"; }
  std::filesystem::path entry() const { return autostart_dir() / "Tavrin.desktop"; }
  // Folds success and failure into one string, either the answer's JSON text or "error: " plus the
  // message, so a single EXPECT_EQ checks either outcome.
  std::string invoke(const std::string& command, const std::string& payload = "{}") {
    auto answer = app.invoke(command, payload);
    return answer ? *answer : "error: " + answer.error().message;
  }
  // Reads the check mark under the item's own mutex, as the state is shared with the
  // user-interface thread.
  bool check_mark() {
    auto& held = app.state<TrayAutostartItem>();
    std::lock_guard lock(held.mutex);
    return held.item->checked();
  }
  // Runs the tray's choice on the fake's user-interface thread.
  void toggle_from_tray() {
    // post_to_ui returns before the work runs, so waiting on the promise keeps the checks below
    // from racing the toggle. It also keeps the by-reference capture of done alive.
    std::promise<void> done;
    app.post_to_ui([&] {
      toggle_autostart_from_tray(app);
      done.set_value();
    });
    done.get_future().wait();
  }

  testing::TempDir config;
  testing::FakeApp app;
};

TEST_F(AutostartTest, EnableTwiceThenDisableTwice) {
  ASSERT_TRUE(create_main_tray(app, default_menu_labels()));
  EXPECT_EQ(invoke("tauri_get_autostart_status"), R"("notRegistered")");
  EXPECT_EQ(invoke("tauri_set_autostart", R"({"enable":true})"), "null");
  // Enabling twice rewrites the same single file instead of adding a second one.
  EXPECT_EQ(invoke("tauri_set_autostart", R"({"enable":true})"), "null");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(autostart_dir()), {}), 1);
  EXPECT_EQ(read_file(entry()), autostart::entry_text("Tavrin", "/opt/tavrin/tavrin", {}));
  EXPECT_EQ(invoke("tauri_get_autostart"), "true");
  EXPECT_EQ(invoke("tauri_get_autostart_status"), R"("enabled")");
  EXPECT_TRUE(check_mark());

  EXPECT_EQ(invoke("tauri_set_autostart", R"({"enable":false})"), "null");
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_FALSE(check_mark());
  // Disabling what is not there fails and leaves the check mark alone.
  ASSERT_TRUE(app.state<TrayAutostartItem>().item->set_checked(true));
  // The operating system's message and error number pass through unchanged.
  EXPECT_EQ(invoke("tauri_set_autostart", R"({"enable":false})"), "error: No such file or directory (os error 2)");
  EXPECT_TRUE(check_mark());
  // A payload without the enable key is refused.
  EXPECT_EQ(invoke("tauri_set_autostart", "{}").substr(0, 6), "error:");
}

TEST_F(AutostartTest, SwitchedOffByHandThenEnabledAgain) {
  ASSERT_TRUE(create_main_tray(app, default_menu_labels()));
  ASSERT_EQ(invoke("tauri_set_autostart", R"({"enable":true})"), "null");
  ASSERT_TRUE(check_mark());
  // Appending Hidden=true puts it in the [Desktop Entry] group, which switches the entry off
  // without deleting it.
  write_file(entry(), read_file(entry()) + "Hidden=true\n");
  EXPECT_EQ(invoke("tauri_get_autostart_status"), R"("notRegistered")");
  EXPECT_TRUE(check_mark());  // the status alone leaves the tray as it is
  // Reading the plain autostart flag, unlike the status, brings the check mark in line with the
  // file.
  EXPECT_EQ(invoke("tauri_get_autostart"), "false");
  EXPECT_FALSE(check_mark());
  // Enabling again writes a fresh entry, so the hand-added Hidden key is gone.
  EXPECT_EQ(invoke("tauri_set_autostart", R"({"enable":true})"), "null");
  EXPECT_EQ(read_file(entry()).find("Hidden"), std::string::npos);
  EXPECT_EQ(invoke("tauri_get_autostart_status"), R"("enabled")");
  EXPECT_TRUE(check_mark());
}

// Each toggle flips the current state and sends one tauri-autostart-changed event script to the
// main window, including when the toggle fails.
TEST_F(AutostartTest, TrayToggleTellsTheMainWindow) {
  ASSERT_TRUE(create_main_tray(app, default_menu_labels()));
  auto main = app.add_window("main");
  toggle_from_tray();
  EXPECT_TRUE(std::filesystem::exists(entry()));
  EXPECT_TRUE(check_mark());
  toggle_from_tray();
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_FALSE(check_mark());

  // A folder that cannot be created: the toggle fails and says so.
  std::filesystem::remove_all(autostart_dir());
  // A plain file now sits where the autostart folder must go, so creating the folder fails.
  write_file(autostart_dir(), "not a folder");
  ::testing::internal::CaptureStderr();
  toggle_from_tray();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[autostart] tray toggle failed: File exists (os error 17)\n");
  EXPECT_FALSE(check_mark());
  // The scripts arrive in toggle order. The failed third toggle reports enabled false with failed
  // true, matching the unchanged check mark.
  EXPECT_EQ(main->scripts_copy(),
            (std::vector<std::string>{
                "window.dispatchEvent(new CustomEvent('tauri-autostart-changed', { detail: { enabled: true, failed: false } }))",
                "window.dispatchEvent(new CustomEvent('tauri-autostart-changed', { detail: { enabled: false, failed: false } }))",
                "window.dispatchEvent(new CustomEvent('tauri-autostart-changed', { detail: { enabled: false, failed: true } }))"}));
}

// A print is accepted only at least 3000 ms after the last accepted one: 2999 ms later is refused,
// 3000 ms is accepted. An earlier timestamp is refused without moving the window, so 6000 counts
// from the accept at 3000.
TEST(PrintThrottle, OnePrintEveryThreeSeconds) {
  PrintThrottle throttle;
  struct Step {
    std::uint64_t now_ms;
    bool accepted;
  };
  const Step steps[] = {
      {1'700'000'000'000, true}, {1'700'000'001'000, false}, {1'700'000'002'999, false},
      {1'700'000'003'000, true}, {1'600'000'000'000, false},  // the clock went back
      {1'700'000'006'000, true},
  };
  for (const auto& step : steps) EXPECT_EQ(throttle.try_accept(step.now_ms), step.accepted) << step.now_ms;
}

// A window labelled anything but main gets an error and records no operation. The main window gets
// null and exactly one print operation.
TEST(PrintCommand, OnlyFromTheMainWindow) {
  testing::FakeApp app;
  app.commands = &program_command_table();
  auto capture = app.add_window("capture");
  auto answer = app.invoke("tauri_print_webview", "{}", capture);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "Printing is only available from the main window.");
  EXPECT_TRUE(capture->operations_copy().empty());
  auto main = app.add_window("main");
  EXPECT_EQ(app.invoke("tauri_print_webview", "{}", main).value_or("error"), "null");
  EXPECT_EQ(main->operations_copy(), std::vector<std::string>{"print"});
}

}  // namespace
}  // namespace tavrin::shell
