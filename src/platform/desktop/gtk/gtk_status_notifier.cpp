/*
 * Exports a tray item as a StatusNotifierItem object on a bus connection and hands it to the
 * StatusNotifierWatcher only once two things hold: the watcher's name has an owner and the item's
 * own dbusmenu answers a GetLayout call. create registers the object, starts the menu probes and
 * watches the watcher's name. on_menu_probed sets menu_answers_ and on_watcher_appeared sets
 * watcher_present_, and whichever comes second calls register_with_watcher. Property reads are
 * answered from the settings, and every method call gets an empty reply. All asynchronous calls
 * share one cancellable that the destructor cancels, and each callback returns on cancellation
 * before it touches the item.
 */
#include "platform/desktop/gtk/gtk_status_notifier.h"

#include <atomic>
#include <optional>
#include <string_view>

namespace tavrin::desktop {
namespace {

// The watcher's well-known bus name, used both as the call's destination and as its interface name
// when registering.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Describes the one interface the item exports; item_interface parses it once and takes its single
// interface.
constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/>"
    "<signal name='NewIcon'/>"
    "<signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/>"
    "<signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// A menu that does not answer yet is asked again this often, for at most
// this many times; past that the item registers all the same.
constexpr guint kProbeIntervalMs = 5;
// At 5 ms apart, 2000 probes give the menu roughly 2000 × 5 ms = 10 s, plus the calls' own time,
// before the item registers anyway.
constexpr int kMaxProbes = 2000;

// The parsed node is a function-level static, so it is built on the first call and kept for the
// rest of the process.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// An image with no pixels gives an empty array, which the properties use for "no image"; otherwise
// the array holds one (width, height, bytes) entry.
GVariant* pixmaps(const ArgbImage& image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!image.argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(), image.argb.size(), 1);
    // The @ay form takes the floating bytes variant into the builder, so no unref is needed here.
    g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// Whether a call on the bus was answered without an error; none when it was
// cancelled, because the item has gone.
std::optional<bool> call_answered(GObject* source, GAsyncResult* result) {
  // The reply's content is thrown away; only whether an error came matters. Any error other than a
  // cancellation counts as "not answered".
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error == nullptr) return true;
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_error_free(error);
  if (cancelled) return std::nullopt;
  return false;
}

std::string next_object_path() {
  static std::atomic<unsigned> count{0};
  // Each item gets its own path, .../StatusNotifierItem/1 for the first and .../2 for the second;
  // the atomic counter keeps numbers distinct even when items are made concurrently.
  return "/com/tavrin/docs/StatusNotifierItem/" + std::to_string(++count);
}

}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* bus, Settings settings,
                                                                       HostedHandler on_hosted) {
  std::unique_ptr<StatusNotifierItem> item(
      new StatusNotifierItem(bus, std::move(settings), std::move(on_hosted), next_object_path()));
  // No set_property handler, so every property stays read-only.
  static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
  GError* error = nullptr;
  item->object_id_ = g_dbus_connection_register_object(bus, item->path_.c_str(), item_interface(), &vtable,
                                                       item.get(), nullptr, &error);
  // On failure the unique_ptr destroys the item; its destructor skips unregistering because
  // object_id_ is still 0.
  if (item->object_id_ == 0) return Error::from_gerror(error);
  // The menu server exports itself once its own request for the bus is
  // answered, which may come after a panel already asks for the menu; the
  // item therefore waits for the menu to answer before it registers.
  item->probe_menu();
  item->watch_id_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, on_watcher_vanished, item.get(), nullptr);
  return item;
}

// The bus gets a reference of its own. menu_path_ is built from path_, so path_ must stay declared
// before it, giving for example .../StatusNotifierItem/1/Menu.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, Settings settings, HostedHandler on_hosted,
                                       std::string path)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      settings_(std::move(settings)),
      on_hosted_(std::move(on_hosted)),
      path_(std::move(path)),
      menu_path_(path_ + "/Menu"),
      menu_server_(dbusmenu_server_new(menu_path_.c_str())),
      cancellable_(g_cancellable_new()),
      probes_left_(kMaxProbes) {}

