/*
 * Checks JSON text without building a document and reports where a value ends, or the first fault
 * and where it was found. scan_json_value walks one value with an explicit stack of pending
 * closing characters, and passes strings, numbers and literals to scan_json_string, scan_number
 * and scan_literal. Each array is first offered to skip_compact_integer_array, a bit-mask fast
 * path for arrays like "[1,22,255]"; when that declines, the general walk decides.
 * decode_json_string does no checking and relies on its input having passed scan_json_string.
 */
#include "platform/json_wire/json_scan.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/ascii.h"
#include "platform/core/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin::json_wire {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The four hex digits of a "\u" escape at `pos` (just after the "u").
JsonScan hex4(std::string_view t, std::size_t pos, unsigned& value) {
  // When fewer than four characters remain, the fault is an unterminated string reported at the
  // text's end; a non-hex character is reported at its own position.
  if (pos + 4 > t.size()) return {t.size(), JsonFault::eof_string};
  value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int d = hex_value(t[pos + i]);
    if (d < 0) return {pos + i, JsonFault::invalid_escape};
    value = value * 16 + static_cast<unsigned>(d);
  }
  return {pos + 4};
}

// The length of the well-formed UTF-8 sequence (RFC 3629) that starts with a
// byte of 0x80 or above at `pos`, or 0.
std::size_t utf8_sequence(std::string_view t, std::size_t pos) {
  // Past the end `byte` answers 0, which fails every continuation range, so a sequence cut off by
  // the end of the text answers 0 instead of reading out of bounds.
  const auto byte = [&](std::size_t i) { return pos + i < t.size() ? static_cast<unsigned char>(t[pos + i]) : 0u; };
  const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  const unsigned b0 = byte(0);
  // Lead bytes 0xC0 and 0xC1 fall through to 0, since they could only start overlong two-byte
  // forms.
  if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (in(b0, 0xE0, 0xEF)) {
    // After 0xE0 the second byte must be at least 0xA0 to refuse overlong forms; after 0xED it
    // must be at most 0x9F, so ED A0 80 (a UTF-16 surrogate) answers 0.
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(b0, 0xF0, 0xF4)) {
    // After 0xF0 the second byte starts at 0x90 to refuse overlong forms; after 0xF4 it stops at
    // 0x8F, keeping code points at or below U+10FFFF; leads 0xF5 and above reach the final 0.
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Whether a number the parser reads as floating point stays finite: the
// parser refuses one that overflows. Read in the "C" locale, whatever the
// program's locale says about the decimal point.
bool is_finite_number(std::string_view token) {
  // Created once, on the first call, and kept for the rest of the program.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a NUL-terminated string, which a view into the middle of the text is not.
  const std::string text(token);
  // A value that overflows comes back as infinity and is refused, for example "1e999"; one that
  // underflows to zero is finite and accepted.
  return std::isfinite(strtod_l(text.c_str(), nullptr, c_locale));
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
JsonScan scan_number(std::string_view t, std::size_t pos, bool finite_numbers) {
  const std::size_t start = pos;
  const std::size_t n = t.size();
  // Every malformed number is reported at its first character, the sign included.
  const JsonScan invalid{start, JsonFault::invalid_number};
  if (pos < n && t[pos] == '-') ++pos;
  // A lone "-" or "-x" has no integer part.
  if (pos >= n || !is_digit(t[pos])) return invalid;
  const std::size_t int_start = pos;
  // A leading 0 is the whole integer part: "012" scans as "0" and stops before the "1", so the
  // caller reports the "1" as an unexpected character.
  if (t[pos] == '0') {
    ++pos;
  } else {
    while (pos < n && is_digit(t[pos])) ++pos;
  }
  // Example: an integer of 400 digits counts as floating point, so strtod reads it as infinity and
  // it is refused as out of range.
  bool floating = pos - int_start > 18;  // beyond 64 bits, read as floating point
  if (pos < n && t[pos] == '.') {
    ++pos;
    // "1." and "1.e5" are refused: the fraction needs at least one digit.
    if (pos >= n || !is_digit(t[pos])) return invalid;
    while (pos < n && is_digit(t[pos])) ++pos;
    floating = true;
  }
  if (pos < n && (t[pos] == 'e' || t[pos] == 'E')) {
    ++pos;
    if (pos < n && (t[pos] == '+' || t[pos] == '-')) ++pos;
    // "1e" and "1e+" are refused: the exponent needs at least one digit.
    if (pos >= n || !is_digit(t[pos])) return invalid;
    while (pos < n && is_digit(t[pos])) ++pos;
    floating = true;
  }
  if (finite_numbers && floating && !is_finite_number(t.substr(start, pos - start))) {
    return {start, JsonFault::number_out_of_range};
  }
  return {pos};
}

JsonScan scan_literal(std::string_view t, std::size_t pos) {
  // substr clamps at the end, so a cut-off "tru" fails. Only the prefix is compared, so "trueish"
  // scans as "true" and the caller faults at "ish".
  for (std::string_view literal : {"true", "false", "null"}) {
    if (t.substr(pos, literal.size()) == literal) return {pos + literal.size()};
  }
  return {pos, JsonFault::expected_value};
}

// Masks of 64 bytes: bit i stands for byte i.
struct Masks {
  // digit marks '0' to '9', zero marks '0' only, comma marks ','.
  std::uint64_t digit = 0;
  std::uint64_t zero = 0;
  std::uint64_t comma = 0;
};

// Reads exactly 64 bytes from `p`. The caller must make them readable, which is why the last block
// of the text is padded.
Masks classify(const char* p) {
  Masks m;
#if defined(__SSE2__)
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i nine = _mm_set1_epi8(9);
  for (int i = 0; i < 4; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    // Subtracting '0' maps digits to 0 to 9. The unsigned minimum with 9 equals the byte only when
    // it is at most 9; a byte below '0' wraps to a large value, for example '/' becomes 0xFF,
    // whose minimum with 9 is 9, not 0xFF.
    const __m128i offset = _mm_sub_epi8(chunk, zero_char);
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset);
    const auto bits = [](__m128i v) {
      // One bit per byte of the 16-byte chunk, then shifted into that chunk's quarter of the
      // 64-bit mask.
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v)));
    };
    m.digit |= bits(digit) << (16 * i);
    m.zero |= bits(_mm_cmpeq_epi8(chunk, zero_char)) << (16 * i);
    m.comma |= bits(_mm_cmpeq_epi8(chunk, comma)) << (16 * i);
  }
