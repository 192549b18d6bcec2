// Properties: parsing never crashes, with or without a base; whatever parses
// serialises to a URL that parses again to the same serialisation.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/form_urlencoded.h"
#include "platform/url/url.h"

namespace {

void check_round_trip(const tavrin::url::Url& url) {
  const std::string href = url.serialize();
  auto again = tavrin::url::parse(href);
  if (!again.ok() || again->serialize() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line feed, when there is one, separates a base from the input.
  const auto split = input.find('\n');
  if (split != std::string_view::npos) {
    auto base = tavrin::url::parse(input.substr(0, split));
    if (base.ok()) {
      check_round_trip(*base);
      auto relative = tavrin::url::parse(input.substr(split + 1), &*base);
      if (relative.ok()) check_round_trip(*relative);
    }
  }
  auto url = tavrin::url::parse(input);
  if (url.ok()) check_round_trip(*url);
  (void)tavrin::url::parse_form_urlencoded(input);
  return 0;
}
