// Access standing: the verdict on held-back games, their background checks, the sign-in
// to games' own servers and waitlist places.
#include "launcher/account_state.hpp"

namespace orvane_launcher::account {

namespace rt = platform::runtime;

GameAccess AccountState::check_game_access(const std::string&, const launcher_core::Access&) {
  return GameAccess::Locked;
}

rt::Task<void> AccountState::refresh_game(std::shared_ptr<AccountState>, std::string, std::string,
                                          std::optional<std::string>, std::optional<std::string>) {
  co_return;
}

rt::Task<void> AccountState::sign_in_to_game_api(std::shared_ptr<AccountState>, std::string, std::string) { co_return; }

}  // namespace orvane_launcher::account
