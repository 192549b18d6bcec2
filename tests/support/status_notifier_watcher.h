/*
 * Plays the panel side of the StatusNotifierItem protocol for tests. It owns the watcher name on
 * the bus through BusService, records each item that registers, and reports a host as always
 * present. Registrations arrive through on_method and reach test threads through items_, a mutex
 * and a condition variable, which wait_for_items waits on. The remaining public methods make
 * blocking D-Bus calls back to a registered item. They read its properties, icon pixmaps and
 * tooltip, fetch the top level of its dbusmenu layout and send click events, and they throw when a
 * call fails.
 */
#pragma once
// A minimal StatusNotifierWatcher on the session bus, as a desktop panel runs
// one: it takes the well-known name, records the items that register, and
// reads an item's exported menu over D-Bus (com.canonical.dbusmenu).

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bus_service.h"

namespace tavrin::testing {

class StatusNotifierWatcher {
 public:
  // Where to reach a registered item: its bus name and object path.
  struct Item {
    std::string bus_name;
    std::string object_path;
  };
  // One row of an exported menu, as the dbusmenu layout describes it.
  struct MenuRow {
    int id = 0;
    std::string type;  // "separator" or empty
    std::string label;
    bool enabled = true;
    std::string toggle_type;
    // Stays -1 when the menu gives no toggle-state.
    int toggle_state = -1;
  };
  // One image of an item's IconPixmap: ARGB32, each pixel in network byte order.
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
  };

  StatusNotifierWatcher() = default;
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  // Empty when no item has registered within the timeout.
  std::optional<Item> wait_for_item(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto items = wait_for_items(1, timeout);
    if (items.empty()) return std::nullopt;
    return items.front();
  }
  // The first `count` items in the order they registered; fewer when the
  // time runs out first.
  std::vector<Item> wait_for_items(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
    // Returns at most count items, even when more have registered.
    return {items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(std::min(count, items_.size()))};
  }

  // A property of the item's org.kde.StatusNotifierItem interface.
  GVariant* item_property(const Item& item, const char* name) {
    // Reads the property through org.freedesktop.DBus.Properties.Get and unwraps the reply's
    // variant; the caller owns the returned reference and must unref it. Failures surface as
    // exceptions thrown by call.
    GVariant* reply = call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string item_text_property(const Item& item, const char* name) {
    GVariant* value = item_property(item, name);
    // Object paths count as text so that the Menu property can be read here; any other type gives
    // an empty string.
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "";
    g_variant_unref(value);
    return text;
  }

  std::vector<Pixmap> item_pixmaps(const Item& item, const char* name = "IconPixmap") {
    GVariant* value = item_property(item, name);
    std::vector<Pixmap> pixmaps;
    // Each child is (width, height, bytes); the bytes are copied out before the child is released.
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
      GVariant* entry = g_variant_get_child_value(value, i);
      Pixmap pixmap;
      GVariant* bytes = nullptr;
      g_variant_get(entry, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes);
      gsize size = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      pixmap.argb.assign(data, data + size);
      pixmaps.push_back(std::move(pixmap));
      g_variant_unref(bytes);
      g_variant_unref(entry);
    }
    g_variant_unref(value);
    return pixmaps;
  }

  // The title of the item's ToolTip, (icon name, pixmaps, title, text).
  std::string item_tooltip_title(const Item& item) {
    GVariant* value = item_property(item, "ToolTip");
    const char* title = nullptr;
    // Child 2 of the tuple is the title; the pointer borrows from value, so it is copied into text
    // before the unref.
    g_variant_get_child(value, 2, "&s", &title);
    std::string text = title != nullptr ? title : "";
    g_variant_unref(value);
    return text;
  }

  // The top level of the item's menu.
  std::vector<MenuRow> menu_rows(const Item& item) {
    const std::string menu_path = item_text_property(item, "Menu");
    // Asks GetLayout for the root (id 0) with depth -1 and no property filter. The reply is
    // (revision, (id, properties, children)), so child 1 is the root node, and its child 2 holds
    // the rows, each boxed in a variant.
    GVariant* reply = call(item.bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    std::vector<MenuRow> rows;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuRow row;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &row.id);
      props = g_variant_get_child_value(child, 1);
      const char* text = nullptr;
      // Properties the menu leaves out keep the MenuRow defaults.
      if (g_variant_lookup(props, "type", "&s", &text)) row.type = text;
      if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
      if (g_variant_lookup(props, "toggle-type", "&s", &text)) row.toggle_type = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) row.enabled = enabled;
      gint32 state = -1;
      if (g_variant_lookup(props, "toggle-state", "i", &state)) row.toggle_state = state;
      // Rows marked invisible are dropped; a row without the visible property counts as visible.
      gboolean visible = TRUE;
      g_variant_lookup(props, "visible", "b", &visible);
      if (visible) rows.push_back(row);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return rows;
  }

  // Clicks a row of the item's menu, as a panel does.
  void click(const Item& item, int row_id) {
    const std::string menu_path = item_text_property(item, "Menu");
    // Sends a clicked event with an int32 0 as data and timestamp 0. The nullptr reply type skips
    // checking the reply, which is released at once.
    g_variant_unref(call(item.bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", row_id, "clicked", g_variant_new_int32(0), 0u), nullptr));
  }

 private:
  // Makes a synchronous call over the BusService's connection with a 20-second timeout, which
  // consumes the floating args. Any failure becomes a runtime_error naming the method, so callers
  // never receive a null reply.
  GVariant* call(const std::string& bus_name, const std::string& path, const char* interface, const char* method,
                 GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        service_.connection(), bus_name.c_str(), path.c_str(), interface, method, args,
        reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    if (reply == nullptr) {
      std::string message = error != nullptr ? error->message : "call failed";
      if (error != nullptr) g_error_free(error);
      throw std::runtime_error(std::string(method) + ": " + message);
    }
    return reply;
  }

  static constexpr const char* kIntrospection =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "</interface></node>";

  static void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // An argument starting with '/' is an object path on the caller's own connection, so the
      // sender supplies the bus name; otherwise the argument is the bus name and the default path
      // is used. Example: sender :1.7 sending /Tray gives {:1.7, /Tray}, and sending :1.9 gives
      // {:1.9, /StatusNotifierItem}.
      Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
      {
        std::lock_guard lock(self->mutex_);
        self->items_.push_back(item);
      }
      // Notified after the lock is released; the waiter re-checks items_ under the lock in any
      // case.
      self->cv_.notify_all();
    }
    // Every method, host registration included, gets an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                   GError**, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    const std::string property = name;
    // A host is always reported as registered, so items need not wait for one.
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    // Any other property name is answered with the registered items, each given as its bus name
    // and object path joined, such as :1.7/StatusNotifierItem.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex_);
    for (const auto& item : self->items_) {
      g_variant_builder_add(&builder, "s", (item.bus_name + item.object_path).c_str());
    }
    return g_variant_builder_end(&builder);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Item> items_;
  // Method calls and property reads are handled; no property can be set.
  static constexpr GDBusInterfaceVTable kVtable{on_method, on_get_property, nullptr, {}};
  // Last: calls may arrive as soon as it is made.
  BusService service_{"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kIntrospection, &kVtable, this};
};

}  // namespace tavrin::testing
