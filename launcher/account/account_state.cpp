/*
 * Keeps the launcher's signed-in account in memory and in account.json, and tells the accounts
 * service and the games' servers when a session ends. The guarded fields are reached through
 * lock(); changes to the account are written to disk under that lock, while network waits and
 * on_changed happen after it is released. A start restores the file first, then fetches discovery
 * and checks the restored session with the service. Answers that arrive late are matched against
 * the stored token, so they cannot alter an account adopted in the meantime.
 */
#include "launcher/account/account_state.hpp"

#include <climits>
#include <exception>
#include <system_error>
#include <utility>

#include "core/base/files.hpp"
#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"
#include "platform/runtime/blocking.hpp"

namespace launcher_core::accounts {

// Turns a session whose token is absent or empty into a malformed-answer error, so after success
// the token can be dereferenced without another check.
tl::expected<Session, AccountsError> signed_in(Session session) {
  if (!session.session_token || session.session_token->empty()) return tl::unexpected(AccountsError::malformed());
  return session;
}

// An absent key counts as an empty list, and entries must match exactly, letter case included.
bool has_listed(const std::unordered_map<std::string, std::vector<std::string>>& map, std::string_view key,
                std::string_view value) {
  const auto found = map.find(std::string(key));
  if (found == map.end()) return false;
  for (const auto& entry : found->second) {
    if (entry == value) return true;
  }
  return false;
}

}  // namespace launcher_core::accounts

namespace orvane_launcher::account {
namespace {

namespace accounts = launcher_core::accounts;
using platform::runtime::Task;

using launcher_core::accounts::kLauncherGame;

platform::log::Logger logger() { return platform::log::get("orvane_launcher::account"); }

std::string malformed_text() { return accounts::user_message(AccountsError::malformed()); }

// Takes its arguments by value because it runs detached: the coroutine frame must own them once
// the caller's strings are gone.
Task<void> end_session_task(Accounts accounts, std::string token) {
  auto ended = co_await accounts.end_session(token);
  (void)ended;  // nobody is told, nothing is logged
}

Task<void> game_server_sign_out_task(Accounts server, std::string token) {
  auto signed_out = co_await server.sign_out(token);
  (void)signed_out;
}

// Far above any account the launcher writes; a larger file is not one of ours.
constexpr std::size_t kStoredFileLimit = std::size_t{1} << 20;

// The account.json of the last run, when it reads as an account of this issuer.
std::optional<Stored> read_restored(const std::filesystem::path& data_dir, const std::string& issuer) {
  // A failed read, whatever its cause, means starting signed out; no error is reported.
  auto bytes = launcher_core::read_small_file(data_dir / "account.json", kStoredFileLimit);
  if (!bytes) return std::nullopt;
  auto stored = read_stored(*bytes);
  // A token stored for another origin is dropped here, so the restore does not present it to this
  // service.
  if (!stored || stored->issuer != issuer) return std::nullopt;
  return std::move(*stored);
}

// The restore's file work: the last run's handoff files go (whatever fails), then
// account.json is read.
std::optional<Stored> clear_handoffs_and_read(const std::filesystem::path& data_dir, const std::string& issuer) {
  // The error_code overload reports failure without throwing, so a folder that cannot be deleted
  // does not stop the account from being read.
  std::error_code ignored;
  std::filesystem::remove_all(data_dir / "Handoff", ignored);
  return read_restored(data_dir, issuer);
}

}  // namespace

// These are the spellings looked up in the discovery document's provider map, so changing one
// hides that provider from the panel.
std::string_view provider_name(Provider provider) {
  switch (provider) {
    case Provider::Apple:
      return "apple";
    case Provider::Google:
      return "google";
  }
  // Reached only by a value outside the enumeration.
  return "apple";
}

// Malformed and Refused share one text; only a failed save has its own.
std::string adopt_failure_text(AdoptFailure failure) {
  if (failure == AdoptFailure::NotSaved) return std::string(kNotSavedText);
  return malformed_text();
}

// Picks the first source present: the account's email, the provider's email, then the first
// provider alone. With no emails, providers of "google", "apple" give the Google label, while an
// unknown first entry falls through to the general label even if a known one follows.
std::string account_label(const Session& session) {
  if (session.email) return *session.email;
  if (session.provider_email) return *session.provider_email;
  if (!session.providers.empty()) {
    if (session.providers.front() == "google") return "your Google account";
    if (session.providers.front() == "apple") return "your Apple account";
  }
  return "your Orvane account";
}

// Returns true when the next start will find no account, either because removal worked or because
// the file was emptied instead. False means both attempts failed, and both errors are logged.
bool forget_stored(const std::filesystem::path& data_dir, const StoredRemover& remove) {
  auto removed = remove(data_dir);
  if (removed) return true;
  logger()->error("removing the account: {}", removed.error().text());
  // An empty account.json reads as no account, so the next start restores nothing.
  auto emptied = write_private_file(data_dir / "account.json", "");
  if (emptied) {
    logger()->info("emptied the account file instead");
    return true;
  }
  logger()->error("emptying the account file: {}", emptied.error().text());
  return false;
}

// Writing an empty optional is how write_stored is asked to remove the account.
bool forget_stored(const std::filesystem::path& data_dir) {
  return forget_stored(data_dir, [](const std::filesystem::path& dir) { return write_stored(dir, std::nullopt); });
}

// ---------------------------------------------------------------------------------------
// The lock

AccountState::Locked::Locked(std::mutex& mutex, bool& broken, Guarded& guarded)
    : lock_(mutex), broken_(broken), guarded_(&guarded), unwinding_at_start_(std::uncaught_exceptions()) {
  // The flag is read with the mutex held. Throwing from the constructor means ~Locked does not run
  // for this object, so the refusal itself is not counted as a new failure.
  if (broken_) {
    lock_.unlock();
    throw platform::ProgrammingError("the account lock holds");
  }
}

// Compares exception counts rather than testing for any exception. A lock taken during unwinding
// starts at 1 and ends at 1, which is no failure; 0 at the start and 1 at the end means an
// exception is leaving this scope. The body runs before lock_ is destroyed, so the flag is written
// under the mutex.
AccountState::Locked::~Locked() {
  // A failure that leaves while the fields may be half changed breaks the lock for good.
  if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_at_start_) broken_ = true;
}

