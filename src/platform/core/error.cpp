#include "platform/core/result.h"

#include <glib.h>

#include <cstring>

namespace tavrin {

Error Error::os(int errnum) {
  // strerror_r in its GNU form may return a static text instead of filling buf.
  char buf[256] = {};
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error{std::string(text) + " (os error " + std::to_string(errnum) + ")"};
}

Error Error::from_gerror(GError* error) {
  if (error == nullptr) return Error{"Unknown error"};
  Error result{error->message != nullptr ? error->message : "Unknown error"};
  g_error_free(error);
  return result;
}

}  // namespace tavrin
