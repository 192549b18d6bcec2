/*
 * Reads minisign public keys and signatures, from their text files or from base64 of those files,
 * and checks a file's bytes against them with libsodium. Each text is split into lines, and each
 * key or signature line is decoded from base64. Its length and two-byte algorithm tag are checked
 * before the fields are copied out at fixed offsets. verify_minisign takes the parsed key and
 * signature and checks the key ids, then the file signature, then the global one.
 */
#include "platform/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace tavrin::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // Initialised once for the process: sodium_init returns 0, or 1 when already initialised, and -1
  // on failure, so a failure holds for every later call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Three bytes per four characters plus slack for a short last group gives an upper bound on the
  // decoded size; it is trimmed to the real length below.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // The whole text must be consumed: with no characters to ignore, any character outside the
  // alphabet, a space included, stops decoding early and the line is refused.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Splits at line feeds, dropping one carriage return before each; a final
// empty line (after the last line feed) is not a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
  auto lines = split_lines(text);
  // The comment line is dropped only when exactly two lines are present; a lone key line is taken
  // as it is.
  if (lines.size() == 2 && starts_with(lines[0], kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return make_error("The public key is not a minisign public key file");
  auto decoded = base64_decode(lines[0]);
  if (!decoded) return make_error("The public key is not valid base64");
  // Two algorithm bytes, an eight-byte key id and a 32-byte key, copied out at the offsets below.
  if (decoded->size() != 42) return make_error("The public key has the wrong length");
  if ((*decoded)[0] != 'E' || (*decoded)[1] != 'd') return make_error("The public key is not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(decoded->begin() + 2, 8, key.key_id.begin());
  std::copy_n(decoded->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignPublicKey> decode_public_key(std::string_view base64) {
  auto decoded = base64_decode(base64);
  if (!decoded) return make_error("The public key is not valid base64");
  // The base64 decodes to the file's text, whose key line is base64 in turn and is decoded again
  // by the parser.
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4) return make_error("The signature file must have four lines");
  if (!starts_with(lines[0], kUntrusted)) return make_error("The signature's untrusted comment line is missing");
  if (!starts_with(lines[2], kTrusted)) return make_error("The signature's trusted comment line is missing");

  auto signature = base64_decode(lines[1]);
  // Two algorithm bytes, an eight-byte key id and the 64-byte signature make 74 bytes; 'ED' marks
  // a prehashed signature, 'Ed' one over the bytes themselves.
  if (!signature || signature->size() != 74) return make_error("The signature line is not a minisign signature");
  MinisignSignature out;
  if ((*signature)[0] != 'E') return make_error("The signature algorithm is not supported");
  if ((*signature)[1] == 'D') {
    out.prehashed = true;
  } else if ((*signature)[1] != 'd') {
    return make_error("The signature algorithm is not supported");
  }
  std::copy_n(signature->begin() + 2, 8, out.key_id.begin());
  std::copy_n(signature->begin() + 10, 64, out.signature.begin());
  // Kept exactly as written after the prefix, trailing spaces included, because the global
  // signature is checked over these bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));

  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return make_error("The global signature line is not a signature");
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

Result<MinisignSignature> decode_signature(std::string_view base64) {
  auto decoded = base64_decode(base64);
  if (!decoded) return make_error("The signature is not valid base64");
  return parse_signature_file(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> file) {
  if (!sodium_ready()) return make_error("The signature verifier could not be initialised");
  if (signature.key_id != key.key_id)
    return make_error("The signature was created with a different key than the one provided");

  int verified = -1;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), file.data(), file.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), file.data(), file.size(), key.key.data());
  }
  if (verified != 0) return make_error("The signature verification failed");

  // The global signature covers the 64 signature bytes followed by the trusted comment's bytes, so
  // a changed comment fails here even when the file check passed.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return make_error("The trusted comment of the signature failed verification");
  return {};
}

}  // namespace tavrin::updater
