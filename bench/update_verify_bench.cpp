// Verifying a 64 MiB installer's minisign signature, next to a baseline
// measured in the same run: libsodium's own BLAKE2b-512 and Ed25519 check on
// the same bytes (what a prehashed signature needs at the least).

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/updater/minisign.h"
#include "support/best_seconds.h"

using tavrin::bench::best_seconds;

int main() {
  if (sodium_init() < 0) return 1;
  std::vector<std::uint8_t> file(64u << 20);
  randombytes_buf(file.data(), file.size());

  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  tavrin::updater::MinisignPublicKey key;
  randombytes_buf(key.key_id.data(), key.key_id.size());
  key.key = pk;

  tavrin::updater::MinisignSignature signature;
  signature.prehashed = true;
  signature.key_id = key.key_id;
  signature.trusted_comment = "timestamp:1 file:installer";
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), file.data(), file.size(), nullptr, 0);
  crypto_sign_detached(signature.signature.data(), nullptr, hash.data(), hash.size(), sk.data());
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  crypto_sign_detached(signature.global_signature.data(), nullptr, global.data(), global.size(), sk.data());

  const double baseline = best_seconds([&] {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> h{};
    crypto_generichash(h.data(), h.size(), file.data(), file.size(), nullptr, 0);
    return crypto_sign_verify_detached(signature.signature.data(), h.data(), h.size(), pk.data()) == 0;
  });
  const double ours = best_seconds([&] { return tavrin::updater::verify_minisign(key, signature, file).ok(); });

  std::printf("%-40s %10.1f ms\n", "baseline: libsodium BLAKE2b + Ed25519", baseline * 1000);
  std::printf("%-40s %10.1f ms\n", "minisign verification (prehashed)", ours * 1000);
  std::printf("verification of 64 MiB vs libsodium: %.2fx\n", ours / baseline);
  return 0;
}
