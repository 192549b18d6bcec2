#pragma once
// URLs as browsers read them: the URL Standard's basic parser (absolute URLs,
// with or without a base), its host parser and its serialiser. Pure: no I/O,
// no state that changes, safe to call from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace tavrin::url {

enum class HostKind {
  none,    // no host at all ("mailto:x", "sc:/p")
  empty,   // the empty host ("file:///p", "sc:///p")
  domain,  // an ASCII domain after IDNA processing
  ipv4,
  ipv6,
  opaque,  // the host of a non-special URL, percent-encoded as written
};

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::none;
  // The serialised host: "example.com", "127.0.0.1", "[::1]"; empty for the
  // empty host and for none.
  std::string host;
  // Absent when the URL has none or it is the scheme's default port.
  std::optional<std::uint16_t> port;
  // The serialised path: "/a/b" for a list of segments ("" for an empty
  // list), or the opaque path as it stands ("x@example.com" in "mailto:").
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool has_host() const { return host_kind != HostKind::none; }
  // The port, or the scheme's default port when there is one.
  std::optional<std::uint16_t> port_or_default() const;

  // The URL serialiser; `exclude_fragment` leaves "#..." out.
  std::string serialize(bool exclude_fragment = false) const;
};

// Parses `input` as a URL, resolving it against `base` when one is given. A
// failure carries a short English description ("relative URL without a base").
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme; none for other schemes and "file".
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace tavrin::url
