/*
 * Checks Ed25519 signatures on JSON envelopes and builds the keys they are checked against. A key
 * comes in as PEM or as raw bytes, and both ways end in from_public_key, which refuses bytes that
 * are no curve point and derives the id. open_envelope parses the text, applies the size limits,
 * then looks for one signature that names a given key and verifies over the payload; only then
 * does it hand the payload out. OpenSSL does the key parsing and big-number arithmetic, libsodium
 * the base64 and the signature check.
 */
#include "core/trust/signing.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sodium.h>

#include "core/base/hash.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/record.hpp"
#include "platform/programming_error.hpp"

namespace launcher_core::signing {
namespace {

// Put before the 32 raw key bytes to make the DER form, 12 + 32 = 44 bytes. Key ids are hashed
// over these bytes too, so a change here changes every id.
constexpr std::array<std::uint8_t, 12> kDerPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                     0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Least significant byte first, as Ed25519 stores its numbers. Gives null when memory runs out, so
// the caller checks before use.
Bn bn_from_little_endian(std::span<const std::uint8_t> bytes) {
  return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

Bn bn_from_word(BN_ULONG word) {
  Bn n(BN_new());
  if (n) BN_set_word(n.get(), word);
  return n;
}

void ensure_sodium() {
  // Idempotent and thread-safe; the functions used here do not depend on its result.
  [[maybe_unused]] static const int ready = sodium_init();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  ensure_sodium();
  // Room for the longest result: 4 characters give at most 3 bytes, and the extra 3 cover a
  // remainder of the division. The 88 characters of a 64-byte signature get 88 / 4 * 3 + 3 = 69
  // bytes.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No ignored characters, and no end pointer: anything left over fails the decoding.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

bool verify_strict(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  // libsodium takes bare pointers and reads fixed lengths from them, so a wrong size must be
  // turned away before the call.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  ensure_sodium();
  // libsodium (1.0.16 and later) refuses S >= L, small-order R and A, and a
  // non-canonical A, and compares the recomputed R with R on encodings, so a
  // non-canonical or undecodable R never verifies.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

// The encoding holds y in 255 bits and the sign of x in the top bit. The curve equation is solved
// for x^2, and the answer is whether a root exists; x itself is never computed. The order of the
// point is not looked at here, verify_strict deals with that.
bool decodes_to_curve_point(std::span<const std::uint8_t, 32> encoded) {
  std::array<std::uint8_t, 32> y_bytes;
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  const bool x_negative = (y_bytes[31] & 0x80) != 0;
  // With the sign bit left in, y would be read 2^255 too large.
  y_bytes[31] &= 0x7f;

  const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  // p = 2^255 - 19
  Bn p = bn_from_word(1);
  Bn y = bn_from_little_endian(y_bytes);
  Bn nineteen = bn_from_word(19);
  Bn one = bn_from_word(1);
  Bn d(BN_new()), u(BN_new()), v(BN_new()), x2(BN_new()), power(BN_new()), y2(BN_new());
  platform::expect(ctx && p && y && nineteen && one && d && u && v && x2 && power && y2,
                   "the system has memory for a key check");
  BN_lshift(p.get(), p.get(), 255);
  BN_sub(p.get(), p.get(), nineteen.get());
  // y must already be reduced. Otherwise p and 0 would both stand for y = 0, and one point would
  // have two encodings and two key ids.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666 (mod p)
  Bn numerator = bn_from_word(121665);
  Bn denominator = bn_from_word(121666);
  platform::expect(numerator && denominator, "the system has memory for a key check");
  // Division is multiplication by the inverse: 1 / 121666, times 121665, then p minus the result
  // for the minus sign.
  BN_mod_inverse(d.get(), denominator.get(), p.get(), ctx.get());
  BN_mod_mul(d.get(), d.get(), numerator.get(), p.get(), ctx.get());
  BN_sub(d.get(), p.get(), d.get());

  // x^2 = (y^2 - 1) / (d y^2 + 1); the denominator is never zero since d is not a square.
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
  BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get());
  BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());
  // Zero has no negative, so a set sign bit is refused. y = 1 gives u = 0 and ends here: true with
  // the sign bit clear, false with it set. This has to come before Euler's criterion, whose power
  // would be 0 and fail a valid point.
  if (BN_is_zero(x2.get())) return !x_negative;

  // Euler's criterion: x^2 has a square root exactly when x2^((p-1)/2) = 1.
  Bn exponent(BN_dup(p.get()));
  platform::expect(exponent != nullptr, "the system has memory for a key check");
  BN_sub_word(exponent.get(), 1);
  BN_rshift1(exponent.get(), exponent.get());
  BN_mod_exp(power.get(), x2.get(), exponent.get(), p.get(), ctx.get());
  // For a non-zero x^2 the only other result is p - 1, which means no root and so no point.
  return BN_is_one(power.get());
}

KeyDer der_form(const PublicKey& key) {
  KeyDer der{};
  std::copy(kDerPrefix.begin(), kDerPrefix.end(), der.begin());
  std::copy(key.begin(), key.end(), der.begin() + kDerPrefix.size());
  return der;
}

// 16 hex digits are the first 8 of the hash's 32 bytes. The id only picks the key to try;
// acceptance rests on the signature check.
std::string key_id(const PublicKey& key) { return hash::hex(hash::sha256(der_form(key))).substr(0, 16); }

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// The buffers from PEM_read_bio and i2d_PUBKEY come from OpenSSL's allocator and must go back to
// it, not to free or delete.
struct OpensslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's buffer, which must outlive it. Text of nothing but white
// space gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// OpenSSL's description of the error it just queued, then an empty queue.
std::string openssl_reason(std::string_view fallback) {
  // The queue belongs to the thread and may hold older errors, so the parsing steps clear it
  // before they call OpenSSL. A code without a known text falls through to the fallback.
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? std::string(reason) : std::string(fallback);
}

tl::unexpected<std::string> refused(std::string_view why) {
  return tl::unexpected("not an Ed25519 public key: " + std::string(why));
}

// The DER bytes of the one PEM block the text holds.
tl::expected<std::string, std::string> pem_contents(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  // PEM_read_bio would skip any text ahead of the BEGIN line, so this test is what refuses it.
  // White space in front is already gone, since from_pem trims first.
  if (!text.starts_with(kBegin)) return refused("the text does not start with a PEM BEGIN line");
  // The BIO reads the text in place without a copy, so the text must stay alive as long as the BIO
  // does.
  const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return refused(openssl_reason("out of memory"));

  char* name_raw = nullptr;
  char* header_raw = nullptr;
  unsigned char* data_raw = nullptr;
  long length = 0;
  ERR_clear_error();
  const int read = PEM_read_bio(bio.get(), &name_raw, &header_raw, &data_raw, &length);
  // Ownership is taken before the result is looked at, so every return below frees the buffers.
  // After a failed read the pointers are still null.
  const std::unique_ptr<char, OpensslFree> name(name_raw);
  const std::unique_ptr<char, OpensslFree> header(header_raw);
  const std::unique_ptr<unsigned char, OpensslFree> data(data_raw);
  if (read != 1) return refused(openssl_reason("the PEM text does not read"));
  if (std::strcmp(name.get(), "PUBLIC KEY") != 0) {
    return refused("the PEM label is \"" + std::string(name.get()) + "\", not \"PUBLIC KEY\"");
  }
  // A plain block gives an empty header string; text here means lines such as Proc-Type, which
  // encrypted blocks carry.
  if (header && header.get()[0] != '\0') return refused("the PEM block has header lines");

  char* rest = nullptr;
  // The read has moved the BIO past the first block, so this is what remains. Anything but white
  // space is refused, even text that is no PEM block.
  const long rest_length = BIO_get_mem_data(bio.get(), &rest);
  if (!trimmed(std::string_view(rest, rest_length > 0 ? static_cast<std::size_t>(rest_length) : 0)).empty()) {
    return refused("the text holds more than one PEM block");
  }
  return std::string(reinterpret_cast<const char*>(data.get()), static_cast<std::size_t>(length));
}

}  // namespace

// The checks go from the PEM block to the DER structure, the key type, the exact bytes and last
// the curve. Each refusal has the same opening words, from refused or pem_contents.
tl::expected<TrustedKey, std::string> TrustedKey::from_pem(std::string_view pem) {
  auto der = pem_contents(trimmed(pem));
  if (!der) return tl::unexpected(std::move(der.error()));

  const auto* cursor = reinterpret_cast<const unsigned char*>(der->data());
  ERR_clear_error();
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der->size())));
  if (!key) return refused(openssl_reason("the DER SubjectPublicKeyInfo does not read"));
  // d2i_PUBKEY moved the cursor past what it parsed, so a gap before the end means extra bytes.
  if (cursor != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) {
    return refused("bytes follow the DER SubjectPublicKeyInfo");
  }
  // The type is settled before the raw read: an X25519 key also has 32 raw bytes, and an RSA key
  // has no raw form and would fail the expectation below.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    return refused("the key is of type " + std::string(type != nullptr ? type : "unknown") + ", not ED25519");
  }

  PublicKey bytes{};
  std::size_t length = bytes.size();
  const bool raw_read = EVP_PKEY_get_raw_public_key(key.get(), bytes.data(), &length) == 1;
  ERR_clear_error();
  platform::expect(raw_read && length == bytes.size(), "an Ed25519 key encodes");

  // Re-encoding the key must give exactly the fixed 44-byte form, and the text's
  // own DER must be that form too: no parameters, no unused bits, no BER leniency.
  unsigned char* encoded_raw = nullptr;
  const int encoded_length = i2d_PUBKEY(key.get(), &encoded_raw);
  const std::unique_ptr<unsigned char, OpensslFree> encoded(encoded_raw);
  ERR_clear_error();
  const KeyDer expected = der_form(bytes);
  // The length is compared first. When encoding fails it is negative and the buffer is null, so
  // the byte comparison must not run.
  platform::expect(encoded_length == static_cast<int>(expected.size()) &&
                       std::equal(expected.begin(), expected.end(), encoded.get()),
                   "an Ed25519 key encodes");
  // With both ends given, std::equal compares the lengths too, so DER of another length than 44
  // bytes is refused without reading past either range.
  if (!std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(der->data()),
                  reinterpret_cast<const std::uint8_t*>(der->data()) + der->size())) {
    return refused("the DER SubjectPublicKeyInfo is not the RFC 8410 form of an Ed25519 key");
  }

  auto trusted = from_public_key(bytes);
  if (!trusted) return refused("the key is not a point of the curve");
  return std::move(*trusted);
}

