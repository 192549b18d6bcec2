#pragma once
// ASCII helpers for protocol text (schemes, hosts, header names, escapes),
// where case and digits follow ASCII whatever the locale says.

namespace tavrin {

// 'A' to 'Z' become 'a' to 'z'; every other byte stays as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of a hex digit (either case), or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tavrin
