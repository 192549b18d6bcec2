#pragma once
// A notification service on the session bus, as a desktop runs one: it owns
// org.freedesktop.Notifications and records each Notify call. A silent one
// never answers, as a hung service does; an answering one gives each
// notification an id.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::testing {

class NotificationService {
 public:
  struct Notification {
    std::string title;
    std::string body;
  };

  explicit NotificationService(bool answers) : answers_(answers) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
    if (!start_error_.empty()) {
      lock.unlock();
      thread_.join();
      throw std::runtime_error(start_error_);
    }
  }
  ~NotificationService() {
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  void set_answers(bool answers) {
    std::lock_guard lock(mutex_);
    answers_ = answers;
  }
  // The first `count` notifications received; fewer when the time runs out.
  std::vector<Notification> wait_for(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  static constexpr const char* kIntrospection =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "</interface></node>";

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    const char* title = nullptr;
    const char* body = nullptr;
    g_variant_get_child(parameters, 3, "&s", &title);
    g_variant_get_child(parameters, 4, "&s", &body);
    std::lock_guard lock(self->mutex_);
    self->received_.push_back({title, body});
    self->changed_.notify_all();
    if (self->answers_) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(self->received_.size())));
    } else {
      self->unanswered_.push_back(invocation);
    }
  }

  void fail_start(std::string error) {
    std::lock_guard lock(mutex_);
    start_error_ = std::move(error);
    started_ = true;
    changed_.notify_all();
  }

  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    // A connection of its own, so that its calls arrive in this thread's context.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* connection =
        address != nullptr
            ? g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error)
            : nullptr;
    g_free(address);
    if (connection == nullptr) {
      fail_start(std::string("no session bus: ") + (error != nullptr ? error->message : "?"));
      if (error != nullptr) g_error_free(error);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    guint32 answer = 0;
    if (owned != nullptr) {
      g_variant_get(owned, "(u)", &answer);
      g_variant_unref(owned);
    }
    if (answer != 1) {
      fail_start("could not own org.freedesktop.Notifications");
      g_object_unref(connection);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    for (auto* invocation : unanswered_) g_object_unref(invocation);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::string start_error_;
  bool answers_;
  std::vector<Notification> received_;
  std::vector<GDBusMethodInvocation*> unanswered_;
};

}  // namespace tavrin::testing
