/*
 * Completes a configured content security policy for one served page. The policy is split at ";"
 * into directives, and each directive into whitespace-separated words. The "script-src" and
 * "style-src" directives gain the given hashes and a nonce source for each placeholder in the
 * page; each placeholder is replaced by its number as it is drawn. Every directive is then written
 * back with single spaces and "; " separators.
 */
#include "shell/content_security_policy.h"

#include <algorithm>
#include <vector>

namespace tavrin::shell {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // The length check drops the empty word that trailing whitespace would leave, so "  a  b "
    // gives ["a", "b"].
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Replaces each placeholder in the page with its own fresh number and answers
// the matching nonce sources.
std::vector<std::string> insert_nonces(std::string& page, std::string_view placeholder,
                                       const std::function<std::uint64_t()>& next_nonce) {
  std::vector<std::string> nonces;
  std::size_t pos = page.find(placeholder);
  // Without a placeholder the page is left untouched and nothing is copied.
  if (pos == std::string::npos) return nonces;
  std::string out;
  out.reserve(page.size());
  std::size_t copied = 0;
  while (pos != std::string::npos) {
    std::string number = std::to_string(next_nonce());
    out.append(page, copied, pos - copied);
    out += number;
    nonces.push_back("'nonce-" + number + "'");
    // `copied` marks the end of the last placeholder, so the next copy starts after it; "x P y P"
    // with draws 7 and 9 becomes "x 7 y 9" and answers 'nonce-7' and 'nonce-9'.
    copied = pos + placeholder.size();
    pos = page.find(placeholder, copied);
  }
  out.append(page, copied);
  page = std::move(out);
  return nonces;
}

void add_sources(std::vector<std::string>& sources, std::vector<std::string> nonces,
                 std::span<const std::string_view> hashes) {
  // 'self' is added only together with a nonce or hash, so a directive that gains neither is
  // written back as it came.
  if (nonces.empty() && hashes.empty()) return;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  for (std::string& nonce : nonces) sources.push_back(std::move(nonce));
  for (std::string_view hash : hashes) sources.emplace_back(hash);
}

}  // namespace

std::string complete_content_security_policy(std::string_view policy, std::string& page,
                                             std::span<const std::string_view> script_hashes,
                                             std::span<const std::string_view> style_hashes,
                                             const std::function<std::uint64_t()>& next_nonce) {
  std::string out;
  std::size_t start = 0;
  // "<=" lets the text after the final ";" be read as the last directive; a trailing ";" yields an
  // empty segment, which is skipped, and start then passes the end.
  while (start <= policy.size()) {
    std::size_t end = std::min(policy.find(';', start), policy.size());
    std::vector<std::string> words = split_words(policy.substr(start, end - start));
    start = end + 1;
    if (words.empty()) continue;
    std::string name = std::move(words.front());
    std::vector<std::string> sources(std::make_move_iterator(words.begin() + 1),
                                     std::make_move_iterator(words.end()));
    if (name == "script-src")
      add_sources(sources, insert_nonces(page, kScriptNoncePlaceholder, next_nonce), script_hashes);
    else if (name == "style-src")
      add_sources(sources, insert_nonces(page, kStyleNoncePlaceholder, next_nonce), style_hashes);

    if (!out.empty()) out += "; ";
    out += name;
    for (const std::string& source : sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

}  // namespace tavrin::shell
