#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/accounts_client/accounts.hpp"
#include "core/accounts_client/loopback_server.hpp"
#include "core/documents/answers.hpp"
#include "core/documents/catalog.hpp"
#include "core/base/io_error.hpp"
#include "launcher/account/handoff.hpp"
#include "launcher/account/stored.hpp"
#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/time.hpp"

// The launcher's shared account state: who is signed in, what the accounts service
// offers, the start-up restore, the sign-out and the e-mail account jobs.
//
//   auto state = account::AccountState::create(runtime.handle(), std::move(accounts), data_dir,
//                                              on_changed, open_url);
//   runtime.handle().spawn_detached(state->restore(), "account restore");
//   ... UI thread: auto snapshot = state->panel_snapshot();
//   ... panel job: auto result = co_await state->sign_in(email, password);  // error: a sentence
//
// One plain lock guards every mutable field. It is held only for in-memory steps and the
// synchronous write of account.json, never across a network wait; on_changed and the
// background endings run after it is released. Every change after a network wait
// compares the launcher token (and, for the sign-up, the generation counter) that the
// operation started with, so a late answer never acts on a newer sign-in.
namespace orvane_launcher::account {

using launcher_core::accounts::CodeSent;
using launcher_core::accounts::Discovery;
using launcher_core::Session;
using launcher_core::accounts::Accounts;
using launcher_core::accounts::AccountsError;

// The sentences and notice the account state hands to the panel.
inline constexpr std::string_view kSignedOutNotice =
    "You were signed out of the launcher. Sign in again to play signed in.";
inline constexpr std::string_view kNotSavedText = "The launcher couldn't save your sign-in on this computer.";
inline constexpr std::string_view kStartAgainText = "That took too long. Start again.";

// The check key that stands for every game whose access rule names "admins": a NUL
// character followed by "admin", so that no game id can be it.
inline const std::string kAdminCheckKey("\0admin", 6);

// The check key of a game's access rule: the game id when the game's server decides,
// kAdminCheckKey for every other rule.
std::string access_check_key(const std::string& game, const launcher_core::Access& access);

enum class Provider : std::uint8_t { Apple = 0, Google = 1 };

// "apple" or "google", as the accounts service names them.
std::string_view provider_name(Provider provider);

// The running browser sign-in.
struct BrowserSignIn {
  std::string flow;  // the flow id
  std::string url;   // the provider's page
  platform::runtime::CancellationToken cancel;
  Provider provider = Provider::Apple;
  std::uint16_t port = 0;  // the loopback server's
};

// What the service's discovery document said.
struct DiscoveryState {
  enum class Kind : std::uint8_t {
    Loading,  // no answer yet
    Failed,   // the last fetch failed and none has succeeded
    Ready,    // `document` holds the answer
  };
  Kind kind = Kind::Loading;
  std::optional<Discovery> document;

  static DiscoveryState loading() { return {}; }
  static DiscoveryState failed() { return {Kind::Failed, std::nullopt}; }
  static DiscoveryState ready(Discovery document) { return {Kind::Ready, std::move(document)}; }
  // Ready with a document that serves the launcher.
  bool is_usable() const { return kind == Kind::Ready && document && document->launcher; }

  bool operator==(const DiscoveryState&) const = default;
};

// What the account panel shows at the top.
struct PanelStatus {
  enum class Kind : std::uint8_t {
    Connecting,  // "Connecting to Orvane accounts…"
    Unusable,    // the service is out of reach or does not serve the launcher
    SignedOut,   // the forms are offered
    SignedIn,    // `label` is the stored account's
  };
  Kind kind = Kind::Connecting;
  std::string label;  // SignedIn only

  static PanelStatus signed_in(std::string label) { return {Kind::SignedIn, std::move(label)}; }
  bool operator==(const PanelStatus&) const = default;
};

// One consistent copy of what the account panel and the root view draw.
struct PanelSnapshot {
  std::vector<Provider> providers;  // Apple before Google
  std::optional<std::string> flow_error;
  std::optional<std::string> notice;
  PanelStatus status;
  bool email_accounts = false;
  std::optional<Provider> flow_provider;  // the running browser sign-in's