#else
  // The same masks, built one byte at a time.
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (is_digit(p[i])) m.digit |= bit;
    if (p[i] == '0') m.zero |= bit;
    if (p[i] == ',') m.comma |= bit;
  }
#endif
  return m;
}

// The array that opens at `open`, when it holds only small unsigned integers
// in the compact form "[1,22,255]" (what pages send for bytes): checked 64
// bytes at a time with bit masks. Answers none for anything else, valid or
// not, which the general scan then decides.
std::optional<std::size_t> skip_compact_integer_array(std::string_view t, std::size_t open) {
  const char* const data = t.data();
  const std::size_t n = t.size();
  std::size_t block = open + 1;
  // "[]" is left to the general scan.
  if (block < n && data[block] == ']') return std::nullopt;  // the general scan has it
  // The state carried from the previous block: its masks' high bits. The
  // "[" acts as a separator before the first element.
  std::uint64_t prev_digit = 0;
  // Bit 63 shifts into bit 0 of the first block as a separator, so a comma right after "[" is
  // refused.
  std::uint64_t prev_comma = std::uint64_t{1} << 63;
  std::uint64_t prev_lead_zero = 0;
  char padded[64];
  for (; block < n; block += 64) {
    const char* p = data + block;
    std::size_t available = n - block;
    // The last partial block is copied into zeroed storage. A zero byte is neither digit nor
    // comma, so it stops the scan, and the check below finds that no real "]" is there.
    if (available < 64) {
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, p, available);
      p = padded;
    }
    const Masks m = classify(p);
    const std::uint64_t other = ~(m.digit | m.comma);
    // `stop` is the first byte that is neither a digit nor a comma; only bytes before it count.
    // Example: for "1,2]" stop is 3 and valid is 0b111.
    const int stop = other == 0 ? 64 : __builtin_ctzll(other);
    const std::uint64_t valid = stop == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << stop) - 1;
    const std::uint64_t digit = m.digit & valid;
    const std::uint64_t comma = m.comma & valid;
    const auto shifted = [](std::uint64_t now, std::uint64_t before, int k) {
      // Bit i of the result is set when byte i-k had the property; the top k bits of the previous
      // block carry patterns across the block boundary. k is 1 to 3, so the shift by 64-k stays
      // defined.
      return (now << k) | (before >> (64 - k));
    };
    const std::uint64_t after_comma = shifted(comma, prev_comma, 1);
    // An element must start after each separator: no ",," and no "[,".
    if ((comma & after_comma) != 0) return std::nullopt;
    // Four digits in a row leave the range of the compact form.
    if ((digit & shifted(digit, prev_digit, 1) & shifted(digit, prev_digit, 2) & shifted(digit, prev_digit, 3)) != 0) {
      return std::nullopt;
    }
    // A "0" that starts an element must be the whole element.
    const std::uint64_t lead_zero = m.zero & valid & after_comma;
    // A digit right after a leading "0", as in "07", hands the array to the general scan, which
    // reports it.
    if ((digit & shifted(lead_zero, prev_lead_zero, 1)) != 0) return std::nullopt;
    // The array ends in this block only if the stopping byte is a real "]" inside the text; white
    // space such as "[1, 2]" also lands here and goes to the general scan.
    if (stop < 64) {
      if (block + static_cast<std::size_t>(stop) >= n || data[block + static_cast<std::size_t>(stop)] != ']') {
        return std::nullopt;
      }
      // The byte before "]" must end an element.
      const bool last_is_comma = stop == 0 ? (prev_comma >> 63) != 0 : ((comma >> (stop - 1)) & 1) != 0;
      if (last_is_comma) return std::nullopt;
      return block + static_cast<std::size_t>(stop) + 1;
    }
    prev_digit = digit;
    prev_comma = comma;
    prev_lead_zero = lead_zero;
  }
  // The text ended inside an all-digit-and-comma run; the general scan reports the missing end.
  return std::nullopt;
}

}  // namespace

