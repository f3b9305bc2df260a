// validate_release runs on every release fetched and on every start-up's read of
// state.json; a big game lists up to 100,000 files with long paths, and the cost
// must grow with the number of files, not with its square.
#include <string>

#include <benchmark/benchmark.h>

#include "core/documents/release.hpp"
#include "core/documents/schema.hpp"

namespace {

using launcher_core::Platform;
using launcher_core::Release;
using launcher_core::ReleaseFile;

// Paths of about 120 bytes, seven folders deep, 100 files to a folder, as game
// engines lay them out; every tenth one carries accented letters so the Unicode
// paths are exercised too.
std::string file_path(std::size_t i) {
  const std::string n = std::to_string(i);
  const std::string folder = "Game_Data/StreamingAssets/aa/StandaloneLinux64/pack_" + std::to_string(i / 5000) +
                             "/group_" + std::to_string(i / 100 % 50);
  if (i % 10 == 0) return folder + "/Thème_Überwelt_piste_" + n + "_Données.ogg";
  return folder + "/levels_assets_all_0f3e9a7c_" + n + "_shared_resources.bundle";
}

Release large_release(std::size_t file_count) {
  Release release;
  release.schema = 1;
  release.kind = "release";
  release.game = "ember-tide";
  release.channel = "stable";
  release.platform = Platform::LinuxX64;
  release.version = "2.7.0";
  release.launch.path = "bin/ember-tide";
  release.launch.args = {"--windowed"};
  release.files.reserve(file_count);
  ReleaseFile launch;
  launch.path = "bin/ember-tide";
  launch.sha256 = std::string(64, 'e');
  launch.size = 48'000'000;
  launch.executable = true;
  release.files.push_back(launch);
  for (std::size_t i = 1; i < file_count; ++i) {
    ReleaseFile file;
    file.path = file_path(i);
    file.sha256 = std::string(64, 'a');
    file.size = 4096 + i;
    release.files.push_back(std::move(file));
  }
  return release;
}

void BM_ValidateRelease(benchmark::State& state) {
  const Release release = large_release(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = launcher_core::schema::validate_release(release);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ValidateRelease)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();

// One deep path per file: a folder check that joined prefixes would cost the square
// of the path length; keyed by parent folder it stays linear.
void BM_CheckFileListDeepPaths(benchmark::State& state) {
  std::vector<ReleaseFile> files(static_cast<std::size_t>(state.range(0)));
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "d/";
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].path = deep + std::to_string(i);
    files[i].sha256 = std::string(64, 'a');
  }
  for (auto _ : state) {
    auto result = launcher_core::schema::check_file_list(files);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckFileListDeepPaths)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
