// The library record, its lock, its small shared operations and the window's snapshot.
#include <exception>
#include <utility>

#include "launcher/library/library.hpp"
#include "platform/programming_error.hpp"

namespace orvane_launcher::library {

namespace rt = platform::runtime;

std::string_view job_kind_text(JobKind kind) {
  switch (kind) {
    case JobKind::Install:
      return "Install";
    case JobKind::Update:
      return "Update";
    case JobKind::Repair:
      return "Repair";
    case JobKind::Uninstall:
      return "Uninstall";
  }
  return "Install";
}

// The names are picked by the variant's index, so their order must follow the order of
// GameStatus's alternatives. Adding or moving an alternative without changing this table gives
// wrong names or reads past its end.
std::string_view status_name(const GameStatus& status) {
  static constexpr std::string_view kNames[] = {"Web",  "Pending",   "Unavailable", "Available",
                                                "Busy", "Installed", "Held"};
  return kNames[status.value.index()];
}

std::string not_available_text() { return "Not available for " + std::string(kPlatformName) + " yet"; }

std::string close_first_text(std::string_view name) { return "Close " + std::string(name) + " first."; }

std::vector<NativeGame> native_games(const std::vector<CatalogGame>& games) {
  std::vector<NativeGame> natives;
  for (const auto& game : games) {
    if (game.native) natives.push_back(NativeGame{game.id, game.native->channel, game.native->platforms});
  }
  return natives;
}

rt::Task<void> RefreshHandle::wait() const {
  // A refresh ends or the runtime stops; neither leaves anything to report.
  (void)co_await done_.wait();
}

// ---------------------------------------------------------------------------------------
// The record and its lock

std::shared_ptr<Library> Library::create(Parts parts) {
  // Owned by a shared_ptr from the start, which on_progress needs for shared_from_this.
  return std::shared_ptr<Library>(new Library(std::move(parts)));
}

// Starting from the shipped catalog lets status() list games before load has run.
Library::Library(Parts parts) : parts_(std::move(parts)) { state_.catalog = parts_.shipped_catalog; }

// Takes the mutex and notes how many exceptions are already in flight. The destructor compares
// against that number, so a guard made during another failure's unwinding (1 at the start, 1 at
// the end) does not break the lock, while a throw inside its own scope (0, then 1) does.
Library::Locked::Locked(std::mutex& mutex, bool& broken, State& state)
    : lock_(mutex), broken_(broken), state_(&state), unwinding_at_start_(std::uncaught_exceptions()) {
  // Once broken, each later lock() throws here, so a half-changed state is not read or written
  // through a guard again.
  if (broken_) {
    lock_.unlock();
    throw platform::ProgrammingError("the library lock holds");
  }
}

Library::Locked::~Locked() {
  // A failure that leaves while the state may be half changed breaks the lock for good.
  if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_at_start_) broken_ = true;
}

Library::Locked Library::lock() const { return Locked(mutex_, broken_, state_); }

// The callers here close their guard's block first, so a receiver that reacts by asking for
// status() does not have to wait for them.
void Library::signal_changed() const { parts_.changed.send(Changed{}); }

// Guarded by a mutex of its own, so this does not wait for the record's lock and still answers
// after that lock has broken.
std::optional<RefreshHandle> Library::refreshing() const {
  std::lock_guard guard(refreshing_mutex_);
  return refreshing_;
}

std::optional<rt::Clock::time_point> Library::refreshed_at() const {
  std::lock_guard guard(refreshed_at_mutex_);
  return refreshed_at_;
}

// ---------------------------------------------------------------------------------------
// Small operations

namespace {

// Null both when the game has no entry and when its entry is empty. The pointer leads into the
// state, so it may be used only while the caller holds the lock.
const InstallState* installed_state(const Library::State& state, const std::string& game) {
  const auto found = state.installed.find(game);
  if (found == state.installed.end() || !found->second) return nullptr;
  return &*found->second;
}

// Whether two releases name the same installed-version folder. The folder name
// starts with the version, so different versions never match; identical releases
// (their times' texts included, which the compact JSON carries) always do; only
// the rest needs the hash.
bool same_build(const Release& a, const Release& b) {
  if (a.version != b.version) return false;
  if (a == b && a.published_at.text() == b.published_at.text()) return true;
  return launcher_core::installer::version_folder_name(a) == launcher_core::installer::version_folder_name(b);
}

std::uint64_t total_size(const Release& release) {
  std::uint64_t total = 0;
  for (const auto& file : release.files) total += file.size;
  return total;
}

}  // namespace

bool Library::is_installed(const std::string& game) const {
  auto locked = lock();
  return installed_state(*locked, game) != nullptr;
}

// Takes the state rather than locking, because callers already hold the mutex and a second lock
// would deadlock. An unconfirmed mark does not count: a running value of false gives true here,
// and a value of true gives false.
bool Library::is_playing(const State& state, const std::string& game) {
  if (state.playing.contains(game)) return true;
  const auto found = state.running.find(game);
  return found != state.running.end() && !found->second;
}

void Library::tell_close_first(const std::string& game) {
  {
    auto locked = lock();
    // The view may point into the catalog, so the text is built before the lock is released. An id
    // the catalog lacks gives "Close the game first."
    std::string_view name = "the game";
    for (const auto& entry : locked->catalog.games) {
      if (entry.id == game) {
        name = entry.name;
        break;
      }
    }
    locked->notices[game] = close_first_text(name);
  }
  signal_changed();
}

