#pragma once
// application/x-www-form-urlencoded, as query strings and form bodies carry it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Pairs in order of appearance: split on "&" (empty pieces skipped), name and
// value split at the first "=" (none: the value is empty), "+" read as a
// space, "%XX" decoded, and bytes that are not UTF-8 replaced by U+FFFD.
FormPairs parse_form_urlencoded(std::string_view input);

}  // namespace tavrin::url
