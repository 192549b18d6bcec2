#pragma once
// The shell's configuration, compiled in: identity, the one configured window,
// the content security policy, the permission grant for built-in operations,
// the updater's settings, package information and the default window icon.

#include <string_view>

#include "platform/desktop/config.h"
#include "shell/embedded_content.h"

namespace tavrin::shell {

inline constexpr std::string_view kProductName = "Tavrin";
inline constexpr std::string_view kVersion = "0.13.2";
inline constexpr std::string_view kIdentifier = "com.tavrin.docs";

// The minisign public key that update installers are verified against, as the
// updater settings carry it: the base64 form of the key file's two lines.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDlFQjM2OTY3ODU3NzZBNjEKUldSaGFuZUZaMm16bmwx"
    "ZVdqNFhnMmxmckkvSk9INHNXYTBnQ3Vhb1VscGc2UEdQd096MytQMjUK";

desktop::WindowConfig main_window_config();

// Assembles the application context from the constants and the embedded
// content, which serves the application origin. The content must outlive it.
desktop::AppConfig build_generated_context(const EmbeddedContent& content);

}  // namespace tavrin::shell
