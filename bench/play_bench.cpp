// Library::play of an installed game up to the moment the game runs (the fake game's own
// CLOCK_MONOTONIC stamp), against a bare posix_spawn of the same program with the same
// spawn settings, alternating in one run; median of 50 each. Then a session game with the
// accounts service answering at once (its handoff file's fsync is most of the difference).
//
//   build/bench/play_bench          target: play at most 1.5x the bare spawn
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/store/store.hpp"
#include "launcher/library/library.hpp"
#include "platform/process/spawn.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/fake_game_report.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
namespace library = orvane_launcher::library;
namespace account = orvane_launcher::account;
using test_support::Answer;

constexpr int kRounds = 50;
const std::string kNative = "g1";
const std::string kSessionGame = "ember-tide";

// CLOCK_MONOTONIC is shared by the whole system, so a time read here can be subtracted from the
// stamp a child process takes. A reading of 2 s and 5 ns comes out as 2,000,000,005.
std::uint64_t now_ns() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Sorts its own copy, so the caller's samples keep their order. With 50 samples it takes index 25,
// the upper of the two middle values and not their mean, then turns ns into us. It needs at least
// one sample.
double median_us(std::vector<std::uint64_t> samples) {
  std::sort(samples.begin(), samples.end());
  return static_cast<double>(samples[samples.size() / 2]) / 1000.0;
}

// Member order matters: report is built from dir, and at the end the library and account handles
// are let go before the service, the folder and the runtime they were made with.
struct World {
  rt::Runtime runtime = rt::Runtime::create(4);
  test_support::TempDir dir;
  test_support::ScriptedServer service;
  // Bare and played games report to this one file, named to them by the environment variable set
  // at the end of the constructor, so two rounds must not overlap.
  fs::path report = dir / "report.json";
  std::shared_ptr<account::AccountState> account;
  std::shared_ptr<library::Library> library;
  // Nothing here reads the changes; the receiver is held so that the library's channel keeps its
  // other end for as long as World lives.
  std::optional<rt::ChannelReceiver<library::Changed>> changed;

  World() {
    service.on("/v1/launcher/game-sessions", [](const test_support::RecordedRequest&) {
      return Answer::ok(R"({"subject":"u1","game":"ember-tide","isAnonymous":false,"sessionToken":"gs-1"})")
          .header("Content-Type", "application/json");
    });
    launcher_core::accounts::AccountsSettings settings;
    settings.extra_ca_file = test_support::test_ca().ca_file;
    auto accounts = launcher_core::accounts::Accounts::create(*runtime.handle().executor(), service.origin(),
                                                              "OrvaneLauncher/bench", settings);
    if (!accounts) throw std::runtime_error(accounts.error());
    account = account::AccountState::create(runtime.handle(), std::move(*accounts), dir.path(), [] {}, {});
    // Signs the account in without a login. The issuer is the scripted service's own origin, and
    // the subject is the "u1" that its session answer names.
    account::Stored stored;
    stored.issuer = service.origin();
    stored.subject = "u1";
    stored.label = "bench";
    stored.token = "t";
    account->lock()->stored = stored;

    auto store = launcher_core::store::Store::create(*runtime.handle().executor(), "https://127.0.0.1:9/", {},
                                                     "OrvaneLauncher/bench");
    if (!store) throw std::runtime_error(store.error());
    auto installer = launcher_core::Installer::create(dir / "Games", *store);
    auto [changed_sender, changed_receiver] = rt::make_channel<library::Changed>();
    auto [requests, request_receiver] = rt::make_channel<orvane_launcher::ui::UiRequest>();
    changed.emplace(std::move(changed_receiver));
    library::Library::Parts parts{.runtime = runtime.handle(),
                                  .cache = dir / "Cache",
                                  .store = *store,
                                  .installer = installer,
                                  .changed = std::move(changed_sender),
                                  .requests = std::move(requests),
                                  .account = account};
    library = library::Library::create(std::move(parts));
    // Both games are put in place by hand, so no download is needed. The state's dir decides where
    // version_dir points; the program must be there before play is called, and the entry in
    // installed is what tells the library of the game.
    for (const auto& game : {kNative, kSessionGame}) {
      launcher_core::InstallState state;
      state.dir = "1.0";
      state.release = launcher_core::installer_fixture::parse_release(
          launcher_core::installer_fixture::release_json(game, "1.0", "2026-01-01T00:00:00Z", {{"bin/game", "x"}}));
      test_support::install_fake_game(installer->version_dir(state) / "bin" / "game");
      library->lock()->installed[game] = state;
    }
    ::setenv("ORVANE_FAKE_GAME_REPORT", report.c_str(), 1);
  }

