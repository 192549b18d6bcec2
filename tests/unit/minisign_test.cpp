// minisign verification against signatures made by Debian's minisign tool.

#include "platform/updater/minisign.h"

#include <gtest/gtest.h>

#include "support/update_fixture.h"

namespace tavrin {
namespace {

using testing::MinisignKeys;
using namespace updater;

// Views the string's bytes in place, in the span form verify_minisign takes.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Decodes key and signature as the updater does and verifies the bytes.
Result<void> verify(const std::string& key_setting, const std::string& signature_setting, const std::string& file) {
  // Key and signature are decoded first, so a decoding error is returned before any verification.
  auto key = decode_public_key(key_setting);
  if (!key) return key.error();
  auto signature = decode_signature(signature_setting);
  if (!signature) return signature.error();
  return verify_minisign(*key, *signature, as_bytes(file));
}

class MinisignTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops each test when either key pair could not be made.
  void SetUp() override { ASSERT_TRUE(keys.ok() && other.ok()) << "minisign -G failed"; }
  MinisignKeys keys;
  MinisignKeys other;
  // The first part is 19 bytes holding a NUL and high bytes, so its length is passed explicitly,
  // and then 100000 more bytes follow.
  const std::string file = std::string("installer bytes\0\x7f\xff", 19) + std::string(100000, 'x');
};

TEST_F(MinisignTest, PrehashedAndLegacySignaturesOfTheFileVerify) {
  for (bool legacy : {false, true}) {
    // legacy false gives a prehashed signature and true a legacy one; both must verify with the
    // same public key.
    const auto signature = keys.sign(file, legacy);
    ASSERT_FALSE(signature.empty());
    auto decoded = decode_signature(signature);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->prehashed, !legacy);
    EXPECT_EQ(decoded->trusted_comment, "timestamp:1 file:installer");
    auto verified = verify(keys.public_key_setting(), signature, file);
    EXPECT_TRUE(verified.ok()) << (legacy ? "legacy: " : "prehashed: ") << verified.error().message;
  }
}

TEST_F(MinisignTest, TamperedInputsFailWithTheVerifiersText) {
  const auto signature = keys.sign(file);
  std::string altered_file = file;
  // Flipping the low bit of byte 5 changes the file by exactly one bit.
  altered_file[5] ^= 0x01;

  // The trusted comment changed in the signature file, both signatures kept.
  testing::TempDir dir;
  testing::write_file(dir / "f", file);
  const std::string sig_text = keys.sign_file(dir / "f");
  ASSERT_FALSE(sig_text.empty());
  std::string altered_comment = sig_text;
  const auto at = altered_comment.find("timestamp:1");
  ASSERT_NE(at, std::string::npos);
  // Only the timestamp in the trusted comment changes, so the file signature still holds and the
  // trusted comment check is what fails.
  altered_comment.replace(at, 11, "timestamp:2");

  const std::string legacy_sig = keys.sign(file, true);
  struct Row {
    const char* name;
    std::string key;
    std::string signature;
    std::string file;
    // The verifier's exact message; each row spoils one input, so the message shows which check
    // refused it.
    const char* expected;
  } rows[] = {
      {"another key", other.public_key_setting(), signature, file,
       "The signature was created with a different key than the one provided"},
      {"altered byte", keys.public_key_setting(), signature, altered_file, "The signature verification failed"},
      {"altered byte, legacy", keys.public_key_setting(), legacy_sig, altered_file, "The signature verification failed"},
      {"altered trusted comment", keys.public_key_setting(), testing::base64_of(altered_comment), file,
       "The trusted comment of the signature failed verification"},
      {"truncated signature", keys.public_key_setting(), testing::base64_of(sig_text.substr(0, sig_text.size() - 20)),
       file, "The global signature line is not a signature"},
      {"truncated base64", keys.public_key_setting(), signature.substr(0, signature.size() - 3), file,
       "The signature is not valid base64"},
      {"no signature line", keys.public_key_setting(), testing::base64_of("untrusted comment: x\n"), file,
       "The signature file must have four lines"},
  };
  for (const auto& row : rows) {
    auto verified = verify(row.key, row.signature, row.file);
    ASSERT_FALSE(verified.ok()) << row.name;
    EXPECT_EQ(verified.error().message, row.expected) << row.name;
  }
}

TEST_F(MinisignTest, PublicKeyFormsAndBadKeys) {
  auto from_file = parse_public_key_file(keys.public_key_text());
  ASSERT_TRUE(from_file.ok()) << from_file.error().message;
  // The key line alone is the same key.
  const auto text = keys.public_key_text();
  // Drops everything up to and including the first newline, leaving the key line alone.
  const auto line = text.substr(text.find('\n') + 1);
  auto from_line = parse_public_key_file(line);
  ASSERT_TRUE(from_line.ok());
  // The key line alone gives the same key id and key as the whole file.
  EXPECT_EQ(from_line->key_id, from_file->key_id);
  EXPECT_EQ(from_line->key, from_file->key);

  // Empty text, text that is not base64, and base64 of text holding no usable key are all refused.
  for (const std::string& bad : {std::string(""), std::string("!!!!"), testing::base64_of("untrusted comment: x\nAAAA\n"),
                                testing::base64_of("a\nb\nc\n")}) {
    EXPECT_FALSE(decode_public_key(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tavrin
