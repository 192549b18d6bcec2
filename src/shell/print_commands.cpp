// Printing the main window's page.

#include "shell/shell_commands.h"
#include "diagnostics/native_log.h"
#include "shell/print_throttle.h"

#ifdef TAVRIN_TEST_SEAMS
#include <charconv>

#include "platform/core/system.h"
#include "platform/own_files/own_files.h"
#endif

namespace tavrin::shell {
namespace {

#ifdef TAVRIN_TEST_SEAMS
// Test builds only: the end-to-end test sets the time the throttle sees by
// writing it to a file, so that it need not wait the interval out.
std::uint64_t throttle_now_ms() {
  if (auto file = sys::env("TAVRIN_TEST_PRINT_CLOCK_FILE")) {
    if (auto text = own_files::read_all(*file, 64)) {
      std::uint64_t ms = 0;
      if (std::from_chars(text->data(), text->data() + text->size(), ms).ec == std::errc()) return ms;
    }
  }
  return diagnostics::unix_time_ms();
}
#else
std::uint64_t throttle_now_ms() { return diagnostics::unix_time_ms(); }
#endif

}  // namespace

using namespace services;

void add_print_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_print_webview", RunsOn::task, [](CommandCall& call) -> Answer {
                    static shell::PrintThrottle throttle;
                    auto window = TAVRIN_TRY(call.window());
                    if (window->label() != "main") return make_error("Printing is only available from the main window.");
                    if (!throttle.try_accept(throttle_now_ms())) return answer_null();
                    TAVRIN_TRY_VOID(window->print());
                    return answer_null();
                  }});
}

}  // namespace tavrin::shell