// Cancelling first makes every pending call finish as cancelled, and those callbacks return
// without reading the item. Removing the timer, the name watch and the object then stops any later
// callback from reaching it.
StatusNotifierItem::~StatusNotifierItem() {
  g_cancellable_cancel(cancellable_.get());
  if (probe_timer_ != 0) g_source_remove(probe_timer_);
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
}

void StatusNotifierItem::set_menu(DbusmenuMenuitem* root) { dbusmenu_server_set_root(menu_server_.get(), root); }

// The smallest layout request (parent 0, depth 0, no properties), sent to this connection's own
// unique name; it succeeds only once the menu server has exported its object.
void StatusNotifierItem::probe_menu() {
  g_dbus_connection_call(bus_.get(), g_dbus_connection_get_unique_name(bus_.get()), menu_path_.c_str(),
                         "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)),
                         G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                         on_menu_probed, this);
}

void StatusNotifierItem::on_menu_probed(GObject* source, GAsyncResult* result, gpointer data) {
  const auto answered = call_answered(source, result);
  // Cancelled: the item is gone, so self must not be read.
  if (!answered) return;
  auto* self = static_cast<StatusNotifierItem*>(data);
  // A failed probe with probes left is retried after kProbeIntervalMs. A success, or the last
  // failure once probes_left_ reaches 0, marks the menu as answering.
  if (!*answered && --self->probes_left_ > 0) {
    self->probe_timer_ = g_timeout_add(kProbeIntervalMs, on_probe_again, self);
    return;
  }
  self->menu_answers_ = true;
  if (self->watcher_present_) self->register_with_watcher();
}

gboolean StatusNotifierItem::on_probe_again(gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Cleared before the next call, so the destructor never removes a source that has already run;
  // returning G_SOURCE_REMOVE makes each timer fire once.
  self->probe_timer_ = 0;
  self->probe_menu();
  return G_SOURCE_REMOVE;
}

void StatusNotifierItem::register_with_watcher() {
  // Named by its object path, the watcher takes the caller's unique name as
  // the item's bus name.
  g_dbus_connection_call(bus_.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", path_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), on_registered, this);
}

// True when the watcher answered without an error, false when it refused or failed; a cancelled
// call stops here.
void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  const auto hosted = call_answered(source, result);
  if (!hosted) return;
  auto* self = static_cast<StatusNotifierItem*>(data);
  // An answer of a watcher that has gone since counts for nothing.
  if (self->watcher_present_) self->on_hosted_(*hosted);
}

// Registers here only if the menu has already answered; otherwise on_menu_probed registers once it
// does.
void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcher_present_ = true;
  if (self->menu_answers_) self->register_with_watcher();
}

// Reports false so the caller can show another kind of icon. menu_answers_ is kept, so a watcher
// that appears again gets the item registered at once.
void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcher_present_ = false;
  self->on_hosted_(false);
}

// Each call builds a new value for the asked name. Category, Status and WindowId are fixed, and
// Title also serves as the tooltip's title.
GVariant* StatusNotifierItem::property(const char* name) const {
  const std::string_view p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(settings_.id.c_str());
  if (p == "Title") return g_variant_new_string(settings_.title.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return pixmaps(settings_.image);
  // The overlay and attention images are always empty arrays, and the tooltip carries no icon.
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps({});
  if (p == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), settings_.title.c_str(), "");
  }
  if (p == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (p == "Menu") return g_variant_new_object_path(menu_path_.c_str());
  // The names of images from a theme, and the theme's folder: the image
  // travels as pixels instead.
  return g_variant_new_string("");
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                              const char* name, GError**, gpointer data) {
  // The user data is the item passed when the object was registered in create.
  return static_cast<StatusNotifierItem*>(data)->property(name);
}

// The item is a menu (ItemIsMenu): the panel shows the menu itself on every
// click, and nothing else answers a click on the icon.
void StatusNotifierItem::on_method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                                   GDBusMethodInvocation* invocation, gpointer) {
  // A null value sends an empty reply, which matches the methods' lack of out arguments, so the
  // caller gets its answer without waiting.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace tavrin::desktop
