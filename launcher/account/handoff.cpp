// The session handoff of a started game: its file and its argument.
#include "launcher/account/handoff.hpp"

#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "launcher/account/account_state.hpp"
#include "core/documents/schema.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/time.hpp"
#include "platform/unicode/unicode.hpp"

namespace orvane_launcher::account {
namespace {

namespace rt = platform::runtime;

platform::log::Logger logger() { return platform::log::get("orvane_launcher::account"); }

// The game session, or none when it did not come within kSessionWait (the request is dropped).
rt::Task<std::optional<GameSession>> session_in_time(std::shared_ptr<AccountState> self, std::string game) {
  const auto deadline = self->clock().now() + kSessionWait;
  auto asked = self->game_session(std::move(game));
  auto timer = self->clock().sleep_until(deadline);
  auto raced = co_await rt::first_of(std::move(asked), std::move(timer));
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(raced));
}

rt::Task<std::vector<std::string>> args_for(std::shared_ptr<AccountState> self, std::string game) {
  if (!launcher_core::schema::uses_accounts(game)) co_return std::vector<std::string>{};
  if (!self->is_signed_in()) co_return std::vector<std::string>{};

  auto session = co_await session_in_time(self, game);
  if (!session) co_return std::vector<std::string>{};

  const std::filesystem::path path = handoff_path(self->data_dir(), game);
  // A path that is not valid UTF-8 cannot be named in the argument: a game would be handed a
  // U+FFFD path that names no file, so nothing is written for it.
  const std::string text = path.string();
  const bool nameable = platform::unicode::is_valid_utf8(text);

  std::optional<std::string> failure;
  bool written = false;
  {
    // The check and the write under one lock: no sign-out or other sign-in comes between.
    auto locked = self->lock();
    if (locked->stored && locked->stored->subject == session->subject) {
      if (!nameable) {
        failure = "the handoff path is not valid UTF-8";
      } else {
        const SessionHandoff handoff{self->issuer(), game, session->subject, session->token};
        auto saved = write_private_file(path, handoff_json(handoff));
        if (saved) {
          written = true;
        } else {
          failure = saved.error().text();
        }
      }
    }
  }
  if (failure) logger()->error("handing {} its session: {}", game, *failure);
  if (!written) co_return std::vector<std::string>{};
  co_return std::vector<std::string>{std::string(kSessionArgumentPrefix) + text};
}

}  // namespace

std::string handoff_json(const SessionHandoff& handoff) {
  platform::json::Writer writer;
  writer.reserve(64 + handoff.issuer.size() + handoff.game.size() + handoff.subject.size() +
                 handoff.session_token.size());
  writer.begin_object()
      .member("issuer", handoff.issuer)
      .member("game", handoff.game)
      .member("subject", handoff.subject)
      .member("sessionToken", handoff.session_token)
      .end_object();
  return writer.take();
}

std::filesystem::path handoff_path(const std::filesystem::path& data_dir, std::string_view game) {
  return data_dir / "Handoff" / (std::string(game) + ".json");
}

void remove_handoff(const std::filesystem::path& data_dir, std::string_view game) {
  ::unlink(handoff_path(data_dir, game).c_str());
}

rt::Task<std::vector<std::string>> AccountState::session_args(std::string game) {
  return args_for(shared_from_this(), std::move(game));
}

}  // namespace orvane_launcher::account
