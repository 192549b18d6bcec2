#pragma once
// A service on the session bus as a desktop runs one: it owns a well-known
// name and serves one object, its calls arriving on a thread of its own (with
// a connection of its own, so that they are dispatched in that thread's
// context). It stops with this object.

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tavrin::testing {

class BusService {
 public:
  // Throws when the bus cannot be reached or the name is taken.
  BusService(std::string name, std::string path, const char* introspection, const GDBusInterfaceVTable* vtable,
             gpointer user_data)
      : name_(std::move(name)), path_(std::move(path)) {
    thread_ = std::thread([=, this] { run(introspection, vtable, user_data); });
    std::unique_lock lock(mutex_);
    started_changed_.wait(lock, [&] { return started_; });
    if (!start_error_.empty()) {
      lock.unlock();
      thread_.join();
      throw std::runtime_error(start_error_);
    }
  }
  ~BusService() {
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // For calls of the test's own to other parties on the bus.
  GDBusConnection* connection() const { return connection_; }

 private:
  void started(std::string error) {
    std::lock_guard lock(mutex_);
    start_error_ = std::move(error);
    started_ = true;
    started_changed_.notify_all();
  }

  void run(const char* introspection, const GDBusInterfaceVTable* vtable, gpointer user_data) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    if (std::string error = serve(introspection, vtable, user_data); !error.empty()) {
      started(std::move(error));
    } else {
      started("");
      g_main_loop_run(loop_);
    }
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Connects, registers the object and owns the name; why not, if not.
  std::string serve(const char* introspection, const GDBusInterfaceVTable* vtable, gpointer user_data) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (connection_ == nullptr) {
      std::string why = std::string("no session bus: ") + (error != nullptr ? error->message : "?");
      if (error != nullptr) g_error_free(error);
      return why;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    g_dbus_connection_register_object(connection_, path_.c_str(), node->interfaces[0], vtable, user_data, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        20000, nullptr, nullptr);
    guint32 answer = 0;
    if (owned != nullptr) {
      g_variant_get(owned, "(u)", &answer);
      g_variant_unref(owned);
    }
    return answer == 1 ? "" : "could not own " + name_;
  }

  const std::string name_;
  const std::string path_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::condition_variable started_changed_;
  bool started_ = false;
  std::string start_error_;
};

}  // namespace tavrin::testing
