// The Unicode checks run once per file path of a release (up to 100,000 paths),
// so each must stay cheap for the usual ASCII path and for accented ones.
#include <string>

#include <benchmark/benchmark.h>

#include "platform/unicode/unicode.hpp"

namespace {

// ASCII only, one byte per character, in the shape of a game engine's bundle path: the usual case
// that must stay cheap.
const std::string kAsciiPath = "Game_Data/StreamingAssets/aa/StandaloneLinux64/levels_assets_all_0f3e.bundle";
// Mixes accented Latin and Greek letters, two bytes each in UTF-8, with a three-byte dash, so the
// checks can't finish on ASCII handling alone.
const std::string kAccentedPath = "Données/Musique/Thème principal — Überwelt/piste-01 «Σύνοψη».ogg";

void BM_IsNfcAscii(benchmark::State& state) {
  // DoNotOptimize makes the result count as used; without it the compiler could drop the call and
  // the loop would time nothing.
  for (auto _ : state) benchmark::DoNotOptimize(platform::unicode::is_nfc(kAsciiPath));
}
BENCHMARK(BM_IsNfcAscii);

void BM_IsNfcAccented(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::unicode::is_nfc(kAccentedPath));
}
BENCHMARK(BM_IsNfcAccented);

void BM_ToLowerAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::unicode::to_lower(kAsciiPath));
}
BENCHMARK(BM_ToLowerAscii);

void BM_ToLowerAccented(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::unicode::to_lower(kAccentedPath));
}
BENCHMARK(BM_ToLowerAccented);

void BM_Utf16LengthAccented(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::unicode::utf16_length(kAccentedPath));
}
BENCHMARK(BM_Utf16LengthAccented);

void BM_QuotedAccented(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::unicode::quoted(kAccentedPath));
}
BENCHMARK(BM_QuotedAccented);

void BM_IsNfcLongText(benchmark::State& state) {
  // Built before the timed loop, so its cost isn't measured. Whole paths are appended, so the text
  // ends less than one path above 1,000,000 bytes.
  std::string text;
  while (text.size() < 1'000'000) text += kAccentedPath;
  for (auto _ : state) benchmark::DoNotOptimize(platform::unicode::is_nfc(text));
  // Total bytes over all iterations, from which the library reports bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IsNfcLongText);

}  // namespace

BENCHMARK_MAIN();
