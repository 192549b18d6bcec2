// Tray icons over libayatana-appindicator3: the icon and its GtkMenu are
// exported on the session bus as a StatusNotifierItem with a dbusmenu menu,
// and the library falls back to a status icon when no StatusNotifierWatcher
// runs. Each item also keeps its model (menu.h) for the automation channel.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <optional>
#include <span>

#include "platform/desktop/gtk/gtk_app.h"
#include "platform/glib/owned.h"
#include "platform/own_files/instance_file.h"

namespace tavrin::desktop {
namespace {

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
  }
  // The handle may go on any thread; the widget is let go on the
  // user-interface thread, when the posted work is done with it.
  ~GtkMenuItemHandle() override {
    app_.post_to_ui([widget = std::move(widget_), handler = activate_handler_] {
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

 private:
  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkMenuItemHandle*>(data);
    if (self->kind() == Kind::check) self->record_checked(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
    // Raised from the loop rather than from inside the menu's own signal, so
    // that the handler may rebuild or replace this very menu.
    GtkApp& app = self->app_;
    app.post_to_ui([&app, id = self->id()] { app.raise_menu_event(id); });
  }

  // Shared with the work posted to the user-interface thread, which may run
  // after the handle is gone.
  using Widget = std::shared_ptr<GtkWidget>;

  GtkApp& app_;
  Widget widget_;
  gulong activate_handler_ = 0;
};

// The indicator names its image by file, so the compiled-in image is written
// to a private folder of this user's runtime (or cache) directory, under a
// name of this instance's own: another instance's exit never takes it away,
// and the images of instances that were killed go at the next start.
constexpr std::string_view kIconFamily = "tray-";
constexpr std::string_view kIconExtension = ".png";

std::optional<own_files::InstanceFile> write_icon_file(const std::string& id, GdkPixbuf* pixbuf) {
  const char* base = g_get_user_runtime_dir();
  if (base == nullptr || *base == '\0') base = g_get_user_cache_dir();
  const std::filesystem::path dir = std::filesystem::path(base) / "com.tavrin.docs";
  g_autofree gchar* png = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr)) return std::nullopt;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png), size);
  auto file = own_files::InstanceFile::create(dir, kIconFamily, std::string(kIconFamily) + id, kIconExtension, bytes);
  if (!file) return std::nullopt;
  return std::move(file).value();
}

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

class GtkTrayIcon final : public TrayIcon {
 public:
  GtkTrayIcon(GtkApp& app, TrayIconConfig config) : TrayIcon(std::move(config)), app_(app) {}

  // On the user-interface thread.
  Result<void> create() {
    // The indicator asks for the session bus without waiting and exports
    // itself once it has it. Connecting here first, on this thread, hands it
    // a connection already made, which this icon keeps alive for as long as
    // the indicator uses it. Without a bus the indicator shows a status icon.
    session_bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    indicator_.reset(app_indicator_new(id().c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator_) return make_error("failed to create the tray icon " + id());
    if (auto pixbuf = decode_icon(config())) {
      icon_file_ = write_icon_file(id(), pixbuf.get());
      if (icon_file_) app_indicator_set_icon_full(indicator_.get(), icon_file_->path().c_str(), tooltip().c_str());
    }
    // The indicator has no tooltip of its own; its title is what hosts show.
    app_indicator_set_title(indicator_.get(), tooltip().c_str());
    TAVRIN_TRY_VOID(attach(menu()));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  // At an orderly exit: the image file goes with the program.
  void remove_icon_file() {
    if (icon_file_) icon_file_->remove();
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

  Result<void> attach(const Menu& menu) {
    for (const auto& item : menu.rows) {
      if (!item) continue;
      auto* native = dynamic_cast<GtkMenuItemHandle*>(item.get());
      if (native == nullptr) return make_error("menu item " + item->id() + " was not made by this shell");
      if (gtk_widget_get_parent(native->widget()) != nullptr) {
        return make_error("menu item " + item->id() + " already belongs to a menu");
      }
    }
    // The icon keeps a reference of its own to the menu it shows: the
    // indicator lets go of its menu when it is handed the next one.
    MenuWidget gtk_menu(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const auto& item : menu.rows) {
      GtkWidget* row = item ? static_cast<GtkMenuItemHandle*>(item.get())->widget() : gtk_separator_menu_item_new();
      gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu.get()), row);
    }
    gtk_widget_show_all(gtk_menu.get());
    app_indicator_set_menu(indicator_.get(), GTK_MENU(gtk_menu.get()));
    menu_ = std::move(gtk_menu);
    return {};
  }

  GtkApp& app_;
  glib::ObjectPtr<GDBusConnection> session_bus_;
  std::optional<own_files::InstanceFile> icon_file_;
  // Declared before the menu, so that the menu is released first.
  glib::ObjectPtr<AppIndicator> indicator_;
  MenuWidget menu_;
};

}  // namespace

void GtkApp::remove_tray_icon_files() {
  for (const auto& tray : trays()) {
    if (auto* icon = dynamic_cast<GtkTrayIcon*>(tray.get())) icon->remove_icon_file();
  }
}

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
