#pragma once

#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "launcher/account/account_state.hpp"
#include "platform/runtime/task.hpp"

// What the account panel sees of the shared account state: the snapshot it draws from,
// the few direct calls of its listeners, and the jobs it runs. Production wraps the real
// AccountState; tests put a fake behind it whose jobs they end, fail or throw on cue.
namespace orvane_launcher::account_ui {

template <class T>
using JobResult = tl::expected<T, std::string>;  // success, or the sentence the panel shows
template <class T>
using Job = platform::runtime::Task<JobResult<T>>;

class AccountService {
 public:
  virtual ~AccountService() = default;

  // A copy made under the account lock.
  virtual account::PanelSnapshot panel_snapshot() const = 0;
  // The panel left the sign-up: the sign-up counter goes up and the pending guest session ends.
  virtual void abandon_sign_up() = 0;
  // The running browser sign-in's page, copied under the lock; none when none runs.
  virtual std::optional<std::string> browser_page_url() const = 0;
  // Hands an address to the desktop's URL handler (through the account state's callback).
  virtual void open_url(const std::string& address) const = 0;
  virtual void cancel_browser_sign_in() = 0;

  // The jobs; each runs on the async runtime.
  virtual Job<void> sign_in(std::string email, std::string password) = 0;
  virtual Job<account::CodeSent> sign_up(std::string email, std::string password) = 0;
  virtual Job<account::CodeSent> resend_code() = 0;
  virtual Job<void> verify_code(std::string code) = 0;
  virtual Job<account::CodeSent> reset_password(std::string email) = 0;
  virtual Job<void> confirm_reset(std::string email, std::string code, std::string password) = 0;
  virtual Job<void> retry_discovery() = 0;
  virtual Job<void> start_browser_sign_in(account::Provider provider) = 0;
};

// The real account state behind the panel's interface.
std::shared_ptr<AccountService> account_service(std::shared_ptr<account::AccountState> state);

}  // namespace orvane_launcher::account_ui
