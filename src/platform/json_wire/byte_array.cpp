#include "platform/json_wire/byte_array.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json_wire/json_scan.h"

namespace tavrin::json_wire {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Each byte's decimal digits followed by a comma, in four bytes.
struct ByteText {
  char text[4];
  int length;
};
constexpr auto kByteTexts = [] {
  std::array<ByteText, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int n = 0;
    if (i >= 100) table[i].text[n++] = static_cast<char>('0' + i / 100);
    if (i >= 10) table[i].text[n++] = static_cast<char>('0' + (i / 10) % 10);
    table[i].text[n++] = static_cast<char>('0' + i % 10);
    table[i].text[n] = ',';
    table[i].length = n;
  }
  return table;
}();

}  // namespace

std::string bytes_to_json_array(std::span<const std::uint8_t> bytes) {
  // Each entry holds the digits and a comma in four bytes, so that every byte
  // costs one unaligned store; the cursor then moves by the entry's length.
  std::string out;
  out.resize(bytes.size() * 4 + 2);
  char* p = out.data();
  *p++ = '[';
  for (const std::uint8_t b : bytes) {
    const auto& entry = kByteTexts[b];
    std::memcpy(p, entry.text, 4);
    p += entry.length + 1;
  }
  if (!bytes.empty()) --p;  // the last comma
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

namespace {

// The general form: any white space JSON allows, every error caught.
std::optional<std::vector<std::uint8_t>> parse_byte_array_slowly(std::string_view t) {
  std::size_t pos = skip_json_ws(t, 0);
  if (pos >= t.size() || t[pos] != '[') return std::nullopt;
  std::vector<std::uint8_t> out;
  pos = skip_json_ws(t, pos + 1);
  if (pos < t.size() && t[pos] == ']') {
    return skip_json_ws(t, pos + 1) == t.size() ? std::optional(std::move(out)) : std::nullopt;
  }
  const char* p = t.data() + pos;
  const char* end = t.data() + t.size();
  for (;;) {
    while (p < end && is_ws(*p)) ++p;
    if (p >= end || *p < '0' || *p > '9') return std::nullopt;
    unsigned value = static_cast<unsigned>(*p++ - '0');
    if (value == 0) {
      if (p < end && *p >= '0' && *p <= '9') return std::nullopt;  // no leading zeros
    } else {
      for (int digits = 1; p < end && *p >= '0' && *p <= '9'; ++digits) {
        if (digits == 3) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(*p++ - '0');
      }
      if (value > 255) return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(value));
    while (p < end && is_ws(*p)) ++p;
    if (p >= end) return std::nullopt;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p != ']') return std::nullopt;
    ++p;
    while (p < end && is_ws(*p)) ++p;
    if (p != end) return std::nullopt;
    return out;
  }
}

}  // namespace

namespace {

// The classes of the 64 bytes of a block that the compact form's rules need;
// bit i stands for byte i.
struct ByteClasses {
  std::uint64_t comma = 0, digit = 0, zero = 0, two = 0, five = 0, above_two = 0, above_five = 0;
};

// 64 readable bytes at p.
inline ByteClasses classify(const char* p) {
  ByteClasses c;
#if defined(__SSE2__)
  const __m128i zero_char = _mm_set1_epi8('0');
  for (int i = 0; i < 4; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    // A digit's value; every other byte wraps to 10 or more.
    const __m128i value = _mm_sub_epi8(chunk, zero_char);
    const auto bits = [i](__m128i flags) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(flags))) << (16 * i);
    };
    const auto at_most = [&value](char limit) {
      return _mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(limit)), value);
    };
    c.comma |= bits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(',')));
    c.digit |= bits(at_most(9));
    c.zero |= bits(_mm_cmpeq_epi8(value, _mm_setzero_si128()));
    c.two |= bits(_mm_cmpeq_epi8(value, _mm_set1_epi8(2)));
    c.five |= bits(_mm_cmpeq_epi8(value, _mm_set1_epi8(5)));
    c.above_two |= bits(at_most(2));  // inverted below
    c.above_five |= bits(at_most(5));
  }
  c.above_two = c.digit & ~c.above_two;
  c.above_five = c.digit & ~c.above_five;
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    const char ch = p[i];
    if (ch == ',') c.comma |= bit;
    if (ch < '0' || ch > '9') continue;
    c.digit |= bit;
    if (ch == '0') c.zero |= bit;
    if (ch == '2') c.two |= bit;
    if (ch == '5') c.five |= bit;
    if (ch > '2') c.above_two |= bit;
    if (ch > '5') c.above_five |= bit;
  }
#endif
  return c;
}

// Bit i set where byte i of the 64 bytes at p is a comma.
inline std::uint64_t comma_mask(const char* p) {
#if defined(__SSE2__)
  std::uint64_t mask = 0;
  const __m128i comma = _mm_set1_epi8(',');
  for (int i = 0; i < 4; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, comma))))
            << (16 * i);
  }
  return mask;
#else
  return classify(p).comma;
#endif
}

