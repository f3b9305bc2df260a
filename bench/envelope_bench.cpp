// Opening an envelope whose payload is the largest allowed (64 MiB): read the
// envelope once, copy the payload out once, one SHA-512 pass to verify. The
// target is well under half a second.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/trust/signing.hpp"
#include "tests/support/test_keys.hpp"

namespace {

std::string largest_payload() {
  // A catalog-like text with escapes to unescape, padded to exactly 64 MiB.
  std::string payload = R"({"schema":1,"kind":"catalog","games":[)";
  const std::string game =
      R"({"id":"game","name":"A \"quoted\" name","tagline":"Caf\u00e9","description":"line one\nline two"},)";
  while (payload.size() + game.size() + 3 < launcher_core::signing::kMaxPayloadBytes) payload += game;
  payload += "{}";
  payload.resize(launcher_core::signing::kMaxPayloadBytes - 2, ' ');
  payload += "]}";
  return payload;
}

void BM_OpenEnvelope64MiB(benchmark::State& state) {
  const auto& key = test_support::rfc8032_key1();
  const std::string payload = largest_payload();
  const std::string text = key.signer().envelope(payload);
  const std::vector<launcher_core::signing::TrustedKey> keys = {
      *launcher_core::signing::TrustedKey::from_pem(test_support::public_pem(key.public_key))};
  for (auto _ : state) {
    auto opened = launcher_core::signing::open_envelope(text, keys);
    if (!opened) state.SkipWithError(opened.error().message.c_str());
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_OpenEnvelope64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reading alone (the payload decoded out of its JSON string), without the signature check.
void BM_ReadEnvelope64MiB(benchmark::State& state) {
  const auto& key = test_support::rfc8032_key1();
  const std::string text = key.signer().envelope(largest_payload());
  for (auto _ : state) {
    auto read = launcher_core::signing::Envelope::from_text(text);
    if (!read) state.SkipWithError("the envelope does not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ReadEnvelope64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
