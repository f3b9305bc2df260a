/*
 * Lets a test hold each account job open and decide when and how it ends. A job method records its
 * name and arguments and returns a coroutine that waits on a one-shot channel; the test waits with
 * wait_calls(), inspects calls(), and ends the job by its index with finish(). One mutex guards
 * the fake's state, as jobs and the test may run on different threads. PanelRoot supplies the
 * window content around the panel, and usable() builds the usual snapshot.
 */
#pragma once

// An account state for the panel's tests whose jobs the test ends, fails or throws on cue,
// with a window root in the "Library" context around the panel.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher/ui/account_panel/account_panel.hpp"
#include "launcher/ui/account_panel/checks.hpp"
#include "launcher/ui/actions.hpp"
#include "launcher/ui/style.hpp"
#include "platform/programming_error.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane_launcher::account_ui::testing {

// How a held job ends.
struct Outcome {
  enum class Kind { success, failure, thrown };
  // A default Outcome is a success, which is what ok() relies on.
  Kind kind = Kind::success;
  std::string error;
  // Read just by jobs that yield a CodeSent; the void jobs ignore it.
  account::CodeSent sent;

  static Outcome ok() { return {}; }
  static Outcome code_sent(std::string email) { return {Kind::success, {}, {std::move(email), 60}}; }
  static Outcome failed(std::string text) { return {Kind::failure, std::move(text), {}}; }
  static Outcome thrown() { return {Kind::thrown, {}, {}}; }
};

// Arguments are kept as text in parameter order, so tests can compare calls of different methods
// in the same way.
struct Call {
  std::string name;
  std::vector<std::string> args;
};

