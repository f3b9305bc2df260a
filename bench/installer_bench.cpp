// Repair of an intact install of 1 GiB in 1,000 files (every file reused: copied
// and verified), against sha256sum and openssl's sequential pass over the same
// files, and an update in which one file changed.
//
//   build/bench/installer_bench --benchmark_min_time=1x
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/installer.hpp"
#include "core/store.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/core/installer_fixture.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_core::Installer;
using launcher_core::InstallState;
using launcher_core::Release;
using launcher_core::installer_fixture::FileSpec;
using launcher_core::installer_fixture::parse_release;
using launcher_core::installer_fixture::release_json;

constexpr int kFiles = 1000;
constexpr std::size_t kFileSize = 1 << 20;
const std::string kGame = "bench-game";

std::string content(int index) {
  std::string bytes(kFileSize, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(index + 1);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, 8);
  }
  return bytes;
}

// One installed gigabyte and the host it came from, made once.
struct World {
  platform::runtime::Runtime runtime = platform::runtime::Runtime::create(4);
  test_support::ReleaseHost host;
  test_support::TempDir dir;
  std::shared_ptr<Installer> installer;
  std::vector<FileSpec> files;
  Release release;
  int updates = 0;

  World() {
    for (int i = 0; i < kFiles; ++i) {
      files.push_back({i == 0 ? "bin/game" : "data/" + std::to_string(i % 20) + "/" + std::to_string(i), content(i)});
      host.publish_object(files.back().content);
    }
    release = parse_release(release_json(kGame, "1.0", "2026-11-09T08:00:00Z", files));
    launcher_core::store::StoreOptions options;
    options.extra_ca_file = test_support::test_ca().ca_file;
    auto key = launcher_core::signing::TrustedKey::from_pem(host.signer().public_key_pem());
    auto store = launcher_core::store::Store::create(*runtime.handle().executor(), host.root_url(), {*key},
                                                     "OrvaneLauncher/bench", options);
    installer = Installer::create(dir / "Games", *store);
    install(release);
  }

  InstallState install(Release next, bool repair = false) {
    auto claim = installer->claim(kGame, launcher_core::installer::kInstallBusy);
    auto result = runtime.block_on(installer->install_claimed(std::move(next), {}, {}, repair));
    if (!result || !*result) throw std::runtime_error("the install failed");
    return **result;
  }

  std::string version_folder() const { return (dir / "Games" / kGame / "versions").string(); }
};

World& world() {
  static World made;
  return made;
}

void BM_Repair(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    // Each round starts with no dirty pages from the last one.
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
    w.install(w.release, true);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
}

void run_tool(benchmark::State& state, const std::string& tool) {
  World& w = world();
  const std::string command = "find " + w.version_folder() + " -type f -print0 | xargs -0 " + tool + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
}

void BM_Sha256sum(benchmark::State& state) { run_tool(state, "sha256sum"); }
void BM_OpensslDgst(benchmark::State& state) { run_tool(state, "openssl dgst -sha256"); }

// Each round changes one file and publishes a later build.
void BM_UpdateOneFileChanged(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    ::sync();
    std::vector<FileSpec> files = w.files;
    ++w.updates;
    files[500].content = content(100'000 + w.updates);
    w.host.publish_object(files[500].content);
    char published[64];
    std::snprintf(published, sizeof published, "2026-11-10T08:%02d:%02dZ", w.updates / 60, w.updates % 60);
    Release next = parse_release(release_json(kGame, "1." + std::to_string(w.updates), published, files));
    state.ResumeTiming();
    w.install(std::move(next));
  }
}

BENCHMARK(BM_Repair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UpdateOneFileChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
