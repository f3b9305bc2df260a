// The start-up load of a cached, signed 200-game catalog with 200 installed games, up
// to its signal (the refresh after it is not timed), against the sum, in the same run,
// of Catalog::open_signed of those bytes, the 200 Installer::state reads and one scan.
//
//   build/bench/library_load_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/accounts_client/accounts.hpp"
#include "core/installer/installer.hpp"
#include "core/trust/signing.hpp"
#include "launcher/library/library.hpp"
#include "launcher/processes.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/envelope_signer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace library = orvane_launcher::library;
namespace rt = platform::runtime;
using launcher_core::installer_fixture::FileSpec;
using launcher_core::installer_fixture::parse_release;
using launcher_core::installer_fixture::release_json;

// Sizes the catalog and the Games folder alike, and is the count BM_LoadUntilSignal and
// BM_StateReads check against, so a run that reads fewer states throws instead of reporting a
// short time.
constexpr int kGames = 200;

// One id ties the fixture together: it names the game in the catalog, in its release document and
// as its folder under Games.
std::string id_of(int i) { return "game-" + std::to_string(i); }

// Finds a loopback port without a listener. sin_port is still zero at the bind, so the kernel
// picks a free port, getsockname reads the choice back, and the socket is closed without ever
// listening. Connections to such a port are refused instead of running into a timeout.
std::string closed_root() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The port is held in network byte order, so it is converted before printing: the bytes 0x9C
  // 0x40 become 40000.
  return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

// Members are destroyed in reverse order, so the runtime and the folder, declared first, outlive
// the store, installer and account built on them. Keep them at the top.
struct World {
  rt::Runtime runtime = rt::Runtime::create(4);
  test_support::TempDir dir;
  test_support::EnvelopeSigner signer;
  std::string envelope;
  std::vector<launcher_core::signing::TrustedKey> keys;
  std::shared_ptr<launcher_core::store::Store> store;
  std::shared_ptr<launcher_core::Installer> installer;
  std::shared_ptr<orvane_launcher::account::AccountState> account;
  launcher_core::Catalog shipped;

  World() {
    std::string games;
    for (int i = 0; i < kGames; ++i) {
      if (i) games += ",";
      // The values are pasted in without JSON escaping, so ids, names and descriptions must stay
      // free of quotes, backslashes and control characters.
      games += R"({"id":")" + id_of(i) + R"(","name":"Game )" + std::to_string(i) +
               R"(","tagline":"A tagline.","description":")" + std::string(300, 'd') +
               R"(","native":{"channel":"stable","platforms":["darwin-universal","linux-x64"]}})";
    }
    envelope = signer.envelope(R"({"schema":1,"kind":"catalog","issuedAt":"2026-12-01T00:00:00.000Z","games":[)" +
                               games + "]}");
    // The envelope is also kept in memory, so BM_OpenSigned opens the very bytes that the load
    // finds in this file.
    dir.write("Cache/catalog.json", envelope);
    for (int i = 0; i < kGames; ++i) {
      // One program and 20 data files, so 21 per release and 4200 over the 200 games.
      std::vector<FileSpec> files{{"bin/game", "program"}};
      for (int f = 0; f < 20; ++f) files.push_back({"data/" + std::to_string(f), "data " + std::to_string(f)});
      launcher_core::InstallState state;
      state.release = parse_release(release_json(id_of(i), "1.0.0", "2026-01-01T00:00:00Z", files));
      // Only state.json is written for a game. The version folder named here is never created, so
      // the benchmarks read install records without any game files behind them.
      state.dir = launcher_core::installer::version_folder_name(state.release) + "-abcdef";
      dir.write("Games/" + id_of(i) + "/state.json", state.to_json());
    }
    keys.push_back(*launcher_core::signing::TrustedKey::from_pem(signer.public_key_pem()));
    store = *launcher_core::store::Store::create(*runtime.handle().executor(), closed_root(), keys,
                                                 "OrvaneLauncher/bench");
    installer = launcher_core::Installer::create(dir / "Games", store);
    auto accounts = launcher_core::accounts::Accounts::create(*runtime.handle().executor(), "https://127.0.0.1:9/",
                                                              "OrvaneLauncher/bench");
    account = orvane_launcher::account::AccountState::create(runtime.handle(), std::move(*accounts), dir.path(),
                                                             [] {}, {});
    // The shipped catalog lists no games and is dated January 2026, before the December date in
    // the cached envelope.
    shipped.schema = 1;
    shipped.kind = "catalog";
    shipped.issued_at = *launcher_core::Timestamp::parse("2026-01-01T00:00:00Z");
  }
};

