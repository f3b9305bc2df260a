// file_sha256 over a 1 GiB file (in the page cache), against OpenSSL's own EVP
// digest of the same bytes already in memory: the first should reach at least
// 0.9x the throughput of the second.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "core/base/hash.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

constexpr std::size_t kFileSize = std::size_t{1} << 30;

// One file for the whole run, removed at exit.
const std::filesystem::path& big_file() {
  static const test_support::TempDir dir;
  static const std::filesystem::path file = [] {
    std::string chunk(launcher_core::hash::kReadSize, '\0');
    std::mt19937_64 random(7);
    auto path = dir / "one-gib.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t written = 0; written < kFileSize; written += chunk.size()) {
      for (std::size_t i = 0; i + 8 <= chunk.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(chunk.data() + i, &word, 8);
      }
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    }
    ::close(fd);
    return path;
  }();
  return file;
}

void BM_FileSha256(benchmark::State& state) {
  const auto& file = big_file();
  for (auto _ : state) {
    auto digest = launcher_core::hash::file_sha256(file);
    if (!digest) state.SkipWithError(digest.error().text().c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The same bytes, read whole into memory beforehand, through EVP_Digest.
void BM_EvpDigestInMemory(benchmark::State& state) {
  const auto& file = big_file();
  std::vector<unsigned char> bytes(kFileSize);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  for (std::size_t done = 0; done < kFileSize;) {
    const ssize_t count = ::read(fd, bytes.data() + done, kFileSize - done);
    if (count <= 0) std::abort();
    done += static_cast<std::size_t>(count);
  }
  ::close(fd);
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The limit first, so both run with the file already in the page cache.
BENCHMARK(BM_EvpDigestInMemory)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_FileSha256)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