  bool operator==(const PanelSnapshot&) const = default;
};

// Why an adoption of a session did not sign the account in.
enum class AdoptFailure : std::uint8_t {
  Malformed,  // not a launcher session, or no launcher token: nothing changed
  NotSaved,   // account.json could not be written: logged, the new session ended
  Refused,    // the caller's own check said no: nothing changed, the caller goes on
};

// The sentence the panel shows for an adoption that failed as Malformed or NotSaved.
std::string adopt_failure_text(AdoptFailure failure);

// The label shown for the account of a session: its `email` when present (even empty),
// else its `providerEmail`, else "your Google account" / "your Apple account" by its first
// provider, else "your Orvane account".
std::string account_label(const Session& session);

// Deletes account.json at a sign-out or a removal. When it cannot be deleted it is
// replaced by an empty file through the private writer instead, which the next start
// reads as no account. Logs what failed; false only when both failed. `remove` deletes
// the file (tests pass one that fails).
using StoredRemover = std::function<tl::expected<void, launcher_core::IoError>(const std::filesystem::path& data_dir)>;
bool forget_stored(const std::filesystem::path& data_dir, const StoredRemover& remove);
bool forget_stored(const std::filesystem::path& data_dir);

// The verdict on a game that carries an access rule.
enum class GameAccess : std::uint8_t {
  Open = 0,      // the account may play
  Locked = 1,    // the game is held back
  Checking = 2,  // no standing yet, and a check for it runs
};

// How long a started game waits for its game session.
inline constexpr std::chrono::seconds kSessionWait{5};

// A game session handed to a started game or used towards its servers.
struct GameSession {
  std::string subject;  // the signed-in account's
  std::string token;    // the game session's token
  bool operator==(const GameSession&) const = default;
};

class AccountState : public std::enable_shared_from_this<AccountState> {
 public:
  // The fields under the account lock.
  struct Guarded {
    std::optional<Stored> stored;             // none: signed out
    std::optional<std::string> guest_token;   // the pending sign-up's guest session
    std::optional<BrowserSignIn> browser;     // the running browser sign-in
    std::optional<std::string> flow_error;    // how the last browser sign-in ended, for the user
    std::optional<std::string> notice;        // kSignedOutNotice after the service dropped the session
    DiscoveryState discovery;
    std::map<std::string, platform::runtime::Clock::time_point> access_check_times;  // check key -> start
    std::set<std::string> access_checks_running;
    std::uint64_t flow_generation = 0;    // grows with every cancellation of a browser sign-in
    std::uint64_t signup_generation = 0;  // grows with every abandoned sign-up
  };

  // The account lock held: access to the guarded fields. Never keep it across a co_await.
  // A failure that unwinds through a held lock breaks it; taking a broken lock stops
  // with the programming error "the account lock holds".
  class Locked {
   public:
    Guarded* operator->() { return guarded_; }
    Guarded& operator*() { return *guarded_; }
    ~Locked();
    Locked(Locked&&) = delete;
    Locked& operator=(Locked&&) = delete;

   private:
    friend class AccountState;
    Locked(std::mutex& mutex, bool& broken, Guarded& guarded);

    std::unique_lock<std::mutex> lock_;
    bool& broken_;
    Guarded* guarded_;
    int unwinding_at_start_;
  };

  using Changed = std::function<void()>;
  using OpenUrl = std::function<void(const std::string& address)>;

  // The issuer is the client's origin; the guarded fields start empty, discovery Loading.
  static std::shared_ptr<AccountState> create(platform::runtime::Handle runtime, Accounts accounts,
                                              std::filesystem::path data_dir, Changed on_changed, OpenUrl open_url,
                                              platform::runtime::TaskClock clock = {});

  AccountState(const AccountState&) = delete;
  AccountState& operator=(const AccountState&) = delete;

