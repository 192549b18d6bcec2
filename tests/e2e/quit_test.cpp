// The quit flow in a real window: the page event, the client's answers, the
// three-second fallback, the native confirmation dialog and the relaunch.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/app_driver.h"
#include "support/test_seams.h"

namespace tavrin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts the page's quit events and, when asked, gives the client a save that
// never ends (so that it never answers) or one that failed.
void prepare_page(AppDriver& app, const char* save) {
  // Polls every 20 ms until the page's client exists, counts quit events, and hands any save to
  // trackSave. The save text is spliced into the script as JavaScript, and "null" tracks nothing.
  app.wait_loaded("main");
  app.eval("main", std::string(R"(
    while (!window.tavrinClient) await new Promise(r => setTimeout(r, 20));
    window.__quitEvents = 0;
    window.addEventListener('tavrin:desktop-quit-requested', () => window.__quitEvents++);
    const save = )") + save + R"(;
    if (save) window.tavrinClient.trackSave(save);
    return null;)");
}
// Each of these is a JavaScript expression, inserted verbatim as the value of `save` in
// prepare_page.
constexpr const char* kNoSave = "null";
constexpr const char* kEndlessSave = "new Promise(() => {})";
constexpr const char* kFailedSave = "Promise.reject(new Error('disk full'))";

// Starts the unsaved-edits command from the page without waiting for it; its
// answer lands in window.__answers.
void start_unsaved_edits_call(AppDriver& app, const std::string& quit_label = "Quit",
                              const std::string& cancel_label = "Cancel") {
  // The labels are JSON-quoted into the script. The answers array is created only once, so answers
  // from repeated calls accumulate in order, and a rejection is stored as an "error: " string.
  app.eval("main", R"(
    window.__answers = window.__answers || [];
    window.__TAVRIN__.invoke('tauri_confirm_quit_with_unsaved_edits',
        { title: 'Unsaved', message: 'Quit and lose edits?', quitLabel: )" +
                       json_quote(quit_label) + ", cancelLabel: " + json_quote(cancel_label) + R"( })
      .then(a => window.__answers.push(a), e => window.__answers.push('error: ' + e));
    return null;)");
}

Json wait_for_answers(AppDriver& app, std::size_t count) {
  // Polls every 20 ms until at least `count` answers exist, then returns the whole array.
  return app.eval("main", "while (window.__answers.length < " + std::to_string(count) +
                              ") await new Promise(r => setTimeout(r, 20)); return window.__answers;");
}

Json wait_dialog(AppDriver& app) {
  // Records a failure unless exactly one dialog is shown, then returns that dialog or a null Json.
  auto shown = app.request(Json{{"op", "dialog_wait"}});
  EXPECT_EQ(shown.size(), 1u) << shown;
  return shown.empty() ? Json() : shown[0];
}
void act(AppDriver& app, const std::string& action, const std::string& label = "") {
  app.request(Json{{"op", "dialog_act"}, {"action", action}, {"label", label}});
}

// With nothing unsaved there is no dialog, and the window state is written before exit.
TEST(QuitFlow, ClientWithEverythingSavedQuitsAndWindowStateIsWritten) {
  TempDir home;
  AppDriver app(home.path());
  prepare_page(app, kNoSave);
  app.menu("tray-quit");
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_TRUE(std::filesystem::exists(app.data_dir() / ".window-state.json"));
}

TEST(QuitFlow, SilentClientGetsOnePageEventAndTheFallbackQuitsAfterThreeSeconds) {
  TempDir home;
  AppDriver app(home.path());
  prepare_page(app, kEndlessSave);
  const auto asked = Clock::now();
  app.menu("tray-quit");
  // A second quit while the first is pending adds no page event. The 2900 ms bound allows 100 ms
  // of slack on the three-second fallback.
  app.menu("quit-app");
  EXPECT_EQ(app.eval("main", "return window.__quitEvents;"), 1);
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_GE(Clock::now() - asked, 2900ms);
}

TEST(QuitFlow, WithoutAMainWindowTheProgramQuitsAtOnce) {
  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");
  app.request(Json{{"op", "open"}, {"window", "other"}});
  app.wait_loaded("other");
  app.request(Json{{"op", "close"}, {"window", "main"}});
  // Polls every 20 ms for up to 60 s until main is gone.
  const auto until = Clock::now() + 60s;
  while (app.window("main") && Clock::now() < until) usleep(20000);
  ASSERT_FALSE(app.window("main")) << "the main window did not close";
  app.menu("tray-quit");
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(QuitFlow, FailedSaveAsksTheUserInTheWarningDialogAndCancelReArmsTheClient) {
  TempDir home;
  AppDriver app(home.path());
  prepare_page(app, kFailedSave);
  app.menu("tray-quit");
  auto dialog = wait_dialog(app);
  EXPECT_EQ(dialog["title"], "Quit Tavrin");
  EXPECT_EQ(dialog["message"], "Some of your edits could not be saved. Quit anyway and lose them?");
  EXPECT_EQ(dialog["buttons"], Json({"Cancel", "Quit"}));
  EXPECT_EQ(dialog["default"], "Cancel");
  EXPECT_EQ(dialog["warning"], true);
  EXPECT_EQ(dialog["modal"], true);
  EXPECT_EQ(dialog["owned"], false);
  act(app, "press", "Cancel");
  // The client handles the next request again, and the user now confirms.
  app.eval("main", "while (document.documentElement.dataset.quitRequest) await new Promise(r => setTimeout(r, 20)); return null;");
  app.menu("tray-quit");
  wait_dialog(app);
  EXPECT_EQ(app.eval("main", "return window.__quitEvents;"), 2);
  act(app, "press", "Quit");
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(QuitFlow, CancelEscapeAndTheCloseBoxAnswerFalseAndRevealMain) {
  // Each cancel action gets a fresh home and a fresh program, and main is hidden first so its
  // reveal can be seen.
  const std::vector<std::pair<std::string, std::string>> cancels{
      {"press", "Cancel"}, {"escape", ""}, {"close", ""}};
  for (const auto& [action, label] : cancels) {
    SCOPED_TRACE(action);
    TempDir home;
    AppDriver app(home.path());
    prepare_page(app, kEndlessSave);
    app.request(Json{{"op", "hide"}, {"window", "main"}});
    app.menu("tray-quit");
    start_unsaved_edits_call(app);
    wait_dialog(app);
    act(app, action, label);
    EXPECT_EQ(wait_for_answers(app, 1), Json({false}));
    EXPECT_EQ((*app.window("main"))["visible"], true);
    // The request was cleared: the next one is new and asks again.
    app.menu("tray-quit");
    EXPECT_EQ(app.eval("main", "return window.__quitEvents;"), 2);
    start_unsaved_edits_call(app);
    wait_dialog(app);
    act(app, "press", "Quit");
    EXPECT_EQ(app.wait_exit(), 0);
  }
}

TEST(QuitFlow, NeitherTheOldNorTheNewFallbackQuitsWhileTheUserDecides) {
  TAVRIN_SKIP_WITHOUT_TEST_SEAMS();
  TempDir home;
  TempDir out;
  // Each fallback appends what it decided to this file.
  const auto decisions = out.path() / "fallbacks";
  AppDriver::Options options;
  // With test seams, this file receives one line from each fallback saying what it decided.
  options.env = {{"TAVRIN_TEST_QUIT_FALLBACK_FILE", decisions.string()}};
  AppDriver app(home.path(), options);
  prepare_page(app, kEndlessSave);
  app.menu("tray-quit");
  start_unsaved_edits_call(app);
  wait_dialog(app);
  act(app, "escape");
  EXPECT_EQ(wait_for_answers(app, 1), Json({false}));
  app.menu("tray-quit");
  start_unsaved_edits_call(app);
  wait_dialog(app);
  // Both fallbacks run out while the dialog is open, and neither quits.
  const auto deadline = Clock::now() + 120s;
  // Stops early if the program exits (checked every 50 ms) or when both lines have arrived, with a
  // 120 s limit.
  while (Clock::now() < deadline && read_file(decisions) != "stood down\nstood down\n") {
    if (app.wait_exit(50ms)) break;
  }
  EXPECT_EQ(read_file(decisions), "stood down\nstood down\n");
  EXPECT_FALSE(app.wait_exit(0ms));
  EXPECT_EQ(app.request(Json{{"op", "dialog_wait"}}).size(), 1u);
  act(app, "press", "Quit");
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(QuitFlow, UnsavedEditsCommandWithoutARequestAnswersFalseWithoutADialog) {
  TempDir home;
  AppDriver app(home.path());
  prepare_page(app, kNoSave);
  // With no pending quit request, the command answers false without showing a dialog. A call
  // missing its labels gets an error instead.
  EXPECT_EQ(app.invoke("main", "tauri_confirm_quit_with_unsaved_edits",
                       Json{{"title", "t"}, {"message", "m"}, {"quitLabel", "Quit"}, {"cancelLabel", "Cancel"}}),
            Json({{"ok", false}}));
  auto refused = app.invoke("main", "tauri_confirm_quit_with_unsaved_edits", Json{{"title", "t"}});
  EXPECT_TRUE(refused.contains("error")) << refused;
}

TEST(QuitFlow, EqualLabelsBothConfirm) {
  TempDir home;
  AppDriver app(home.path());
  prepare_page(app, kEndlessSave);
  app.menu("tray-quit");
  start_unsaved_edits_call(app, "Leave", "Leave");
  auto dialog = wait_dialog(app);
  EXPECT_EQ(dialog["buttons"], Json({"Leave", "Leave"}));
  // Even the cancel-placed button confirms here, because both buttons carry the same label.
  act(app, "press", "Leave");  // the first, cancel-placed button
  EXPECT_EQ(app.wait_exit(), 0);
}

std::vector<std::string> cmdline_of(const std::filesystem::path& proc) {
  // Splits /proc/<pid>/cmdline at each NUL. Text after the last NUL is dropped, and an unreadable
  // file gives no arguments.
  std::ifstream in(proc / "cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<std::string> args;
  std::string all = ss.str(), current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return args;
}

TEST(QuitFlow, RelaunchStartsTheSameProgramWithTheSameArgumentsAndExitsWithoutSavingState) {
  TempDir home;
  // The marker is built from this test's temporary directory name, so only this test's relaunched
  // process matches it.
  const std::string marker = "--relaunch-marker=" + home.path().filename().string();
  AppDriver::Options options;
  options.args = {marker, "second argument"};
  AppDriver app(home.path(), options);
  prepare_page(app, kNoSave);
  try {
    // The program ends without answering, so invoke throws.
    app.invoke("main", "tauri_relaunch_app");
    ADD_FAILURE() << "the relaunch answered";
  } catch (const std::runtime_error&) {
    // The program ends without answering.
  }
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / ".window-state.json"));

  pid_t relaunched = 0;
  // Holds a reference to `relaunched`, so it kills the pid found later, and does nothing if none
  // was found.
  struct Reaper {
    pid_t& pid;
    ~Reaper() {
      if (pid > 0) kill(pid, SIGKILL);
    }
  } reaper{relaunched};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto args = cmdline_of(entry.path());
    // Matches only the process started with exactly the binary, the marker and the second
    // argument.
    if (args.size() != 3 || args[1] != marker) continue;
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(entry.path() / "exe", ec), std::filesystem::path(TAVRIN_BINARY));
    EXPECT_EQ(args[2], "second argument");
    relaunched = static_cast<pid_t>(std::stoi(entry.path().filename().string()));
  }
  EXPECT_GT(relaunched, 0);
}

TEST(NativeDialogs, FolderPickerIsAnsweredLikeAUser) {
  TempDir home;
  TempDir folder;
  AppDriver app(home.path());
  prepare_page(app, kNoSave);
  auto pick = [&] {
    app.eval("main", R"(
      window.__answers = window.__answers || [];
      window.__TAVRIN__.invoke('tauri_pick_folder').then(a => window.__answers.push(a), e => window.__answers.push('error: ' + e));
      return null;)");
    return wait_dialog(app);
  };
  auto dialog = pick();
  EXPECT_EQ(dialog["kind"], "file-chooser");
  EXPECT_EQ(dialog["owned"], true);
  act(app, "escape");
  EXPECT_EQ(wait_for_answers(app, 1), Json::array({nullptr}));
  dialog = pick();
  ASSERT_EQ(dialog["buttons"].size(), 2u) << dialog;
  // The second button is pressed with a path, the way a user confirming a choice would. The
  // earlier escape answered null.
  app.request(Json{{"op", "dialog_act"}, {"action", "press"}, {"label", dialog["buttons"][1]},
                   {"path", folder.path().string()}});
  EXPECT_EQ(wait_for_answers(app, 2), Json({nullptr, folder.path().string()}));
  app.ask_exit();
}

}  // namespace
}  // namespace tavrin::testing
