#pragma once
// A tray item exported on the session bus as a StatusNotifierItem
// (org.kde.StatusNotifierItem) with its menu served over dbusmenu, and
// registered with the desktop's StatusNotifierWatcher each time that name
// gains an owner. The item's object is exported on a connection made before
// the watcher is looked for, and it registers only once its menu answers on
// the bus, so that a panel that reads the item at once finds all of it.
// Everything here runs on the user-interface thread.

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/glib/owned.h"

namespace tavrin::desktop {

// Pixels as StatusNotifierItem's IconPixmap carries them: ARGB32, each pixel
// in network byte order, rows top to bottom.
struct ArgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

class StatusNotifierItem {
 public:
  struct Settings {
    std::string id;
    std::string title;  // also the tooltip's title
    ArgbImage image;    // no pixels: no image
  };
  // Called with true once a watcher has taken the item, and with false when
  // there is no watcher (at start, when it goes, or when it refuses the
  // item): then the desktop shows no item of ours, and the caller may show
  // another kind of tray icon.
  using HostedHandler = std::function<void(bool)>;

  // Exports the item on `bus`, with an empty menu. Fails when the object
  // cannot be exported.
  static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* bus, Settings settings,
                                                            HostedHandler on_hosted);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Serves the children of `root` as the item's menu (the server keeps its
  // own reference).
  void set_menu(DbusmenuMenuitem* root);

 private:
  StatusNotifierItem(GDBusConnection* bus, Settings settings, HostedHandler on_hosted, std::string path);

  void probe_menu();
  void register_with_watcher();
  GVariant* property(const char* name) const;

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                   GError** error, gpointer data);
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data);
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer data);
  static void on_menu_probed(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean on_probe_again(gpointer data);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer data);

  glib::ObjectPtr<GDBusConnection> bus_;
  Settings settings_;
  HostedHandler on_hosted_;
  std::string path_;
  std::string menu_path_;
  glib::ObjectPtr<DbusmenuServer> menu_server_;
  // Cancelled when the item goes, so that no answer reaches it afterwards.
  glib::ObjectPtr<GCancellable> cancellable_;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  guint probe_timer_ = 0;
  int probes_left_ = 0;
  bool menu_answers_ = false;
  bool watcher_present_ = false;
};

}  // namespace tavrin::desktop
