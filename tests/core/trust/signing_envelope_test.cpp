/*
 * Feeds JSON envelopes to open_envelope and checks whether it returns the payload or one of two
 * refusals. A text that breaks the envelope's form or limits gets kNotSigned; one that reads but
 * carries no signature that verifies under a trusted key gets kNoKey. Both refusals have the kind
 * Untrusted. The fixture holds a good entry, one from an unknown key and one by the trusted key
 * over other text, and the tests arrange these in different orders and wire forms.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/trust/signing.hpp"
#include "tests/support/envelope_signer.hpp"
#include "tests/support/test_keys.hpp"

namespace launcher_core::signing {
namespace {

using test_support::EnvelopeEntry;
using test_support::envelope_json;
using test_support::json_quote;

constexpr std::string_view kNotSigned = "The release host sent something that is not a signed document";
constexpr std::string_view kNoKey = "No key this launcher trusts signed this document";

class OpenEnvelopeTest : public ::testing::Test {
 protected:
  const test_support::TestKey& key = test_support::rfc8032_key1();
  const test_support::EnvelopeSigner signer = key.signer();
  const std::vector<TrustedKey> keys = {*TrustedKey::from_pem(test_support::public_pem(key.public_key))};
  const std::string payload = R"({"schema":1,"kind":"catalog"})";
  const EnvelopeEntry good = signer.entry(payload);
  // Signs the real payload correctly, so only the missing trust can make it fail.
  const EnvelopeEntry unknown = test_support::rfc8032_key2().signer().entry(payload);
  // A signature by the trusted key over something else.
  const EnvelopeEntry wrong = {key.id, signer.sign("another document")};

  std::string quoted_payload() const { return json_quote(payload); }
  std::string object_entry(const EnvelopeEntry& entry) const {
    return "{\"keyId\":" + json_quote(entry.key_id) + ",\"signature\":" + json_quote(entry.signature) + "}";
  }
  std::string array_entry(const EnvelopeEntry& entry) const {
    return "[" + json_quote(entry.key_id) + "," + json_quote(entry.signature) + "]";
  }
};

void expect_opens(const tl::expected<std::string, InstallError>& result, std::string_view payload) {
  // A fatal assertion returns from this helper alone: it keeps *result from being read on an
  // error, while the caller's loop goes on to its next case.
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, payload);
}

void expect_refused(const tl::expected<std::string, InstallError>& result, std::string_view message) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, message);
  EXPECT_EQ(result.error().kind, InstallErrorKind::Untrusted);
}

// Members may come in either order, an envelope or an entry may be an array instead of an object,
// and unknown members are skipped in both objects. The note case drops the entry's closing brace
// with substr to splice in another member, then closes it again.
TEST_F(OpenEnvelopeTest, OpensEveryWireForm) {
  const std::string signatures_object = "[" + object_entry(good) + "]";
  const std::string signatures_array = "[" + array_entry(good) + "]";
  std::string deep;
  // 1000 nested arrays go under an unknown member, so skipping a value has to cope with depth.
  for (int i = 0; i < 1000; ++i) deep += "[";
  for (int i = 0; i < 1000; ++i) deep += "]";
  const std::string texts[] = {
      envelope_json(payload, {good}),
      " \t\r\n" + envelope_json(payload, {good}) + "\n\r\t ",
      "[" + quoted_payload() + "," + signatures_object + "]",
      "[" + quoted_payload() + "," + signatures_array + "]",
      "{\"payload\":" + quoted_payload() + ",\"signatures\":" + signatures_array + "}",
      "{\"signatures\":" + signatures_object + ",\"payload\":" + quoted_payload() + "}",
      "{\"signatures\":[" + object_entry(good).substr(0, object_entry(good).size() - 1) +
          ",\"note\":{\"a\":[1,2,{}]}}],\"payload\":" + quoted_payload() + "}",
      "{\"version\":2,\"payload\":" + quoted_payload() + ",\"x\":" + deep +
          ",\"signatures\":" + signatures_object + ",\"y\":null}",
      // Key names compare after unescaping.
      "{\"p\\u0061yload\":" + quoted_payload() + ",\"signatures\":" + signatures_object + "}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size() > 300 ? text.substr(0, 300) : text);
    expect_opens(open_envelope(text, keys), payload);
  }
}

TEST_F(OpenEnvelopeTest, RefusesWhatDoesNotReadAsAnEnvelope) {
  const std::string signatures = "[" + object_entry(good) + "]";
  // The refused forms include repeated members, even with equal values, entry arrays of one or
  // three strings, and a text cut before its last brace. Where a signature appears it is the good
  // one, so the form is what gets the text refused.
  const std::string texts[] = {
      "",
      " \n\t\r",
      envelope_json(payload, {good}) + "x",
      envelope_json(payload, {good}) + "{}",
      "{\"payload\":" + quoted_payload() + ",\"payload\":" + quoted_payload() + ",\"signatures\":" + signatures + "}",
      "{\"payload\":" + quoted_payload() + ",\"signatures\":" + signatures + ",\"signatures\":" + signatures + "}",
      "{\"signatures\":" + signatures + "}",
      "{\"payload\":" + quoted_payload() + "}",
      "{\"payload\":{\"schema\":1},\"signatures\":" + signatures + "}",
      "{\"payload\":null,\"signatures\":" + signatures + "}",
      "{\"payload\":" + quoted_payload() + ",\"signatures\":" + object_entry(good) + "}",
      "{\"payload\":" + quoted_payload() + ",\"signatures\":[" + json_quote(good.signature) + "]}",
      "{\"payload\":" + quoted_payload() + ",\"signatures\":[{\"signature\":" + json_quote(good.signature) + "}]}",
      "{\"payload\":" + quoted_payload() + ",\"signatures\":[{\"keyId\":" + json_quote(good.key_id) + "}]}",
      "{\"payload\":" + quoted_payload() + ",\"signatures\":[{\"keyId\":7,\"signature\":" +
          json_quote(good.signature) + "}]}",
      "{\"payload\":" + quoted_payload() + ",\"signatures\":[[" + json_quote(good.key_id) + "]]}",
      "{\"payload\":" + quoted_payload() + ",\"signatures\":[" + array_entry(good).substr(0, array_entry(good).size() - 1) +
          ",\"x\"]]}",
      "[" + quoted_payload() + "]",
      "[" + quoted_payload() + "," + signatures + ",1]",
      "\"just a string\"",
      "{\"payload\":" + quoted_payload() + ",\"signatures\":" + signatures,
      "{\"payload\":" + quoted_payload() + ",\"signatures\":" + signatures + ",}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    expect_refused(open_envelope(text, keys), kNotSigned);
  }
}

TEST_F(OpenEnvelopeTest, ChecksEveryLimitBeforeTryingASignature) {
  // Each pair sits on either side of a limit: 64 and 65 bytes for a key id, 200 and 201 characters
  // for a signature. The entries at the limit cannot verify, so those cases open through the good
  // entry beside them.
  const EnvelopeEntry long_key_id = {std::string(65, 'a'), good.signature};
  const EnvelopeEntry longest_key_id = {std::string(64, 'a'), good.signature};
  const EnvelopeEntry long_signature = {key.id, std::string(201, 'A')};
  const EnvelopeEntry longest_signature = {key.id, std::string(200, 'A')};
  struct Case {
    std::string name;
    std::vector<EnvelopeEntry> entries;
    std::optional<std::string_view> error;  // none: opens
  };
  // The over-limit entry comes after a good one, which shows that all entries are measured before
  // a signature is allowed to open the envelope.
  const Case cases[] = {
      {"no signatures", {}, kNotSigned},
      {"nine, the first good", {good, unknown, unknown, unknown, unknown, unknown, unknown, unknown, unknown}, kNotSigned},
      {"eight, the last good", {unknown, unknown, unknown, unknown, unknown, unknown, wrong, good}, std::nullopt},
      {"a 65-byte key id last", {good, unknown, long_key_id}, kNotSigned},
      {"a 64-byte key id", {longest_key_id, good}, std::nullopt},
      {"a 201-byte signature last", {good, long_signature}, kNotSigned},
      {"a 200-byte signature", {longest_signature, good}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = open_envelope(envelope_json(payload, c.entries), keys);
    if (c.error) {
      expect_refused(result, *c.error);
    } else {
      expect_opens(result, payload);
    }
  }
}

TEST_F(OpenEnvelopeTest, AcceptsAPayloadOfExactly64MiB) {
  // Letters only, so the envelope is built without escaping; each one correctly signed.
  auto envelope_of = [&](std::size_t size) {
    const std::string large(size, 'a');
    std::string text = "{\"signatures\":[" + object_entry(signer.entry(large)) + "],\"payload\":\"";
    // Exactly the final length: the payload plus the closing quote and brace. It avoids growing a
    // 64 MiB string a second time.
    text.reserve(text.size() + size + 2);
    return text.append(large).append("\"}");
  };
  const auto largest = open_envelope(envelope_of(kMaxPayloadBytes), keys);
  ASSERT_TRUE(largest.has_value()) << largest.error().message;
  EXPECT_EQ(largest->size(), std::size_t{67108864});
  expect_refused(open_envelope(envelope_of(kMaxPayloadBytes + 1), keys), kNotSigned);
}

TEST_F(OpenEnvelopeTest, OpensOnlyWithASignatureOfTheFirstTrustedKeyOfItsId) {
  const auto signature = test_support::sign(key, payload);
  // Cuts the signature or pads it with zero bytes before encoding, so the base64 stays well formed
  // and the decoded length is what fails.
  auto resized = [&](std::size_t size) {
    std::vector<std::uint8_t> bytes(signature.begin(), signature.end());
    bytes.resize(size, 0);
    return test_support::base64(bytes);
  };
  // S + L: the same equation, a non-canonical S.
  std::array<std::uint8_t, 64> s_plus_l = signature;
  const auto order = test_support::from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds two 32-byte little-endian numbers byte by byte into the second half of the signature,
  // which holds S. For example 0xff + 0xed gives 0x1ec: 0xec is stored and 1 carried. S is below
  // L, so the sum stays under 2^254 and fits.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = s_plus_l[32 + i] + order[i] + carry;
    s_plus_l[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  std::string upper_id = key.id;
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id of digits alone would not change, and the upper-case case would then test nothing.
  ASSERT_NE(upper_id, key.id);

  struct Case {
    std::string name;
    std::vector<EnvelopeEntry> entries;
    std::optional<std::string_view> error;
  };
  // The refusals here are kNoKey: a signature that does not decode or has the wrong size counts as
  // a failed entry, not as a malformed envelope. The last three cases open because a failed entry
  // does not stop the search. substr(0, 86) drops the two padding characters of the 88.
  const Case cases[] = {
      {"an unknown key", {unknown}, kNoKey},
      {"the id in upper case", {{upper_id, good.signature}}, kNoKey},
      {"no padding", {{key.id, good.signature.substr(0, 86)}}, kNoKey},
      {"63 bytes", {{key.id, resized(63)}}, kNoKey},
      {"65 bytes", {{key.id, resized(65)}}, kNoKey},
      {"S not below L", {{key.id, test_support::base64(s_plus_l)}}, kNoKey},
      {"a line break inside", {{key.id, good.signature.substr(0, 40) + "\n" + good.signature.substr(40)}}, kNoKey},
      {"over another document", {wrong}, kNoKey},
      {"a failing one, then a good one of the same key", {wrong, good}, std::nullopt},
      {"an unknown key, then a good one", {unknown, good}, std::nullopt},
      {"malformed, then good", {{key.id, "***"}, good}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = open_envelope(envelope_json(payload, c.entries), keys);
    if (c.error) {
      expect_refused(result, *c.error);
    } else {
      expect_opens(result, payload);
    }
  }
}

TEST_F(OpenEnvelopeTest, TriesOnlyTheFirstKeyOfAnId) {
  const auto other = test_support::rfc8032_key2();
  // Holds the first key's id with the second key's bytes, so two keys in one list share an id.
  const TrustedKey impostor = TrustedKey::for_testing(key.id, other.public_key);
  const std::vector<TrustedKey> impostor_first = {impostor, keys[0]};
  const std::vector<TrustedKey> impostor_last = {keys[0], impostor};
  const std::string text = signer.envelope(payload);
  // The impostor is found first and fails to verify, and keys[0] is not tried after it although it
  // would match.
  expect_refused(open_envelope(text, impostor_first), kNoKey);
  expect_opens(open_envelope(text, impostor_last), payload);
  // With no keys the envelope still reads, so the answer is kNoKey, not kNotSigned.
  expect_refused(open_envelope(text, {}), kNoKey);
}

TEST_F(OpenEnvelopeTest, VerifiesTheUnescapedPayload) {
  // The payload {"name":"Café \"x\""} with é written as a Unicode escape.
  const std::string unescaped = "{\"name\":\"Caf\xc3\xa9 \\\"x\\\"\"}";
  const std::string escaped_string = R"("{\"name\":\"Caf\u00e9 \\\"x\\\"\"}")";
  // Drops the outer quotes, leaving the payload's bytes as they stand in the envelope before
  // unescaping.
  const std::string escaped_content = escaped_string.substr(1, escaped_string.size() - 2);
  auto envelope = [&](const std::string& signed_bytes) {
    return "{\"payload\":" + escaped_string + ",\"signatures\":[" + object_entry({key.id, signer.sign(signed_bytes)}) +
           "]}";
  };
  expect_opens(open_envelope(envelope(unescaped), keys), unescaped);
  // A signature over the raw escaped bytes is refused, so signatures cover the decoded string.
  expect_refused(open_envelope(envelope(escaped_content), keys), kNoKey);
}

}  // namespace
}  // namespace launcher_core::signing
