// The installer against the tools a player would compare it with, each reference
// measured in the same run over the same files:
//   install of 1 GiB in 1,000 files        against `curl -Z -K` of the same objects
//   repair of that install                 against sequential sha256sum / openssl dgst
//   update in which one file changed
//   install of one 1 GiB file              against `curl -o` of the same object
//   256 MiB in 10,000 files, install       against sequential `curl -K`
//   its repair                             against `cp -r` of the version folder
// Wall time is the benchmark's time; cpu_s and switches are the process's CPU time
// and voluntary context switches per round (the references' come from their
// children).
//
//   build-rel/bench/installer_bench --benchmark_filter=Gig
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

std::string content(int index, std::size_t size) {
  std::string bytes((size + 7) / 8 * 8, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(index + 1);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, 8);
  }
  bytes.resize(size);
  return bytes;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU seconds and voluntary switches of this process (or its waited-for children).
struct Usage {
  double cpu = 0;
  long switches = 0;
  static Usage of(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
  }
};

// Adds the CPU time and switches spent between construction and done() to the state's counters.
class Metered {
 public:
  Metered(benchmark::State& state, int who) : state_(state), who_(who) {}
  void start() { began_ = Usage::of(who_); }
  void stop() {
    const Usage now = Usage::of(who_);
    cpu_ += now.cpu - began_.cpu;
    switches_ += now.switches - began_.switches;
  }
  ~Metered() {
    const double rounds = static_cast<double>(state_.iterations());
    state_.counters["cpu_s"] = cpu_ / rounds;
    state_.counters["switches"] = static_cast<double>(switches_) / rounds;
  }

 private:
  benchmark::State& state_;
  int who_;
  Usage began_;
  double cpu_ = 0;
  long switches_ = 0;
};

// A published release of `count` files of `size` bytes and an installer for it, made once.
struct World {
  platform::runtime::Runtime runtime = platform::runtime::Runtime::create(4);
  test_support::ReleaseHost host;
  test_support::TempDir dir;
  std::shared_ptr<Installer> installer;
  std::vector<FileSpec> files;
  std::vector<std::string> digests;
  Release release;
  std::string game;
  std::size_t bytes = 0;
  int updates = 0;

  World(std::string game_id, int count, std::size_t size) : game(std::move(game_id)) {
    for (int i = 0; i < count; ++i) {
      files.push_back({i == 0 ? "bin/game" : "data/" + std::to_string(i % 20) + "/" + std::to_string(i),
                       content(i, size)});
      digests.push_back(host.publish_object(files.back().content));
      bytes += size;
    }
    release = parse_release(release_json(game, "1.0", "2026-11-09T08:00:00Z", files));
    for (FileSpec& file : files) file.content = {};  // the host has them; keep the benchmark's memory small
    launcher_core::store::StoreOptions options;
    options.extra_ca_file = test_support::test_ca().ca_file;
    auto key = launcher_core::signing::TrustedKey::from_pem(host.signer().public_key_pem());
    auto store = launcher_core::store::Store::create(*runtime.handle().executor(), host.root_url(), {*key},
                                                     "OrvaneLauncher/bench", options);
    installer = Installer::create(dir / "Games", *store);
  }

  InstallState install(Release next, bool repair = false) {
    auto claim = installer->claim(game, launcher_core::installer::kInstallBusy);
    auto result = runtime.block_on(installer->install_claimed(std::move(next), {}, {}, repair));
    if (!result || !*result) throw std::runtime_error("the install failed");
    return **result;
  }

  void uninstall() {
    auto result = runtime.block_on(installer->uninstall(game));
    if (!result || !*result) throw std::runtime_error("the uninstall failed");
  }

  fs::path version_folder() const {
    for (const auto& entry : fs::directory_iterator(dir / "Games" / game / "versions")) return entry.path();
    throw std::runtime_error("nothing installed");
  }

  // A curl config fetching every object into `into`.
  fs::path curl_config(const fs::path& into) const {
    const fs::path config = dir / "curl.config";
    std::ofstream out(config);
    for (std::size_t i = 0; i < digests.size(); ++i) {
      out << "url = \"" << host.url(test_support::ReleaseHost::object_path(digests[i])) << "\"\n";
      out << "output = \"" << (into / std::to_string(i)).string() << "\"\n";
    }
    return config;
  }
};

World& gigabyte() {
  static World made("bench-game", 1000, 1 << 20);
  return made;
}

World& one_large_file() {
  static World made("bench-one", 1, std::size_t{1} << 30);
  return made;
}

World& small_files() {
  static World made("bench-small", 10000, (256u << 20) / 10000);
  return made;
}

