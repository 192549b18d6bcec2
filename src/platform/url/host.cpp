/*
 * Implements the URL Standard's host parser. Bracketed input is parsed as IPv6 and re-serialised
 * with "::" compression. Opaque hosts are checked for forbidden bytes and have C0 controls and
 * bytes from 0x7F up percent-encoded. Other hosts are percent-decoded, required to be UTF-8 and
 * converted to ASCII, either by lower-casing or through ICU's UTS #46 converter. A result whose
 * last label is numeric is then parsed as IPv4 and serialised as a dotted quad. Failures return
 * one of the shared error values below, so callers see a fixed set of messages.
 */
#include "platform/url/host.h"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/core/ascii.h"
#include "platform/core/panic.h"
#include "platform/core/utf8.h"
#include "platform/url/percent_encoding.h"

namespace tavrin::url {
namespace {

const Error kInvalidIpv4{"invalid IPv4 address"};
const Error kInvalidIpv6{"invalid IPv6 address"};
const Error kInvalidDomainCharacter{"invalid domain character"};
const Error kInvalidIdn{"invalid international domain name"};
const Error kEmptyHost{"empty host"};

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// These bytes may not appear in any host, opaque or not.
constexpr bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_byte(unsigned char c) {
  // A domain additionally forbids every C0 control, "%" and DEL, beyond the host set.
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----------------------------------------------------------------

// Numbers above this are out of range whatever their place; parsing keeps
// accumulating no further so that very long digit strings cannot overflow.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 40;

// One dotted part: decimal, "0x" hex or "0" octal. None when it is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  // A "0x" prefix selects hex, and any other leading "0" with more digits selects octal. "017" is
  // 15, "0x1F" is 31, "09" is not a number, and a lone "0" or a bare "0x" is 0.
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_value(c);
    // Each character must be a digit of the chosen radix, so "0x1G" and "018" both fail.
    if (digit < 0 || digit >= radix || (radix == 10 && !is_digit(c))) return std::nullopt;
    // Accumulation stops once the value reaches 2^40, and an overshoot is clamped to it. 2^40 is
    // above any valid part (at most 2^32 − 1), so the clamped value is still rejected later.
    if (value < kIpv4Saturated) value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return value;
}

// True when the last label (ignoring one trailing dot) is a number, which is
// what makes a host an IPv4 address rather than a domain.
bool ends_in_number(std::string_view domain) {
  // One trailing dot is ignored, as in "1.2.3.4.". A domain that is only "." does not end in a
  // number.
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;
  }
  const auto dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  // The all-digit test is separate because "09" is not a valid octal number yet still marks the
  // host as IPv4. `parse_ipv4` then rejects it, so "a.09" fails rather than becoming a domain.
  return digits || parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  // A single trailing dot is dropped. An empty part anywhere else, as in "1..2", fails when
  // `parse_ipv4_number` refuses it.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    const auto dot = input.find('.', start);
    const auto part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fifth part fails here, before it is parsed.
    if (count == numbers.size()) return kInvalidIpv4;
    const auto number = parse_ipv4_number(part);
    if (!number) return kInvalidIpv4;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Every part except the last names a single byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return kInvalidIpv4;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills all remaining bytes. With one part it must be below 2^32, with two below
  // 2^24, and with four below 256.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return kInvalidIpv4;
  std::uint64_t address = last;
  // Earlier parts take the high bytes in order. "127.1" gives (127 << 24) + 1, which serialises as
  // 127.0.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- IPv6 ----------------------------------------------------------------

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // `compress` is the piece index where the "::" gap starts, or −1 while none has been seen. `at`
  // returns −1 past the end.
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading colon must be part of "::". The gap then starts at piece 1, and piece 0 stays zero.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return kInvalidIpv6;
    p += 2;
    compress = static_cast<int>(++piece);
  }
  while (at(p) != -1) {
    if (piece == 8) return kInvalidIpv6;
    // A colon here means a second colon right after a piece, which starts the gap. Only one "::"
    // is allowed.
    if (at(p) == ':') {
      if (compress != -1) return kInvalidIpv6;
      ++p;
      compress = static_cast<int>(++piece);
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read. A fifth falls through to the check below and fails.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // A dot after the digits means they were the start of a dotted IPv4 tail. The digits are
    // re-read as decimal, and at least two free pieces must remain.
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return kInvalidIpv6;
      p -= length;
      if (piece > 6) return kInvalidIpv6;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return kInvalidIpv6;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return kInvalidIpv6;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const int digit = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = digit;
          } else if (ipv4_piece == 0) {
            return kInvalidIpv6;
          } else {
            ipv4_piece = ipv4_piece * 10 + digit;
          }
          if (ipv4_piece > 255) return kInvalidIpv6;
          ++p;
        }
        // Two dotted numbers fill one piece, high byte first. "192.168" becomes 0xC0A8.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return kInvalidIpv6;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is refused.
      if (at(p) == -1) return kInvalidIpv6;
    } else if (at(p) != -1) {
      return kInvalidIpv6;
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  // The pieces written after the gap are moved to the end. "1::2" reads as [1,0,2,…] and ends as
  // [1,0,0,0,0,0,0,2]. Without a gap exactly eight pieces are required.
  if (compress != -1) {
    std::size_t swaps = piece - static_cast<std::size_t>(compress);
    std::size_t index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[index], pieces[static_cast<std::size_t>(compress) + swaps - 1]);
      --index;
      --swaps;
    }
  } else if (piece != 8) {
    return kInvalidIpv6;
  }
  return pieces;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1;
  // `best` starts at 1, so only runs of two or more zeros compress. The strict `>` keeps the first
  // of equal-length runs. [1,0,0,2,0,0,0,3] serialises as "[1:0:0:2::3]".
  int best = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    const unsigned piece = pieces[static_cast<std::size_t>(i)];
    if (ignore_zero && piece == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // At index 0 no earlier piece has written a colon, so both colons are written here.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (piece >> shift) & 15;
      // Leading zero nibbles are dropped, but the last nibble is always written, so a zero piece
      // prints "0".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- Domains ---------------------------------------------------------------

// The UTS #46 checks that the URL Standard turns off (CheckHyphens and
// VerifyDnsLength are false). ICU always makes them, so their errors are
// ignored here.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU's UTS #46 converter with the Standard's options: non-transitional,
// CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off. It is immutable once
// opened and safe to share between threads. It is opened once and never
// closed, so that a thread still parsing while the process exits cannot find
// it gone.
const UIDNA* uts46() {
  // As a function-local static it is initialised on the first call only, and concurrent first
  // calls wait for it. If ICU cannot open the converter, the program panics.
  static const UIDNA* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                              UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                          &status);
    if (U_FAILURE(status) || opened == nullptr) {
      panic(std::string("ICU's UTS #46 converter is unavailable: ") + u_errorName(status));
    }
    return opened;
  }();
  return converter;
}

