#pragma once
// The content security policy configured for the application's pages. Each
// served HTML page gets it completed with the page's script hashes and nonces.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::shell {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' asset: data: blob:; "
    "img-src 'self' asset: data: blob: https: http://localhost:* http://127.0.0.1:*; "
    "media-src 'self' asset: data: blob: http://localhost:* http://127.0.0.1:*; "
    "font-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; "
    "connect-src 'self' ipc: https: http://localhost:* http://127.0.0.1:* ws://localhost:* "
    "ws://127.0.0.1:* data: blob:; "
    "worker-src 'self' blob:; "
    "frame-src 'none'; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "form-action 'self'; "
    "frame-ancestors 'none'";

// A page marks where a fresh nonce belongs with these texts; each occurrence
// is replaced by its own random number when the page is served.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TAVRIN_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TAVRIN_STYLE_NONCE__";

// The policy for one page: "script-src" gains the page's script nonces and
// hashes and "style-src" its style nonces and hashes, each with 'self' added
// when missing; the placeholders in `page` are replaced by the nonces drawn
// from `next_nonce`. Directives are written back as "name sources" joined by
// "; ".
std::string complete_content_security_policy(std::string_view policy, std::string& page,
                                             std::span<const std::string_view> script_hashes,
                                             std::span<const std::string_view> style_hashes,
                                             const std::function<std::uint64_t()>& next_nonce);

}  // namespace tavrin::shell
