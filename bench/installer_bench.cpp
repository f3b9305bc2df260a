// The installer against the tools a player would compare it with, each reference
// measured in the same run over the same files:
//   install of 1 GiB in 1,000 files        against `curl -Z -K` of the same objects
//   repair of that install                 against sequential sha256sum / openssl dgst
//   update in which one file changed       against a repair of the same install
//   install of one 1 GiB file              against `curl -o` of the same object
//   256 MiB in 10,000 files, install       against sequential `curl -K`
//   its repair                             against `cp -r` of the version folder
// Wall time is the benchmark's time; cpu_s and switches are the process's CPU time
// and voluntary context switches per round (the references' come from their
// children). Where a target is a ratio, each round runs ours and then its reference,
// so both meet the same load on the machine, and the ratios are counters: the time
// is ours, reference_ms and reference_cpu_s the reference's.
//
//   build-rel/bench/installer_bench --benchmark_filter=Gig
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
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

#include "core/installer/installer.hpp"
#include "core/store/store.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_core::Installer;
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

// Wall and CPU seconds of one step, the CPU of this process or of its waited-for children.
struct Measured {
  double wall = 0;
  double cpu = 0;
};

template <class Step>
Measured measure(int who, Step step) {
  const Usage before = Usage::of(who);
  const auto began = std::chrono::steady_clock::now();
  step();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - began;
  return {wall.count(), Usage::of(who).cpu - before.cpu};
}

// Sums ours and the reference over the rounds of a benchmark run with manual time.
class Paired {
 public:
  explicit Paired(benchmark::State& state) : state_(state) {}
  void add(const Measured& ours, const Measured& reference) {
    state_.SetIterationTime(ours.wall);
    ours_.wall += ours.wall, ours_.cpu += ours.cpu;
    reference_.wall += reference.wall, reference_.cpu += reference.cpu;
  }
  ~Paired() {
    if (reference_.wall <= 0 || reference_.cpu <= 0) return;
    const double rounds = static_cast<double>(state_.iterations());
    state_.counters["reference_ms"] = reference_.wall * 1000 / rounds;
    state_.counters["wall_ratio"] = ours_.wall / reference_.wall;
    state_.counters["cpu_s"] = ours_.cpu / rounds;
    state_.counters["reference_cpu_s"] = reference_.cpu / rounds;
    state_.counters["cpu_ratio"] = ours_.cpu / reference_.cpu;
  }

 private:
  benchmark::State& state_;
  Measured ours_;
  Measured reference_;
};

// A published release of `count` files of `size` bytes and an installer for it, made once.
struct World {
  platform::runtime::Runtime runtime = platform::runtime::Runtime::create(4);
  test_support::ReleaseHost host;
  test_support::TempDir dir;
  std::shared_ptr<Installer> installer;
  std::vector<std::string> digests;
  Release release;
  Release installed;  // what the last install or update put in place
  std::string game;
  std::size_t bytes = 0;
  int updates = 0;

  World(std::string game_id, int count, std::size_t size) : game(std::move(game_id)) {
    // The host keeps the contents; the benchmark lets go of them once the release is made.
    std::vector<FileSpec> files;
    for (int i = 0; i < count; ++i) {
      files.push_back({i == 0 ? "bin/game" : "data/" + std::to_string(i % 20) + "/" + std::to_string(i),
                       content(i, size)});
      digests.push_back(host.publish_object(files.back().content));
      bytes += size;
    }
    release = parse_release(release_json(game, "1.0", "2026-11-09T08:00:00Z", files));
    launcher_core::store::StoreOptions options;
    options.extra_ca_file = test_support::test_ca().ca_file;
    auto key = launcher_core::signing::TrustedKey::from_pem(host.signer().public_key_pem());
    auto store = launcher_core::store::Store::create(*runtime.handle().executor(), host.root_url(), {*key},
                                                     "OrvaneLauncher/bench", options);
    installer = Installer::create(dir / "Games", *store);
  }

  // Installs `next` and keeps the release the job returns as the installed one.
  void install(Release next, bool repair = false) {
    auto claim = installer->claim(game, launcher_core::installer::kInstallBusy);
    auto result = runtime.block_on(installer->install_claimed(std::move(next), {}, {}, repair));
    if (!result || !*result) throw std::runtime_error("the install failed");
    installed = std::move((**result).release);
  }

