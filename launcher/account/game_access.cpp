// Access standing: the verdict on held-back games, their background checks, the sign-in
// to games' own servers and waitlist places.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/account/account_state.hpp"
#include "platform/log/log.hpp"

namespace orvane_launcher::account {
namespace {

namespace accounts = launcher_core::accounts;
namespace rt = platform::runtime;
using launcher_core::Who;
using launcher_core::WaitlistPlace;

using launcher_core::accounts::kLauncherGame;
constexpr std::string_view kTokenHeader = "set-auth-token";
constexpr std::size_t kTokenLimit = 1024;
// A check is due once this many whole seconds have passed since the last one started;
// the check task waits as long after it ends before the window redraws.
constexpr auto kCheckPeriod = std::chrono::seconds(300);

platform::log::Logger logger() { return platform::log::get("orvane_launcher::account"); }

bool is_due(const std::map<std::string, rt::Clock::time_point>& times, const std::string& key,
            rt::Clock::time_point now) {
  const auto found = times.find(key);
  if (found == times.end()) return true;
  // A time later than now (a clock that stepped back) is not due.
  if (found->second > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - found->second) >= kCheckPeriod;
}

// The game server's token from the exchange answer's header: printable ASCII or tab,
// 1 to 1,024 bytes.
tl::expected<std::string, AccountsError> game_server_token(const accounts::ValueAnswer& answer) {
  const auto value = answer.header(kTokenHeader);
  if (!value || value->empty() || value->size() > kTokenLimit) return tl::unexpected(AccountsError::malformed());
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return tl::unexpected(AccountsError::malformed());
  }
  return std::string(*value);
}

tl::expected<WaitlistPlace, AccountsError> waitlist_place(const accounts::Answer& answer) {
  if (answer.status == "waiting" && answer.place && answer.of && *answer.place >= 1 && *answer.place <= *answer.of) {
    return WaitlistPlace{WaitlistPlace::Waiting{*answer.place, *answer.of}};
  }
  if (answer.status == "not_joined") return WaitlistPlace{WaitlistPlace::NotJoined{}};
  if (answer.status == "off") return WaitlistPlace{WaitlistPlace::Off{}};
  return tl::unexpected(AccountsError::malformed());
}

std::optional<Stored> copy_stored(AccountState& state) {
  auto locked = state.lock();
  return locked->stored;
}

// The admins' check: what the service says of the launcher session.
rt::Task<void> check_launcher_session(std::shared_ptr<AccountState> self) {
  const std::optional<Stored> copy = copy_stored(*self);
  if (!copy) co_return;
  auto answer = co_await self->accounts().session(copy->token);
  if (answer && answer->game == kLauncherGame && answer->subject == copy->subject) {
    auto locked = self->lock();
    if (locked->stored && locked->stored->token == copy->token && locked->stored->admin != answer->admin) {
      locked->stored->admin = answer->admin;
      self->save_stored(locked->stored);
    }
  } else if (answer) {
    // Not this account's launcher session: signed out here, the session itself left alone.
    self->remove(copy->token, std::nullopt);
  } else if (answer.error().is_failure(401, "invalid_session")) {
    self->remove(copy->token, std::string(kSignedOutNotice));
  }
}

// The account's place on the game's waitlist, asked only while its server says no.
rt::Task<void> fetch_waitlist_place(std::shared_ptr<AccountState> self, std::string game, std::string address) {
  const std::optional<Stored> copy = copy_stored(*self);
  if (!copy) co_return;
  if (auto standing = copy->allowed.find(game); standing == copy->allowed.end() || standing->second) co_return;
  auto server = self->accounts().with_base(address);
  if (!server) co_return;
  auto getting = self->game_session(game);
  const std::optional<GameSession> session = co_await std::move(getting);
  if (!session) co_return;

  auto answer = co_await server->waitlist(session->token);
  auto place = answer ? waitlist_place(*answer) : tl::unexpected(answer.error());
  if (!place) {
    logger()->warn("asking {} for the waitlist: {}", game, place.error().text());
    co_return;
  }
  auto locked = self->lock();
  if (!locked->stored || locked->stored->token != copy->token) co_return;
  auto& places = locked->stored->waitlist;
  if (auto found = places.find(game); found != places.end() && found->second == *place) co_return;
  places[game] = std::move(*place);
  self->save_stored(locked->stored);
}

}  // namespace

std::string access_check_key(const std::string& game, const launcher_core::Access& access) {
  // The catalog treats any rule but "game" like "admins": one check serves them all.
  return access.who == Who::Game ? game : kAdminCheckKey;
}

