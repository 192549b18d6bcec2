/*
 * Opens, reuses and closes the Quick Capture window, and relays the client's open-object and close
 * events. Every open and every close request raises the generation counter in CaptureCloseState. A
 * delayed close thread remembers the generation it started with and closes only if nothing has
 * raised it since. Before closing, it stores that generation as pending_close, so the
 * close-requested handler can tell that close from others and veto it if an open slipped in
 * between. A freshly built window clears any stale pending token.
 */
#include "shell/quick_capture.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/core/json.h"
#include "platform/core/thread_pool.h"

#ifdef TAVRIN_TEST_SEAMS
#include <charconv>

#include "platform/core/system.h"
#include "platform/own_files/own_files.h"
#endif

namespace tavrin::shell {
namespace {

constexpr std::chrono::milliseconds kDelayedCloseMs{300};

#ifdef TAVRIN_TEST_SEAMS
// Test builds only: an end-to-end test may lengthen the delay, so that its
// next request surely comes first on a loaded machine, and is told what each
// delayed close decided, so that it waits for the decision and not for time.
std::chrono::milliseconds delayed_close_ms() {
  const auto text = sys::env("TAVRIN_TEST_CAPTURE_CLOSE_DELAY_MS");
  unsigned ms = 0;
  // Text that does not start with a whole number keeps the default delay; from_chars stops at
  // trailing characters after the digits and still succeeds.
  if (text && std::from_chars(text->data(), text->data() + text->size(), ms).ec == std::errc()) {
    return std::chrono::milliseconds(ms);
  }
  return kDelayedCloseMs;
}
void report_delayed_close(std::string_view outcome) {
  // Without the variable set, outcomes are not recorded.
  if (auto file = sys::env("TAVRIN_TEST_CAPTURE_CLOSE_FILE")) {
    (void)own_files::append_line(*file, std::string(outcome) + "\n");
  }
}
#else
std::chrono::milliseconds delayed_close_ms() { return kDelayedCloseMs; }
void report_delayed_close(std::string_view) {}
#endif

}  // namespace

std::string_view capture_kind_text(CaptureKind kind) {
  switch (kind) {
    case CaptureKind::task:
      return "task";
    case CaptureKind::page:
      return "page";
    case CaptureKind::note:
      return "note";
    case CaptureKind::inbox_note:
      return "inbox-note";
  }
  // Reached only for a value outside the enumerators; it falls back to the inbox-note kind.
  return "inbox-note";
}

// Example: CaptureKind::inbox_note gives "/capture?type=inbox-note".
std::string capture_route(CaptureKind kind) { return "/capture?type=" + std::string(capture_kind_text(kind)); }

desktop::WindowConfig capture_window_config(CaptureKind kind) {
  desktop::WindowConfig config;
  config.label = "capture";
  config.url = capture_route(kind);
  config.title = "Quick Capture";
  config.width = 420;
  config.height = 320;
  config.resizable = false;
  config.minimizable = false;
  config.maximizable = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.shadow = false;
  config.center = true;
  return config;
}

void open_quick_capture(desktop::AppHandle& app, CaptureKind kind) {
  auto& state = app.state<CaptureCloseState>();
  const std::string route = capture_route(kind);
  if (auto window = app.get_window("capture")) {
    {
      std::lock_guard lock(state.mutex);
      // Raising the generation makes a delayed close that is still sleeping stand down, so the
      // reused window stays open.
      ++state.generation;
    }
    (void)window->show();
    (void)window->focus();
    (void)window->eval("window.location.replace('" + route + "')");
    return;
  }
  {
    std::lock_guard lock(state.mutex);
    ++state.generation;
    // A new window starts with no token, so a token left by the old window's close cannot veto
    // closes of this one.
    state.pending_close.reset();
  }
  (void)app.build_window(capture_window_config(kind));
}

void close_capture_window(desktop::AppHandle& app) {
  auto window = app.get_window("capture");
  if (!window) return;
  auto& state = app.state<CaptureCloseState>();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.mutex);
    // The generation this close owns; any later open or close raises the counter past it.
    generation = ++state.generation;
  }
  (void)window->hide_before_close();
  // The thread keeps its own WindowPtr copy, but app is captured by reference and must outlive the
  // thread.
  spawn_thread([&app, window, generation] { capture_close_thread(app, window, generation); });
}

void capture_close_thread(desktop::AppHandle& app, desktop::WindowPtr window, std::uint64_t generation) {
  std::this_thread::sleep_for(delayed_close_ms());
  auto& state = app.state<CaptureCloseState>();
  {
    std::lock_guard lock(state.mutex);
    // Any open or other close since this close began means it lost the race and does nothing.
    if (state.generation != generation) {
      report_delayed_close("overtaken");
      return;
    }
    // Marks the close as this thread's before calling close, so the close-requested handler can
    // recognise it.
    state.pending_close = generation;
  }
  (void)window->close();
  report_delayed_close("closed");
}

void on_capture_close_requested(desktop::AppHandle& app, desktop::WindowEvent& event) {
  auto& state = app.state<CaptureCloseState>();
  std::lock_guard lock(state.mutex);
  // The token is taken on every close request, so it decides only the next one.
  const auto token = std::exchange(state.pending_close, std::nullopt);
  // Example: the close thread stores 5, then an open raises the generation to 6 before the event
  // arrives; 5 differs from 6, so the close is vetoed. With no token, a close from elsewhere is
  // allowed.
  if (token && *token != state.generation) event.prevent_close = true;
}

std::optional<std::string> open_object_script(const std::string& payload_json) {
  const Json payload = Json::parse(payload_json, nullptr, false);
  // Only a parsed object is re-serialised into the script, so the raw payload text never reaches
  // eval.
  if (payload.is_discarded() || !payload.is_object()) return std::nullopt;
  return "window.dispatchEvent(new CustomEvent('tavrin:openObject', { detail: " + to_json_text(payload) + " }))";
}

void on_open_object(desktop::AppHandle& app, const std::string& payload_json) {
  auto main = app.reveal_main_window();
  // With no main window, the event is dropped and the capture window stays open.
  if (!main) return;
  if (auto script = open_object_script(payload_json)) (void)main->eval(*script);
  // Closed only after the object has been handed to the main window's page.
  close_capture_window(app);
}

// The payload is ignored.
void on_close_capture(desktop::AppHandle& app, const std::string&) { close_capture_window(app); }

}  // namespace tavrin::shell
