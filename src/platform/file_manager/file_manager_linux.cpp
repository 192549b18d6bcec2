/*
 * Asks the file manager service on the session bus to show a path, and starts helper programs
 * whose end is reported through a callback. The D-Bus call blocks for up to ten seconds. A program
 * that cannot start is reported at once; otherwise the wait belongs to the reaping thread.
 */
#include <gio/gio.h>

#include "platform/core/process.h"
#include "platform/file_manager/file_manager.h"

namespace tavrin::file_manager {
namespace {

// Long enough for a file manager that D-Bus has to start first.
constexpr int kCallTimeoutMs = 10000;

}  // namespace

bool show_over_dbus(const std::filesystem::path& target, bool is_file) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // GLib builds a URI only from an absolute path, so a relative target gives null and a false
  // result.
  g_autofree gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (uri == nullptr) return false;
  const gchar* uris[] = {uri, nullptr};
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      is_file ? "ShowItems" : "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, nullptr);
  return reply != nullptr;
}

void run_then(const std::string& program, const std::vector<std::string>& args,
              std::function<void(Result<int>)> on_end) {
  sys::StartOptions options;
  options.search_path = true;
  auto pid = sys::start_program(program, args, options);
  if (!pid) {
    on_end(std::move(pid).error());
    return;
  }
  sys::reap_when_ended(*pid, std::move(on_end));
}

}  // namespace tavrin::file_manager