std::size_t skip_json_ws(std::string_view t, std::size_t pos) {
  while (pos < t.size() && is_ws(t[pos])) ++pos;
  return pos;
}

JsonScan scan_json_string(std::string_view t, std::size_t pos) {
  const std::size_t n = t.size();
  if (pos >= n || t[pos] != '"') return {pos, JsonFault::expected_value};
  ++pos;
  while (pos < n) {
    const auto c = static_cast<unsigned char>(t[pos]);
    if (c == '"') return {pos + 1};
    // Raw bytes below 0x20 are refused; 0x7F passes.
    if (c < 0x20) return {pos, JsonFault::control_character};
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence(t, pos);
      if (length == 0) return {pos, JsonFault::invalid_utf8};
      pos += length;
      continue;
    }
    if (c != '\\') {
      ++pos;
      continue;
    }
    const std::size_t escape_at = pos;
    // A backslash as the last character leaves the string unterminated.
    if (pos + 1 >= n) return {n, JsonFault::eof_string};
    const char e = t[pos + 1];
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      pos += 2;
      continue;
    }
    if (e != 'u') return {escape_at, JsonFault::invalid_escape};
    unsigned unit = 0;
    if (auto digits = hex4(t, pos + 2, unit); !digits.ok()) return digits;
    pos += 6;
    // A trailing surrogate with no leading one before it is refused at its backslash.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return {escape_at, JsonFault::lone_trailing_surrogate};
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (pos + 1 >= n || t[pos] != '\\' || t[pos + 1] != 'u') return {escape_at, JsonFault::lone_leading_surrogate};
      unsigned low = 0;
      if (auto digits = hex4(t, pos + 2, low); !digits.ok()) return digits;
      if (low < 0xDC00 || low > 0xDFFF) return {escape_at, JsonFault::lone_leading_surrogate};
      pos += 6;
    }
  }
  return {n, JsonFault::eof_string};
}

std::optional<std::size_t> skip_json_string(std::string_view t, std::size_t pos) {
  const JsonScan scan = scan_json_string(t, pos);
  if (!scan.ok()) return std::nullopt;
  return scan.pos;
}

