/*
 * Makes signed envelopes from a fixed seed, so a test gets the same key, key id and signatures on
 * every run. The constructor derives the key pair; signing covers the payload's raw bytes, and
 * envelope_json then quotes that payload and lists the signatures beside it. The PEM text and the
 * key id both come from the same DER form of the public key, so they agree on which key is meant.
 */
#include "tests/support/envelope_signer.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

#include "platform/programming_error.hpp"

namespace test_support {
namespace {

constexpr std::array<std::uint8_t, 12> spki_prefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                       0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

// sodium_init answers 1 when the library is already running, so only a negative result is a
// failure and repeated calls do no harm.
void start_sodium() {
  if (sodium_init() < 0) throw platform::ProgrammingError("libsodium starts");
}

std::string base64(const std::uint8_t* bytes, std::size_t size) {
  // The encoded length includes the NUL that sodium_bin2base64 writes: 44 bytes need 61 characters
  // here, and 60 remain.
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xf];
  }
  return text;
}

// The 12 prefix bytes and the 32 key bytes fill the 44 exactly; a prefix of another length would
// need another array size.
std::array<std::uint8_t, 44> spki_der(const std::array<std::uint8_t, 32>& key) {
  std::array<std::uint8_t, 44> der{};
  std::copy(spki_prefix.begin(), spki_prefix.end(), der.begin());
  std::copy(key.begin(), key.end(), der.begin() + spki_prefix.size());
  return der;
}

}  // namespace

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // The unsigned value keeps UTF-8 bytes from 0x80 up out of the control-character branch where
    // char is signed.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  start_sodium();
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex(digest, sizeof digest);
}

std::string envelope_json(std::string_view payload, const std::vector<EnvelopeEntry>& signatures) {
  std::string out = "{\"payload\":" + json_quote(payload) + ",\"signatures\":[";
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"keyId\":" + json_quote(signatures[i].key_id) + ",\"signature\":" + json_quote(signatures[i].signature) +
           "}";
  }
  out += "]}";
  return out;
}

EnvelopeSigner::Seed EnvelopeSigner::default_seed() {
  Seed seed{};
  // Bytes 0xa0 to 0xbf in order. Another seed changes the key id and the signatures with it.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xa0 + i);
  return seed;
}

EnvelopeSigner::EnvelopeSigner(const Seed& seed) {
  start_sodium();
  crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

std::string EnvelopeSigner::public_key_pem() const {
  auto der = spki_der(public_key_);
  return "-----BEGIN PUBLIC KEY-----\n" + base64(der.data(), der.size()) + "\n-----END PUBLIC KEY-----\n";
}

std::string EnvelopeSigner::key_id() const {
  auto der = spki_der(public_key_);
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, der.data(), der.size());
  // Eight digest bytes give the 16 digits.
  return hex(digest, 8);
}

std::string EnvelopeSigner::sign(std::string_view payload) const {
  std::uint8_t signature[crypto_sign_BYTES];
  // No start_sodium here, as the constructor has run it. The length pointer may be null because a
  // detached signature has a fixed size.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                       secret_key_.data());
  return base64(signature, sizeof signature);
}

}  // namespace test_support
