#pragma once
// The Quick Capture window: a small frameless window over the same web
// client. The client closes it through its events; the close is delayed so
// that a new capture request can still take the window over, and the
// generation and token of CaptureCloseState make a delayed close lose every
// race against such a request.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/app.h"
#include "platform/desktop/builder.h"

namespace tavrin::shell {

// The pending delayed close of the capture window.
struct CaptureCloseState {
  std::mutex mutex;
  std::optional<std::uint64_t> pending_close;
  std::uint64_t generation = 0;
};

enum class CaptureKind { task, page, note, inbox_note };

std::string_view capture_kind_text(CaptureKind kind);
std::string capture_route(CaptureKind kind);
desktop::WindowConfig capture_window_config(CaptureKind kind);

// Shows the capture window for `kind`, re-using it in place when it exists.
// On the user-interface thread.
void open_quick_capture(desktop::AppHandle& app, CaptureKind kind);

// Hides the capture window at once and closes it 300 ms later unless a new
// capture request came in between. From any thread.
void close_capture_window(desktop::AppHandle& app);
void capture_close_thread(desktop::AppHandle& app, desktop::WindowPtr window, std::uint64_t generation);

// Decides a close request of the capture window: a delayed close that a new
// capture request overtook is prevented; any other close is allowed.
void on_capture_close_requested(desktop::AppHandle& app, desktop::WindowEvent& event);

// The listeners of the client events "tavrin-open-object" and
// "tavrin-close-capture"; payloads are JSON text.
void on_open_object(desktop::AppHandle& app, const std::string& payload_json);
void on_close_capture(desktop::AppHandle& app, const std::string& payload_json);

// The open-object page event for a payload, or none when the payload is not a
// JSON object: only an object re-serialised by us reaches the script.
std::optional<std::string> open_object_script(const std::string& payload_json);

}  // namespace tavrin::shell