// The id is computed from the key bytes and not taken from the caller, so it cannot disagree with
// the key.
std::optional<TrustedKey> TrustedKey::from_public_key(const PublicKey& key) {
  if (!decodes_to_curve_point(key)) return std::nullopt;
  return TrustedKey(key_id(key), key);
}

namespace {

namespace json = platform::json;

constexpr json::Record<EnvelopeSignature, 2> kEnvelopeSignature{
    "struct EnvelopeSignature",
    "struct EnvelopeSignature with 2 elements",
    {{{"keyId", [](json::Reader& r, EnvelopeSignature& s) { return r.read_string(s.key_id); }},
      {"signature", [](json::Reader& r, EnvelopeSignature& s) { return r.read_string(s.signature); }}}}};

// The two tables nest: the signatures member goes through read_signatures, which applies
// kEnvelopeSignature to the list.
constexpr json::Record<Envelope, 2> kEnvelope{
    "struct Envelope",
    "struct Envelope with 2 elements",
    {{{"payload", [](json::Reader& r, Envelope& e) { return r.read_string(e.payload); }},
      {"signatures", [](json::Reader& r, Envelope& e) { return Envelope::read_signatures(r, e.signatures); }}}}};

// Runs before any key lookup or base64 decoding, so those steps work on bounded input. The limits
// are inclusive: a payload of exactly kMaxPayloadBytes passes.
bool within_limits(const Envelope& envelope) {
  if (envelope.payload.size() > kMaxPayloadBytes) return false;
  if (envelope.signatures.size() < kMinSignatures || envelope.signatures.size() > kMaxSignatures) return false;
  for (const EnvelopeSignature& signature : envelope.signatures) {
    if (signature.key_id.size() > kMaxKeyIdBytes) return false;
    if (signature.signature.size() > kMaxSignatureTextBytes) return false;
  }
  return true;
}

// Stands for a parse failure and for a broken limit alike; the parser's own error is dropped.
InstallError not_a_signed_document() {
  return {"The release host sent something that is not a signed document", InstallErrorKind::Untrusted};
}

InstallError no_trusted_signature() {
  return {"No key this launcher trusts signed this document", InstallErrorKind::Untrusted};
}

bool verifies(const EnvelopeSignature& entry, std::string_view payload, std::span<const TrustedKey> keys) {
  // Only the first key of an id counts; later ones with the same id are never tried.
  const auto key = std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& k) { return k.id() == entry.key_id; });
  // False does not condemn the document, it only moves open_envelope on to the next signature. An
  // id nobody here knows is therefore harmless beside one that verifies.
  if (key == keys.end()) return false;
  const auto signature = decode_base64(entry.signature);
  if (!signature || signature->size() != crypto_sign_BYTES) return false;
  // The signature covers the payload string byte for byte, so nothing may trim or reformat it
  // before this point.
  const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  return verify_strict(key->public_key(), message, *signature);
}

}  // namespace

