// GLib's errors as the program's error values. Defined here rather than in
// core so that the pure libraries never link GLib.

#include <glib.h>

#include "platform/core/result.h"

namespace tavrin {

Error Error::from_gerror(GError* error) {
  if (error == nullptr) return Error{"Unknown error"};
  g_autoptr(GError) owned = error;
  return Error{owned->message != nullptr ? owned->message : "Unknown error"};
}

}  // namespace tavrin
