// Reading a large release document into a Release, against nlohmann::json::parse of
// the same bytes (a DOM parse, no typed reading): ours should take at most half the time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/documents/release.hpp"

namespace {

// A release of 100,000 files, about 15 MB.
const std::string& large_release() {
  // Built once, on the first call, which both benchmarks make before their timed loops, so they
  // read the same bytes and generating them is not timed.
  static const std::string text = [] {
    std::string out =
        R"({"schema":1,"kind":"release","game":"sample-game","channel":"stable","platform":"linux-x64",)"
        R"("version":"1.4.2","publishedAt":"2026-11-07T19:19:08.000Z","source":"build 7",)"
        R"("launch":{"path":"bin/sample","args":["--windowed","--lang=en"]},"files":[)";
    // The longest entry is about 157 characters, so none is cut short and the returned length can
    // be appended as it is.
    char entry[320];
    for (int i = 0; i < 100'000; ++i) {
      // Eight groups of eight hex digits make the 64 of a SHA-256; the unsigned products may wrap.
      // Entry 2000 is pack_006/item_002000.bin with size 5,838,000 (15,838,000 modulo 10,000,000),
      // and is executable as a multiple of 10. Item numbers do not repeat, so each path is unique.
      const int length = std::snprintf(
          entry, sizeof entry,
          R"(%s{"path":"data/assets/pack_%03d/item_%06d.bin","sha256":"%08x%08x%08x%08x%08x%08x%08x%08x","size":%d%s})",
          i == 0 ? "" : ",", i % 997, i, i * 2654435761u, i ^ 0x5bd1e995, i * 40503u, ~i, i * 7u, i + 11, i * 13u,
          i * 31u, (i * 7919) % 10'000'000, i % 10 == 0 ? R"(,"executable":true)" : "");
      out.append(entry, static_cast<std::size_t>(length));
    }
    out += "]}";
    return out;
  }();
  return text;
}

void BM_ReleaseFromJson(benchmark::State& state) {
  const std::string& text = large_release();
  for (auto _ : state) {
    // The result is destroyed within the iteration, so freeing it is timed, here as in the DOM
    // parse.
    auto release = launcher_core::read_release_document(text);
    if (!release) state.SkipWithError(release.error().text().c_str());
    benchmark::DoNotOptimize(release);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReleaseFromJson)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = large_release();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  // Both benchmarks count the same document size per iteration, so their byte rates compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
