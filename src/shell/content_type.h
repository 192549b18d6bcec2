#pragma once
// The "Content-Type" of a served file: recognised from the file's leading bytes
// where it has a known signature, else from the requested path's extension.

#include <optional>
#include <string_view>

namespace tavrin::shell {

// The type whose signature the body starts with; none for text without one.
std::optional<std::string_view> sniff_content_type(std::string_view body);

// The type for the text after the path's last "."; "text/html" for anything
// unknown, a path without "." included, so that client routes read as pages.
std::string_view content_type_for_extension(std::string_view path);

// The signature first (except for ".svg", whose XML prolog must not turn it
// into generic XML), then the extension.
std::string_view content_type_for(std::string_view requested_path, std::string_view body);

}  // namespace tavrin::shell