// The elements' text between the brackets is read in blocks of 64 bytes; the
// last, shorter block through a copy padded with bytes of no class.
template <typename F>
[[gnu::always_inline]] inline void for_each_block(std::string_view body, F&& visit) {
  std::size_t at = 0;
  for (; at + 64 <= body.size(); at += 64) visit(at, body.data() + at, ~std::uint64_t{0});
  if (at < body.size()) {
    char tail[64] = {};
    std::memcpy(tail, body.data() + at, body.size() - at);
    visit(at, tail, (std::uint64_t{1} << (body.size() - at)) - 1);
  }
}

// Checks the compact form, "[" elements "]" with the elements separated by
// single commas, each 1 to 3 digits without a leading zero and at most 255,
// and answers the number of elements; none when the text is not of that form.
// Every rule is a test of a byte against the bytes before it, so the blocks
// carry their predecessor's classes.
std::optional<std::size_t> count_compact_elements(std::string_view body) {
  std::uint64_t bad = 0;
  std::size_t commas = 0;
  // The "[" in front acts as a comma before the first element.
  ByteClasses prev;
  prev.comma = std::uint64_t{1} << 63;
  for_each_block(body, [&](std::size_t, const char* p, std::uint64_t live) __attribute__((always_inline)) {
    const ByteClasses c = classify(p);
    const auto back = [](std::uint64_t mask, std::uint64_t before, int k) {
      return (mask << k) | (before >> (64 - k));
    };
    const std::uint64_t digit1 = back(c.digit, prev.digit, 1), digit2 = back(c.digit, prev.digit, 2),
                        digit3 = back(c.digit, prev.digit, 3);
    bad |= live & ~(c.comma | c.digit);
    bad |= c.comma & back(c.comma, prev.comma, 1);   // an empty element
    bad |= c.digit & digit1 & digit2 & digit3;       // four digits
    bad |= c.digit & back(c.zero, prev.zero, 1) & ~digit2;  // a leading zero
    // Three digits ending here, above 255.
    const std::uint64_t above = back(c.above_two, prev.above_two, 2) |
                                (back(c.two, prev.two, 2) &
                                 (back(c.above_five, prev.above_five, 1) | (back(c.five, prev.five, 1) & c.above_five)));
    bad |= c.digit & digit1 & digit2 & above;
    commas += static_cast<std::size_t>(__builtin_popcountll(c.comma));
    prev = c;
  });
  if (bad != 0 || body.back() == ',') return std::nullopt;
  return commas + 1;
}

// The digits of an element in the four bytes that end with the comma after
// it (little-endian: the comma is byte 3), by the distance between that comma
// and the one before it.
constexpr std::uint32_t kDigitsOf[5] = {0, 0, 0x000F0000u, 0x000F0F00u, 0x000F0F0Fu};

// The value of an element already checked to be at most 255: hundreds, tens
// and ones in bytes 0, 1 and 2, weighed by 100, 10 and 1 into byte 2 of the
// product, which no lower byte carries into.
[[gnu::always_inline]] inline std::uint8_t element_value(std::uint32_t word, std::size_t comma_distance) {
  return static_cast<std::uint8_t>(((word & kDigitsOf[comma_distance]) * 0x00640A01u) >> 16);
}

// The compact form, checked first and then decoded: every element's end is a
// comma's position, so the elements decode independently of each other, each
// from the four bytes that end at its comma.
std::optional<std::vector<std::uint8_t>> decode_compact_array(std::string_view t) {
  if constexpr (std::endian::native != std::endian::little) return std::nullopt;
  const std::string_view body = t.substr(1, t.size() - 2);
  const auto total = count_compact_elements(body);
  if (!total) return std::nullopt;
  std::vector<std::uint8_t> out(*total);
  std::uint8_t* o = out.data();
  // The first element: its four bytes would begin before the text.
  const std::size_t first_end = std::min(body.find(','), body.size());
  unsigned first = 0;
  for (std::size_t i = 0; i < first_end; ++i) first = first * 10 + static_cast<unsigned>(body[i] - '0');
  *o++ = static_cast<std::uint8_t>(first);
  if (first_end == body.size()) return out;
  // Each later element ends at a comma or at the "]", whose position is
  // inside the text, and begins at least three bytes into it.
  std::size_t prev = first_end;
  const char* const base = body.data();
  for_each_block(body, [&](std::size_t at, const char* p, std::uint64_t) {
    std::uint64_t mask = comma_mask(p);
    if (at == 0) mask &= ~(std::uint64_t{1} << first_end);
    while (mask != 0) {
      const std::size_t pos = at + static_cast<unsigned>(__builtin_ctzll(mask));
      mask &= mask - 1;
      std::uint32_t word;
      std::memcpy(&word, base + pos - 3, 4);
      *o++ = element_value(word, pos - prev);
      prev = pos;
    }
  });
  std::uint32_t word;
  std::memcpy(&word, base + body.size() - 3, 4);
  *o++ = element_value(word, body.size() - prev);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> json_array_to_bytes(std::string_view t) {
  // Pages send the compact form ("[1,2,3]"), decoded without a branch per
  // digit. Anything else (white space, a bad element) takes the general path,
  // which also produces the error.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return parse_byte_array_slowly(t);
  if (t.size() == 2) return std::vector<std::uint8_t>{};
  if (auto fast = decode_compact_array(t)) return fast;
  return parse_byte_array_slowly(t);
}

}  // namespace tavrin::json_wire