  // ---- Fixed fields (no lock) ----
  const platform::runtime::Handle& runtime() const { return runtime_; }
  const Accounts& accounts() const { return accounts_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::string& issuer() const { return issuer_; }
  const platform::runtime::TaskClock& clock() const { return clock_; }
  void on_changed() const;
  void open_url(const std::string& address) const;

  Locked lock() const;

  // ---- Reads (brief lock; any thread) ----
  bool is_signed_in() const;
  // Whether the stored account's token is exactly `token`.
  bool is_current_token(std::string_view token) const;
  PanelSnapshot panel_snapshot() const;

  // ---- Discovery ----
  // One fetch; an answer replaces `discovery`, a failure sets Failed unless it is Ready.
  // Calls on_changed either way.
  platform::runtime::Task<void> fetch_discovery();
  // Fetches only while no usable document is held.
  platform::runtime::Task<void> refresh_discovery();

  // ---- Changes of the signed-in account ----
  // Makes the session the signed-in account with `launcher_token` as its token:
  // account.json first, then memory; the old account's sessions are ended in the
  // background and on_changed is called. `check` runs at the start of the locked
  // section; when it gives false nothing changes and the result is Refused.
  tl::expected<void, AdoptFailure> adopt_session(const std::string& launcher_token, const Session& session,
                                                 const std::function<bool(Guarded&)>& check = {});
  // Signs the account out locally when it still holds `launcher_token`; true when it did.
  bool remove(std::string_view launcher_token, std::optional<std::string> notice);
  // Writes account.json from `stored`, with the lock held; a failure is logged as
  // "saving the account: {}" and the change in memory stays.
  void save_stored(const std::optional<Stored>& stored) const;
  // Records whether the account may play a game and writes account.json when it changed.
  void record_standing(std::string_view launcher_token, const std::string& game, bool allowed);
  // The panel left the sign-up: forgets and ends the pending guest session.
  void abandon_sign_up();

  // ---- Background endings (return at once; nobody waits for them) ----
  void end_session_later(std::string token) const;
  void sign_out_game_apis_later(const launcher_core::GameApiSessions& sessions) const;

  // ---- Start-up and sign-out ----
  // Clears the last run's handoff files, signs in from account.json at once, fetches the
  // discovery and checks the stored session with the service.
  platform::runtime::Task<void> restore();
  // Forgets the account at once, then ends its sessions at games' servers and the service.
  platform::runtime::Task<void> sign_out();

  // ---- E-mail account jobs: success, or the sentence the panel shows ----
  platform::runtime::Task<tl::expected<void, std::string>> sign_in(std::string email, std::string password);
  platform::runtime::Task<tl::expected<CodeSent, std::string>> sign_up(std::string email, std::string password);
  platform::runtime::Task<tl::expected<CodeSent, std::string>> resend_code();
  platform::runtime::Task<tl::expected<void, std::string>> verify_code(std::string code);
  platform::runtime::Task<tl::expected<CodeSent, std::string>> reset_password(std::string email);
  platform::runtime::Task<tl::expected<void, std::string>> confirm_reset(std::string email, std::string code,
                                                                         std::string password);
  // The panel's "Try again": refresh_discovery, always a success.
  platform::runtime::Task<tl::expected<void, std::string>> retry_discovery();

  // ---- Browser sign-in ----
  // Binds the loopback return server, starts a flow at the service, opens its page and
  // leaves the flow's task running. Success once the flow runs (or was given up because
  // it was cancelled meanwhile); else the sentence the panel shows.
  platform::runtime::Task<tl::expected<void, std::string>> start_browser_sign_in(Provider provider);
  // Ends the running browser sign-in, if any; any thread. Its task sends the cancel request.
  void cancel_browser_sign_in();
  // The flow's task: waits for the browser, polls, and adopts the session it yields.
  static platform::runtime::Task<void> finish_browser_sign_in(std::shared_ptr<AccountState> self,
                                                              launcher_core::accounts::ProviderFlow flow,
                                                              std::string verifier,
                                                              launcher_core::accounts::LoopbackServer server,
                                                              platform::runtime::CancellationToken cancel);
  // Sends a given-up flow's cancel request once, in the background, ignoring the outcome.
  void cancel_flow_later(Accounts accounts, std::string flow, std::string verifier) const;

  // ---- Game sessions ----
  // The game session of `game` for the signed-in account: the stored one while the
  // service accepts it (or cannot be asked), else a new one. None on every failure.
  platform::runtime::Task<std::optional<GameSession>> game_session(std::string game);
  // The extra arguments of a started game: for a session game with an account signed in, its
  // game session (waited for at most kSessionWait on the account clock) written to its
  // handoff file, and the one argument that names the file; else none. A failed write is
  // logged and gives none.
  platform::runtime::Task<std::vector<std::string>> session_args(std::string game);

  // ---- Access standing ----
  // The verdict on a game with an access rule; starts its check in the background when
  // one is due. Never waits: the window calls it under the library's lock.
  GameAccess check_game_access(const std::string& game, const launcher_core::Access& access);
  // The background check of one key: the launcher-session check or the sign-in to the
  // game's server, then the waitlist place, then a pause before the window is told.
  static platform::runtime::Task<void> refresh_game(std::shared_ptr<AccountState> self, std::string game,
                                                    std::string key, std::optional<std::string> api,
                                                    std::optional<std::string> waitlist_api);
  // Signs in to the game's own server at `api` and records whether the account may play.
  static platform::runtime::Task<void> sign_in_to_game_api(std::shared_ptr<AccountState> self, std::string game,
                                                           std::string api);

 private:
  AccountState(platform::runtime::Handle runtime, Accounts accounts, std::filesystem::path data_dir,
               Changed on_changed, OpenUrl open_url, platform::runtime::TaskClock clock);

  // The restore's last step: what the service said of the restored session.
  void apply_session_check(const Stored& restored, const tl::expected<Session, AccountsError>& answer);
  // Signed-in answers of the sign-in and the reset confirmation.
  tl::expected<void, std::string> accept_signed_in(Session session);

  static platform::runtime::Task<void> fetch_discovery_in(std::shared_ptr<AccountState> self);
  static platform::runtime::Task<void> refresh_discovery_in(std::shared_ptr<AccountState> self);
  static platform::runtime::Task<void> restore_in(std::shared_ptr<AccountState> self);
  static platform::runtime::Task<void> sign_out_in(std::shared_ptr<AccountState> self);
  static platform::runtime::Task<tl::expected<void, std::string>> sign_in_in(std::shared_ptr<AccountState> self,
                                                                             std::string email,
                                                                             std::string password);
  static platform::runtime::Task<tl::expected<CodeSent, std::string>> sign_up_in(std::shared_ptr<AccountState> self,
                                                                                 std::string email,
                                                                                 std::string password);
  static platform::runtime::Task<tl::expected<CodeSent, std::string>> resend_code_in(
      std::shared_ptr<AccountState> self);
  static platform::runtime::Task<tl::expected<void, std::string>> verify_code_in(std::shared_ptr<AccountState> self,
                                                                                 std::string code);
  static platform::runtime::Task<tl::expected<CodeSent, std::string>> reset_password_in(
      std::shared_ptr<AccountState> self, std::string email);
  static platform::runtime::Task<tl::expected<void, std::string>> confirm_reset_in(
      std::shared_ptr<AccountState> self, std::string email, std::string code, std::string password);

  const platform::runtime::Handle runtime_;
  const Accounts accounts_;
  const std::filesystem::path data_dir_;
  const Changed on_changed_;
  const OpenUrl open_url_;
  const std::string issuer_;
  const platform::runtime::TaskClock clock_;

  mutable std::mutex mutex_;
  mutable bool broken_ = false;  // under mutex_
  mutable Guarded guarded_;      // under mutex_
};

// The error text of a call made with the pending guest token: 401 "invalid_session"
// forgets that guest session (when it is still the pending one) and gives
// kStartAgainText; anything else is the error's user sentence.
std::string sign_up_error(AccountState& state, std::string_view guest_token, const AccountsError& error);

}  // namespace orvane_launcher::account

namespace launcher_core::accounts {

// A session answer accepted as a sign-in: it carries a session token that is not empty.
// Otherwise Malformed.
tl::expected<Session, AccountsError> signed_in(Session session);

// Whether the map lists `value` under `key`, byte for byte.
bool has_listed(const std::unordered_map<std::string, std::vector<std::string>>& map, std::string_view key,
                std::string_view value);

}  // namespace launcher_core::accounts