// Built on the first call and then shared. Callers fetch it before their timing loop, so signing
// and writing the files stays out of the figures.
World& world() {
  static World made;
  return made;
}

// Set once the first signal has arrived.
struct FirstSignal {
  std::mutex mutex;
  std::condition_variable arrived;
  // Never goes back to false, so a wait() that starts after the signal returns at once.
  bool seen = false;
  void mark() {
    {
      // Setting the flag under the mutex keeps it from changing between the waiter's test of the
      // predicate and its going to sleep, where the notification would be lost.
      std::lock_guard guard(mutex);
      seen = true;
    }
    arrived.notify_all();
  }
  void wait() {
    std::unique_lock guard(mutex);
    arrived.wait(guard, [this] { return seen; });
  }
};

void BM_LoadUntilSignal(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto changed = rt::make_channel<library::Changed>();
    auto requests = rt::make_channel<orvane_launcher::ui::UiRequest>();
    library::Library::Parts parts{
        .runtime = w.runtime.handle(),
        .cache = w.dir / "Cache",
        .shipped_catalog = w.shipped,
        .store = w.store,
        .installer = w.installer,
        .changed = std::move(changed.sender),
        .requests = std::move(requests.sender),
        .account = w.account,
    };
    auto lib = library::Library::create(std::move(parts));
    // Shared with the waker, which may run again after wait() has returned; its copy keeps the
    // mutex and condition variable alive for as long as the channel holds it.
    auto first = std::make_shared<FirstSignal>();
    // Set before the load is spawned, or the first signal could come before anyone listens for it.
    changed.receiver.set_waker([first] { first->mark(); });

    const auto start = std::chrono::steady_clock::now();
    auto loading = w.runtime.handle().spawn(library::Library::load(lib), "load");
    first->wait();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // The load may still be running after its first signal. It is waited for here, outside the
    // measured span, so it cannot overlap the next iteration.
    if (!loading.wait()) throw std::runtime_error("the load failed");
    if (lib->lock()->installed.size() != kGames) throw std::runtime_error("the install states were not read");
  }
}
// Manual time makes the benchmark use the span given to SetIterationTime, leaving out the building
// of the Library, the final wait and the checks.
BENCHMARK(BM_LoadUntilSignal)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_OpenSigned(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto catalog = launcher_core::Catalog::open_signed(w.keys, w.envelope);
    if (!catalog) throw std::runtime_error("the catalog does not open");
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(BM_OpenSigned)->Unit(benchmark::kMillisecond)->UseRealTime();

// Awaits each read before asking for the next, so the result is a plain sum of 200 reads with no
// overlap. The installer is taken by value so that the coroutine frame owns a reference across
// suspensions.
rt::Task<int> read_states(std::shared_ptr<launcher_core::Installer> installer) {
  int found = 0;
  for (int i = 0; i < kGames; ++i) {
    auto reading = installer->state(id_of(i));
    if (co_await std::move(reading)) ++found;
  }
  co_return found;
}

void BM_StateReads(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto found = w.runtime.block_on(read_states(w.installer));
    if (!found || *found != kGames) throw std::runtime_error("the states do not read");
  }
}
BENCHMARK(BM_StateReads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Needs nothing from World, so a filter that picks only this benchmark never builds the 200 games.
void BM_Scan(benchmark::State& state) {
  for (auto _ : state) {
    auto list = orvane_launcher::processes::read_proc();
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
