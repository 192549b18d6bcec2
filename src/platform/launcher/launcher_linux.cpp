/*
 * Asks GIO to launch the default application for the URL, turning a failure into an Error, with a
 * fixed message when GIO gives no GError.
 */
#include "platform/launcher/launcher.h"

#include <gio/gio.h>

namespace tavrin::launcher {

Result<void> open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    if (error == nullptr) return make_error("No application is registered to open this link");
    return Error::from_gerror(error);
  }
  return {};
}

}  // namespace tavrin::launcher
