/*
 * Renders a watch error as one line of text, quoting each path as JSON after a lossy UTF-8
 * conversion.
 */
#include "platform/core/json.h"
#include "platform/core/utf8.h"
#include "platform/fs_watch/fs_watch.h"

namespace tavrin::fs_watch {

std::string WatchError::text() const {
  // With no paths, no empty brackets.
  if (paths.empty()) return description;
  std::string out = description + " about [";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i != 0) out += ", ";
    out += json_quote(utf8::lossy(paths[i].native()));
  }
  out += "]";
  return out;
}

}  // namespace tavrin::fs_watch
