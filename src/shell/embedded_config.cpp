/*
 * Assembles the shell's compiled-in application configuration. It covers the identity constants,
 * the single main window and the content security policy. It also covers the fixed list of granted
 * operations for the "main" and "capture" windows, the updater endpoints and key, the package
 * details and a generated default icon. The serving callback closes over the embedded content and
 * a copy of the policy. The version and the update endpoints are validated during assembly, and a
 * failure panics. The configuration's JSON mirror is built last, from fields already filled.
 */
#include "shell/embedded_config.h"

#include <array>

#include "platform/core/panic.h"
#include "platform/url/url.h"
#include "shell/content_security_policy.h"
#include "shell/content_serving.h"

#ifndef TAVRIN_UPDATE_ENDPOINT
#error "TAVRIN_UPDATE_ENDPOINT must be set by the build"
#endif

namespace tavrin::shell {
namespace {

// By area: application 7, events 4, images 5, menus 22, notifications 16,
// paths 8, resources 1, tray 11, updater 4, web views 4, window state 3,
// windows 28. Nothing of launch at login is granted.
constexpr std::array<std::string_view, 113> kGranted = {
    "app.name", "app.identifier", "app.version", "app.bundle_type", "app.shell_version",
    "app.register_listener", "app.remove_listener",
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert", "menu.get",
    "menu.items", "menu.remove", "menu.remove_at", "menu.text", "menu.set_text", "menu.is_enabled",
    "menu.set_enabled", "menu.is_checked", "menu.set_checked", "menu.set_icon", "menu.set_accelerator",
    "menu.popup", "menu.set_as_app_menu", "menu.set_as_window_menu", "menu.set_as_windows_menu",
    "menu.set_as_help_menu",
    "notification.is_permission_granted", "notification.request_permission", "notification.notify",
    "notification.register_action_types", "notification.register_listener", "notification.cancel",
    "notification.get_pending", "notification.get_active", "notification.remove_active",
    "notification.check_permissions", "notification.show", "notification.batch",
    "notification.list_channels", "notification.create_channel", "notification.delete_channel",
    "notification.permission_state",
    "path.join", "path.normalize", "path.resolve", "path.resolve_directory", "path.basename",
    "path.dirname", "path.extname", "path.is_absolute",
    "resources.close",
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
    "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path", "tray.set_title",
    "tray.set_tooltip", "tray.set_visible",
    "updater.check", "updater.download", "updater.install", "updater.download_and_install",
    "webview.list", "webview.position", "webview.size", "webview.toggle_devtools",
    "window_state.filename", "window_state.restore_state", "window_state.save_window_state",
    "window.list", "window.available_monitors", "window.current_monitor", "window.primary_monitor",
    "window.monitor_from_point", "window.cursor_position", "window.inner_position",
    "window.outer_position", "window.inner_size", "window.outer_size", "window.scale_factor",
    "window.theme", "window.title", "window.is_always_on_top", "window.is_closable",
    "window.is_decorated", "window.is_enabled", "window.is_focused", "window.is_fullscreen",
    "window.is_maximizable", "window.is_maximized", "window.is_minimizable", "window.is_minimized",
    "window.is_resizable", "window.is_visible", "window.close", "window.start_dragging",
    "window.toggle_maximize",
};

// A 32 by 32 RGBA icon drawn at compile time: a copper disc with a light ring.
constexpr std::array<std::uint8_t, 32 * 32 * 4> kDefaultIcon = [] {
  // Value-initialised, so every pixel outside the disc stays fully transparent with all channels
  // zero.
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Coordinates are doubled so that the centre falls between pixels 15 and 16: pixel (15, 15)
      // gives dx = dy = -1, pixel (16, 16) gives 1.
      const int dx = 2 * x - 31, dy = 2 * y - 31;
      const int d2 = dx * dx + dy * dy;
      auto* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
      // In doubled units 30 is a radius of 15 pixels and 24 one of 12, so the ring is the band
      // between 12 and 15 pixels from the centre.
      if (d2 <= 30 * 30) {
        const bool ring = d2 >= 24 * 24;
        p[0] = ring ? 0xF2 : 0xB8;
        p[1] = ring ? 0xD9 : 0x6B;
        p[2] = ring ? 0xC4 : 0x3A;
        // Every pixel inside the disc, ring or not, is fully opaque.
        p[3] = 0xFF;
      }
    }
  }
  return px;
}();

