/*
 * Tests the parts below the envelope: base64 decoding, strict Ed25519 verification, reading a
 * public key from PEM, and the check that 32 bytes encode a curve point. Many refused inputs are
 * small changes to accepted ones, so that a lenient decoder or verifier shows up. Reading a key
 * and verifying with it are separate gates: the identity point reads as a key, yet verify_strict
 * refuses a signature under it.
 */
#include "core/trust/signing.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/test_keys.hpp"

namespace launcher_core::signing {
namespace {

using test_support::from_hex;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(SigningBase64, DecodesOnlyCanonicalPaddedStandardBase64) {
  // A 64-byte signature is 21 groups of three bytes and one left over, hence 88 characters ending
  // in two equals signs.
  const std::string signature = test_support::base64(test_support::sign(test_support::rfc8032_key1(), "m"));
  ASSERT_EQ(signature.size(), 88u);
  ASSERT_TRUE(signature.ends_with("=="));
  struct Case {
    std::string text;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  // Each byte string has one accepted spelling. QQ== gives A, with its four unused low bits at
  // zero; QR== would give the same byte with a nonzero leftover and is refused. Refusal is
  // nullopt, which keeps it apart from the empty text, which decodes to no bytes. The explicit
  // length 4 keeps the zero byte inside its string.
  const Case cases[] = {
      {"", std::vector<std::uint8_t>{}},
      {"QQ==", bytes_of("A")},
      {"QUI=", bytes_of("AB")},
      {"QUJD", bytes_of("ABC")},
      {"+/+/", std::vector<std::uint8_t>{0xfb, 0xff, 0xbf}},
      {"QQ", std::nullopt},      // padding left out
      {"QQ=", std::nullopt},     // padding cut short
      {"QUI", std::nullopt},     // padding left out
      {"QUJD=", std::nullopt},   // padding the length does not need
      {"QQ===", std::nullopt},   // too much padding
      {"QR==", std::nullopt},    // unused low bits not zero
      {"QUJ=", std::nullopt},    // unused low bits not zero
      {"Q", std::nullopt},       // a lone character holds no byte
      {"====", std::nullopt},
      {"-_-_", std::nullopt},    // URL-safe alphabet
      {"QU JD", std::nullopt},   // white space inside
      {"QUJD\n", std::nullopt},  // line break after
      {" QUJD", std::nullopt},
      {std::string("QU\0D", 4), std::nullopt},
      {signature.substr(0, 86), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64(c.text), c.bytes);
  }
  EXPECT_EQ(decode_base64(signature)->size(), 64u);
}

struct Rfc8032Vector {
  // A reference, so the key has to outlive the vector that names it.
  const test_support::TestKey& key;
  std::string message_hex;
  std::string signature_hex;
};

TEST(SigningVerifyStrict, AcceptsTheRfc8032Vectors) {
  const Rfc8032Vector vectors[] = {
      {test_support::rfc8032_key1(), "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {test_support::rfc8032_key2(), "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {test_support::rfc8032_key3(), "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
  };
  for (const Rfc8032Vector& v : vectors) {
    SCOPED_TRACE(v.message_hex);
    const std::vector<std::uint8_t> message = from_hex(v.message_hex);
    std::vector<std::uint8_t> signature = from_hex(v.signature_hex);
    const std::string message_text(message.begin(), message.end());
    const auto made = test_support::sign(v.key, message_text);
    // Ed25519 signing is deterministic, so the test signer has to reproduce the published
    // signature byte for byte. This checks the helper that other tests rely on.
    EXPECT_EQ(std::vector<std::uint8_t>(made.begin(), made.end()), signature);
    EXPECT_TRUE(verify_strict(v.key.public_key, message, signature));

    std::vector<std::uint8_t> other_message = message;
    other_message.push_back(0);
    EXPECT_FALSE(verify_strict(v.key.public_key, other_message, signature));
    // Byte 5 lies in R, the first 32 bytes; flipping one bit there must break verification.
    signature[5] ^= 0x01;
    EXPECT_FALSE(verify_strict(v.key.public_key, message, signature));
  }
}

// S + L satisfies the verification equation as well as S does; only the
// canonical S may verify.
TEST(SigningVerifyStrict, RefusesNonCanonicalAndSmallOrderParts) {
  const auto& key = test_support::rfc8032_key1();
  const std::string message = "catalog";
  const auto good = test_support::sign(key, message);
  const auto message_bytes = bytes_of(message);
  // Shows that the key, message and signature verify as they are, so the refusals of altered
  // signatures below come from the changes made to them.
  ASSERT_TRUE(verify_strict(key.public_key, message_bytes, good));

  // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
  const std::vector<std::uint8_t> order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  std::array<std::uint8_t, 64> s_plus_l = good;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = s_plus_l[32 + i] + order[i] + carry;
    s_plus_l[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // S and L are both below 2^253, so no carry can leave the top byte and s_plus_l is the true sum.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verify_strict(key.public_key, message_bytes, s_plus_l));

  std::array<std::uint8_t, 64> s_top_bit = good;
  // Byte 63 is the most significant byte of S, so this adds 2^255, far above L.
  s_top_bit[63] |= 0x80;
  EXPECT_FALSE(verify_strict(key.public_key, message_bytes, s_top_bit));

  // With A and R the identity and S = 0, [S]B - [k]A = R holds for every message.
  std::array<std::uint8_t, 32> identity{};
  // The identity is x = 0, y = 1; y is stored little-endian, so only the first byte is set.
  identity[0] = 1;
  std::array<std::uint8_t, 64> identity_signature{};
  identity_signature[0] = 1;
  EXPECT_FALSE(verify_strict(identity, message_bytes, identity_signature));
  // The same with A written as p + 1, a non-canonical encoding of the identity.
  const std::vector<std::uint8_t> identity_p_plus_1 =
      from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_FALSE(verify_strict(identity_p_plus_1, message_bytes, identity_signature));

  // Wrong lengths give false: 31 key bytes, then 63 and 65 signature bytes.
  EXPECT_FALSE(verify_strict(std::span(key.public_key).first(31), message_bytes, good));
  EXPECT_FALSE(verify_strict(key.public_key, message_bytes, std::span(good).first(63)));
  std::vector<std::uint8_t> longer(good.begin(), good.end());
  longer.push_back(0);
  EXPECT_FALSE(verify_strict(key.public_key, message_bytes, longer));
}

TEST(SigningVerifyStrict, AgreesWithWycheproof) {
  const std::string path = ORVANE_SOURCE_DIR "/tests/data/wycheproof/ed25519_test.json";
  std::ifstream file(path);
  ASSERT_TRUE(file) << "cannot read " << path;
  const nlohmann::json suite = nlohmann::json::parse(file);
  int checked = 0;
  for (const auto& group : suite.at("testGroups")) {
    const std::vector<std::uint8_t> key = from_hex(group.at("publicKey").at("pk").get<std::string>());
    for (const auto& test : group.at("tests")) {
      const std::string result = test.at("result").get<std::string>();
      SCOPED_TRACE("tcId " + std::to_string(test.at("tcId").get<int>()) + " " + test.at("comment").get<std::string>());
      const auto message = from_hex(test.at("msg").get<std::string>());
      const auto signature = from_hex(test.at("sig").get<std::string>());
      // Any third verdict ends the test here, because the comparison below would silently take it
      // for invalid.
      ASSERT_TRUE(result == "valid" || result == "invalid") << result;
      EXPECT_EQ(verify_strict(key, message, signature), result == "valid");
      ++checked;
    }
  }
  // Catches groups or tests the loops did not reach, which would otherwise pass unnoticed.
  EXPECT_EQ(checked, suite.at("numberOfTests").get<int>());
}

// The hex may hold at most 32 bytes, as the copy goes straight into a fixed array; a shorter one
// leaves zeros at the end.
std::array<std::uint8_t, 32> key_bytes(std::string_view hex) {
  const auto bytes = from_hex(hex);
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Wraps DER bytes in PEM lines without checking either, so a test can pair a label with contents
// that do not belong to it.
std::string pem_of_der(std::string_view der_hex, std::string_view label = "PUBLIC KEY") {
  return "-----BEGIN " + std::string(label) + "-----\n" + test_support::base64(from_hex(der_hex)) + "\n-----END " +
         std::string(label) + "-----\n";
}

TEST(SigningTrustedKey, ReadsAnEd25519PublicKeyAndItsId) {
  const auto& key1 = test_support::rfc8032_key1();
  const std::string pem = test_support::public_pem(key1.public_key);
  ASSERT_EQ(pem.size(), 113u);
  std::string crlf;
  // Gives three extra bytes, one for each line end: 116 instead of 113. Both branches are
  // std::string so that the conditional has one type.
  for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // White space around the block, CRLF line ends and a missing last line feed are all tolerated.
  const std::string accepted[] = {
      pem,
      "\n\n  \t" + pem + "\n\n\r\n ",
      pem.substr(0, pem.size() - 1),
      crlf,
  };
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text);
    const auto key = TrustedKey::from_pem(text);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->id(), "06e3fd8fda29bb60");
    EXPECT_EQ(key->public_key(), key1.public_key);
  }
  for (const auto* other : {&test_support::rfc8032_key2(), &test_support::rfc8032_key3()}) {
    EXPECT_EQ(TrustedKey::from_pem(test_support::public_pem(other->public_key))->id(), other->id);
    EXPECT_EQ(key_id(other->public_key), other->id);
  }
  // A canonical encoding decodes even when its point has small order; such a
  // key never verifies anything.
  EXPECT_TRUE(TrustedKey::from_pem(test_support::public_pem(
                                       key_bytes("0100000000000000000000000000000000000000000000000000000000000000")))
                  .has_value());
}

TEST(SigningTrustedKey, RefusesWhatIsNotOneEd25519PublicKey) {
  const std::string key1_hex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  const std::string pem = test_support::public_pem(test_support::rfc8032_key1().public_key);
  // Each altered DER keeps its length bytes in step with its contents, so the named difference is
  // what gets refused, not a broken outer length. In the case with bytes after the DER, the extra
  // byte lies outside those lengths. pem.substr(27) skips the BEGIN line and its line feed.
  const std::string refused[] = {
      "",
      "not a key",
      "text before\n" + pem,
      pem + "text after\n",
      pem + pem,
      // An RFC 8410 private key of the same key pair.
      pem_of_der("302e020100300506032b657004220420"
                 "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                 "PRIVATE KEY"),
      // The right bytes under a private-key label.
      pem_of_der("302a300506032b6570032100" + key1_hex, "PRIVATE KEY"),
      // X25519 (1.3.101.110).
      pem_of_der("302a300506032b656e032100" + key1_hex),
      // Ed448 (1.3.101.113) with a 57-byte key.
      pem_of_der("3043300506032b6571033a00" + std::string(114, '1')),
      // Parameters after the algorithm.
      pem_of_der("302c300706032b65700500032100" + key1_hex),
      // A bit string with unused bits.
      pem_of_der("302a300506032b6570032101" + key1_hex),
      // 31 and 33 key bytes.
      pem_of_der("3029300506032b6570032000" + key1_hex.substr(2)),
      pem_of_der("302b300506032b6570032200" + key1_hex + "00"),
      // Bytes after the DER.
      pem_of_der("302a300506032b6570032100" + key1_hex + "00"),
      // y = 2 is no point of the curve.
      test_support::public_pem(key_bytes("0200000000000000000000000000000000000000000000000000000000000000")),
      // p + 3 and p + 1: non-canonical encodings of points that exist.
      test_support::public_pem(key_bytes("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")),
      test_support::public_pem(key_bytes("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")),
      // x = 0 with the sign bit set.
      test_support::public_pem(key_bytes("0100000000000000000000000000000000000000000000000000000000000080")),
      // A header line inside the block.
      "-----BEGIN PUBLIC KEY-----\nComment: test\n\n" + pem.substr(27),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    const auto key = TrustedKey::from_pem(text);
    ASSERT_FALSE(key.has_value());
    EXPECT_TRUE(key.error().starts_with("not an Ed25519 public key: ")) << key.error();
    // The message has to go on after the prefix, so that a reason is given.
    EXPECT_GT(key.error().size(), std::string_view("not an Ed25519 public key: ").size());
  }
}

TEST(SigningTrustedKey, DecodesCurvePointsAsRfc8032Does) {
  struct Case {
    std::string hex;
    bool decodes;
  };
  // The bytes are y in little-endian with the sign of x in the top bit. With p = 2^255 - 19, y = p
  // is refused though it reduces to 0, while 0 written as itself is accepted. y = 2 has no x on
  // the curve. At y = 1, x is 0, and zero has no negative, so sign 1 is refused.
  const Case cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
      {"0300000000000000000000000000000000000000000000000000000000000000", true},   // y = 3
      {"0300000000000000000000000000000000000000000000000000000000000080", true},   // y = 3, other x
      {"0200000000000000000000000000000000000000000000000000000000000000", false},  // y = 2
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // y = p - 1
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p
      {"0000000000000000000000000000000000000000000000000000000000000000", true},   // y = 0
      {"0100000000000000000000000000000000000000000000000000000000000080", false},  // x = 0, sign 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(decodes_to_curve_point(key_bytes(c.hex)), c.decodes);
  }
}

}  // namespace
}  // namespace launcher_core::signing
