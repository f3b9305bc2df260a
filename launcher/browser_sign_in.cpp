// The browser sign-in: the loopback return server, the provider flow and its task.
#include "launcher/account_state.hpp"

namespace orvane_launcher::account {

namespace rt = platform::runtime;

rt::Task<tl::expected<void, std::string>> AccountState::start_browser_sign_in(Provider) {
  co_return tl::unexpected(std::string("not built"));
}

void AccountState::cancel_browser_sign_in() {}

rt::Task<void> AccountState::finish_browser_sign_in(std::shared_ptr<AccountState>, launcher_core::accounts::ProviderFlow,
                                                    std::string, launcher_core::accounts::LoopbackServer,
                                                    rt::CancellationToken) {
  co_return;
}

void AccountState::cancel_flow_later(Accounts, std::string, std::string) const {}

}  // namespace orvane_launcher::account
