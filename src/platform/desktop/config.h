#pragma once
// The configuration the desktop shell is built from: identity, the configured
// windows, the content security policy, the permission grant for built-in
// operations, plug-in settings, and the handler that serves the application
// origin. The program assembles it from compiled-in constants.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/result.h"

namespace tavrin::desktop {

struct WindowConfig {
  std::string label;
  // Address relative to the application origin ("index.html", "/capture?type=task").
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool center = false;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool shadow = true;
  bool visible = true;
  bool focused = true;
  bool skip_taskbar = false;
  // The shell's own file-drop handling; off lets the page see drag events.
  bool drag_drop_enabled = true;
};

// Built-in operations that pages of the listed windows may call.
struct PermissionGrant {
  std::vector<std::string> windows;
  std::vector<std::string> operations;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string authors;
};

struct ServeRequest {
  std::string uri;            // the full address asked for
  std::string window_origin;  // the origin of the requesting page's window
};
struct ServeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::string body;
};
// Answers a request to the application origin; an error fails the request.
using ServeHandler = std::function<Result<ServeResponse>(const ServeRequest&)>;

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  PermissionGrant permissions;
  Json plugins = Json::object();
  PackageInfo package;
  // 32 by 32 RGBA pixels.
  std::span<const std::uint8_t> default_icon_rgba;
  ServeHandler serve;
  // The full JSON form of the configuration, as a configuration file would hold it.
  Json json = Json::object();
};

// The application origin as pages see it, e.g. "tavrin://localhost".
inline constexpr const char* kAppScheme = "tavrin";
inline constexpr const char* kAppOrigin = "tavrin://localhost";

// Whether an address is a page of the application origin.
inline bool is_app_origin_uri(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

}  // namespace tavrin::desktop
