// Game sessions: the one way a game session is obtained for the signed-in account.
#include "launcher/account_state.hpp"

namespace orvane_launcher::account {

namespace rt = platform::runtime;

rt::Task<std::optional<GameSession>> AccountState::game_session(std::string) { co_return std::nullopt; }

}  // namespace orvane_launcher::account
