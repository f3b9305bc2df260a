// A catalog refresh of 200 native games from nginx over HTTP/2 (the catalog and 200
// release documents), against `curl --parallel --http2` fetching the same 201
// documents, in the same run.
//
//   build/bench/library_refresh_bench
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/accounts_client/accounts.hpp"
#include "core/installer/installer.hpp"
#include "core/trust/signing.hpp"
#include "launcher/library/library.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace {

namespace library = orvane_launcher::library;
namespace rt = platform::runtime;
using launcher_core::installer_fixture::FileSpec;
using launcher_core::installer_fixture::release_json;

constexpr int kGames = 200;

std::string id_of(int i) { return "game-" + std::to_string(i); }

// The runtime, host and folder come before the Library so that they are destroyed after it.
struct World {
  rt::Runtime runtime = rt::Runtime::create(4);
  test_support::ReleaseHost host;
  test_support::TempDir dir;
  std::shared_ptr<library::Library> lib;
  // Starts as the receiver of a throwaway channel; the constructor replaces it with the one whose
  // sender goes to the Library.
  rt::ChannelReceiver<library::Changed> signals = [] { return rt::make_channel<library::Changed>().receiver; }();
  std::filesystem::path curl_config;

  World() {
    std::string games;
    std::string config;
    for (int i = 0; i < kGames; ++i) {
      if (i) games += ",";
      // The channel and platform here must match those given to publish_release below and to
      // fetch_release in look_up_all, or the lookups ask for documents that were not published.
      games += R"({"id":")" + id_of(i) + R"(","name":"Game )" + std::to_string(i) +
               R"(","tagline":"","description":"","native":{"channel":"stable","platforms":["linux-x64"]}})";
      std::vector<FileSpec> files{{"bin/game", "program"}};
      for (int f = 0; f < 20; ++f) files.push_back({"data/" + std::to_string(f), "data " + std::to_string(f)});
      host.publish_release(id_of(i), "stable", "linux-x64",
                           release_json(id_of(i), "1.0.0", "2026-01-01T00:00:00Z", files));
      // Each url is paired with its own output, so curl discards every body instead of printing
      // it. The loop adds 200 pairs and the catalog one more, which makes the 201 documents.
      config += "url = \"" + host.url(test_support::ReleaseHost::release_path(id_of(i), "stable", "linux-x64")) +
                "\"\noutput = \"/dev/null\"\n";
    }
    host.publish_catalog(R"({"schema":1,"kind":"catalog","issuedAt":"2026-12-01T00:00:00.000Z","games":[)" + games +
                         "]}");
    config += "url = \"" + host.url("catalog.json") + "\"\noutput = \"/dev/null\"\n";
    curl_config = dir.write("curl.config", config);

    launcher_core::store::StoreOptions options;
    // The host's HTTPS certificate comes from the test CA, which the system does not know, so the
    // store needs this file to connect. curl gets the same one through --cacert.
    options.extra_ca_file = test_support::test_ca().ca_file;
    auto key = launcher_core::signing::TrustedKey::from_pem(host.signer().public_key_pem());
    auto store = *launcher_core::store::Store::create(*runtime.handle().executor(), host.root_url(), {*key},
                                                      "OrvaneLauncher/bench", options);
    auto accounts = launcher_core::accounts::Accounts::create(*runtime.handle().executor(), "https://127.0.0.1:9/",
                                                              "OrvaneLauncher/bench");
    auto account = orvane_launcher::account::AccountState::create(runtime.handle(), std::move(*accounts), dir.path(),
                                                                  [] {}, {});
    std::filesystem::create_directories(dir / "Cache");
    auto changed = rt::make_channel<library::Changed>();
    signals = std::move(changed.receiver);
    auto requests = rt::make_channel<orvane_launcher::ui::UiRequest>();
    // The shipped catalog is left at its default, so the 200 games can only come from the host.
    library::Library::Parts parts{
        .runtime = runtime.handle(),
        .cache = dir / "Cache",
        .store = store,
        .installer = launcher_core::Installer::create(dir / "Games", store),
        .changed = std::move(changed.sender),
        .requests = std::move(requests.sender),
        .account = account,
    };
    lib = library::Library::create(std::move(parts));
  }
};

World& world() {
  static World made;
  return made;
}

// Refreshes one Library over and over, so only the first iteration starts with no releases in it.
void BM_Refresh(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    w.lib->refresh().wait_blocking();
    // Empties the channel after each refresh, so that signals do not pile up from one iteration to
    // the next.
    while (w.signals.try_receive()) {
    }
  }
  // Looks at what the last iteration left behind, after the loop, so the checks cost no measured
  // time.
  auto locked = w.lib->lock();
  if (locked->offline || locked->releases.size() != kGames || !locked->releases.begin()->second) {
    throw std::runtime_error("the refresh did not find every release");
  }
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 200 release lookups straight through the store, on a warm connection pool,
// for telling the library's own cost from the HTTP client's.
rt::Task<int> look_up_all(std::shared_ptr<const launcher_core::store::Store> store, rt::Handle runtime) {
  std::vector<rt::JoinHandle<launcher_core::store::Store::ReleaseResult>> running;
  for (int i = 0; i < kGames; ++i) {
    // All 200 lookups are spawned before the first is awaited, so they can overlap. Awaiting
    // inside this loop would run them one by one and measure the sum of their round trips.
    running.push_back(runtime.spawn(store->fetch_release(id_of(i), "stable", launcher_core::Platform::LinuxX64)));
  }
  int found = 0;
  for (auto& lookup : running) {
    auto result = co_await lookup.join();
    // Unwraps three layers in turn: the join, the lookup's own result and the release inside it. A
    // lookup that is empty at any of them is not counted, and BM_StoreLookups then throws.
    if (result && *result && **result) ++found;
  }
  co_return found;
}

// Uses the Library's own store, so the client and its options are the same as in BM_Refresh. The
// catalog is not fetched here: 200 documents, not 201.
void BM_StoreLookups(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto found = w.runtime.block_on(look_up_all(w.lib->store(), w.runtime.handle()));
    if (!found || *found != kGames) throw std::runtime_error("the lookups failed");
  }
}
BENCHMARK(BM_StoreLookups)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlParallel(benchmark::State& state) {
  auto& w = world();
  // The limit of 300 lies above the 201 transfers, so it holds none of them back, and --fail turns
  // an HTTP error status into a failing exit code. Each iteration starts a new curl process, which
  // has to open its connections afresh, while the store lives on between iterations.
  const std::string command = "curl --silent --fail --parallel --parallel-max 300 --http2 --cacert " +
                              test_support::test_ca().ca_file.string() + " -K " + w.curl_config.string();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("curl failed");
  }
}
// curl works in a child process, whose CPU time the benchmark's own thread does not show, so only
// wall time is meaningful.
BENCHMARK(BM_CurlParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