// The mutex is not recursive: code holding a Locked must not call another method that locks, such
// as remove or panel_snapshot.
AccountState::Locked AccountState::lock() const { return Locked(mutex_, broken_, guarded_); }

// ---------------------------------------------------------------------------------------
// Construction and fixed fields

AccountState::AccountState(platform::runtime::Handle runtime, Accounts accounts, std::filesystem::path data_dir,
                           Changed on_changed, OpenUrl open_url, platform::runtime::TaskClock clock)
    : runtime_(std::move(runtime)),
      accounts_(std::move(accounts)),
      data_dir_(std::move(data_dir)),
      on_changed_(std::move(on_changed)),
      open_url_(std::move(open_url)),
      issuer_(accounts_.origin()),
      clock_(std::move(clock)) {}

// The object must be owned by a shared_ptr, because the task methods call shared_from_this(),
// which throws std::bad_weak_ptr otherwise.
std::shared_ptr<AccountState> AccountState::create(platform::runtime::Handle runtime, Accounts accounts,
                                                   std::filesystem::path data_dir, Changed on_changed,
                                                   OpenUrl open_url, platform::runtime::TaskClock clock) {
  return std::shared_ptr<AccountState>(new AccountState(std::move(runtime), std::move(accounts), std::move(data_dir),
                                                        std::move(on_changed), std::move(open_url),
                                                        std::move(clock)));
}

// Call it with the lock released, as the methods here do, so that the listener can read the state,
// for instance through panel_snapshot, without deadlock.
void AccountState::on_changed() const {
  if (on_changed_) on_changed_();
}