  fs::path program(const std::string& game) {
    auto locked = library->lock();
    return library->installer()->version_dir(*locked->installed.at(game)) / "bin" / "game";
  }

  // From `start` to the game's stamp; the game is then stopped and reaped.
  std::uint64_t until_running(std::uint64_t start) {
    auto got = test_support::wait_for_fake_game_report(report, std::chrono::seconds(5));
    if (!got) {
      auto locked = library->lock();
      std::string notices;
      for (const auto& [game, text] : locked->notices) notices += game + ": " + text + "; ";
      throw std::runtime_error("the game did not report " + notices);
    }
    // A report left behind would satisfy the next round's wait at once, and its stamp, older than
    // the new start, would make the unsigned difference wrap to a huge number.
    fs::remove(report);
    ::kill(got->pid, SIGTERM);
    // The signal only asks the game to end. Waiting for that is left to the callers: play()
    // watches the library's playing set, bare() calls waitpid.
    return got->monotonic_ns - start;
  }

  std::uint64_t play(const std::string& game) {
    launcher_core::CatalogGame entry;
    entry.id = game;
    entry.name = game;
    // Taken after the catalog entry is built, so that only the library's own work and the game's
    // start are counted.
    const std::uint64_t start = now_ns();
    auto played = runtime.block_on(library::Library::play(library, entry));
    if (!played) throw std::runtime_error("play: " + played.error().reason);
    // The end point is the game's stamp, not the moment the report is noticed, so polling adds
    // nothing: start 1,000,000 and stamp 3,500,000 give 2,500,000 ns. The wait below is untimed
    // too, and keeps the next play from meeting a game still marked as running.
    const std::uint64_t took = until_running(start);
    while (library->lock()->playing.contains(game)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return took;
  }

  std::uint64_t bare(const fs::path& program) {
    const std::uint64_t start = now_ns();
    // Built after the clock starts, so the cost of preparing the settings is part of the bare
    // figure.
    const platform::process::SpawnSettings settings(program.parent_path());
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number directly; anything but 0 means no game was started.
    if (posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv, environ) != 0) {
      throw std::runtime_error("posix_spawn failed");
    }
    const std::uint64_t took = until_running(start);
    int status = 0;
    // Reaps the child after the time is fixed, so finished games do not pile up as zombies over
    // the rounds.
    waitpid(pid, &status, 0);
    return took;
  }
};

}  // namespace

int main() {
  World world;
  // Outside the version folders: a bare copy still running must not mark the game as running.
  const fs::path program = test_support::install_fake_game(world.dir / "bare" / "bin" / "game");
  std::vector<std::uint64_t> played, spawned, session;
  world.play(kNative);  // warm-up
  world.bare(program);
  // Taking turns lets a slow drift in the machine's load fall on both medians alike.
  for (int i = 0; i < kRounds; ++i) {
    played.push_back(world.play(kNative));
    spawned.push_back(world.bare(program));
  }
  // This result is dropped, as in the warm-ups above, to keep first-use costs out of the session
  // median.
  world.play(kSessionGame);
  for (int i = 0; i < kRounds; ++i) session.push_back(world.play(kSessionGame));

  const double play_us = median_us(played);
  const double bare_us = median_us(spawned);
  std::printf("Library::play to the game's stamp: %.0f us (median of %d)\n", play_us, kRounds);
  std::printf("bare posix_spawn to the stamp:     %.0f us (median of %d)\n", bare_us, kRounds);
  std::printf("ratio: %.2fx (target at most 1.5x)\n", play_us / bare_us);
  std::printf("session game, service at once:     %.0f us (median of %d)\n", median_us(session), kRounds);
  // Only the play to bare ratio decides the exit status; the session figure is just printed. With
  // bare at 600 us the limit is 900 us: 880 gives 0, 920 gives 1.
  return play_us <= 1.5 * bare_us ? 0 : 1;
}
