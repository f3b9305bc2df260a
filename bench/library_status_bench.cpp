// Library::status over 200 games (50 installed, 20 of them with an update on offer),
// against copying the 200 CatalogGame records, in the same run.
//
//   build/bench/library_status_bench
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/accounts_client/accounts.hpp"
#include "core/installer/installer.hpp"
#include "launcher/library/library.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace library = orvane_launcher::library;
namespace rt = platform::runtime;
using launcher_core::installer_fixture::FileSpec;
using launcher_core::installer_fixture::parse_release;
using launcher_core::installer_fixture::release_json;

constexpr int kGames = 200;
constexpr int kInstalled = 50;
// Must not exceed kInstalled, since updates go to the lowest indexes: games 0 to 19 are installed
// with an update, 20 to 49 are installed and current, and 50 to 199 are not installed.
constexpr int kUpdates = 20;

std::string id_of(int i) { return "game-" + std::to_string(i); }

launcher_core::Catalog catalog() {
  launcher_core::Catalog catalog;
  catalog.schema = 1;
  catalog.kind = "catalog";
  for (int i = 0; i < kGames; ++i) {
    launcher_core::CatalogGame game;
    game.id = id_of(i);
    game.name = "Game number " + std::to_string(i);
    game.tagline = "A tagline long enough to be a real one, about sailing and maps.";
    // Too long for a string's inline buffer, like the tagline, website and cover hash, so copying
    // a record has to allocate memory for each of them.
    game.description = std::string(400, 'd');
    game.website = "https://games.example/" + game.id + "/";
    game.cover = launcher_core::Cover{std::string(64, 'a'), 12345, launcher_core::ImageType::Jpeg};
    game.native = launcher_core::Native{"stable", {launcher_core::Platform::LinuxX64}};
    catalog.games.push_back(std::move(game));
  }
  return catalog;
}

// Makes contents that differ between games: f stays below 20, so game 3 has data 300 to 319 and
// game 4 has 400 to 419. Between two versions of one game only bin/game changes.
std::vector<FileSpec> files(int i, const std::string& version) {
  std::vector<FileSpec> specs{{"bin/game", "program " + version}};
  for (int f = 0; f < 20; ++f) specs.push_back({"data/" + std::to_string(f) + ".pak", "data " + std::to_string(i * 100 + f)});
  return specs;
}

struct World {
  rt::Runtime runtime = rt::Runtime::create(2);
  test_support::TempDir dir;
  std::shared_ptr<library::Library> lib;
  // Initialised before the constructor body runs, which hands it to the Library as the shipped
  // catalog. BM_CopyCatalogGames copies these same records, so both benchmarks work on equal data.
  launcher_core::Catalog games = catalog();

  World() {
    // A store and an accounts client are needed to build the Library, but nothing here serves that
    // address; the benchmarks work on state held in memory.
    auto store = launcher_core::store::Store::create(*runtime.handle().executor(), "https://127.0.0.1:9/", {},
                                                     "OrvaneLauncher/bench");
    auto accounts = launcher_core::accounts::Accounts::create(*runtime.handle().executor(), "https://127.0.0.1:9/",
                                                              "OrvaneLauncher/bench");
    if (!store || !accounts) throw std::runtime_error("cannot build the clients");
    auto account = orvane_launcher::account::AccountState::create(runtime.handle(), std::move(*accounts), dir.path(),
                                                                  [] {}, {});
    auto changed = rt::make_channel<library::Changed>();
    auto requests = rt::make_channel<orvane_launcher::ui::UiRequest>();
    library::Library::Parts parts{
        .runtime = runtime.handle(),
        .cache = dir / "Cache",
        .shipped_catalog = games,
        .store = *store,
        .installer = launcher_core::Installer::create(dir / "Games", *store),
        .changed = std::move(changed.sender),
        .requests = std::move(requests.sender),
        .account = account,
    };
    lib = library::Library::create(std::move(parts));
    // The install states and releases are put straight into the Library's locked state, in place
    // of a load and a refresh. The lock is held until the constructor returns, before status() is
    // first called.
    auto locked = lib->lock();
    for (int i = 0; i < kGames; ++i) {
      const auto current = parse_release(release_json(id_of(i), "1.0.0", "2026-01-01T00:00:00Z", files(i, "1.0.0")));
      if (i < kInstalled) {
        launcher_core::InstallState state;
        state.dir = launcher_core::installer::version_folder_name(current) + "-abcdef";
        state.release = current;
        locked->installed[id_of(i)] = state;
      }
      // Game 19 is offered 2.0.0 over its installed 1.0.0, while game 20 is offered the release it
      // already has. Games that are not installed get a release too, so every game has an entry.
      locked->releases[id_of(i)] =
          i < kUpdates ? parse_release(release_json(id_of(i), "2.0.0", "2026-02-01T00:00:00Z", files(i, "2.0.0")))
                       : current;
    }
  }
};

// Building parses 220 release documents, so it happens once, on the first call, and both
// benchmarks call it ahead of their loops.
World& world() {
  static World made;
  return made;
}

void BM_Status(benchmark::State& state) {
  auto& lib = *world().lib;
  for (auto _ : state) {
    // Nothing changes the Library between iterations, so each call covers the same mix of games.
    auto views = lib.status();
    benchmark::DoNotOptimize(views);
  }
}
BENCHMARK(BM_Status)->Unit(benchmark::kMicrosecond);

void BM_CopyCatalogGames(benchmark::State& state) {
  const auto& games = world().games.games;
  for (auto _ : state) {
    std::vector<launcher_core::CatalogGame> copy = games;
    // Marks the copy as used, so the compiler cannot drop the work being measured.
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyCatalogGames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