void AccountState::open_url(const std::string& address) const {
  if (open_url_) open_url_(address);
}

// ---------------------------------------------------------------------------------------
// Reads

bool AccountState::is_signed_in() const {
  auto locked = lock();
  return locked->stored.has_value();
}

// False when nobody is signed in, even for an empty token.
bool AccountState::is_current_token(std::string_view token) const {
  auto locked = lock();
  return locked->stored && locked->stored->token == token;
}

// Copies everything under one lock, so the fields agree with each other. A stored account decides
// the status before discovery is looked at, which keeps a signed-in user shown as such while the
// service cannot be reached.
PanelSnapshot AccountState::panel_snapshot() const {
  auto locked = lock();
  PanelSnapshot snapshot;
  const DiscoveryState& discovery = locked->discovery;
  if (locked->stored) {
    snapshot.status = PanelStatus::signed_in(locked->stored->label);
  } else if (discovery.kind == DiscoveryState::Kind::Loading) {
    snapshot.status.kind = PanelStatus::Kind::Connecting;
  } else if (discovery.is_usable()) {
    snapshot.status.kind = PanelStatus::Kind::SignedOut;
  } else {
    snapshot.status.kind = PanelStatus::Kind::Unusable;
  }
  // Filled in whatever the status, so a signed-in snapshot carries the sign-in choices too.
  if (discovery.is_usable()) {
    const Discovery& document = *discovery.document;
    snapshot.email_accounts = document.email_accounts;
    // A provider needs two listings: "loopback" under "launcher" in provider_return, and
    // "launcher" under its own name in providers. If only "google" lists "launcher", the panel
    // gets Google alone; without the loopback entry it gets none.
    const bool returns_to_loopback = accounts::has_listed(document.provider_return, "launcher", "loopback");
    for (Provider provider : {Provider::Apple, Provider::Google}) {
      if (returns_to_loopback && accounts::has_listed(document.providers, provider_name(provider), "launcher")) {
        snapshot.providers.push_back(provider);
      }
    }
  }
  if (locked->browser) snapshot.flow_provider = locked->browser->provider;
  snapshot.flow_error = locked->flow_error;
  snapshot.notice = locked->notice;
  return snapshot;
}

// ---------------------------------------------------------------------------------------
// Discovery

Task<void> AccountState::fetch_discovery() { return fetch_discovery_in(shared_from_this()); }
Task<void> AccountState::refresh_discovery() { return refresh_discovery_in(shared_from_this()); }

// The frame's own shared_ptr keeps the state alive across the wait. The lock is taken only after
// co_await, so it is not held while suspended.
Task<void> AccountState::fetch_discovery_in(std::shared_ptr<AccountState> self) {
  auto answer = co_await self->accounts_.discovery();
  {
    auto locked = self->lock();
    if (answer) {
      locked->discovery = DiscoveryState::ready(std::move(*answer));
    } else if (locked->discovery.kind != DiscoveryState::Kind::Ready) {
      // A document once fetched is kept through later failures.
      locked->discovery = DiscoveryState::failed();
    }
  }
  self->on_changed();
}

Task<void> AccountState::refresh_discovery_in(std::shared_ptr<AccountState> self) {
  {
    auto locked = self->lock();
    // A usable document ends the task here, with no request and no on_changed.
    if (locked->discovery.is_usable()) co_return;
  }
  co_await fetch_discovery_in(self);
}

// ---------------------------------------------------------------------------------------
// Changes of the signed-in account

