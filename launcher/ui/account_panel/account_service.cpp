/*
 * Puts the shared AccountState behind the AccountService interface, so the panel never touches the
 * state directly. account_service() builds the adapter, and from then on each call is passed
 * straight to the state. The jobs are returned just as the state made them, so their results and
 * error sentences reach the caller unaltered. Only browser_page_url() reads the state's fields
 * itself, and it takes the lock for that.
 */
#include "launcher/ui/account_panel/account_service.hpp"

#include <utility>

namespace orvane_launcher::account_ui {
namespace {

class RealAccountService final : public AccountService {
 public:
  explicit RealAccountService(std::shared_ptr<account::AccountState> state) : state_(std::move(state)) {}

  account::PanelSnapshot panel_snapshot() const override { return state_->panel_snapshot(); }
  void abandon_sign_up() override { state_->abandon_sign_up(); }
  std::optional<std::string> browser_page_url() const override {
    // The returned string is built before this guard is destroyed, so the address is copied out
    // under the lock. A reference or view would outlive it.
    auto locked = state_->lock();
    if (!locked->browser) return std::nullopt;
    return locked->browser->url;
  }
  void open_url(const std::string& address) const override { state_->open_url(address); }
  void cancel_browser_sign_in() override { state_->cancel_browser_sign_in(); }

  Job<void> sign_in(std::string email, std::string password) override {
    return state_->sign_in(std::move(email), std::move(password));
  }
  Job<account::CodeSent> sign_up(std::string email, std::string password) override {
    return state_->sign_up(std::move(email), std::move(password));
  }
  Job<account::CodeSent> resend_code() override { return state_->resend_code(); }
  Job<void> verify_code(std::string code) override { return state_->verify_code(std::move(code)); }
  Job<account::CodeSent> reset_password(std::string email) override {
    return state_->reset_password(std::move(email));
  }
  Job<void> confirm_reset(std::string email, std::string code, std::string password) override {
    return state_->confirm_reset(std::move(email), std::move(code), std::move(password));
  }
  Job<void> retry_discovery() override { return state_->retry_discovery(); }
  Job<void> start_browser_sign_in(account::Provider provider) override {
    return state_->start_browser_sign_in(provider);
  }

 private:
  // Used by every method without a null check, so account_service() must be given a real state.
  std::shared_ptr<account::AccountState> state_;
};

}  // namespace

std::shared_ptr<AccountService> account_service(std::shared_ptr<account::AccountState> state) {
  return std::make_shared<RealAccountService>(std::move(state));
}

}  // namespace orvane_launcher::account_ui