GameAccess AccountState::check_game_access(const std::string& game, const launcher_core::Access& access) {
  const bool game_decides = access.who == Who::Game;
  const std::string key = access_check_key(game, access);
  GameAccess verdict = GameAccess::Locked;
  bool start_check = false;
  {
    auto locked = lock();
    if (!locked->stored) return GameAccess::Locked;

    std::optional<bool> standing;
    if (game_decides) {
      if (auto found = locked->stored->allowed.find(game); found != locked->stored->allowed.end()) {
        standing = found->second;
      }
    } else {
      standing = locked->stored->admin;
    }

    const auto now = clock_.now();
    if (is_due(locked->access_check_times, key, now) && !locked->access_checks_running.contains(key)) {
      locked->access_check_times[key] = now;
      locked->access_checks_running.insert(key);
      start_check = true;
    }

    if (standing) {
      verdict = *standing ? GameAccess::Open : GameAccess::Locked;
    } else {
      verdict = locked->access_checks_running.contains(key) ? GameAccess::Checking : GameAccess::Locked;
    }
  }
  // Spawned after the lock is let go: on a runtime thread the check may start at once,
  // and it takes the lock itself.
  if (start_check) {
    std::optional<std::string> waitlist_api;
    if (access.waitlist) waitlist_api = access.waitlist->api;
    runtime_.spawn_detached(refresh_game(shared_from_this(), game, key, access.api, std::move(waitlist_api)),
                            "access check");
  }
  return verdict;
}

rt::Task<void> AccountState::refresh_game(std::shared_ptr<AccountState> self, std::string game, std::string key,
                                          std::optional<std::string> api, std::optional<std::string> waitlist_api) {
  if (api) {
    auto signing_in = sign_in_to_game_api(self, game, *api);
    co_await std::move(signing_in);
  } else {
    auto checking = check_launcher_session(self);
    co_await std::move(checking);
  }
  {
    auto locked = self->lock();
    locked->access_checks_running.erase(key);
  }
  self->on_changed();

  if (waitlist_api) {
    auto fetching = fetch_waitlist_place(self, game, *waitlist_api);
    co_await std::move(fetching);
    self->on_changed();
  }

  // The next check falls due about now: the window's next status asks for it.
  auto pause = self->clock_.sleep_until(self->clock_.now() + kCheckPeriod);
  co_await std::move(pause);
  if (self->is_signed_in()) self->on_changed();
}

rt::Task<void> AccountState::sign_in_to_game_api(std::shared_ptr<AccountState> self, std::string game,
                                                 std::string api) {
  const std::optional<Stored> copy = copy_stored(*self);
  if (!copy) co_return;
  auto server = self->accounts_.with_base(api);
  if (!server) co_return;

  if (auto found = copy->game_api.find(game); found != copy->game_api.end() && found->second.api == api) {
    auto answer = co_await server->me(found->second.token);
    if (answer) {
      self->record_standing(copy->token, game, answer->access.can_play);
      co_return;
    }
    // Any 401: the server no longer takes that session, so a new sign-in replaces it.
    const bool refused = answer.error().kind() == AccountsError::Kind::Failure && answer.error().status() == 401;
    if (!refused) {
      logger()->warn("asking {} who plays: {}", game, answer.error().text());
      co_return;
    }
  }

  auto getting = self->game_session(game);
  const std::optional<GameSession> session = co_await std::move(getting);
  if (!session) co_return;

  auto grant = co_await self->accounts_.game_assertion(session->token, game);
  if (!grant) {
    if (grant.error().is_failure(401, "invalid_session")) {
      // Only the refused session is forgotten, not one that another call stored meanwhile.
      auto locked = self->lock();
      if (locked->stored && locked->stored->token == copy->token) {
        auto& games = locked->stored->games;
        if (auto found = games.find(game); found != games.end() && found->second == session->token) {
          games.erase(found);
          self->save_stored(locked->stored);
        }
      }
    }
    logger()->warn("an assertion for {}: {}", game, grant.error().text());
    co_return;
  }

  auto exchanged = co_await server->exchange(grant->assertion);
  auto token = exchanged ? game_server_token(*exchanged) : tl::unexpected(exchanged.error());
  if (!token) {
    logger()->warn("signing in to {}'s server: {}", game, token.error().text());
    co_return;
  }

  bool kept = false;
  {
    auto locked = self->lock();
    if (locked->stored && locked->stored->token == copy->token) {
      // The entry it replaces, at this server or at one the game used to name, is dropped
      // without signing it out.
      locked->stored->game_api[game] = launcher_core::GameApiSession{api, *token};
      self->save_stored(locked->stored);
      kept = true;
    }
  }
  if (!kept) {
    // Signed out, or another sign-in, while signing in: the new session is not kept.
    self->sign_out_game_apis_later({{game, launcher_core::GameApiSession{api, std::move(*token)}}});
    co_return;
  }

  auto answer = co_await server->me(*token);
  if (!answer) {
    logger()->warn("asking {} who plays: {}", game, answer.error().text());
    co_return;
  }
  self->record_standing(copy->token, game, answer->access.can_play);
}

}  // namespace orvane_launcher::account
