#pragma once
// The one fatal path of the process. `panic` runs the installed hook chain and
// aborts without unwinding; uncaught exceptions are routed here too.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

struct PanicLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct PanicInfo {
  std::optional<std::string> message;  // none when the payload was not a text
  std::optional<PanicLocation> location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Takes the installed hook out, leaving the standard one (a report on stderr)
// in its place. A new hook that wants the chain calls the taken hook itself.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);
// The standard report on the standard error stream.
void default_panic_hook(const PanicInfo& info);

// The caller's location comes from the compiler's builtins (std::source_location
// is not available to every compiler this builds with; not all know the column).
#if defined(__clang__)
#define TAVRIN_CALLER_COLUMN __builtin_COLUMN()
#else
#define TAVRIN_CALLER_COLUMN 0
#endif
[[noreturn]] void panic(std::string_view message, const char* file = __builtin_FILE(),
                        unsigned line = __builtin_LINE(), unsigned column = TAVRIN_CALLER_COLUMN);
[[noreturn]] void panic_with(const PanicInfo& info);

// Routes std::terminate (uncaught exceptions) into the fatal path. Called once
// at the start of main.
void install_terminate_handler();

}  // namespace tavrin