Result<std::string> uts46_to_ascii(std::string_view domain) {
  // The cap keeps the `int32_t` lengths passed to ICU in range, including the 32 spare bytes of
  // the first buffer.
  if (domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) return kInvalidIdn;
  std::string out(domain.size() + 32, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs. The buffer is grown to that size and the
    // conversion repeated.
    if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<std::size_t>(length) > out.size()) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // Any error outside the ignored set fails the domain, even when ICU produced output.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return kInvalidIdn;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

// True when a label, split at the full stop alone, begins with "xn--" in any
// case.
bool has_punycode_label(std::string_view domain) {
  std::size_t start = 0;
  for (;;) {
    const auto dot = domain.find('.', start);
    const auto label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-')
      return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

// The Standard's domain to ASCII, not strict. An ASCII domain without a
// punycode label is only lower-cased, which is all UTS #46 would do to it;
// anything else goes through UTS #46.
Result<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  // Lower-casing the ASCII domain is enough here, so ICU is skipped.
  if (ascii && !has_punycode_label(domain)) {
    out.assign(domain);
    for (char& c : out) c = ascii_lower(c);
  } else {
    out = TAVRIN_TRY(uts46_to_ascii(domain));
  }
  if (out.empty()) return kEmptyHost;
  for (char c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // Any byte of 0x80 or above still left after conversion counts as a failed IDN conversion.
    if (byte >= 0x80) return kInvalidIdn;
    if (is_forbidden_domain_byte(byte)) return kInvalidDomainCharacter;
  }
  return out;
}

}  // namespace

Result<ParsedHost> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or an unclosed bracket fails before the IPv6 parser is reached.
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    auto pieces = TAVRIN_TRY(parse_ipv6(input.substr(1, input.size() - 2)));
    return ParsedHost{HostKind::ipv6, serialize_ipv6(pieces)};
  }
  if (opaque) {
    if (input.empty()) return ParsedHost{HostKind::empty, {}};
    for (char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return kInvalidDomainCharacter;
    }
    std::string text;
    append_encoded(text, input, kC0ControlSet);
    return ParsedHost{HostKind::opaque, std::move(text)};
  }
  if (input.empty()) return kEmptyHost;
  // Decoding comes first, so "ex%41mple.com" becomes "exAmple.com" and is then lower-cased to
  // "example.com".
  const std::string domain = percent_decode(input);
  // Bytes that are not UTF-8 would decode to U+FFFD, which no domain may hold.
  if (!utf8::is_valid(domain)) return kInvalidIdn;
  auto ascii = TAVRIN_TRY(domain_to_ascii(domain));
  if (ends_in_number(ascii)) {
    const auto address = TAVRIN_TRY(parse_ipv4(ascii));
    return ParsedHost{HostKind::ipv4, serialize_ipv4(address)};
  }
  return ParsedHost{HostKind::domain, std::move(ascii)};
}

}  // namespace tavrin::url
