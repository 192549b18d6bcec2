#pragma once
// minisign signatures over libsodium: the public-key and signature files, and
// the check of a file's bytes against them. Both signature algorithms are
// accepted: "ED" signs the BLAKE2b-512 hash of the file, the legacy "Ed" signs
// the file itself. The key ids must match, and the global signature binds the
// trusted comment to the file signature.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace tavrin::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (comment line, key line), or a key line alone.
Result<MinisignPublicKey> parse_public_key_file(std::string_view text);
// The base64 of a public-key file, as the updater settings carry it.
Result<MinisignPublicKey> decode_public_key(std::string_view base64);

// The four lines of a signature file.
Result<MinisignSignature> parse_signature_file(std::string_view text);
// The base64 of a signature file, as a release feed carries it.
Result<MinisignSignature> decode_signature(std::string_view base64);

// Checks the file's bytes; an error text says why they fail.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> file);

}  // namespace tavrin::updater
