/*
 * Supplies fixed Ed25519 keys and the signing, PEM, Base64 and hex helpers around them. Each key
 * is decoded from hex on first use and then shared for the rest of the process. Signing rebuilds
 * the secret key from the seed on each call and does not consult the stored public key or id, so a
 * test may alter those without changing the signature.
 */
#include "tests/support/test_keys.hpp"

#include <algorithm>

#include <sodium.h>

#include "platform/programming_error.hpp"

namespace test_support {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> fixed_hex(std::string_view hex) {
  const std::vector<std::uint8_t> bytes = from_hex(hex);
  // The copy below relies on this length, since more bytes would run past the array; 32 bytes take
  // 64 hex digits.
  platform::expect(bytes.size() == N, "a test key has its length");
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TestKey make_key(std::string_view seed, std::string_view public_key, std::string id) {
  return TestKey{fixed_hex<32>(seed), fixed_hex<32>(public_key), std::move(id)};
}

}  // namespace

const TestKey& rfc8032_key1() {
  static const TestKey key = make_key("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                                      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
                                      "06e3fd8fda29bb60");
  return key;
}

const TestKey& rfc8032_key2() {
  static const TestKey key = make_key("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                                      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
                                      "deb2ded39dc26fce");
  return key;
}

const TestKey& rfc8032_key3() {
  static const TestKey key = make_key("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
                                      "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
                                      "8d39ba50abe50f77");
  return key;
}

std::string public_pem(std::span<const std::uint8_t, 32> key) {
  std::vector<std::uint8_t> der = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  der.insert(der.end(), key.begin(), key.end());
  // The 12 leading bytes and 32 key bytes make 44, which Base64 turns into 60 characters, within
  // PEM's 64-character line.
  return "-----BEGIN PUBLIC KEY-----\n" + base64(der) + "\n-----END PUBLIC KEY-----\n";
}

std::array<std::uint8_t, 64> sign(const TestKey& key, std::string_view message) {
  // sodium_init returns 1 when the library was already started, so repeated calls pass as well.
  platform::expect(sodium_init() >= 0, "libsodium starts");
  std::array<std::uint8_t, 64> secret{};
  std::array<std::uint8_t, 32> public_key{};
  // Expands the 32-byte seed into libsodium's 64-byte secret key; the public key is a required
  // output that is not used further.
  crypto_sign_seed_keypair(public_key.data(), secret.data(), key.seed.data());
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret.data());
  return signature;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  // This length counts the terminating NUL: 3 bytes give 4 characters and a size of 5, cut back to
  // 4 below.
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(size, '\0');
  sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(size - 1);  // the terminating NUL
  return text;
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  // An even size keeps hex[i + 1] in range for the last pair; empty text gives no bytes.
  platform::expect(hex.size() % 2 == 0, "hex text has whole bytes");
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw platform::ProgrammingError("hex text has only hex digits");
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // The first digit is the high half: "d7" gives 13 * 16 + 7 = 215.
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return bytes;
}

}  // namespace test_support
