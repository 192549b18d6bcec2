// Any address a page asks for decodes to a path of valid UTF-8 and is
// answered from the embedded files with a status, a type and a body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/utf8.h"
#include "shell/content_security_policy.h"
#include "shell/content_serving.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string& uri : {std::string(input), std::string(desktop::kAppOrigin) + std::string(input)}) {
    const std::string path = shell::requested_path(uri);
    if (path.empty() || !utf8::is_valid(path)) std::abort();
    const auto keys = shell::lookup_keys(path);
    if (keys.empty() || keys.back() != "/index.html") std::abort();
    for (const auto& key : keys) {
      if (!key.starts_with('/') || key.find('\\') != std::string::npos) std::abort();
    }
    auto served = shell::serve_embedded(shell::embedded_web_content(), shell::kContentSecurityPolicy,
                                        desktop::ServeRequest{uri, desktop::kAppOrigin});
    if (!served || served->status != 200 || served->content_type.empty()) std::abort();
  }
  return 0;
}
