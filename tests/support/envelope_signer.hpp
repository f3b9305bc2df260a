#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// The text as a JSON string literal, quotes included: '"', '\' and control
// characters escaped, every other byte (UTF-8 included) as it stands.
std::string json_quote(std::string_view text);

// 64 lowercase hex digits of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// One entry of an envelope's "signatures" list, as it will be written.
struct EnvelopeEntry {
  std::string key_id;
  std::string signature;
};

// A signed envelope's JSON text in object form:
// {"payload":"<payload as a JSON string>","signatures":[{"keyId":"..","signature":".."},..]}
// Entries are written as given, so tests can build wrong ones.
std::string envelope_json(std::string_view payload, const std::vector<EnvelopeEntry>& signatures);

// An Ed25519 key pair (libsodium) from a fixed 32-byte seed, signing envelopes
// the way the release host's publisher does.
//
//   test_support::EnvelopeSigner signer;                   // the fixtures' own key
//   auto key = launcher_core::TrustedKey::from_pem(signer.public_key_pem());
//   std::string text = signer.envelope(R"({"schema":1,...})");
class EnvelopeSigner {
 public:
  using Seed = std::array<std::uint8_t, 32>;

  static Seed default_seed();  // the seed ReleaseHost uses unless told otherwise
  explicit EnvelopeSigner(const Seed& seed = default_seed());

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  // The public key as SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----", 113 bytes).
  std::string public_key_pem() const;
  // First 16 lowercase hex digits of the SHA-256 of the 44-byte SubjectPublicKeyInfo DER.
  std::string key_id() const;
  // The 64-byte signature over the bytes, in padded standard Base64 (88 characters).
  std::string sign(std::string_view payload) const;
  EnvelopeEntry entry(std::string_view payload) const { return {key_id(), sign(payload)}; }
  // The envelope of the payload with this key's one signature.
  std::string envelope(std::string_view payload) const { return envelope_json(payload, {entry(payload)}); }

 private:
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

}  // namespace test_support
