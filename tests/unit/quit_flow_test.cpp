/*
 * Tests the quit flow. claim_quit_generation lets each request generation be acted on once.
 * confirm_pending_quit asks through a confirm dialog only when a request is pending and not yet
 * claimed. The tests also cover request_quit and the quit commands invoked through the program
 * command table. QuitState is shared by all of these: quit_requested and request_generation
 * describe the latest request, and handled_generation records the generation last claimed, so a
 * dialog and a fallback for the same request never both act. FakeApp records dialogs, scripted
 * answers, window operations and the exit status, which stays -1 while nothing has exited.
 */
#include "shell/quit_flow.h"

#include <gtest/gtest.h>

#include "shell/shell_commands.h"
#include "support/fake_app.h"

namespace tavrin::shell {
namespace {

TEST(QuitGeneration, OnlyTheFirstToRaiseAGenerationClaimsIt) {
  QuitState state;
  struct Step {
    std::uint64_t generation;
    bool claimed;
    std::uint64_t handled_after;
  };
  // Tracing handled_generation: 1 claims and raises it from 0 to 1, a repeated 1 and then 0 do not
  // claim, 3 claims and raises it to 3, and 2 then fails because it is below 3.
  for (const Step& step : {Step{1, true, 1}, Step{1, false, 1}, Step{0, false, 1}, Step{3, true, 3},
                           Step{2, false, 3}}) {
    SCOPED_TRACE(step.generation);
    EXPECT_EQ(claim_quit_generation(state, step.generation), step.claimed);
    EXPECT_EQ(state.handled_generation.load(), step.handled_after);
  }
}

class QuitFlowTest : public ::testing::Test {
 protected:
  QuitFlowTest() {
    // The program command table is installed so that the Commands test can invoke the quit
    // commands by name.
    app.commands = &program_command_table();
    app.states().manage(std::make_shared<QuitState>());
  }
  QuitState& state() { return app.state<QuitState>(); }
  // Marks a request of the given generation as pending without claiming it.
  void pending(std::uint64_t generation) {
    state().quit_requested = true;
    state().request_generation = generation;
  }
  // The four strings are title, message, cancel label and confirm label, in that order.
  bool confirm() { return confirm_pending_quit(app, {"Title", "Message", "Stay", "Quit"}); }
  testing::FakeApp app;
};

TEST_F(QuitFlowTest, NothingPendingAnswersFalseWithoutADialog) {
  EXPECT_FALSE(confirm());
  EXPECT_TRUE(app.confirm_dialogs.empty());
  EXPECT_EQ(app.exit_status, -1);
}

TEST_F(QuitFlowTest, AnsweredRequestConfirmsWithoutADialog) {
  pending(2);
  state().handled_generation = 2;  // the fallback got there first
  EXPECT_TRUE(confirm());
  EXPECT_TRUE(app.confirm_dialogs.empty());
}

TEST_F(QuitFlowTest, UserConfirmsAndTheProgramExits) {
  pending(1);
  // confirm_answers scripts the dialog's reply; true stands for the quit button.
  app.confirm_answers = {true};
  EXPECT_TRUE(confirm());
  ASSERT_EQ(app.confirm_dialogs.size(), 1u);
  const auto& seen = app.confirm_dialogs[0];
  EXPECT_EQ(seen.title, "Title");
  EXPECT_EQ(seen.message, "Message");
  EXPECT_EQ(seen.cancel_label, "Stay");
  EXPECT_EQ(seen.confirm_label, "Quit");
  EXPECT_EQ(app.exit_status, 0);
  // The request is claimed: a fallback for it would do nothing.
  EXPECT_FALSE(claim_quit_generation(state(), 1));
}

TEST_F(QuitFlowTest, UserCancelsClearsTheRequestAndRevealsMain) {
  auto main = app.add_window("main");
  pending(4);
  app.confirm_answers = {false};
  EXPECT_FALSE(confirm());
  EXPECT_FALSE(state().quit_requested);
  EXPECT_EQ(state().handled_generation, 4u);
  // Cancelling claims generation 4 and brings the main window back by unminimising, showing and
  // focusing it, in that order.
  EXPECT_EQ(main->operations_copy(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_EQ(app.exit_status, -1);
  // A second request while the dialog was open finds its generation handled.
  pending(4);
  EXPECT_TRUE(confirm());
  EXPECT_EQ(app.confirm_dialogs.size(), 1u);
}

TEST_F(QuitFlowTest, RequestWithoutMainExitsAtOnceAndASecondIsIgnored) {
  // With no main window the request exits at once and takes generation 1. Resetting exit_status
  // then shows that the second call neither exits nor raises the generation.
  request_quit(app);
  EXPECT_EQ(app.exit_status, 0);
  EXPECT_TRUE(state().quit_requested);
  EXPECT_EQ(state().request_generation, 1u);
  app.exit_status = -1;
  request_quit(app);
  EXPECT_EQ(app.exit_status, -1);
  EXPECT_EQ(state().request_generation, 1u);
}

TEST_F(QuitFlowTest, Commands) {
  // tauri_confirm_quit answers null and exits. The unsaved-edits command answers false here. A
  // non-string quitLabel is refused with an error naming the field.
  EXPECT_EQ(*app.invoke("tauri_confirm_quit", "{}"), "null");
  EXPECT_EQ(app.exit_status, 0);
  EXPECT_EQ(*app.invoke("tauri_confirm_quit_with_unsaved_edits",
                        R"({"title":"t","message":"m","quitLabel":"q","cancelLabel":"c"})"),
            "false");
  auto refused = app.invoke("tauri_confirm_quit_with_unsaved_edits", R"({"title":"t","message":"m","quitLabel":1})");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("quitLabel"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::shell
