#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "launcher/account/account_state.hpp"
#include "launcher/ui/account_panel/account_service.hpp"
#include "launcher/ui/text_field/text_field.hpp"
#include "platform/runtime/runtime.hpp"
#include "toolkit/element.hpp"
#include "toolkit/events.hpp"
#include "toolkit/handles.hpp"
#include "toolkit/view.hpp"
#include "toolkit/window.hpp"

// The signed-out card of the main window: sign in with e-mail and password or in the
// browser, create an account confirmed by an e-mailed code, reset a password. One job
// runs at a time; a job's outcome is applied only when no screen switch happened since
// it started, so a late answer never lands on another screen.
namespace orvane_launcher::account_ui {

namespace screen {
struct SignIn {
  bool operator==(const SignIn&) const = default;
};
struct CreateAccount {
  bool operator==(const CreateAccount&) const = default;
};
struct VerifyCode {
  std::string email;  // where the sign-up code went, as the service reported it
  bool operator==(const VerifyCode&) const = default;
};
struct ResetPassword {
  bool operator==(const ResetPassword&) const = default;
};
struct NewPassword {
  std::string email;  // where the reset code went, as the service reported it
  bool operator==(const NewPassword&) const = default;
};
}  // namespace screen

using AccountScreen =
    std::variant<screen::SignIn, screen::CreateAccount, screen::VerifyCode, screen::ResetPassword, screen::NewPassword>;

inline constexpr std::string_view kCodeSentNotice =
    "The code works for 10 minutes. Check your spam folder if it hasn't arrived.";
inline constexpr std::string_view kJobFailedText = "Something went wrong. Try again.";

// What applies a job's success to the panel.
enum class AwaitKind : std::uint8_t { code_resent, sign_up_code, reset_code, flow_step, sign_in };

class AccountPanel final : public toolkit::View {
 public:
  // The panel as the root view's render makes it while nobody is signed in, inside
  // `window`: four fields ("you@example.com"; "Password" and "The same password again",
  // masked; "123456"), each field's Enter subscribed to on_field_event, the SignIn screen,
  // no error or notice, generation 0, not busy; then the focus goes to the first field.
  // `account` is the shared account state (production: account_service(state)).
  static std::shared_ptr<AccountPanel> create(toolkit::Window& window, platform::runtime::Handle runtime,
                                              std::shared_ptr<AccountService> account);
  // The same over the real account state.
  static std::shared_ptr<AccountPanel> create(toolkit::Window& window, platform::runtime::Handle runtime,
                                              std::shared_ptr<account::AccountState> account);

  // One snapshot per render; changes nothing but remembering the window it draws in and,
  // when the form appears, giving its first field the focus.
  toolkit::Element render(toolkit::Window& window) override;

  // Screens and focus.
  void show_screen(toolkit::Window& window, AccountScreen next);
  void focus_first_field(toolkit::Window& window);
  // Empties the password, password-again and code fields; the panel itself is not notified.
  void clear_secret_fields();
  void show_sign_in(toolkit::Window& window) { show_screen(window, screen::SignIn{}); }
  void show_create(toolkit::Window& window) { show_screen(window, screen::CreateAccount{}); }
  void show_forgot(toolkit::Window& window) { show_screen(window, screen::ResetPassword{}); }

  // Submission and the listeners' actions.
  void submit(toolkit::Window& window);
  void on_submit_click(toolkit::Window& window);
  void on_field_event(const text_field::EnterPressed& event);
  tl::expected<std::string, std::string> checked_new_password() const;
  void resend_code(toolkit::Window& window);
  void start_provider_sign_in(toolkit::Window& window, account::Provider provider);
  void retry_discovery(toolkit::Window& window);
  void reopen_provider_page();
  void cancel_provider_flow();

  // Starts `job` on the runtime and a UI task that applies its outcome; dropped while busy.
  template <class T>
  void run_job(toolkit::Window& window, Job<T> job, AwaitKind kind);

  platform::runtime::Handle runtime;
  AccountScreen screen = screen::SignIn{};
  std::vector<toolkit::Subscription> subscriptions;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  toolkit::FocusHandle focus_handle;
  std::shared_ptr<AccountService> account;
  std::shared_ptr<text_field::TextField> email_field;
  std::shared_ptr<text_field::TextField> password_field;
  std::shared_ptr<text_field::TextField> password_again_field;
  std::shared_ptr<text_field::TextField> code_field;
  std::uint64_t generation = 0;
  bool busy = false;

 private:
  AccountPanel(platform::runtime::Handle runtime, std::shared_ptr<AccountService> account);

  template <class T>
  struct PendingJob;
  template <class T>
  static void finish_job(const std::weak_ptr<AccountPanel>& weak_panel, const std::weak_ptr<toolkit::Window>& weak_window,
                         const std::weak_ptr<PendingJob<T>>& weak_pending, std::uint64_t started_at, AwaitKind kind);
  void apply_success(toolkit::Window& window, AwaitKind kind, const std::optional<account::CodeSent>& sent);

  std::weak_ptr<toolkit::Window> window_;  // the window the panel draws in, for Enter in a field
  std::shared_ptr<void> pending_;          // the running job's handle; one at a time
  toolkit::ScrollHandle card_scroll_;
  bool form_shown_ = false;  // the last render drew the current screen's form
};

// The card's pieces.
toolkit::Element heading(std::string text);
toolkit::Element field_row(std::string label, const std::shared_ptr<text_field::TextField>& field);
// The message line (when there is one), then the primary button "submit".
struct MessageLine {
  enum class Kind : std::uint8_t { error, notice };
  Kind kind = Kind::error;
  std::string text;
};
toolkit::Element submit_button(bool busy, std::string label, const std::optional<MessageLine>& message,
                               toolkit::ClickListener on_click);
toolkit::Element back_button(toolkit::ClickListener on_click);

// The message line the panel shows: its error, else the browser sign-in's failure on SignIn
// with no sign-in running; else its notice, else the signed-out notice on SignIn.
std::optional<MessageLine> message_line(const AccountPanel& panel, const account::PanelSnapshot& snapshot);

}  // namespace orvane_launcher::account_ui
