// Tray icons: each is exported on the session bus as a StatusNotifierItem
// whose menu mirrors a GtkMenu over dbusmenu, and shows a status icon with
// that GtkMenu instead while no StatusNotifierWatcher takes the item (as
// under a bare X server). Each item also keeps its model (menu.h) for the
// automation channel.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <memory>
#include <span>

#include "platform/desktop/gtk/gtk_app.h"
#include "platform/desktop/gtk/gtk_status_notifier.h"
#include "platform/glib/owned.h"

namespace tavrin::desktop {
namespace {

// dbusmenu reads a single underscore as the mark of an access key; the
// labels are plain text, so each one is doubled.
std::string dbusmenu_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

class GtkMenuItemHandle final : public MenuItem {
 public:
  GtkMenuItemHandle(GtkApp& app, std::string id, std::string text, Kind kind, bool enabled, bool checked)
      : MenuItem(std::move(id), std::move(text), kind, enabled, checked), app_(app) {
    GtkWidget* widget = kind == Kind::check ? gtk_check_menu_item_new_with_label(this->text().c_str())
                                            : gtk_menu_item_new_with_label(this->text().c_str());
    // Ours until the handle goes, whichever menu holds it meanwhile.
    widget_ = Widget(GTK_WIDGET(g_object_ref_sink(widget)), glib::ObjectUnref());
    gtk_widget_set_sensitive(widget, enabled);
    if (kind == Kind::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
    activate_handler_ = g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);

    // The same row as the panel sees it over dbusmenu. The GTK item stays the
    // one state: a choice on the panel activates it, and its check mark is
    // copied to the exported row whenever it changes.
    DbusmenuMenuitem* row = dbusmenu_menuitem_new();
    exported_ = Exported(row, glib::ObjectUnref());
    dbusmenu_menuitem_property_set(row, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(this->text()).c_str());
    dbusmenu_menuitem_property_set_bool(row, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    if (kind == Kind::check) {
      dbusmenu_menuitem_property_set(row, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
      copy_check_mark(GTK_CHECK_MENU_ITEM(widget), row);
      g_signal_connect_object(widget, "toggled", G_CALLBACK(copy_check_mark), row, G_CONNECT_DEFAULT);
    }
    g_signal_connect_object(row, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_exported_activated), widget,
                            G_CONNECT_DEFAULT);
  }
  // The handle may go on any thread; the widget is let go on the
  // user-interface thread, when the posted work is done with it.
  ~GtkMenuItemHandle() override {
    app_.post_to_ui([widget = std::move(widget_), exported = std::move(exported_), handler = activate_handler_] {
      g_signal_handler_disconnect(widget.get(), handler);
    });
  }

  Result<void> set_checked(bool checked) override {
    auto done = MenuItem::set_checked(checked);
    if (!done) return done;
    // Setting the check mark activates a GTK check item; that is not a choice
    // of the user and must not raise a menu event.
    app_.post_to_ui([widget = widget_, handler = activate_handler_, checked] {
      g_signal_handler_block(widget.get(), handler);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget.get()), checked);
      g_signal_handler_unblock(widget.get(), handler);
    });
    return {};
  }

  GtkWidget* widget() const { return widget_.get(); }
  DbusmenuMenuitem* exported() const { return exported_.get(); }

 private:
  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkMenuItemHandle*>(data);
    if (self->kind() == Kind::check) self->record_checked(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
    // Raised from the loop rather than from inside the menu's own signal, so
    // that the handler may rebuild or replace this very menu.
    GtkApp& app = self->app_;
    app.post_to_ui([&app, id = self->id()] { app.raise_menu_event(id); });
  }