bool Envelope::read_signatures(json::Reader& reader, std::vector<EnvelopeSignature>& out) {
  return json::read_record_list(reader, kEnvelopeSignature, out);
}

tl::expected<Envelope, platform::json::Error> Envelope::from_text(std::string_view text) {
  return json::read_document<Envelope>(text, json::Input::Text, [](json::Reader& r, Envelope& envelope) {
    return json::read_record(r, kEnvelope, envelope);
  });
}

tl::expected<std::string, InstallError> open_envelope(std::string_view text, std::span<const TrustedKey> keys) {
  auto envelope = Envelope::from_text(text);
  if (!envelope || !within_limits(*envelope)) return tl::unexpected(not_a_signed_document());
  // Comes after the shape check, so a malformed envelope is reported as one even when the key list
  // is empty.
  if (keys.empty()) return tl::unexpected(no_trusted_signature());
  for (const EnvelopeSignature& signature : envelope->signatures) {
    // One good signature is enough. With an unknown key listed first and a trusted one second, the
    // first gives false and the second returns the payload. Moving it out is fine because the loop
    // ends here.
    if (verifies(signature, envelope->payload, keys)) return std::move(envelope->payload);
  }
  return tl::unexpected(no_trusted_signature());
}

}  // namespace launcher_core::signing
