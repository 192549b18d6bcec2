// menu-labels.json is read back at every start and may hold anything. Whatever
// it holds, the labels laid over the defaults keep exactly the 25 keys, each
// with a non-empty trimmed text of at most 80 characters that is its default
// or a text received under that key; the file written from them reads back to
// the same labels. The same holds for pairs that never went through JSON.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/utf8.h"
#include "shell/menu_labels.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using tavrin::shell::MenuLabelMap;

void check(bool ok) {
  if (!ok) std::abort();
}

bool received_under(const Pairs& received, const std::string& key, std::string_view text) {
  for (const auto& [k, t] : received) {
    if (k == key && tavrin::utf8::is_valid(t) && tavrin::utf8::trim_white_space(t) == text) return true;
  }
  return false;
}

void check_merge(const Pairs& received) {
  using namespace tavrin;
  const MenuLabelMap& defaults = shell::default_menu_labels();
  const MenuLabelMap merged = shell::merge_menu_labels(received);
  check(merged.size() == defaults.size());
  for (const auto& [key, text] : merged) {
    const auto fallback = defaults.find(key);
    check(fallback != defaults.end());
    check(utf8::is_valid(text) && !text.empty() && utf8::trim_white_space(text) == text &&
          utf8::count_scalars(text) <= 80);
    check(text == fallback->second || received_under(received, key, text));
  }
  // What is saved reads back to the same labels.
  const auto saved = shell::parse_menu_labels_file(shell::menu_labels_file_text(merged));
  check(saved.has_value() && shell::merge_menu_labels(*saved) == merged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto read = tavrin::shell::parse_menu_labels_file(input)) check_merge(*read);

  // The input as key and text pairs split at NUL bytes, texts of any bytes.
  Pairs pairs;
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t key_end = std::min(input.find('\0', pos), input.size());
    const std::size_t text_start = std::min(key_end + 1, input.size());
    const std::size_t text_end = std::min(input.find('\0', text_start), input.size());
    pairs.emplace_back(std::string(input.substr(pos, key_end - pos)),
                       std::string(input.substr(text_start, text_end - text_start)));
    pos = text_end + 1;
  }
  check_merge(pairs);
  return 0;
}