  static void copy_check_mark(GtkCheckMenuItem* item, gpointer row) {
    dbusmenu_menuitem_property_set_int(DBUSMENU_MENUITEM(row), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       gtk_check_menu_item_get_active(item) ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                                            : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }

  static void on_exported_activated(DbusmenuMenuitem*, guint, gpointer widget) {
    if (gtk_widget_get_sensitive(GTK_WIDGET(widget))) gtk_menu_item_activate(GTK_MENU_ITEM(widget));
  }

  // Shared with the work posted to the user-interface thread, which may run
  // after the handle is gone.
  using Widget = std::shared_ptr<GtkWidget>;
  using Exported = std::shared_ptr<DbusmenuMenuitem>;

  GtkApp& app_;
  Widget widget_;
  Exported exported_;
  gulong activate_handler_ = 0;
};

glib::ObjectPtr<GdkPixbuf> decode_icon(const TrayIconConfig& config) {
  if (!config.png.empty()) {
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader != nullptr) {
      const bool written = gdk_pixbuf_loader_write(loader, config.png.data(), config.png.size(), nullptr);
      const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
      GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
      if (written && closed && decoded != nullptr) return glib::ObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(decoded)));
    }
  }
  constexpr int kSide = 32;
  if (config.fallback_rgba.size() == static_cast<std::size_t>(kSide * kSide * 4)) {
    g_autoptr(GdkPixbuf) borrowed = gdk_pixbuf_new_from_data(config.fallback_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                             kSide, kSide, kSide * 4, nullptr, nullptr);
    return glib::ObjectPtr<GdkPixbuf>(gdk_pixbuf_copy(borrowed));
  }
  return nullptr;
}

ArgbImage to_argb(GdkPixbuf* pixbuf) {
  ArgbImage image;
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.argb.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  for (int y = 0; y < image.height; ++y) {
    const guint8* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < image.width; ++x, p += channels) {
      image.argb.insert(image.argb.end(), {alpha ? p[3] : std::uint8_t{0xff}, p[0], p[1], p[2]});
    }
  }
  return image;
}

class GtkTrayIcon final : public TrayIcon {
 public:
  GtkTrayIcon(GtkApp& app, TrayIconConfig config) : TrayIcon(std::move(config)), app_(app) {}

