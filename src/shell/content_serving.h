#pragma once
// Answers a window's request to the application origin from the embedded web
// client. Every address that names no file gets "index.html", so that the
// client's own router handles its routes.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/desktop/config.h"
#include "shell/embedded_content.h"

namespace tavrin::shell {

// The path an address asks for: without query and fragment, without the
// application origin (an address outside it asks for nothing), without one
// trailing and one leading "/", percent-decoded; "index.html" when empty.
std::string requested_path(std::string_view uri);

// The table keys tried for a requested path, best first; the last is always
// "/index.html".
std::vector<std::string> lookup_keys(std::string_view path);

// Status 200 with the file's bytes, its type, the requesting origin as the
// allowed origin and, for an HTML page, `csp` completed for that page. Fails
// only when not even "index.html" exists.
Result<desktop::ServeResponse> serve_embedded(const EmbeddedContent& content, std::string_view csp,
                                              const desktop::ServeRequest& request);

}  // namespace tavrin::shell