void run_or_fail(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

// A fresh install each round, from an empty game folder and a clean page cache state.
void fresh_install(benchmark::State& state, World& w) {
  Metered metered(state, RUSAGE_SELF);
  for (auto _ : state) {
    state.PauseTiming();
    if (fs::exists(w.dir / "Games" / w.game)) w.uninstall();
    ::sync();
    metered.start();
    state.ResumeTiming();
    w.install(w.release);
    state.PauseTiming();
    metered.stop();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

// Times `command` as a child process each round, with `prepare` and a sync outside the clock.
template <class Prepare>
void time_command(benchmark::State& state, const std::string& command, Prepare prepare) {
  Metered metered(state, RUSAGE_CHILDREN);
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    ::sync();
    metered.start();
    state.ResumeTiming();
    run_or_fail(state, command);
    state.PauseTiming();
    metered.stop();
    state.ResumeTiming();
  }
}

void curl_install(benchmark::State& state, World& w, const std::string& flags) {
  const fs::path into = w.dir / "curl-out";
  const std::string command = "curl -s --no-progress-meter --fail " + flags + " --cacert " + test_support::test_ca().ca_file.string() +
                              " -K " + w.curl_config(into).string();
  time_command(state, command, [&] {
    fs::remove_all(into);
    fs::create_directories(into);
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

void repair(benchmark::State& state, World& w) {
  if (!fs::exists(w.dir / "Games" / w.game / "state.json")) w.install(w.release);
  Metered metered(state, RUSAGE_SELF);
  for (auto _ : state) {
    // Each round starts with no dirty pages from the last one.
    state.PauseTiming();
    ::sync();
    metered.start();
    state.ResumeTiming();
    w.install(w.release, true);
    state.PauseTiming();
    metered.stop();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

void run_tool(benchmark::State& state, World& w, const std::string& tool) {
  if (!fs::exists(w.dir / "Games" / w.game / "state.json")) w.install(w.release);
  const std::string command = "find " + w.version_folder().string() + " -type f -print0 | xargs -0 " + tool + " > /dev/null";
  Metered metered(state, RUSAGE_CHILDREN);
  for (auto _ : state) {
    metered.start();
    run_or_fail(state, command);
    metered.stop();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

void BM_GigInstall(benchmark::State& state) { fresh_install(state, gigabyte()); }
void BM_GigCurlParallel(benchmark::State& state) { curl_install(state, gigabyte(), "-Z"); }
void BM_GigRepair(benchmark::State& state) { repair(state, gigabyte()); }
void BM_GigSha256sum(benchmark::State& state) { run_tool(state, gigabyte(), "sha256sum"); }
void BM_GigOpensslDgst(benchmark::State& state) { run_tool(state, gigabyte(), "openssl dgst -sha256"); }

// Each round changes one file and publishes a later build.
void BM_GigUpdateOneFileChanged(benchmark::State& state) {
  World& w = gigabyte();
  if (!fs::exists(w.dir / "Games" / w.game / "state.json")) w.install(w.release);
  for (auto _ : state) {
    state.PauseTiming();
    ::sync();
    std::vector<FileSpec> files = w.files;
    for (std::size_t i = 0; i < files.size(); ++i) files[i].content = content(static_cast<int>(i), 1 << 20);
    ++w.updates;
    files[500].content = content(100'000 + w.updates, 1 << 20);
    w.host.publish_object(files[500].content);
    char published[64];
    std::snprintf(published, sizeof published, "2026-11-10T08:%02d:%02dZ", w.updates / 60, w.updates % 60);
    Release next = parse_release(release_json(w.game, "1." + std::to_string(w.updates), published, files));
    // The gigabyte of contents is let go here, not inside the timed install.
    files = {};
    state.ResumeTiming();
    w.install(std::move(next));
  }
}

void BM_OneFileInstall(benchmark::State& state) { fresh_install(state, one_large_file()); }
void BM_OneFileCurl(benchmark::State& state) { curl_install(state, one_large_file(), ""); }

void BM_SmallInstall(benchmark::State& state) { fresh_install(state, small_files()); }
void BM_SmallCurlSequential(benchmark::State& state) { curl_install(state, small_files(), ""); }
void BM_SmallRepair(benchmark::State& state) { repair(state, small_files()); }
void BM_SmallCopy(benchmark::State& state) {
  World& w = small_files();
  if (!fs::exists(w.dir / "Games" / w.game / "state.json")) w.install(w.release);
  const fs::path copy = w.dir / "copied";
  const std::string command = "cp -r " + w.version_folder().string() + " " + copy.string();
  time_command(state, command, [&] { fs::remove_all(copy); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

constexpr int kRounds = 3;
BENCHMARK(BM_GigInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_GigCurlParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_GigRepair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_GigSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_GigOpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_GigUpdateOneFileChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_OneFileInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_OneFileCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_SmallInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_SmallCurlSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_SmallRepair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_SmallCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

}  // namespace

BENCHMARK_MAIN();
