// Envelopes as the release host sends them, opened with one trusted key (the test
// fixtures' signing key, so the seeds carry signatures that verify).
#include <array>

#include <sodium.h>

#include "core/trust/signing.hpp"
#include "fuzz/fuzz_support.hpp"

namespace signing = launcher_core::signing;

namespace {

std::vector<signing::TrustedKey> trusted_keys() {
  if (sodium_init() < 0) fuzz_support::broken("libsodium starts");
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xa0 + i);
  signing::PublicKey public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  return {*signing::TrustedKey::from_public_key(public_key)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<signing::TrustedKey> keys = trusted_keys();
  const std::string text = fuzz_support::text_of(data, size);
  const auto envelope = signing::Envelope::from_text(text);
  const auto payload = signing::open_envelope(text, keys);
  if (payload) {
    if (!envelope) fuzz_support::broken("an opened envelope does not read");
    if (*payload != envelope->payload) fuzz_support::broken("the opened payload is not the envelope's");
  }
  (void)signing::open_envelope(text, {});
  return 0;
}
