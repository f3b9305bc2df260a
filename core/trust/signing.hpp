#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/install_error.hpp"
#include "platform/json/error.hpp"

// Signed documents: Base64, strict Ed25519, trusted keys and the envelopes the
// release host wraps its documents in. Pure functions: no I/O, no logging.
namespace launcher_core::signing {

using PublicKey = std::array<std::uint8_t, 32>;
// The SubjectPublicKeyInfo of an Ed25519 key (RFC 8410): a fixed prefix, then the key.
using KeyDer = std::array<std::uint8_t, 44>;

// Standard-alphabet Base64 (RFC 4648) with the "=" padding the length needs,
// nothing outside the alphabet (no white space) and the unused low bits of the
// last character zero. None when the text breaks any of these.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Strict Ed25519 verification (RFC 8032, cofactorless): S below the group order,
// R and A decodable and not of small order, [S]B - [k]A compared with R on
// encodings. False for a key of other than 32 bytes or a signature of other
// than 64.
bool verify_strict(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

// Whether 32 bytes are the RFC 8032 encoding of a point of the curve: y below
// the field prime, x recoverable, and no sign bit on x = 0.
bool decodes_to_curve_point(std::span<const std::uint8_t, 32> encoded);

KeyDer der_form(const PublicKey& key);

// The first 16 lowercase hex digits of the SHA-256 of the key's DER form.
std::string key_id(const PublicKey& key);

// A key the launcher trusts for signed documents. Immutable once made.
class TrustedKey {
 public:
  // Reads one PEM "PUBLIC KEY" block (RFC 7468) holding an Ed25519
  // SubjectPublicKeyInfo; white space around the block is skipped. The error
  // reads "not an Ed25519 public key: {why}".
  static tl::expected<TrustedKey, std::string> from_pem(std::string_view pem);
  // A key from its 32 encoded bytes; none when they are not a curve point.
  static std::optional<TrustedKey> from_public_key(const PublicKey& key);
  // A key under an id of the caller's choosing, for tests of lists whose ids collide.
  static TrustedKey for_testing(std::string id, const PublicKey& key) { return TrustedKey(std::move(id), key); }

  const std::string& id() const { return id_; }
  const PublicKey& public_key() const { return public_key_; }

 private:
  TrustedKey(std::string id, const PublicKey& key) : id_(std::move(id)), public_key_(key) {}

  std::string id_;
  PublicKey public_key_;
};

// Limits of an envelope, in bytes of the unescaped texts.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMinSignatures = 1;
inline constexpr std::size_t kMaxSignatures = 8;
inline constexpr std::size_t kMaxKeyIdBytes = 64;
inline constexpr std::size_t kMaxSignatureTextBytes = 200;

struct EnvelopeSignature {
  std::string key_id;
  std::string signature;  // Base64 of the 64-byte signature
  bool operator==(const EnvelopeSignature&) const = default;
};

// A signed document as the release host sends it: the document's JSON text and
// the signatures over its UTF-8 bytes.
struct Envelope {
  std::string payload;
  std::vector<EnvelopeSignature> signatures;

  // The whole text as one envelope (object or array form, each signature in
  // either form), white space around it allowed. Limits are not checked here.
  static tl::expected<Envelope, platform::json::Error> from_text(std::string_view text);
  // The value of `signatures` at the reader's position: an array of signatures,
  // read whole whatever its length. The field reader of both forms of an envelope:
  // false with the error left in the reader, as every field reader.
  static bool read_signatures(platform::json::Reader& reader, std::vector<EnvelopeSignature>& out);

  bool operator==(const Envelope&) const = default;
};

// The payload of an envelope that one of its signatures verifies with the
// first trusted key of the signature's key id, else an Untrusted error:
// "The release host sent something that is not a signed document" when the
// text is no envelope or breaks a limit, "No key this launcher trusts signed
// this document" when no signature verifies.
tl::expected<std::string, InstallError> open_envelope(std::string_view text, std::span<const TrustedKey> keys);

}  // namespace launcher_core::signing
