#pragma once
// A notification service on the session bus, as a desktop runs one: it owns
// org.freedesktop.Notifications and records each Notify call. A silent one
// never answers, as a hung service does; an answering one gives each
// notification an id.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/bus_service.h"

namespace tavrin::testing {

class NotificationService {
 public:
  struct Notification {
    std::string title;
    std::string body;
  };

  explicit NotificationService(bool answers) : answers_(answers) {}
  ~NotificationService() {
    // Unanswered calls are let go once the service has stopped.
    service_.reset();
    for (auto* invocation : unanswered_) g_object_unref(invocation);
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

  std::mutex mutex_;
  std::condition_variable changed_;
  bool answers_;
  std::vector<Notification> received_;
  std::vector<GDBusMethodInvocation*> unanswered_;
  static constexpr GDBusInterfaceVTable kVtable{on_method, nullptr, nullptr, {}};
  // Last: calls may arrive as soon as it is made.
  std::unique_ptr<BusService> service_ = std::make_unique<BusService>(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kIntrospection, &kVtable, this);
};

}  // namespace tavrin::testing
