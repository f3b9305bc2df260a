// Game sessions: the one way a game session is obtained for the signed-in account.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "launcher/account/account_state.hpp"
#include "platform/log/log.hpp"

namespace orvane_launcher::account {
namespace {

namespace accounts = launcher_core::accounts;
namespace rt = platform::runtime;

platform::log::Logger logger() { return platform::log::get("orvane_launcher::account"); }

// What the session check said of the stored token.
enum class Check : std::uint8_t {
  Good,     // the service confirmed it for this account and game
  Foreign,  // a live session of another subject or game
  Dead,     // 401 "invalid_session"
  Unknown,  // the service could not be asked: the token is used unconfirmed
};

Check judge_check(const tl::expected<Session, AccountsError>& answer, const Stored& copy, const std::string& game) {
  if (answer) return answer->subject == copy.subject && answer->game == game ? Check::Good : Check::Foreign;
  if (answer.error().is_failure(401, "invalid_session")) return Check::Dead;
  return Check::Unknown;
}

// A game-session answer is usable only with a token and only for the game asked for.
tl::expected<Session, AccountsError> accepted_for(tl::expected<Session, AccountsError> answer,
                                                  const std::string& game) {
  if (!answer) return answer;
  auto accepted = accounts::signed_in(std::move(*answer));
  if (accepted && accepted->game != game) return tl::unexpected(AccountsError::malformed());
  return accepted;
}

// Whether the caller dropped this operation (a race it lost): the request then ends as if
// unreachable, which is no failure worth a line.
rt::Task<bool> was_dropped() {
  const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

rt::Task<std::optional<GameSession>> obtain(std::shared_ptr<AccountState> self, std::string game) {
  std::optional<Stored> copy;
  {
    auto locked = self->lock();
    copy = locked->stored;
  }
  if (!copy) co_return std::nullopt;

  // A stored token of another subject or game, like a dead one, is replaced by a new
  // session; the replaced one is dropped from the stored account only.
  if (auto found = copy->games.find(game); found != copy->games.end()) {
    const std::string stored_token = found->second;
    auto answer = co_await self->accounts().session(stored_token);
    const Check check = judge_check(answer, *copy, game);
    if (check == Check::Good || check == Check::Unknown) {
      if (!self->is_current_token(copy->token)) co_return std::nullopt;
      co_return GameSession{copy->subject, stored_token};
    }
  }

  auto answer = co_await self->accounts().game_session(copy->token, game);
  if (co_await was_dropped()) co_return std::nullopt;
  if (!answer && answer.error().is_failure(401, "invalid_session")) {
    self->remove(copy->token, std::string(kSignedOutNotice));
    co_return std::nullopt;
  }
  // An answer for another game is malformed: nothing is stored and nothing is ended.
  auto accepted = accepted_for(std::move(answer), game);
  if (!accepted) {
    logger()->warn("a session for {}: {}", game, accepted.error().text());
    co_return std::nullopt;
  }
  std::string token = *accepted->session_token;
  if (accepted->subject != copy->subject) {
    self->end_session_later(std::move(token));
    co_return std::nullopt;
  }

  // One locked step after the answer: a caller that drops the operation at a wait leaves
  // the stored account as it was.
  bool kept = false;
  {
    auto locked = self->lock();
    if (locked->stored && locked->stored->token == copy->token) {
      locked->stored->games[game] = token;
      self->save_stored(locked->stored);
      kept = true;
    }
  }
  if (!kept) {
    // Signed out, or another sign-in, while the request ran.
    self->end_session_later(std::move(token));
    co_return std::nullopt;
  }
  co_return GameSession{copy->subject, std::move(token)};
}

}  // namespace

rt::Task<std::optional<GameSession>> AccountState::game_session(std::string game) {
  return obtain(shared_from_this(), std::move(game));
}

}  // namespace orvane_launcher::account