class FakeAccount final : public AccountService {
 public:
  account::PanelSnapshot panel_snapshot() const override {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  void set_snapshot(account::PanelSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
  }
  void abandon_sign_up() override {
    std::lock_guard lock(mutex_);
    ++abandons_;
  }
  std::optional<std::string> browser_page_url() const override {
    std::lock_guard lock(mutex_);
    return page_url_;
  }
  void set_page_url(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    page_url_ = std::move(url);
  }
  void open_url(const std::string& address) const override {
    std::lock_guard lock(mutex_);
    // The interface makes this method const, so the list it appends to is mutable.
    opened_.push_back(address);
  }
  void cancel_browser_sign_in() override {
    std::lock_guard lock(mutex_);
    ++cancels_;
  }

  Job<void> sign_in(std::string email, std::string password) override {
    // This method is not itself a coroutine: record() runs during the call, so the call is listed
    // even before the returned job is awaited. The other job methods work the same way.
    return held_void(record("sign_in", {std::move(email), std::move(password)}));
  }
  Job<account::CodeSent> sign_up(std::string email, std::string password) override {
    return held_code(record("sign_up", {std::move(email), std::move(password)}));
  }
  Job<account::CodeSent> resend_code() override { return held_code(record("resend_code", {})); }
  Job<void> verify_code(std::string code) override { return held_void(record("verify_code", {std::move(code)})); }
  Job<account::CodeSent> reset_password(std::string email) override {
    return held_code(record("reset_password", {std::move(email)}));
  }
  Job<void> confirm_reset(std::string email, std::string code, std::string password) override {
    return held_void(record("confirm_reset", {std::move(email), std::move(code), std::move(password)}));
  }
  Job<void> retry_discovery() override { return held_void(record("retry_discovery", {})); }
  Job<void> start_browser_sign_in(account::Provider provider) override {
    return held_void(record("start_browser_sign_in", {std::string(account::provider_name(provider))}));
  }

  // Waits (generously) until `count` jobs have called in; false on time-out.
  bool wait_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Calls made before the wait count too, because the predicate tests the running total and not
    // new arrivals.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= count; });
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The index is the job's position in calls(), starting at 0, and one past the end makes at()
  // throw. Each job can be finished once, since its sender is used up here.
  void finish(std::size_t index, Outcome outcome) {
    std::optional<platform::runtime::OneShotSender<Outcome>> sender;
    {
      std::lock_guard lock(mutex_);
      sender = std::move(senders_.at(index));
      // Moving from an optional leaves it engaged, so the slot is emptied explicitly.
      senders_.at(index).reset();
    }
    // Sent after the lock is released, so a job that resumes and calls this fake again does not
    // meet a mutex still held here.
    sender->send(std::move(outcome));
  }
  int abandons() const {
    std::lock_guard lock(mutex_);
    return abandons_;
  }
  int cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  platform::runtime::OneShotReceiver<Outcome> record(std::string name, std::vector<std::string> args) {
    auto [sender, receiver] = platform::runtime::make_one_shot<Outcome>();
    {
      // The call and its sender are added under the same lock, which keeps the two lists in step:
      // calls_[2] belongs to senders_[2].
      std::lock_guard lock(mutex_);
      calls_.push_back({std::move(name), std::move(args)});
      senders_.emplace_back(std::move(sender));
    }
    changed_.notify_all();
    // A name from a structured binding is not moved implicitly on return, so the move has to be
    // written out.
    return std::move(receiver);
  }
  // Separates the two ways a job can go wrong: a thrown outcome, or a channel that yields nothing,
  // becomes an exception, while a failure is returned for the caller to turn into an error result.
  static platform::runtime::Task<Outcome> awaited(platform::runtime::OneShotReceiver<Outcome> receiver) {
    auto received = co_await receiver.receive();
    if (!received) throw platform::ProgrammingError("the test ends every job");
    if (received->kind == Outcome::Kind::thrown) throw platform::ProgrammingError("a job's programming error");
    co_return std::move(*received);
  }
  // The receiver is taken by value, so it lives in the coroutine's own frame for as long as the
  // job is held.
  static Job<void> held_void(platform::runtime::OneShotReceiver<Outcome> receiver) {
    Outcome outcome = co_await awaited(std::move(receiver));
    if (outcome.kind == Outcome::Kind::failure) co_return tl::unexpected(outcome.error);
    co_return JobResult<void>{};
  }
  static Job<account::CodeSent> held_code(platform::runtime::OneShotReceiver<Outcome> receiver) {
    Outcome outcome = co_await awaited(std::move(receiver));
    if (outcome.kind == Outcome::Kind::failure) co_return tl::unexpected(outcome.error);
    co_return outcome.sent;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  account::PanelSnapshot snapshot_;
  std::optional<std::string> page_url_;
  mutable std::vector<std::string> opened_;
  int abandons_ = 0;
  int cancels_ = 0;
  std::vector<Call> calls_;
  // Optional so that a finished job's slot can be emptied without shifting the indexes of later
  // ones.
  std::vector<std::optional<platform::runtime::OneShotSender<Outcome>>> senders_;
};

// A usable service offering e-mail accounts and, when asked, both providers.
inline account::PanelSnapshot usable(bool email = true, bool providers = false) {
  account::PanelSnapshot s;
  s.status.kind = account::PanelStatus::Kind::SignedOut;
  s.email_accounts = email;
  if (providers) s.providers = {account::Provider::Apple, account::Provider::Google};
  return s;
}

// The window's root as the library view would be: the "Library" context with Tab moving the
// focus and the selection keys recorded; the panel made by its factory inside the render.
class PanelRoot final : public toolkit::View {
 public:
  PanelRoot(platform::runtime::Handle runtime, std::shared_ptr<AccountService> account)
      : runtime_(std::move(runtime)), account_(std::move(account)) {}

  toolkit::Element render(toolkit::Window& window) override {
    namespace l = ui::actions::launcher;
    // Rendering runs many times, but the panel is made once. A test that resets panel must also
    // set dropped, or the next render would create a new one.
    if (!panel && !dropped) panel = AccountPanel::create(window, runtime_, account_);
    toolkit::Element root = toolkit::div();
    root.key_context("Library").size_full().bg(ui::palette::kWindowBackground).text_color(ui::palette::kText);
    if (font) root.font_family(*font);
    root.on_action<l::FocusNext>([](const l::FocusNext&, toolkit::Window& w) { w.focus_next(); });
    root.on_action<l::FocusPrevious>([](const l::FocusPrevious&, toolkit::Window& w) { w.focus_previous(); });
    // Recorded so a test can tell whether a selection key reached the root or was handled inside
    // the panel.
    root.on_action<l::SelectNext>([this](const l::SelectNext&, toolkit::Window&) { selections.push_back("next"); });
    root.on_action<l::SelectPrevious>(
        [this](const l::SelectPrevious&, toolkit::Window&) { selections.push_back("previous"); });
    if (panel) root.child(toolkit::view(panel));
    return root;
  }

  std::shared_ptr<AccountPanel> panel;
  bool dropped = false;
  std::optional<std::string> font;
  std::vector<std::string> selections;

 private:
  platform::runtime::Handle runtime_;
  std::shared_ptr<AccountService> account_;
};

}  // namespace orvane_launcher::account_ui::testing