tl::expected<void, AdoptFailure> AccountState::adopt_session(const std::string& launcher_token,
                                                             const Session& session,
                                                             const std::function<bool(Guarded&)>& check) {
  // Malformed and Refused leave the new session running at the service; only NotSaved ends it. The
  // token to keep is launcher_token, not the one inside the session.
  if (session.game != kLauncherGame || launcher_token.empty()) return tl::unexpected(AdoptFailure::Malformed);
  Stored fresh;
  fresh.issuer = issuer_;
  fresh.subject = session.subject;
  // Standings, game sessions and the admin flag are not set, so nothing of a former account
  // carries over.
  fresh.label = account_label(session);
  fresh.token = launcher_token;

  std::optional<Stored> old;
  std::optional<launcher_core::IoError> not_saved;
  {
    auto locked = lock();
    // The check runs under the same lock as the change, so what it approved still holds when the
    // account is swapped. It must work on the fields it is given and not call a locking method.
    if (check && !check(*locked)) return tl::unexpected(AdoptFailure::Refused);
    // The file first: a sign-in that cannot be kept changes nothing in memory.
    if (auto written = write_stored(data_dir_, fresh); !written) {
      // Carried out of the scope so that logging and ending the session happen without the lock.
      not_saved = written.error();
    } else {
      old = std::exchange(locked->stored, std::move(fresh));
      locked->notice.reset();
      locked->flow_error.reset();
      locked->access_check_times.clear();
    }
  }
  if (not_saved) {
    logger()->error("saving the account: {}", not_saved->text());
    // No copy of this token is kept here, so its session is ended; any former account stays signed
    // in.
    end_session_later(launcher_token);
    return tl::unexpected(AdoptFailure::NotSaved);
  }
  if (old) {
    // Done even when the launcher token is unchanged, because the fresh record has dropped the old
    // game sessions.
    sign_out_game_apis_later(old->game_api);
    // The same session adopted again must not be ended under the new account.
    if (old->token != launcher_token) end_session_later(old->token);
  }
  on_changed();
  return {};
}

// Signs out only if the given token is still the current one. If a refusal of token A arrives
// after B was adopted, this returns false and B stays. An empty notice clears an earlier one.
bool AccountState::remove(std::string_view launcher_token, std::optional<std::string> notice) {
  std::optional<Stored> removed;
  {
    auto locked = lock();
    if (!locked->stored || locked->stored->token != launcher_token) return false;
    removed = std::exchange(locked->stored, std::nullopt);
    locked->notice = std::move(notice);
    locked->access_check_times.clear();
    // Done under the lock, so an adoption cannot write its file in between and have it deleted.
    // Memory is signed out whatever happens to the file.
    forget_stored(data_dir_);
  }
  // The launcher session is not ended: the service has refused it, or it is not this
  // account's. Only the game servers are told.
  sign_out_game_apis_later(removed->game_api);
  on_changed();
  return true;
}

void AccountState::record_standing(std::string_view launcher_token, const std::string& game, bool allowed) {
  auto locked = lock();
  if (!locked->stored || locked->stored->token != launcher_token) return;
  auto& standings = locked->stored->allowed;
  // An unchanged standing costs no disk write; a game's first standing is saved even when it is
  // false.
  if (auto found = standings.find(game); found != standings.end() && found->second == allowed) return;
  standings[game] = allowed;
  save_stored(locked->stored);
}

// Callers hold the lock, since the argument refers to a guarded field and writes must follow the
// order of changes. A failure is only logged, leaving memory ahead of the file until a later save
// succeeds.
void AccountState::save_stored(const std::optional<Stored>& stored) const {
  if (auto written = write_stored(data_dir_, stored); !written) {
    logger()->error("saving the account: {}", written.error().text());
  }
}

void AccountState::abandon_sign_up() {
  std::optional<std::string> guest;
  {
    auto locked = lock();
    // Goes up even when no guest token is held, in the same locked step that takes the token.
    ++locked->signup_generation;
    guest = std::exchange(locked->guest_token, std::nullopt);
  }
  if (guest) end_session_later(std::move(*guest));
}

// ---------------------------------------------------------------------------------------
// Background endings

void AccountState::end_session_later(std::string token) const {
  // The task gets its own copy of the client and token, so it does not rely on this object staying
  // alive.
  runtime_.spawn_detached(end_session_task(accounts_, std::move(token)), "end session");
}

