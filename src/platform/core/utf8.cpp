/*
 * Decodes and encodes UTF-8 by hand, with decode at the core: is_valid, lossy, take_scalars and
 * trim_white_space step through text one scalar at a time with it, while count_scalars only counts
 * lead bytes. Bad input never throws; it turns into U+FFFD.
 */
#include "platform/core/utf8.h"

#include <cstring>

namespace tavrin::utf8 {

// pos must be below s.size(), since the lead byte is read unchecked. Example: "\xE2\x82" at the
// end gives len 3, the loop stops at i 2, pos moves by 2 and U+FFFD comes back.
char32_t decode(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // Narrowed for E0 and F0 to refuse overlong forms, for ED to refuse surrogates and for F4 to
  // stay at or below 0x10FFFF; E0 80 therefore stops at i 1 and advances one byte.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacement;
  }
  std::size_t i = 1;
  for (; i < len; ++i) {
    if (pos + i >= s.size()) break;
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += i;
  return i == len ? cp : kReplacement;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    // Runs of ASCII, the bulk of logs and JSON files, are checked a word at a time.
    std::uint64_t word = 0;
    // The mask picks the top bit of each of the eight bytes, so a zero word is all ASCII.
    while (pos + sizeof word <= s.size() &&
           (std::memcpy(&word, s.data() + pos, sizeof word), (word & 0x8080808080808080ULL) == 0)) {
      pos += sizeof word;
    }
    if (pos >= s.size()) break;
    const std::size_t start = pos;
    if (decode(s, pos) == kReplacement) {
      // A literal U+FFFD is valid; only a decoding failure is not.
      if (pos - start != 3 || s.compare(start, 3, "\xEF\xBF\xBD") != 0) return false;
    }
  }
  return true;
}

std::string lossy(std::string_view s) {
  if (is_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t pos = 0; pos < s.size();) append(out, decode(s, pos));
  return out;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  // Counts each byte not of the form 10xxxxxx, which equals the scalar count only for valid text.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view take_scalars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) decode(s, pos);
  return s.substr(0, pos);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode(s, next))) break;
    begin = next;
  }
  // Starting end at begin makes text that is all white space trim to empty.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    const bool space = is_white_space(decode(s, pos));
    if (!space) end = pos;
  }
  return s.substr(begin, end - begin);
}

}  // namespace tavrin::utf8
