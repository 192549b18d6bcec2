/*
 * Parses form-encoded text into ordered name/value pairs. It splits on "&", skips empty pieces,
 * splits at the first "=" and decodes each side. For example, "a=1&&b" gives ("a","1") and
 * ("b","").
 */
#include "platform/url/form_urlencoded.h"

#include <algorithm>

#include "platform/core/utf8.h"
#include "platform/url/percent_encoding.h"

namespace tavrin::url {
namespace {

// "+" becomes a space before percent-decoding, so "%2B" still decodes to a literal "+".
std::string decode_component(std::string_view text) {
  std::string plus_as_space(text);
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  return utf8::lossy(percent_decode(plus_as_space));
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  std::size_t start = 0;
  // The `<=` lets the piece after the last "&" be read. `start` then passes the end and the loop
  // stops.
  while (start <= input.size()) {
    auto end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const auto piece = input.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode_component(piece), std::string());
    } else {
      pairs.emplace_back(decode_component(piece.substr(0, eq)), decode_component(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

}  // namespace tavrin::url
