#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/envelope_signer.hpp"

// The public Ed25519 test keys of RFC 8032, section 7.1, and raw helpers for
// signatures and keys that tests bend on purpose. Envelopes: EnvelopeSigner.
namespace test_support {

struct TestKey {
  std::array<std::uint8_t, 32> seed;        // the RFC's SECRET KEY
  std::array<std::uint8_t, 32> public_key;  // the RFC's PUBLIC KEY
  std::string id;                           // first 16 hex digits of SHA-256 of the DER form

  EnvelopeSigner signer() const { return EnvelopeSigner(seed); }
};

const TestKey& rfc8032_key1();  // TEST 1, id 06e3fd8fda29bb60
const TestKey& rfc8032_key2();  // TEST 2, id deb2ded39dc26fce
const TestKey& rfc8032_key3();  // TEST 3, id 8d39ba50abe50f77

// The PEM "PUBLIC KEY" text (RFC 8410 SubjectPublicKeyInfo) of any 32 bytes.
std::string public_pem(std::span<const std::uint8_t, 32> key);

// The raw 64-byte signature, for tests that alter it before encoding.
std::array<std::uint8_t, 64> sign(const TestKey& key, std::string_view message);
// Padded standard Base64.
std::string base64(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> from_hex(std::string_view hex);

}  // namespace test_support
