// The address and the Origin header of a request for bytes kept apart come
// from pages. Whatever they hold: only a view that shows a page of the
// application origin gets through, and only with no Origin header or that
// origin's own; only a text of 32 lowercase hexadecimal digits has a token's
// form; and no text but the token itself, asked by the view it was kept for,
// takes the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/desktop/config.h"
#include "platform/desktop/one_shot_bytes.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin::desktop;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The view's address, then the Origin header (absent without a second NUL).
  const std::size_t first = input.find('\0');
  const std::string view_uri(input.substr(0, first));
  std::string origin;
  bool has_origin = false;
  if (first != std::string_view::npos) {
    const std::string_view rest = input.substr(first + 1);
    has_origin = true;
    origin = std::string(rest.substr(0, rest.find('\0')));
  }
  const bool app_view = std::string_view(view_uri).starts_with(std::string(kAppOrigin) + "/");
  const bool own_origin = !has_origin || origin == kAppOrigin;
  check(may_reach_bytes_apart(view_uri.c_str(), has_origin ? origin.c_str() : nullptr) == (app_view && own_origin));
  check(!may_reach_bytes_apart(nullptr, has_origin ? origin.c_str() : nullptr));
  // Any path of the application origin is a page of it.
  check(may_reach_bytes_apart((std::string(kAppOrigin) + "/" + view_uri).c_str(), nullptr));

  check(is_one_shot_token(input) == (input.size() == 32 && lower_hex(input)));

  OneShotBytes store;
  int page = 0;
  int other = 1;
  const auto t0 = OneShotBytes::Clock::time_point{};
  const std::uint8_t kept[] = {1, 2, 3};
  const auto put = store.put(&page, tavrin::ByteBuffer::copy_of(kept), t0);
  check(static_cast<bool>(put));
  const std::string token = *put;
  check(is_one_shot_token(token));
  check(!store.take(input, &other, t0));
  if (input != token) check(!store.take(input, &page, t0));
  const auto taken = store.take(token, &page, t0);
  check(taken && taken->size() == sizeof kept && store.count() == 0);
  return 0;
}
