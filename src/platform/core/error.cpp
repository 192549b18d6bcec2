#include "platform/core/result.h"

#include <cstring>

namespace tavrin {

Error Error::os(int errnum) {
  // strerror_r in its GNU form may return a static text instead of filling buf.
  char buf[256] = {};
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error{std::string(text) + " (os error " + std::to_string(errnum) + ")"};
}

}  // namespace tavrin