  void install_if_missing() {
    if (!fs::exists(dir / "Games" / game / "state.json")) install(release);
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

// curl fetching every object of the release into `into`.
std::string curl_command(World& w, const std::string& flags, const fs::path& into) {
  return "curl -s --no-progress-meter --fail " + flags + " --cacert " + test_support::test_ca().ca_file.string() +
         " -K " + w.curl_config(into).string();
}

void empty_folder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

void curl_install(benchmark::State& state, World& w, const std::string& flags) {
  const fs::path into = w.dir / "curl-out";
  time_command(state, curl_command(w, flags, into), [&] { empty_folder(into); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

void repair(benchmark::State& state, World& w) {
  w.install_if_missing();
  Metered metered(state, RUSAGE_SELF);
  for (auto _ : state) {
    // Each round starts with no dirty pages from the last one.
    state.PauseTiming();
    ::sync();
    metered.start();
    state.ResumeTiming();
    w.install(w.installed, true);
    state.PauseTiming();
    metered.stop();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

void run_tool(benchmark::State& state, World& w, const std::string& tool) {
  w.install_if_missing();
  const std::string command = "find " + w.version_folder().string() + " -type f -print0 | xargs -0 " + tool + " > /dev/null";
  Metered metered(state, RUSAGE_CHILDREN);
  for (auto _ : state) {
    metered.start();
    run_or_fail(state, command);
    metered.stop();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

// Each round a fresh install, then curl fetching the same objects in parallel.
void BM_GigInstallAgainstCurl(benchmark::State& state) {
  World& w = gigabyte();
  const fs::path into = w.dir / "curl-out";
  const std::string curl = curl_command(w, "-Z", into);
  Paired paired(state);
  for (auto _ : state) {
    if (fs::exists(w.dir / "Games" / w.game)) w.uninstall();
    ::sync();
    const Measured ours = measure(RUSAGE_SELF, [&] { w.install(w.release); });
    empty_folder(into);
    ::sync();
    const Measured reference = measure(RUSAGE_CHILDREN, [&] { run_or_fail(state, curl); });
    paired.add(ours, reference);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}
void BM_GigRepair(benchmark::State& state) { repair(state, gigabyte()); }
void BM_GigSha256sum(benchmark::State& state) { run_tool(state, gigabyte(), "sha256sum"); }
void BM_GigOpensslDgst(benchmark::State& state) { run_tool(state, gigabyte(), "openssl dgst -sha256"); }

// Each round publishes a later build in which one file changed and updates to it, and
// repairs the installed version; the two take turns going first, so neither always meets
// what the other left. An untimed repair comes before the rounds, so the first round does
// not follow the install straight away.
void BM_GigUpdateAgainstRepair(benchmark::State& state) {
  World& w = gigabyte();
  w.install_if_missing();
  w.install(w.installed, true);
  Paired paired(state);
  bool update_first = true;
  for (auto _ : state) {
    ++w.updates;
    Release next = w.installed;
    next.version = "1." + std::to_string(w.updates);
    char published[64];
    std::snprintf(published, sizeof published, "2026-11-10T08:%02d:%02dZ", w.updates / 60, w.updates % 60);
    next.published_at = *launcher_core::Timestamp::parse(published);
    next.files[500].sha256 = w.host.publish_object(content(100'000 + w.updates, next.files[500].size));
    const auto timed = [](auto step) {
      ::sync();
      return measure(RUSAGE_SELF, step);
    };
    const auto update_step = [&] { w.install(std::move(next)); };
    const auto repair_step = [&] { w.install(w.installed, true); };
    Measured ours;
    Measured reference;
    if (update_first) {
      ours = timed(update_step);
      reference = timed(repair_step);
    } else {
      reference = timed(repair_step);
      ours = timed(update_step);
    }
    paired.add(ours, reference);
    update_first = !update_first;
  }
}

void BM_OneFileInstall(benchmark::State& state) { fresh_install(state, one_large_file()); }
void BM_OneFileCurl(benchmark::State& state) { curl_install(state, one_large_file(), ""); }

void BM_SmallInstall(benchmark::State& state) { fresh_install(state, small_files()); }
void BM_SmallCurlSequential(benchmark::State& state) { curl_install(state, small_files(), ""); }
void BM_SmallRepair(benchmark::State& state) { repair(state, small_files()); }
void BM_SmallCopy(benchmark::State& state) {
  World& w = small_files();
  w.install_if_missing();
  const fs::path copy = w.dir / "copied";
  const std::string command = "cp -r " + w.version_folder().string() + " " + copy.string();
  time_command(state, command, [&] { fs::remove_all(copy); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

constexpr int kRounds = 3;
BENCHMARK(BM_GigInstallAgainstCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_GigRepair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_GigSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_GigOpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_GigUpdateAgainstRepair)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2 * kRounds);
BENCHMARK(BM_OneFileInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_OneFileCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_SmallInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_SmallCurlSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_SmallRepair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_SmallCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

}  // namespace

BENCHMARK_MAIN();
