/*
 * Maps a window's request to an embedded file and builds its response. The address is reduced to a
 * path, and the path to a table key. If that key misses, the ".html", "/index.html" and root
 * "index.html" keys are tried in that order. HTML bodies also get a completed policy header when a
 * policy is configured, and their nonce placeholders are filled in the process.
 */
#include "shell/content_serving.h"

#include "platform/core/system.h"
#include "platform/core/utf8.h"
#include "platform/url/percent_encoding.h"
#include "shell/content_security_policy.h"
#include "shell/content_type.h"

namespace tavrin::shell {
namespace {

// "/" in front and the components joined by "/", a backslash separating too.
std::string key_for(std::string_view path) {
  std::string key = "/";
  key.reserve(path.size() + 1);
  for (char c : path) key += c == '\\' ? '/' : c;
  return key;
}

}  // namespace

std::string requested_path(std::string_view uri) {
  // Example: the origin followed by "/guide/?q=1" becomes "/guide/", then "/guide" after the
  // trailing slash goes, then "guide".
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view origin = desktop::kAppOrigin;
  std::string_view rest = uri.starts_with(origin) ? uri.substr(origin.size()) : std::string_view{};
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string path = rest.find('%') == std::string_view::npos ? utf8::lossy(rest) : utf8::lossy(url::percent_decode(rest));
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return path;
}

namespace {

// The keys tried after the path's own key, best first.
std::vector<std::string> fallback_keys(const std::string& key) {
  return {key + ".html", key + "/index.html", "/index.html"};
}

}  // namespace

std::vector<std::string> lookup_keys(std::string_view path) {
  std::vector<std::string> keys{key_for(path)};
  // For "guide" the keys are "/guide", "/guide.html", "/guide/index.html" and "/index.html", the
  // same order serve_embedded tries.
  for (std::string& key : fallback_keys(keys.front())) keys.push_back(std::move(key));
  return keys;
}

Result<desktop::ServeResponse> serve_embedded(const EmbeddedContent& content, std::string_view csp,
                                              const desktop::ServeRequest& request) {
  std::string path = requested_path(request.uri);
  // Most requests name a file: the fallbacks are built only when one does not.
  std::string found_key = key_for(path);
  std::optional<std::string> body = content.get(found_key);
  if (!body) {
    for (std::string& key : fallback_keys(found_key)) {
      body = content.get(key);
      if (body) {
        found_key = std::move(key);
        break;
      }
    }
  }
  if (!body) return make_error("No embedded file answers " + path);

  desktop::ServeResponse response;
  response.status = 200;
  response.headers.emplace_back("Access-Control-Allow-Origin", request.window_origin);
  // The test uses the key that matched, so a route answered by "/index.html" is treated as a page
  // and gets its policy.
  if (found_key.ends_with(".html")) {
    std::string page = utf8::lossy(*body);
    if (!csp.empty()) {
      std::vector<std::string_view> hashes = content.script_hashes(found_key);
      response.headers.emplace_back(
          "Content-Security-Policy",
          complete_content_security_policy(csp, page, hashes, {}, [] { return sys::random_u64(); }));
    }
    *body = std::move(page);
  }
  // The type comes from the requested path, not the matched key: a route such as "guide" has no
  // extension, so once sniffing finds no signature it reads as "text/html".
  response.content_type = content_type_for(path, *body);
  response.body = std::move(*body);
  return response;
}

}  // namespace tavrin::shell