// Each game gets a task of its own, so one slow server does not delay the others. It is sent that
// game's token, not the launcher's.
void AccountState::sign_out_game_apis_later(const launcher_core::GameApiSessions& sessions) const {
  for (const auto& [game, session] : sessions) {
    auto server = accounts_.with_base(session.api);
    if (!server) continue;  // not an absolute address: nothing to tell
    runtime_.spawn_detached(game_server_sign_out_task(std::move(*server), session.token), "game server sign-out");
  }
}

// ---------------------------------------------------------------------------------------
// Start-up restore and sign-out

Task<void> AccountState::restore() { return restore_in(shared_from_this()); }
Task<void> AccountState::sign_out() { return sign_out_in(shared_from_this()); }

// Sorts the answer into three cases: a match refreshes the label and admin flag, another account's
// session or a 401 "invalid_session" signs out, and other errors change nothing. A 503, or a 401
// with another code, therefore keeps the account.
void AccountState::apply_session_check(const Stored& restored,
                                       const tl::expected<Session, AccountsError>& answer) {
  if (answer && answer->game == kLauncherGame && answer->subject == restored.subject) {
    const std::string label = account_label(*answer);
    const std::optional<bool> admin = answer->admin;
    // Taken inside this branch only, because remove in the branches below locks for itself.
    auto locked = lock();
    // Only the sign-in this check began with is refreshed.
    if (locked->stored && locked->stored->token == restored.token &&
        (locked->stored->label != label || locked->stored->admin != admin)) {
      locked->stored->label = label;
      locked->stored->admin = admin;
      save_stored(locked->stored);
    }
    locked->access_check_times[kAdminCheckKey] = clock_.now();
  } else if (answer) {
    // Not this account's launcher session: signed out here, the session itself left alone.
    remove(restored.token, std::nullopt);
  } else if (answer.error().is_failure(401, "invalid_session")) {
    remove(restored.token, std::string(kSignedOutNotice));
  }
  // Any other failure: offline or the service misbehaves; the account stays signed in.
}

Task<void> AccountState::restore_in(std::shared_ptr<AccountState> self) {
  // Captures copies because the work runs on another thread.
  auto file_work = [data_dir = self->data_dir_, issuer = self->issuer_] {
    return clear_handoffs_and_read(data_dir, issuer);
  };
  auto read = co_await platform::runtime::spawn_blocking(std::move(file_work));
  std::optional<Stored> restored;
  // If the blocking work itself failed, the launcher simply starts signed out.
  if (read) restored = std::move(*read);

  // Signed in from the file before any network wait.
  {
    auto locked = self->lock();
    // Copied, not moved: the token is needed for the session request, and the whole record for
    // telling whether the account changed during the wait.
    locked->stored = restored;
  }
  self->on_changed();

  co_await fetch_discovery_in(self);
  // Discovery is fetched even with no account, as the sign-in choices depend on it.
  if (!restored) co_return;

  auto answer = co_await self->accounts_.session(restored->token);
  self->apply_session_check(*restored, answer);
  self->on_changed();
}

// Signs out locally first, in memory, on disk and in the panel, so a slow or unreachable service
// cannot hold it up.
Task<void> AccountState::sign_out_in(std::shared_ptr<AccountState> self) {
  std::optional<Stored> taken;
  {
    auto locked = self->lock();
    taken = std::exchange(locked->stored, std::nullopt);
    locked->access_check_times.clear();
    forget_stored(self->data_dir_);
  }
  self->on_changed();
  // With nobody signed in the file is still cleared and the listener told, but no server is
  // contacted.
  if (!taken) co_return;
  self->sign_out_game_apis_later(taken->game_api);
  // Awaited, unlike end_session_later, so this task finishes only after the service's answer or
  // failure.
  auto ended = co_await self->accounts_.end_session(taken->token);
  (void)ended;  // the local sign-out has happened whatever the service says
}

}  // namespace orvane_launcher::account