// The callback shares ownership of the library, so reports arriving late still find it alive. Each
// report takes the lock, so it must not be called by code that holds it.
launcher_core::ProgressCallback Library::on_progress(std::string game) {
  return [self = shared_from_this(), game = std::move(game)](InstallProgress progress) {
    {
      auto locked = self->lock();
      // A job already removed is left alone.
      if (auto found = locked->jobs.find(game); found != locked->jobs.end()) found->second.progress = progress;
    }
    self->signal_changed();
  };
}

namespace {

// The update on offer, in place: what available_update copies.
const Release* update_on_offer(const Library::State& state, const std::string& game) {
  // Publication time decides, not the version number: with 1.3 installed, a 1.2 published later is
  // on offer, while a 1.4 published earlier is not. The pointer is valid only under the caller's
  // lock.
  const InstallState* installed = installed_state(state, game);
  if (!installed) return nullptr;
  const auto found = state.releases.find(game);
  if (found == state.releases.end() || !found->second) return nullptr;
  const Release& latest = *found->second;
  if (same_build(latest, installed->release)) return nullptr;
  // Equal times count as not earlier.
  if (latest.published_at < installed->release.published_at) return nullptr;
  return &latest;
}

}  // namespace

std::optional<Release> Library::available_update(const State& state, const std::string& game) {
  const Release* update = update_on_offer(state, game);
  if (!update) return std::nullopt;
  // Cloned so that the result can be kept after the lock is released.
  return update->clone();
}

// ---------------------------------------------------------------------------------------
// The snapshot

namespace {

// The stored account's waitlist place for a game it is not marked allowed to play.
std::optional<launcher_core::WaitlistPlace> waitlist_place(account::AccountState& account, const std::string& game) {
  // status() calls this while holding the library's lock, so the order is library first, then
  // account. Code that holds the account's lock must not go on to take the library's, or the two
  // can deadlock.
  auto locked = account.lock();
  if (!locked->stored) return std::nullopt;
  const auto& stored = *locked->stored;
  if (auto allowed = stored.allowed.find(game); allowed != stored.allowed.end() && allowed->second) {
    return std::nullopt;
  }
  const auto place = stored.waitlist.find(game);
  if (place == stored.waitlist.end()) return std::nullopt;
  return place->second;
}

}  // namespace

// Builds every view under one lock, so they all describe the same moment. For each game the first
// matching status wins: a job, then held access, then web, then what is installed or released.
// Notice and playing are filled in before that, so they show beside any status.
std::vector<GameView> Library::status() {
  auto locked = lock();
  const State& state = *locked;
  std::vector<GameView> views;
  views.reserve(state.catalog.games.size());
  for (const auto& game : state.catalog.games) {
    GameView& view = views.emplace_back();
    view.id = game.id;
    view.name = game.name;
    view.tagline = game.tagline;
    view.description = game.description;
    view.cover = game.cover;
    view.website = game.website;
    if (game.access && game.access->offer) view.offer = game.access->offer->label;
    view.waitlist = game.access && game.access->waitlist;
    if (auto notice = state.notices.find(game.id); notice != state.notices.end()) view.notice = notice->second;
    view.playing = is_playing(state, game.id);

    const InstallState* installed = installed_state(state, game.id);
    // Checked before access, so a running job keeps showing its progress even if the account loses
    // access meanwhile.
    if (auto job = state.jobs.find(game.id); job != state.jobs.end()) {
      view.status.value = GameStatus::Busy{job->second.progress, job->second.kind};
      continue;
    }
    if (game.access) {
      const account::GameAccess verdict = parts_.account->check_game_access(game.id, *game.access);
      if (verdict != account::GameAccess::Open) {
        GameStatus::Held held;
        held.checking = verdict == account::GameAccess::Checking;
        held.text = held.checking ? std::string(kCheckingText) : game.access->locked;
        // Held hides the installed status, so this flag is what still tells the window that files
        // are on disk.
        held.installed = installed != nullptr;
        if (game.access->waitlist) held.place = waitlist_place(*parts_.account, game.id);
        view.status.value = std::move(held);
        continue;
      }
    }
    if (game.web) {
      view.status.value = GameStatus::Web{};
      continue;
    }
    const auto release = state.releases.find(game.id);
    // A missing entry means no lookup result yet, while an entry without a release means the
    // lookup found nothing for this platform. The first ends as Pending, or as the offline text
    // when offline; the second as not available.
    const bool looked_up = release != state.releases.end();
    if (installed) {
      GameStatus::Installed shown;
      shown.version = installed->release.version;
      if (const Release* update = update_on_offer(state, game.id)) {
        // The size is worked out against the installed release, unlike a first install below,
        // which counts the full size of its files.
        shown.update = GameStatus::Update{update->version,
                                          launcher_core::installer::download_size(*update, &installed->release)};
      }
      // An earlier lookup does not count as current while offline, though an update it found is
      // still shown.
      shown.current = looked_up && !state.offline;
      view.status.value = std::move(shown);
    } else if (looked_up && release->second) {
      view.status.value = GameStatus::Available{release->second->version, total_size(*release->second)};
    } else if (looked_up) {
      view.status.value = GameStatus::Unavailable{not_available_text()};
    } else if (state.offline) {
      view.status.value = GameStatus::Unavailable{std::string(kOfflineText)};
    } else {
      view.status.value = GameStatus::Pending{};
    }
  }
  return views;
}

}  // namespace orvane_launcher::library
