#include "shell/quit_flow.h"

#include <chrono>
#include <thread>

#include "platform/core/thread_pool.h"

#ifdef TAVRIN_TEST_SEAMS
#include "platform/core/system.h"
#include "platform/own_files/own_files.h"
#endif

namespace tavrin::shell {
namespace {

#ifdef TAVRIN_TEST_SEAMS
// Test builds only: each fallback says what it decided, so that a test waits
// for the decision and not for the three seconds.
void report_fallback(std::string_view outcome) {
  if (auto file = sys::env("TAVRIN_TEST_QUIT_FALLBACK_FILE")) {
    (void)own_files::append_line(*file, std::string(outcome) + "\n");
  }
}
#else
void report_fallback(std::string_view) {}
#endif

}  // namespace

bool claim_quit_generation(QuitState& state, std::uint64_t generation) {
  std::uint64_t previous = state.handled_generation.load();
  while (previous < generation && !state.handled_generation.compare_exchange_weak(previous, generation)) {
  }
  return previous < generation;
}

void request_quit(desktop::AppHandle& app) {
  auto& state = app.state<QuitState>();
  if (state.quit_requested.exchange(true)) return;
  const std::uint64_t generation = state.request_generation.fetch_add(1) + 1;
  auto main = app.get_window("main");
  if (!main) return app.request_exit(0);
  if (!main->eval(kQuitRequestedScript)) return app.request_exit(0);
  spawn_thread([&app, generation] { quit_fallback_thread(app, generation); });
}

void quit_fallback_thread(desktop::AppHandle& app, std::uint64_t generation) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if (claim_quit_generation(app.state<QuitState>(), generation)) {
    report_fallback("quit");
    app.request_exit(0);
  } else {
    report_fallback("stood down");
  }
}

bool confirm_pending_quit(desktop::AppHandle& app, const desktop::ConfirmDialogTexts& texts) {
  auto& state = app.state<QuitState>();
  if (!state.quit_requested.load()) return false;
  // Claiming the request before the dialog opens keeps the fallback from
  // quitting while the user reads it.
  if (!claim_quit_generation(state, state.request_generation.load())) return true;
  if (app.show_confirm_dialog(texts)) {
    app.request_exit(0);
    return true;
  }
  state.quit_requested.store(false);
  (void)app.reveal_main_window();
  return false;
}

}  // namespace tavrin::shell
