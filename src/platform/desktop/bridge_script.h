#pragma once
// The page bridge: the script injected at document start into every page of
// the application origin. It carries invoke, the event functions and the
// shell's built-in operations over the web view's message channel.

#include <string>
#include <string_view>

namespace tavrin::desktop {

// Name of the WebKit script-message handler the bridge posts to.
inline constexpr const char* kIpcHandlerName = "tavrin";
// Prefix of the shell's built-in operations in a request ("shell:event.listen").
inline constexpr std::string_view kBuiltinPrefix = "shell:";

std::string bridge_script(std::string_view invoke_key, std::string_view window_label);

// Script that hands an event to the page's listeners.
std::string deliver_event_script(std::string_view event, std::string_view payload_json);

}  // namespace tavrin::desktop
