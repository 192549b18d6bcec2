#pragma once
// Quitting without losing unsaved edits: the host asks the page in "main" and
// lets the web client answer; a client that stays silent for three seconds
// does not keep the program alive.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/desktop/app.h"

namespace tavrin::shell {

// Atomics only: the quit flow holds no lock.
struct QuitState {
  std::atomic<std::uint64_t> request_generation{0};
  std::atomic<std::uint64_t> handled_generation{0};
  std::atomic<bool> quit_requested{false};
};

inline constexpr const char* kQuitRequestedScript =
    "window.dispatchEvent(new CustomEvent('tavrin:desktop-quit-requested'));";

// Raises handled_generation to at least `generation`; true when this call was
// the first to do so, and so decides what happens to that request.
bool claim_quit_generation(QuitState& state, std::uint64_t generation);

// Starts a quit request, or does nothing while one is pending. On the
// user-interface thread.
void request_quit(desktop::AppHandle& app);

// The fallback for request `generation`: after three seconds, quits unless the
// request was answered. Runs on its own thread.
void quit_fallback_thread(desktop::AppHandle& app, std::uint64_t generation);

// Asks the user whether to quit with unsaved edits, for the pending request.
// False when nothing is pending or the user cancelled (the request is then
// cleared and "main" revealed); true when the user confirmed (the program is
// exiting) or the request had already been answered.
bool confirm_pending_quit(desktop::AppHandle& app, const desktop::ConfirmDialogTexts& texts);

}  // namespace tavrin::shell