Json window_json(const desktop::WindowConfig& w) {
  // Unset minimum sizes are written as 0, and the title bar style is always "Overlay" whatever the
  // window configuration holds.
  return Json{{"label", w.label},         {"url", w.url},
              {"title", w.title},         {"width", w.width},
              {"height", w.height},       {"minWidth", w.min_width.value_or(0)},
              {"minHeight", w.min_height.value_or(0)}, {"transparent", w.transparent},
              {"dragDropEnabled", w.drag_drop_enabled}, {"titleBarStyle", "Overlay"}};
}

// MAJOR.MINOR.PATCH with an optional pre-release and build, no leading zeros.
bool is_semantic_version(std::string_view v) {
  // Only the part before the first "-" or "+" is checked; whatever follows it is accepted as it
  // stands.
  const auto core_end = v.find_first_of("-+");
  std::string_view core = v.substr(0, core_end);
  for (int part = 0; part < 3; ++part) {
    const auto dot = core.find('.');
    const std::string_view number = part < 2 ? core.substr(0, dot) : core;
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos ||
        (number.size() > 1 && number[0] == '0'))
      return false;
    if (part < 2) {
      // A missing dot means fewer than three parts, as in "1.2", which fails here.
      if (dot == std::string_view::npos) return false;
      core.remove_prefix(dot + 1);
    }
  }
  return true;
}

}  // namespace

desktop::WindowConfig main_window_config() {
  desktop::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "";
  w.width = 1280;
  w.height = 800;
  w.min_width = 800;
  w.min_height = 600;
  w.transparent = true;
  w.drag_drop_enabled = false;
  return w;
}

desktop::AppConfig build_generated_context(const EmbeddedContent& content) {
  desktop::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window_config());
  config.csp = std::string(kContentSecurityPolicy);
  config.permissions.windows = {"main", "capture"};
  config.permissions.operations.assign(kGranted.begin(), kGranted.end());
  config.plugins = Json{{"updater", Json{{"endpoints", Json::array({TAVRIN_UPDATE_ENDPOINT})},
                                         {"pubkey", std::string(kUpdaterPublicKey)}}}};
  config.package = desktop::PackageInfo{std::string(kProductName), std::string(kVersion), "Tavrin desktop app",
                                        "tavrin-docs", "Tavrin"};
  config.default_icon_rgba = kDefaultIcon;
  // The policy is copied into the closure, so serving does not read `config` later; `content` is
  // captured by reference and must outlive the callback.
  const std::string csp = config.csp;
  config.serve = [&content, csp](const desktop::ServeRequest& request) {
    return serve_embedded(content, csp, request);
  };
  // The constants are checked once: a value that does not parse is a fault of
  // the build, fatal before any window exists.
  if (!is_semantic_version(config.version)) panic("the configured version is not a semantic version");
  for (const auto& endpoint : config.plugins["updater"]["endpoints"]) {
    if (!url::parse(endpoint.get<std::string>())) panic("the configured update endpoint is not a URL");
  }
  // Built after validation from the filled fields, so the mirror carries the same version, policy
  // and plugin settings as the typed fields; only the first window is listed.
  config.json = Json{
      {"productName", config.product_name},
      {"version", config.version},
      {"identifier", config.identifier},
      {"app",
       Json{{"windows", Json::array({window_json(config.windows.front())})},
            {"security", Json{{"csp", config.csp}}},
            {"macOSPrivateApi", true}}},
      {"plugins", config.plugins},
  };
  return config;
}

}  // namespace tavrin::shell
