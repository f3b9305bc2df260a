// game-session ORIGIN GAME and access ORIGIN GAME CATALOG_GAME_JSON.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/documents/catalog.hpp"
#include "platform/json/record.hpp"
#include "tests/probe/account_probe.hpp"

namespace probe {

using namespace account_probe;

namespace {

namespace rt = platform::runtime;

// Set once the access check's task has reached its closing pause.
class PauseReached {
 public:
  void mark() {
    {
      std::lock_guard guard(mutex_);
      reached_ = true;
    }
    changed_.notify_all();
  }
  bool wait_for(std::chrono::seconds limit) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, limit, [this] { return reached_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
};

rt::Task<void> mark_pause(std::shared_ptr<PauseReached> pause) {
  pause->mark();
  co_return;
}

// The check's task ends with a 300 s pause before it tells the window to redraw. Here
// that pause ends at once and reports that it was reached: it is the task's last step,
// so by then every answer of the check has been stored.
platform::runtime::TaskClock probe_clock(std::shared_ptr<PauseReached> pause) {
  platform::runtime::TaskClock clock;
  clock.sleep_until = [pause](rt::Clock::time_point) { return mark_pause(pause); };
  return clock;
}

// One catalog game object, read with the catalog's own reader of its `games` list (so a
// reading error's column on the first line counts the "[" put in front).
tl::expected<launcher_core::CatalogGame, std::string> read_game(const std::string& text) {
  auto games = platform::json::read_document<std::vector<launcher_core::CatalogGame>>(
      "[" + text + "]", platform::json::Input::Text, launcher_core::read_catalog_games);
  if (!games) return tl::unexpected(games.error().text());
  if (games->size() != 1) return tl::unexpected(std::string("expected one catalog game"));
  return std::move(games->front());
}

std::string place_text(const launcher_core::WaitlistPlace& place) {
  if (const auto* waiting = std::get_if<launcher_core::WaitlistPlace::Waiting>(&place.value)) {
    return "waiting " + std::to_string(waiting->place) + " of " + std::to_string(waiting->of);
  }
  if (std::holds_alternative<launcher_core::WaitlistPlace::NotJoined>(place.value)) return "notJoined";
  return "off";
}

}  // namespace

// game-session ORIGIN GAME: restore, then ask for the game's session; prints "ok SUBJECT"
// (never the token) or "none".
int game_session(Args args) {
  auto options = prepared(args, 2);
  if (!options) return usage("game-session", " GAME");
  ProbeState session(std::move(*options));
  if (!session.open_restored()) return 0;
  auto obtained = session.run(session.state().game_session(session.options().words[1]));
  if (!obtained) return 0;
  if (*obtained) {
    std::cout << "ok " << (*obtained)->subject << "\n";
  } else {
    std::cout << "none\n";
  }
  return 0;
}

// access ORIGIN GAME CATALOG_GAME_JSON: restore, then run the access check of GAME under
// the access rule of the catalog game object given as JSON text, to its end. Prints the
// verdict: "open", "locked", "locked waiting PLACE of LENGTH", "locked notJoined" or
// "locked off" (the stored waitlist place, when there is one), or "error SENTENCE" when
// the JSON does not read or names no access rule.
int game_access(Args args) {
  auto options = prepared(args, 3);
  if (!options) return usage("access", " GAME CATALOG_GAME_JSON");
  const std::string game = options->words[1];
  auto catalog_game = read_game(options->words[2]);
  if (!catalog_game) {
    std::cout << "error " << catalog_game.error() << "\n";
    return 0;
  }
  if (!catalog_game->access) {
    std::cout << "error the game has no access rule\n";
    return 0;
  }
  const launcher_core::Access access = *catalog_game->access;

  auto pause = std::make_shared<PauseReached>();
  ProbeState probe(std::move(*options));
  if (!probe.open_restored({}, probe_clock(pause))) return 0;
  // Nothing else runs after the restore, so a check starts exactly when an account is
  // signed in and no check of the key has started yet (the restore records one for the
  // admins' key when the service confirmed the session).
  const std::string key = account::access_check_key(game, access);
  bool starts = false;
  {
    auto locked = probe.state().lock();
    starts = locked->stored && !locked->access_check_times.contains(key);
  }
  probe.state().check_game_access(game, access);
  if (starts && !pause->wait_for(std::chrono::seconds(120))) {
    std::cout << "error the access check did not finish\n";
    return 0;
  }

  // Not due again: this only reads the standing the check stored.
  const account::GameAccess verdict = probe.state().check_game_access(game, access);
  std::optional<launcher_core::WaitlistPlace> place;
  {
    auto locked = probe.state().lock();
    if (locked->stored) {
      if (auto found = locked->stored->waitlist.find(game); found != locked->stored->waitlist.end()) {
        place = found->second;
      }
    }
  }
  switch (verdict) {
    case account::GameAccess::Open:
      std::cout << "open\n";
      break;
    case account::GameAccess::Locked:
      std::cout << "locked" << (place ? " " + place_text(*place) : std::string()) << "\n";
      break;
    case account::GameAccess::Checking:
      std::cout << "checking\n";
      break;
  }
  return 0;
}

}  // namespace probe
