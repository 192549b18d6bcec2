#include "services/command_args.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin::services {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view t, std::size_t pos) { return skip_json_ws(t, pos); }

// What may follow the payload's object: white space, then the end. The JSON
// library reads a NUL byte as the end of its input, and so does this.
bool only_ws_left(std::string_view t, std::size_t pos) {
  pos = skip_ws(t, pos);
  return pos == t.size() || t[pos] == '\0';
}

// Decodes a JSON string literal; plain ones are copied directly.
std::optional<std::string> decode_string(std::string_view literal) {
  if (literal.size() >= 2 && literal.find('\\') == std::string_view::npos) {
    return std::string(literal.substr(1, literal.size() - 2));
  }
  try {
    auto value = Json::parse(literal);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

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

Args::Args(std::string command, Payload payload)
    : command_(std::move(command)), payload_(std::move(payload)) {
  if (payload_.raw) return;
  const std::string_view t = payload_.json;
  // A byte order mark in front is skipped, as the JSON library does.
  std::size_t pos = skip_ws(t, t.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  if (pos >= t.size() || t[pos] != '{') return;
  std::vector<Member> members;
  pos = skip_ws(t, pos + 1);
  if (pos < t.size() && t[pos] == '}') {
    is_object_ = only_ws_left(t, pos + 1);
    return;
  }
  for (;;) {
    if (pos >= t.size() || t[pos] != '"') return;
    auto key_end = skip_json_string(t, pos);
    if (!key_end) return;
    auto key = decode_string(t.substr(pos, *key_end - pos));
    if (!key) return;
    pos = skip_ws(t, *key_end);
    if (pos >= t.size() || t[pos] != ':') return;
    const std::size_t value_begin = skip_ws(t, pos + 1);
    auto value_end = skip_json_value(t, value_begin);
    if (!value_end) return;
    members.push_back(Member{std::move(*key), value_begin, *value_end});
    pos = skip_ws(t, *value_end);
    if (pos < t.size() && t[pos] == ',') {
      pos = skip_ws(t, pos + 1);
      continue;
    }
    if (pos < t.size() && t[pos] == '}' && only_ws_left(t, pos + 1)) break;
    return;
  }
  members_ = std::move(members);
  is_object_ = true;
}

Args::~Args() {
  // The whole allocation, not only the current text: earlier content may
  // still sit beyond the end.
  if (wipe_ && payload_.json.capacity() > 0) explicit_bzero(payload_.json.data(), payload_.json.capacity());
}

Error Args::invalid(std::string_view key, std::string_view reason) const {
  return make_error("invalid arguments for command " + command_ + ": key " + std::string(key) +
                    " " + std::string(reason));
}

std::optional<std::string_view> Args::raw(std::string_view key) const {
  // The last occurrence wins, as when the page's object was built.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) {
      auto text = std::string_view(payload_.json).substr(it->begin, it->end - it->begin);
      if (text == "null") return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

Result<void> Args::readable(std::string_view key) const {
  if (payload_.raw) return invalid(key, "cannot be read from a raw byte body; a JSON object is expected");
  if (!is_object_) return invalid(key, "is missing: the arguments are not a JSON object");
  return {};
}

Result<std::string_view> Args::required(std::string_view key) const {
  TAVRIN_TRY_VOID(readable(key));
  auto value = raw(key);
  if (!value) return invalid(key, "is missing");
  return *value;
}

Result<std::string> Args::text(std::string_view key) const {
  auto value = TAVRIN_TRY(required(key));
  if (value.empty() || value[0] != '"') return invalid(key, "must be a string");
  auto decoded = decode_string(value);
  if (!decoded) return invalid(key, "must be a string");
  return std::move(*decoded);
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  if (auto refused = readable(key); !refused) return refused.error();
  if (!raw(key)) return std::optional<std::string>();
  auto value = TAVRIN_TRY(text(key));
  return std::optional<std::string>(std::move(value));
}

Result<bool> Args::boolean(std::string_view key) const {
  auto value = TAVRIN_TRY(required(key));
  if (value == "true") return true;
  if (value == "false") return false;
  return invalid(key, "must be a boolean");
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  if (auto refused = readable(key); !refused) return refused.error();
  if (!raw(key)) return std::optional<bool>();
  auto value = TAVRIN_TRY(boolean(key));
  return std::optional<bool>(value);
}

Result<std::span<const std::uint8_t>> Args::bytes(std::string_view key) const {
  TAVRIN_TRY_VOID(readable(key));
  for (auto it = payload_.byte_args.rbegin(); it != payload_.byte_args.rend(); ++it) {
    if (it->first == key) return it->second.span();
  }
  auto value = TAVRIN_TRY(required(key));
  auto decoded = json_array_to_bytes(value);
  if (!decoded) return invalid(key, "must be an array of integers from 0 to 255");
  return std::span<const std::uint8_t>(decoded_.emplace_back(std::move(*decoded)));
}

Result<LabelMap> Args::label_map(std::string_view key) const {
  auto value = TAVRIN_TRY(required(key));
  try {
    auto parsed = Json::parse(value);
    if (!parsed.is_object()) return invalid(key, "must be an object of strings");
    LabelMap map;
    for (auto& [k, v] : parsed.items()) {
      if (!v.is_string()) return invalid(key, "must be an object of strings");
      map.emplace_back(k, v.get<std::string>());
    }
    return map;
  } catch (const Json::exception&) {
    return invalid(key, "must be an object of strings");
  }
}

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
  std::size_t pos = skip_ws(t, 0);
  if (pos >= t.size() || t[pos] != '[') return std::nullopt;
  std::vector<std::uint8_t> out;
  pos = skip_ws(t, pos + 1);
  if (pos < t.size() && t[pos] == ']') {
    return skip_ws(t, pos + 1) == t.size() ? std::optional(std::move(out)) : std::nullopt;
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

// Counts the commas of a range eight bytes at a time.
std::size_t count_commas(const char* p, const char* end) {
  std::size_t n = 0;
  for (; p + 8 <= end; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t x = w ^ 0x2C2C2C2C2C2C2C2Cull;  // commas become zero bytes
    const std::uint64_t nonzero = ((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x;
    // One flag per comma in each byte's low bit, summed by a multiplication.
    const std::uint64_t flags = (~nonzero & 0x8080808080808080ull) >> 7;
    n += static_cast<std::size_t>((flags * 0x0101010101010101ull) >> 56);
  }
  for (; p < end; ++p) n += *p == ',';
  return n;
}

}  // namespace

namespace {

// Bit i set where byte i of the 64 bytes at p is a comma.
inline std::uint64_t comma_mask(const char* p) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  for (int i = 0; i < 4; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, comma))))
            << (16 * i);
  }
#else
  // Each word's comma bytes become their top bit, which one multiplication
  // gathers into a byte.
  for (int i = 0; i < 8; ++i) {
    std::uint64_t w;
    std::memcpy(&w, p + 8 * i, 8);
    const std::uint64_t x = w ^ 0x2C2C2C2C2C2C2C2Cull;
    const std::uint64_t nonzero = ((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x;
    const std::uint64_t flags = (~nonzero & 0x8080808080808080ull) >> 7;
    mask |= ((flags * 0x0102040810204080ull) >> 56) << (8 * i);
  }
#endif
  return mask;
}

// One element of 1 to 3 digits at p, `len` bytes long (known from the comma
// that follows it); four bytes must be readable at p.
[[gnu::always_inline]] inline std::uint32_t decode_element(const char* p, std::size_t len, std::uint8_t& out) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  const std::uint32_t x = w ^ 0x30303030u;
  const std::uint32_t nondigit = (((x & 0x7F7F7F7Fu) + 0x76767676u) | x) & 0x80808080u;
  const std::size_t l = len < 3 ? len : 3;
  static constexpr std::uint32_t kDigitsMask[4] = {0, 0xFFu, 0xFFFFu, 0xFFFFFFu};
  static constexpr unsigned kM0[4] = {0, 1, 10, 100}, kM1[4] = {0, 0, 1, 10}, kM2[4] = {0, 0, 0, 1};
  const unsigned d0 = x & 0xFF, d1 = (x >> 8) & 0xFF, d2 = (x >> 16) & 0xFF;
  const unsigned v = d0 * kM0[l] + d1 * kM1[l] + d2 * kM2[l];
  out = static_cast<std::uint8_t>(v);
  return static_cast<std::uint32_t>(len - 1 > 2) | static_cast<std::uint32_t>((nondigit & kDigitsMask[l]) != 0) |
         static_cast<std::uint32_t>(v > 255) |
         (static_cast<std::uint32_t>(len > 1) & static_cast<std::uint32_t>(d0 == 0));
}

// With an index of the commas, every element's bounds are known up front and
// the elements decode independently of each other.
std::optional<std::vector<std::uint8_t>> decode_compact_array(std::string_view t) {
  const char* const data = t.data();
  const std::size_t closing = t.size() - 1;  // index of the "]"
  const std::size_t total = count_commas(data + 1, data + closing) + 1;
  std::vector<std::uint8_t> out(total);
  std::uint8_t* o = out.data();
  std::uint8_t* const o_end = o + total;
  std::size_t start = 1;
  std::uint32_t bad = 0;
  // Whole blocks of 64 bytes, while every element read stays inside the text.
  std::size_t block = 0;
  for (; block + 64 + 4 <= t.size(); block += 64) {
    std::uint64_t mask = comma_mask(data + block);
    if (block == 0) mask &= ~std::uint64_t{1};  // the "[" is no element end
    while (mask != 0) {
      const std::size_t pos = block + static_cast<std::size_t>(__builtin_ctzll(mask));
      mask &= mask - 1;
      if (o == o_end) return std::nullopt;
      bad |= decode_element(data + start, pos - start, *o++);
      start = pos + 1;
    }
  }
  // The rest, and the last element, through a padded copy.
  std::string tail(t.substr(start));
  tail.append(4, '\0');
  std::size_t at = 0;
  for (std::size_t i = 0; i + 4 < tail.size(); ++i) {
    if (tail[i] != ',' && tail[i] != ']') continue;
    if (o == o_end) return std::nullopt;
    bad |= decode_element(tail.data() + at, i - at, *o++);
    bad |= static_cast<std::uint32_t>(tail[i] == ']' && start + i != closing);
    at = i + 1;
    if (tail[i] == ']') break;
  }
  if (bad != 0 || o != o_end || start + at != closing + 1) return std::nullopt;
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

}  // namespace tavrin::services
