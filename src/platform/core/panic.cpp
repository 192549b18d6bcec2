/*
 * Keeps one process-wide panic hook behind a mutex, reset to the stderr report whenever it is
 * taken or cleared. panic and the terminate handler both end in panic_with. It copies the hook
 * under the lock and calls it after the lock is released, so a hook may call take_panic_hook or
 * set_panic_hook without deadlock. A thread that panics again inside its own hook skips the hook
 * and aborts at once.
 */
#include "platform/core/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace tavrin {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
// Function-local statics are built on first use, so a panic raised during another file's static
// initialisation still finds them.
PanicHook& installed_hook() {
  static PanicHook hook = default_panic_hook;
  return hook;
}
// A panic raised while the hook runs must not run it again.
thread_local bool panicking = false;

}  // namespace

void default_panic_hook(const PanicInfo& info) {
  std::string where = "<unknown>";
  if (info.location) {
    where = info.location->file + ":" + std::to_string(info.location->line) + ":" +
            std::to_string(info.location->column);
  }
  if (info.message) {
    std::fprintf(stderr, "tavrin: fatal error at %s: %s\n", where.c_str(), info.message->c_str());
  } else {
    std::fprintf(stderr, "tavrin: fatal error at %s, with no message\n", where.c_str());
  }
  std::fflush(stderr);
}

PanicHook take_panic_hook() {
  std::lock_guard lock(hook_mutex());
  PanicHook taken = std::move(installed_hook());
  installed_hook() = default_panic_hook;
  // An empty hook taken out is replaced by the default, so the caller always gets a hook it can
  // call.
  return taken ? taken : PanicHook(default_panic_hook);
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  // Passing an empty hook restores the standard report instead of leaving no hook.
  installed_hook() = hook ? std::move(hook) : PanicHook(default_panic_hook);
}

void panic_with(const PanicInfo& info) {
  if (!panicking) {
    panicking = true;
    PanicHook hook;
    {
      std::lock_guard lock(hook_mutex());
      hook = installed_hook();
    }
    if (hook) hook(info);
  }
  std::abort();
}

void panic(std::string_view message, const char* file, unsigned line, unsigned column) {
  panic_with(PanicInfo{std::string(message), PanicLocation{file, line, column}});
}

void install_terminate_handler() {
  std::set_terminate([] {
    PanicInfo info;
    // Only std::exception, std::string and const char* payloads become the message; any other
    // leaves it empty, which the default hook reports as having no message.
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        info.message = e.what();
      } catch (const std::string& s) {
        info.message = s;
      } catch (const char* s) {
        info.message = s;
      } catch (...) {
      }
    } else {
      info.message = "terminate called without an active exception";
    }
    panic_with(info);
  });
}

}  // namespace tavrin
