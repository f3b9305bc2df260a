/*
 * Turns what the user does on the signed-out card into account jobs, and brings their outcomes
 * back as screen switches, notices or error text. submit picks the job for the current screen,
 * run_job spawns it, finish_job collects the result on the UI thread, and apply_success decides
 * what a success changes. Three fields tie these steps together: busy bars a second job,
 * generation identifies the screen a job was started on, and pending_ keeps the job's handle alive
 * until its result is taken. The job coroutines work on their own copies of the field texts and
 * never touch the panel.
 */
#include "launcher/ui/account_panel/account_panel.hpp"

#include <utility>

#include "launcher/ui/account_panel/checks.hpp"
#include "toolkit/app.hpp"

namespace orvane_launcher::account_ui {

using text_field::TextField;

AccountPanel::AccountPanel(platform::runtime::Handle runtime, std::shared_ptr<AccountService> account)
    : runtime(std::move(runtime)), account(std::move(account)) {}

std::shared_ptr<AccountPanel> AccountPanel::create(toolkit::Window& window, platform::runtime::Handle runtime,
                                                   std::shared_ptr<AccountService> account) {
  // Plain new, because the constructor is private and std::make_shared could not call it.
  std::shared_ptr<AccountPanel> panel(new AccountPanel(std::move(runtime), std::move(account)));
  panel->email_field = TextField::create("you@example.com", false);
  panel->password_field = TextField::create("Password", true);
  panel->password_again_field = TextField::create("The same password again", true);
  panel->code_field = TextField::create("123456", false);
  // The panel owns both the fields and the subscriptions, so a strong capture in the callbacks
  // would form a cycle and the panel would never be freed.
  const std::weak_ptr<AccountPanel> weak = panel;
  for (const auto* field : {&panel->email_field, &panel->password_field, &panel->password_again_field,
                            &panel->code_field}) {
    panel->subscriptions.push_back((*field)->enter_pressed().subscribe([weak](const text_field::EnterPressed& event) {
      if (auto locked = weak.lock()) locked->on_field_event(event);
    }));
  }
  // Set before the first render, so that Enter already finds a window; render and run_job refresh
  // it later.
  panel->window_ = window.weak_from_this();
  panel->focus_first_field(window);
  return panel;
}

std::shared_ptr<AccountPanel> AccountPanel::create(toolkit::Window& window, platform::runtime::Handle runtime,
                                                   std::shared_ptr<account::AccountState> account) {
  return create(window, std::move(runtime), account_service(std::move(account)));
}

// ---- Screens and focus ----

namespace {
// The two screens a sign-up passes through: sign_up is submitted on CreateAccount and its code is
// entered on VerifyCode.
bool is_sign_up(const AccountScreen& screen) {
  return std::holds_alternative<screen::CreateAccount>(screen) || std::holds_alternative<screen::VerifyCode>(screen);
}
}  // namespace

// The sign-up test must run while screen still holds the old value. Going from CreateAccount to
// VerifyCode keeps the guest session, while going from either of them to SignIn abandons it.
void AccountPanel::show_screen(toolkit::Window& window, AccountScreen next) {
  // Leaving the sign-up ends its guest session, so a sign-up still in flight keeps none.
  if (is_sign_up(screen) && !std::holds_alternative<screen::VerifyCode>(next)) account->abandon_sign_up();
  screen = std::move(next);
  // Makes the outcome of a job started earlier stale, so finish_job will not apply it. busy stays
  // as it is: the new screen cannot start a job until the old one has finished.
  ++generation;
  error.reset();
  notice.reset();
  // The e-mail field is left alone, so an address typed on SignIn is still there on ResetPassword.
  clear_secret_fields();
  focus_first_field(window);
  notify();
}

void AccountPanel::focus_first_field(toolkit::Window& window) {
  const account::PanelSnapshot snapshot = account->panel_snapshot();
  if (snapshot.flow_provider) {
    // While a browser sign-in runs the card draws no field, so the panel itself takes the focus.
    window.focus(focus_handle);
    return;
  }
  const toolkit::FocusHandle* target = std::visit(
      [&](const auto& shown) -> const toolkit::FocusHandle* {
        using Shown = std::decay_t<decltype(shown)>;
        if constexpr (std::is_same_v<Shown, screen::SignIn>) {
          // Without e-mail accounts SignIn has no fields either, and again the panel's own handle
          // is used.
          return snapshot.email_accounts ? &email_field->focus_handle() : &focus_handle;
        } else if constexpr (std::is_same_v<Shown, screen::VerifyCode> || std::is_same_v<Shown, screen::NewPassword>) {
          return &code_field->focus_handle();
        } else {
          return &email_field->focus_handle();
        }
      },
      screen);
  window.focus(*target);
}

void AccountPanel::clear_secret_fields() {
  password_field->clear();
  password_again_field->clear();
  code_field->clear();
}

// ---- Submission ----

tl::expected<std::string, std::string> AccountPanel::checked_new_password() const {
  return check_new_password(password_field->content(), password_again_field->content());
}

namespace {

// Each job owns its texts and its own reference to the account state.
Job<void> sign_in_job(std::shared_ptr<AccountService> account, std::string email, std::string password) {
  // The parameters are taken by value, so they live in the coroutine's frame. A reference to
  // submit's locals would dangle as soon as submit returned, with the job still running.
  co_return co_await account->sign_in(std::move(email), std::move(password));
}
Job<account::CodeSent> sign_up_job(std::shared_ptr<AccountService> account, std::string email, std::string password) {
  co_return co_await account->sign_up(std::move(email), std::move(password));
}
Job<account::CodeSent> resend_job(std::shared_ptr<AccountService> account) {
  co_return co_await account->resend_code();
}
Job<void> verify_job(std::shared_ptr<AccountService> account, std::string code) {
  co_return co_await account->verify_code(std::move(code));
}
Job<account::CodeSent> reset_job(std::shared_ptr<AccountService> account, std::string email) {
  co_return co_await account->reset_password(std::move(email));
}
Job<void> confirm_reset_job(std::shared_ptr<AccountService> account, std::string email, std::string code,
                            std::string password) {
  co_return co_await account->confirm_reset(std::move(email), std::move(code), std::move(password));
}
Job<void> retry_job(std::shared_ptr<AccountService> account) { co_return co_await account->retry_discovery(); }
Job<void> browser_job(std::shared_ptr<AccountService> account, account::Provider provider) {
  co_return co_await account->start_browser_sign_in(provider);
}

}  // namespace

// Checks what the current screen needs, then starts its job. SignIn, CreateAccount and NewPassword
// are checked locally first; VerifyCode and ResetPassword pass their text on as typed. A failed
// check only sets the error: no job starts, and the screen and the typed text stay.
void AccountPanel::submit(toolkit::Window& window) {
  std::string email = email_field->content();
  const auto failed = [&](std::string text) {
    error = std::move(text);
    notify();
  };
  if (std::holds_alternative<screen::SignIn>(screen)) {
    std::string password = password_field->content();
    if (auto checked = check_sign_in(email, password); !checked) return failed(std::move(checked.error()));
    run_job(window, sign_in_job(account, std::move(email), std::move(password)), AwaitKind::sign_in);
  } else if (std::holds_alternative<screen::CreateAccount>(screen)) {
    auto password = checked_new_password();
    if (!password) return failed(std::move(password.error()));
    run_job(window, sign_up_job(account, std::move(email), std::move(*password)), AwaitKind::sign_up_code);
  } else if (std::holds_alternative<screen::VerifyCode>(screen)) {
    run_job(window, verify_job(account, code_field->content()), AwaitKind::sign_in);
  } else if (std::holds_alternative<screen::ResetPassword>(screen)) {
    run_job(window, reset_job(account, std::move(email)), AwaitKind::reset_code);
  } else {
    // NewPassword is the one alternative left. A screen added to AccountScreen without its own
    // branch above would end up here, and the std::get below would throw.
    std::string code = code_field->content();
    auto password = checked_new_password();
    if (!password) return failed(std::move(password.error()));
    // The address the reset code went to, not what the e-mail field holds now.
    std::string sent_to = std::get<screen::NewPassword>(screen).email;
    run_job(window, confirm_reset_job(account, std::move(sent_to), std::move(code), std::move(*password)),
            AwaitKind::sign_in);
  }
}

void AccountPanel::on_submit_click(toolkit::Window& window) {
  if (!busy) submit(window);
}

void AccountPanel::on_field_event(const text_field::EnterPressed&) {
  // The event brings no window, so the remembered one is used; once that window is gone, Enter
  // does nothing.
  if (auto window = window_.lock()) submit(*window);
}

void AccountPanel::resend_code(toolkit::Window& window) {
  if (busy) return;
  run_job(window, resend_job(account), AwaitKind::code_resent);
}

void AccountPanel::start_provider_sign_in(toolkit::Window& window, account::Provider provider) {
  if (busy) return;
  // flow_step switches no screen: the browser view appears because the account snapshot then names
  // a running provider.
  run_job(window, browser_job(account, provider), AwaitKind::flow_step);
}

void AccountPanel::retry_discovery(toolkit::Window& window) {
  if (busy) return;
  run_job(window, retry_job(account), AwaitKind::flow_step);
}

void AccountPanel::reopen_provider_page() {
  if (busy) return;
  // Copied under the account lock; opened after it is released.
  if (auto url = account->browser_page_url()) account->open_url(*url);
}

void AccountPanel::cancel_provider_flow() {
  if (busy) return;
  account->cancel_browser_sign_in();
}

// ---- Jobs ----

template <class T>
struct AccountPanel::PendingJob {
  explicit PendingJob(platform::runtime::JoinHandle<JobResult<T>> handle) : handle(std::move(handle)) {}
  platform::runtime::JoinHandle<JobResult<T>> handle;
};

template <class T>
void AccountPanel::run_job(toolkit::Window& window, Job<T> job, AwaitKind kind) {
  if (busy) return;
  busy = true;
  error.reset();
  notify();
  window_ = window.weak_from_this();
  // pending_ stores this as shared_ptr<void>, so one member can hold either result type; the
  // shared_ptr still destroys the right PendingJob<T>.
  auto pending = std::make_shared<PendingJob<T>>(runtime.spawn(std::move(job), "account job"));
  // This is the only strong reference left once the function returns. Without it the weak pointers
  // below would expire and the outcome would never be applied.
  pending_ = pending;
  // Compared again in finish_job. A job started at generation 3 is stale if the user goes back to
  // sign-in meanwhile, since show_screen has then made it 4.
  const std::uint64_t started_at = generation;
  // The runtime's finishing thread only posts; the UI thread then takes the outcome. The
  // waker holds the job weakly: the panel owns it, and a dropped panel drops it.
  toolkit::UiScheduler* scheduler = &window.app().scheduler();
  const std::weak_ptr<AccountPanel> weak_panel = std::static_pointer_cast<AccountPanel>(shared_from_this());
  const std::weak_ptr<toolkit::Window> weak_window = window.weak_from_this();
  const std::weak_ptr<PendingJob<T>> weak_pending = pending;
  pending->handle.on_ready([=] {
    // An expired handle means the panel is gone or has let the job go, so nothing is posted.
    // finish_job checks again, because that can also happen between the post and its run.
    if (weak_pending.expired()) return;
    scheduler->post([=] { finish_job<T>(weak_panel, weak_window, weak_pending, started_at, kind); });
  });
}

template <class T>
void AccountPanel::finish_job(const std::weak_ptr<AccountPanel>& weak_panel,
                              const std::weak_ptr<toolkit::Window>& weak_window,
                              const std::weak_ptr<PendingJob<T>>& weak_pending, std::uint64_t started_at,
                              AwaitKind kind) {
  auto panel = weak_panel.lock();
  auto window = weak_window.lock();
  auto pending = weak_pending.lock();
  if (!panel || !window || !window->is_open() || !pending) return;
  auto joined = pending->handle.try_join();
  if (!joined) return;
  // The local pending keeps the handle alive until this function ends.
  panel->pending_.reset();
  // A job that threw or never ran has no outcome of its own.
  JobResult<T> outcome = joined->has_value() ? std::move(**joined) : tl::unexpected(std::string(kJobFailedText));
  // Cleared whatever the generation, so a stale outcome still frees the panel for its next job.
  panel->busy = false;
  if (panel->generation == started_at) {
    if (outcome) {
      std::optional<account::CodeSent> sent;
      // A void job has no value to move, so sent stays empty; a CodeSent job passes on the address
      // its code went to.
      if constexpr (!std::is_void_v<T>) sent = std::move(*outcome);
      panel->apply_success(*window, kind, sent);
    } else {
      panel->error = std::move(outcome.error());
    }
  }
  panel->notify();
}

void AccountPanel::apply_success(toolkit::Window& window, AwaitKind kind,
                                 const std::optional<account::CodeSent>& sent) {
  switch (kind) {
    case AwaitKind::code_resent:
      notice = std::string(kCodeSentNotice);
      return;
    case AwaitKind::sign_up_code:
      // show_screen resets the notice, so the notice has to be set after the switch.
      show_screen(window, screen::VerifyCode{sent ? sent->email : std::string()});
      notice = std::string(kCodeSentNotice);
      return;
    case AwaitKind::reset_code:
      show_screen(window, screen::NewPassword{sent ? sent->email : std::string()});
      notice = std::string(kCodeSentNotice);
      return;
    case AwaitKind::flow_step:
      // The card may now show the browser view or a form, so the focus is chosen afresh from a new
      // snapshot.
      focus_first_field(window);
      return;
    case AwaitKind::sign_in:
      // No switch is needed here: the panel is only shown while nobody is signed in. Clearing
      // keeps the typed password and code from lingering in the fields.
      clear_secret_fields();
      return;
  }
}

// run_job's body is in this source file, so other files can link only the result types
// instantiated here. A job with a third result type, started from elsewhere, needs its own line.
template void AccountPanel::run_job<void>(toolkit::Window&, Job<void>, AwaitKind);
template void AccountPanel::run_job<account::CodeSent>(toolkit::Window&, Job<account::CodeSent>, AwaitKind);

}  // namespace orvane_launcher::account_ui