JsonScan scan_json_value(std::string_view t, std::size_t pos, const JsonScanRules& rules) {
  // Iterative, so that deeply nested input cannot exhaust the stack.
  std::vector<char> closers;
  pos = skip_json_ws(t, pos);
  // Reads "key" ":" of an object member and the white space after it.
  const auto member_name = [&]() -> JsonScan {
    if (pos >= t.size()) return {pos, JsonFault::eof_object};
    if (t[pos] != '"') return {pos, JsonFault::key_must_be_string};
    const JsonScan key = scan_json_string(t, pos);
    if (!key.ok()) return key;
    pos = skip_json_ws(t, key.pos);
    if (pos >= t.size()) return {pos, JsonFault::eof_object};
    if (t[pos] != ':') return {pos, JsonFault::expected_colon};
    pos = skip_json_ws(t, pos + 1);
    return {pos};
  };
  for (;;) {
    if (pos >= t.size()) return {pos, JsonFault::eof_value};
    const char c = t[pos];
    if (c == '[' || c == '{') {
      // The depth is checked before the fast path, so compact arrays count too: max_depth 0
      // refuses every container, 1 allows one without nesting.
      if (closers.size() >= rules.max_depth) return {pos, JsonFault::too_deep};
      if (c == '[') {
        if (auto end = skip_compact_integer_array(t, pos)) {
          pos = *end;
          goto value_done;
        }
      }
      closers.push_back(c == '{' ? '}' : ']');
      pos = skip_json_ws(t, pos + 1);
      // An empty container such as "{}" or "[ ]" is a complete value at once.
      if (pos < t.size() && t[pos] == closers.back()) {
        closers.pop_back();
        ++pos;
        goto value_done;
      }
      if (closers.back() == '}') {
        // An object's first member name is read here; the next pass of the loop scans that
        // member's value.
        if (auto name = member_name(); !name.ok()) return name;
      }
      continue;
    }
    {
      JsonScan scalar;
      if (c == '"') {
        scalar = scan_json_string(t, pos);
      } else if (c == '-' || is_digit(c)) {
        scalar = scan_number(t, pos, rules.finite_numbers);
      } else {
        // Every other first character is tried as a literal, so "+1" or "'a'" fails as
        // expected_value.
        scalar = scan_literal(t, pos);
      }
      if (!scalar.ok()) return scalar;
      pos = scalar.pos;
    }
  // Reached after any complete value; the inner loop closes every container that ends here, so
  // "[[1]]" closes both brackets.
  value_done:
    // After a complete value: close containers or move to the next item.
    for (;;) {
      // The top-level value is done; white space after it is not skipped, and what follows is for
      // the caller to check.
      if (closers.empty()) return {pos};
      const bool object = closers.back() == '}';
      pos = skip_json_ws(t, pos);
      if (pos >= t.size()) return {pos, object ? JsonFault::eof_object : JsonFault::eof_list};
      if (t[pos] == closers.back()) {
        closers.pop_back();
        ++pos;
        continue;
      }
      if (t[pos] != ',') {
        return {pos, object ? JsonFault::expected_comma_or_brace : JsonFault::expected_comma_or_bracket};
      }
      pos = skip_json_ws(t, pos + 1);
      // "[1,]" and "{\"a\":1,}" are refused at the closing character.
      if (pos < t.size() && t[pos] == closers.back()) return {pos, JsonFault::trailing_comma};
      if (object) {
        if (auto name = member_name(); !name.ok()) return name;
      }
      // Back to the outer loop to scan the next element or member value.
      break;
    }
  }
}

std::optional<std::size_t> skip_json_value(std::string_view t, std::size_t pos) {
  // Default rules: no depth limit, and numbers that overflow a double are refused.
  const JsonScan scan = scan_json_value(t, pos);
  if (!scan.ok()) return std::nullopt;
  return scan.pos;
}

std::string decode_json_string(std::string_view literal) {
  std::string out;
  // Anything shorter than a pair of quotes decodes to an empty string.
  if (literal.size() < 2) return out;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  out.reserve(body.size());
  const auto unit_at = [&](std::size_t at) {
    unsigned value = 0;
    // No check of the hex digits: the literal must already have passed scan_json_string.
    for (std::size_t i = 0; i < 4; ++i) value = value * 16 + static_cast<unsigned>(hex_value(body[at + i]));
    return value;
  };
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // An accepted literal never ends with a backslash, so the escaped character is always there.
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t cp = unit_at(i);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const unsigned low = unit_at(i + 2);
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, cp);
        break;
      }
      default: out.push_back(e); break;  // '"', '\\' and '/'
    }
  }
  return out;
}

}  // namespace tavrin::json_wire