  // On the user-interface thread.
  Result<void> create() {
    image_ = decode_icon(config());
    TAVRIN_TRY_VOID(attach(menu()));
    // A connection made here, on this thread, before the item is exported
    // and the watcher looked for: every answer below comes on it.
    glib::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus) {
      StatusNotifierItem::Settings settings{id(), tooltip(), to_argb(image_.get())};
      auto item = StatusNotifierItem::create(bus.get(), std::move(settings),
                                             [this](bool hosted) { show_status_icon(!hosted); });
      if (item) {
        exported_ = std::move(item).value();
        exported_->set_menu(exported_menu_.get());
        return {};
      }
    }
    // Without a session bus there is no panel to tell.
    show_status_icon(true);
    return {};
  }

  Result<void> set_menu(Menu menu) override {
    return app_.run_on_ui([this, menu = std::move(menu)]() -> Result<void> {
      TAVRIN_TRY_VOID(attach(menu));
      return TrayIcon::set_menu(menu);
    });
  }

 private:
  // Ends a menu this icon made: its rows are taken out first, since their
  // handles may outlive it and destroying the menu would destroy them too.
  struct MenuRelease {
    void operator()(GtkWidget* menu) const {
      GtkContainer* container = GTK_CONTAINER(menu);
      g_autoptr(GList) children = gtk_container_get_children(container);
      for (GList* c = children; c != nullptr; c = c->next) gtk_container_remove(container, GTK_WIDGET(c->data));
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  };
  using MenuWidget = std::unique_ptr<GtkWidget, MenuRelease>;
  // The same for the exported menu's root, whose rows belong to the handles.
  struct ExportedMenuRelease {
    void operator()(DbusmenuMenuitem* root) const {
      g_autoptr(GList) children = g_list_copy(dbusmenu_menuitem_get_children(root));
      for (GList* c = children; c != nullptr; c = c->next) {
        dbusmenu_menuitem_child_delete(root, DBUSMENU_MENUITEM(c->data));
      }
      g_object_unref(root);
    }
  };
  using ExportedMenu = std::unique_ptr<DbusmenuMenuitem, ExportedMenuRelease>;

  Result<void> attach(const Menu& menu) {
    for (const auto& item : menu.rows) {
      if (!item) continue;
      auto* native = dynamic_cast<GtkMenuItemHandle*>(item.get());
      if (native == nullptr) return make_error("menu item " + item->id() + " was not made by this shell");
      if (gtk_widget_get_parent(native->widget()) != nullptr) {
        return make_error("menu item " + item->id() + " already belongs to a menu");
      }
    }
    MenuWidget gtk_menu(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    ExportedMenu root(dbusmenu_menuitem_new());
    dbusmenu_menuitem_property_set(root.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (const auto& item : menu.rows) {
      if (item) {
        auto* native = static_cast<GtkMenuItemHandle*>(item.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu.get()), native->widget());
        dbusmenu_menuitem_child_append(root.get(), native->exported());
      } else {
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu.get()), gtk_separator_menu_item_new());
        glib::ObjectPtr<DbusmenuMenuitem> separator(dbusmenu_menuitem_new());
        dbusmenu_menuitem_property_set(separator.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        dbusmenu_menuitem_child_append(root.get(), separator.get());
      }
    }
    gtk_widget_show_all(gtk_menu.get());
    if (exported_) exported_->set_menu(root.get());
    menu_ = std::move(gtk_menu);
    exported_menu_ = std::move(root);
    return {};
  }

  // The status icon stands in for the exported item while no panel hosts
  // it; GTK 3 still has it, though it marks it as old.
  void show_status_icon(bool show) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!show) {
      if (status_icon_) gtk_status_icon_set_visible(status_icon_.get(), FALSE);
      status_icon_.reset();
      return;
    }
    if (status_icon_) return;
    status_icon_.reset(image_ ? gtk_status_icon_new_from_pixbuf(image_.get()) : gtk_status_icon_new());
    gtk_status_icon_set_title(status_icon_.get(), tooltip().c_str());
    gtk_status_icon_set_tooltip_text(status_icon_.get(), tooltip().c_str());
    g_signal_connect(status_icon_.get(), "activate", G_CALLBACK(on_status_icon_activate), this);
    g_signal_connect(status_icon_.get(), "popup-menu", G_CALLBACK(on_status_icon_popup), this);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static void on_status_icon_activate(GtkStatusIcon* icon, gpointer data) {
    on_status_icon_popup(icon, 1, gtk_get_current_event_time(), data);
  }
  static void on_status_icon_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(self->menu_.get()), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  GtkApp& app_;
  glib::ObjectPtr<GdkPixbuf> image_;
  MenuWidget menu_;
  ExportedMenu exported_menu_;
  glib::ObjectPtr<GtkStatusIcon> status_icon_;
  // Declared last, so that it goes first: its answers call back into the icon.
  std::unique_ptr<StatusNotifierItem> exported_;
};

}  // namespace

Result<MenuItemPtr> GtkApp::new_menu_item(std::string id, std::string text, bool enabled) {
  return run_on_ui([&]() -> Result<MenuItemPtr> {
    return MenuItemPtr(std::make_shared<GtkMenuItemHandle>(*this, std::move(id), std::move(text),
                                                           MenuItem::Kind::normal, enabled, false));
  });
}

Result<MenuItemPtr> GtkApp::new_check_menu_item(std::string id, std::string text, bool enabled, bool checked) {
  return run_on_ui([&]() -> Result<MenuItemPtr> {
    return MenuItemPtr(std::make_shared<GtkMenuItemHandle>(*this, std::move(id), std::move(text),
                                                           MenuItem::Kind::check, enabled, checked));
  });
}

Result<TrayIconPtr> GtkApp::build_tray_icon(TrayIconConfig config) {
  return run_on_ui([&]() -> Result<TrayIconPtr> {
    if (tray_by_id(config.id)) return make_error("a tray icon with the id " + config.id + " already exists");
    auto tray = std::make_shared<GtkTrayIcon>(*this, std::move(config));
    TAVRIN_TRY_VOID(tray->create());
    remember_tray(tray);
    return TrayIconPtr(tray);
  });
}

}  // namespace tavrin::desktop
