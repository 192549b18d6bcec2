#pragma once
// The URL Standard's host parser, shared by the URL parser and its tests.

#include <string_view>

#include "platform/core/result.h"
#include "platform/url/url.h"

namespace tavrin::url {

struct ParsedHost {
  HostKind kind;
  std::string text;  // serialised
};

// Parses the host text of an authority. `opaque` is true for non-special
// schemes, whose hosts are kept percent-encoded rather than read as domains.
Result<ParsedHost> parse_host(std::string_view input, bool opaque);

}  // namespace tavrin::url
