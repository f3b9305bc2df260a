#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/documents/answers.hpp"
#include "core/documents/catalog.hpp"
#include "core/base/install_error.hpp"
#include "core/installer/installer.hpp"
#include "core/documents/release.hpp"
#include "core/store/store.hpp"
#include "launcher/account/account_state.hpp"
#include "launcher/library/game_process.hpp"
#include "launcher/library/requests.hpp"
#include "launcher/processes.hpp"
#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/shared_future.hpp"
#include "platform/runtime/task.hpp"

// The launcher's one shared record of its game library: the catalog it shows, the
// releases and install states it knows, the jobs under way, the games that run, the
// notices for the user, and the snapshot the window draws from.
//
//   auto library = library::Library::create(parts);
//   runtime.handle().spawn_detached(main::load_library(library), "library");
//   ... UI thread: for (const GameView& game : library->status()) ...
//
// One plain lock, the state lock, guards everything that changes; it is held only for
// in-memory steps, never across a wait. Every writer signals `changed` after letting go
// of it. `refreshing` and `refreshed_at` have a lock each, taken in that order and
// never together with the state lock.
namespace orvane_launcher::library {

using launcher_core::Catalog;
using launcher_core::CatalogGame;
using launcher_core::InstallError;
using launcher_core::InstallProgress;
using launcher_core::InstallState;
using launcher_core::Platform;
using launcher_core::Release;

// The unit "state changed" signal and the two senders the library holds.
using Changed = std::monostate;
using ChangedSender = platform::runtime::ChannelSender<Changed>;
using RequestSender = platform::runtime::ChannelSender<ui::UiRequest>;

// What a job does; at most one per game.
enum class JobKind : std::uint8_t { Install = 0, Update = 1, Repair = 2, Uninstall = 3 };

// "Install", "Update", "Repair", "Uninstall": for logs.
std::string_view job_kind_text(JobKind kind);

// One job under way.
struct Job {
  platform::runtime::CancellationToken cancel;  // shared with the running job
  std::optional<InstallProgress> progress;      // none until the first report
  JobKind kind = JobKind::Install;
};

// Image bytes, shared and never changed.
using ImageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A cover image loaded for the window.
struct LoadedCover {
  ImageBytes bytes;
  launcher_core::ImageType type = launcher_core::ImageType::Jpeg;
};

// The covers shipped inside the launcher, by SHA-256.
using ShippedCovers = std::unordered_map<std::string, ImageBytes>;

// What the window shows in a game's status line and which buttons it offers.
struct GameStatus {
  // Plays in the browser.
  struct Web {
    bool operator==(const Web&) const = default;
  };
  // Native, not installed, no lookup has reached the release host yet, online.
  struct Pending {
    bool operator==(const Pending&) const = default;
  };
  // Native, not installed, cannot be installed now.
  struct Unavailable {
    std::string text;
    bool operator==(const Unavailable&) const = default;
  };
  // Native, not installed, a release is known: its version and all its bytes.
  struct Available {
    std::string version;
    std::uint64_t size = 0;
    bool operator==(const Available&) const = default;
  };
  // A job runs: copies of the job's fields.
  struct Busy {
    std::optional<InstallProgress> progress;
    JobKind kind = JobKind::Install;
    bool operator==(const Busy&) const = default;
  };
  // The update on offer and the bytes it needs to download.
  struct Update {
    std::string version;
    std::uint64_t download = 0;
    bool operator==(const Update&) const = default;
  };
  // Installed: its version, the update on offer, and whether the release host's
  // answer is fresh.
  struct Installed {
    std::string version;
    std::optional<Update> update;
    bool current = false;
    bool operator==(const Installed&) const = default;
  };
  // The account may not play the game now.
  struct Held {
    std::string text;
    bool checking = false;
    bool installed = false;
    std::optional<launcher_core::WaitlistPlace> place;
    bool operator==(const Held&) const = default;
  };

  std::variant<Web, Pending, Unavailable, Available, Busy, Installed, Held> value;

  bool operator==(const GameStatus&) const = default;
};

// The variant's name: "Web", "Pending", ... "Held".
std::string_view status_name(const GameStatus& status);

// One game as the window draws it; a copy that never changes.
struct GameView {
  std::string id;
  std::string name;
  std::string tagline;
  std::string description;
  std::optional<launcher_core::Cover> cover;
  std::optional<std::string> website;
  std::optional<std::string> offer;   // the access rule's offer label
  std::optional<std::string> notice;  // the game's notice
  GameStatus status;
  bool waitlist = false;  // the access rule names a waitlist
  bool playing = false;   // Library::is_playing
};

// The texts of the status and the notices.
inline constexpr std::string_view kCheckingText = "Checking whether you can play…";
inline constexpr std::string_view kOfflineText = "Can't reach the download server";
inline constexpr std::string_view kPlatformName = "Linux";
// "Not available for Linux yet".
std::string not_available_text();
// "Close {name} first.", "the game" for a game the catalog does not hold.
std::string close_first_text(std::string_view name);

// One catalog game's native build, as the lookups need it.
struct NativeGame {
  std::string id;
  std::string channel;
  std::vector<Platform> platforms;
  bool operator==(const NativeGame&) const = default;
};

// For each catalog game with a native build, in catalog order: its id, channel and
// platforms.
std::vector<NativeGame> native_games(const std::vector<CatalogGame>& games);

// The outcome of one release lookup: a release, none, or the error.
struct ReleaseLookup {
  std::string game;
  tl::expected<std::optional<Release>, InstallError> outcome;
};

// The completion of one catalog refresh. Copies share it; each can be awaited; the
// refresh runs to its end also when every copy is dropped.
class RefreshHandle {
 public:
  explicit RefreshHandle(platform::runtime::SharedFuture<void> done) : done_(std::move(done)) {}

  // From a runtime coroutine: completes when the refresh has ended.
  platform::runtime::Task<void> wait() const;
  // Blocks the calling thread; never on a runtime thread.
  void wait_blocking() const { (void)done_.wait_blocking(); }
  bool is_finished() const { return done_.is_ready(); }

  // Handles of one refresh are equal.
  friend bool operator==(const RefreshHandle&, const RefreshHandle&) = default;

 private:
  platform::runtime::SharedFuture<void> done_;
};

// The outcome of a running check.
enum class RunningCheck : std::uint8_t {
  Closed,   // no process of the game runs
  Running,  // a process runs, or the launcher started it and it has not ended
  Unknown,  // the check failed
};

// What a library button asks for, one byte.
enum class LibraryAction : std::uint8_t {
  Install = 0,
  Update = 1,
  Play = 2,
  Cancel = 3,
  Repair = 4,
  Uninstall = 5,
  Website = 6,
  Offer = 7,
  Waitlist = 8,
};

// "Install" ... "Waitlist", the enumerators' names.
std::string_view library_action_name(LibraryAction action);
std::optional<LibraryAction> library_action_named(std::string_view name);

// What a job's work gives, and the work itself: given the job's token and progress
// callback, a task that installs, repairs or removes.
using JobOutcome = tl::expected<void, InstallError>;
using JobWork = std::function<platform::runtime::Task<JobOutcome>(platform::runtime::CancellationToken,
                                                                  launcher_core::ProgressCallback)>;

class Library : public std::enable_shared_from_this<Library> {
 public:
  // The parts a library is built from; set once, never changed.
  struct Parts {
    platform::runtime::Handle runtime;
    std::filesystem::path cache;  // the data folder's Cache
    Catalog shipped_catalog = {};
    std::vector<Platform> platforms = launcher_core::schema::launcher_platforms();
    std::shared_ptr<const launcher_core::store::Store> store;
    std::shared_ptr<launcher_core::Installer> installer;  // of the Games folder
    ShippedCovers shipped_covers = {};
    ChangedSender changed;
    RequestSender requests;
    std::shared_ptr<account::AccountState> account;
    platform::runtime::TaskClock clock = {};  // of the refresh loop and the running-game watchers
    processes::ProcSource proc = {};
  };

  // The guarded state, behind the state lock. Maps are keyed by game id (covers by
  // SHA-256); iteration order means nothing.
  struct State {
    Catalog catalog;                                                  // replaced whole
    std::unordered_map<std::string, std::optional<Release>> releases;       // last lookup that reached the host
    std::unordered_map<std::string, std::optional<InstallState>> installed;  // last state.json read
    std::unordered_map<std::string, Job> jobs;
    std::unordered_set<std::string> playing;                            // started by the launcher, not ended
    std::unordered_map<std::string, bool> running;                      // running mark: unconfirmed flag
    std::unordered_map<std::string, platform::runtime::CancellationToken> watchers;  // one per mark
    std::unordered_map<std::string, std::string> notices;
    std::unordered_map<std::string, LoadedCover> covers;
    bool offline = false;  // the latest finished refresh could not reach the release host
  };

  // The state lock held. Never keep it across a co_await. A failure that unwinds
  // through a held lock breaks it; taking a broken lock stops with the programming
  // error "the library lock holds".
  class Locked {
   public:
    State* operator->() { return state_; }
    State& operator*() { return *state_; }
    ~Locked();
    Locked(Locked&&) = delete;
    Locked& operator=(Locked&&) = delete;

   private:
    friend class Library;
    Locked(std::mutex& mutex, bool& broken, State& state);

    std::unique_lock<std::mutex> lock_;
    bool& broken_;
    State* state_;
    int unwinding_at_start_;
  };

  // The pause of every running-game watcher between two scans.
  static constexpr std::chrono::seconds kWatchInterval{3};
  // The refresh loop's pause after each refresh, and the least age of the latest
  // refresh before refresh_if_stale starts another.
  static constexpr std::chrono::seconds kRefreshInterval{1800};
  static constexpr std::chrono::seconds kStaleAfter{300};

  // `catalog` starts as a copy of the shipped catalog; the rest of the state empty.
  static std::shared_ptr<Library> create(Parts parts);

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // ---- Fixed fields (no lock) ----
  const platform::runtime::Handle& runtime() const { return parts_.runtime; }
  const std::filesystem::path& cache() const { return parts_.cache; }
  const Catalog& shipped_catalog() const { return parts_.shipped_catalog; }
  const std::vector<Platform>& platforms() const { return parts_.platforms; }
  std::chrono::seconds watch_interval() const { return kWatchInterval; }
  const std::shared_ptr<const launcher_core::store::Store>& store() const { return parts_.store; }
  const std::shared_ptr<launcher_core::Installer>& installer() const { return parts_.installer; }
  const ShippedCovers& shipped_covers() const { return parts_.shipped_covers; }
  // Thread-safe; copy it to keep one.
  RequestSender& requests() const { return parts_.requests; }
  const std::shared_ptr<account::AccountState>& account() const { return parts_.account; }
  const platform::runtime::TaskClock& clock() const { return parts_.clock; }
  const processes::ProcSource& proc() const { return parts_.proc; }

  // One unit on changed_channel; dropped silently once the UI has ended.
  void signal_changed() const;

  // ---- State and status ----
  Locked lock() const;

  // `installed` holds an InstallState for the game.
  bool is_installed(const std::string& game) const;
  // With the lock held: the game is in `playing`, or has a confirmed running mark.
  static bool is_playing(const State& state, const std::string& game);
  // Sets the game's notice to "Close {} first." (replacing one) and signals.
  void tell_close_first(const std::string& game);
  // A job's progress callback: stores each report in the game's job, when it still
  // runs, and signals either way.
  launcher_core::ProgressCallback on_progress(std::string game);
  // With the lock held: the update offered for an installed game, a whole copy.
  static std::optional<Release> available_update(const State& state, const std::string& game);
  // One GameView per game of `catalog`, in catalog order, all under one lock. Takes
  // the account lock inside the state lock (the only order allowed); starts access
  // checks that fall due, waits for nothing.
  std::vector<GameView> status();

  // ---- Running games ----
  // The number of processes inside the game's installed version folder; 0 without a
  // scan when it is not installed; none when it cannot be told.
  static platform::runtime::Task<std::optional<std::size_t>> is_running(std::shared_ptr<Library> self,
                                                                        std::string game);
  // The running check: Running without a scan for a game in `playing`; otherwise
  // counts and updates the game's running mark.
  static platform::runtime::Task<RunningCheck> refresh_running(std::shared_ptr<Library> self, std::string game);
  // Updates the game's running mark from a scan (ok false: it failed; count 0 then),
  // starts or cancels its watcher, and signals when the mark changed.
  static void start_watchers(const std::shared_ptr<Library>& self, const std::string& game, bool ok,
                             std::size_t count);
  // The watcher: every watch_interval a count and start_watchers, until `cancel`
  // fires (the mark was removed).
  static platform::runtime::Task<void> watch_running(std::shared_ptr<Library> self, std::string game,
                                                     platform::runtime::CancellationToken cancel);

  // ---- Actions ----
  // One button's action on one game, to its end; nothing unless signed in. Reports
  // nothing: the outcome is in the state, and the window is signalled.
  static platform::runtime::Task<void> run_action(std::shared_ptr<Library> self, std::string game,
                                                  LibraryAction action);
  // True when the game's files may be replaced now: the running check, and when it
  // fails, the user's word ("Is {} closed?") and one more check.
  static platform::runtime::Task<bool> ensure_closed(std::shared_ptr<Library> self, CatalogGame game, JobKind kind);
  // The game's one job: registered unless one runs or the game plays, then the work;
  // afterwards the job is gone, `installed` re-read and the window signalled.
  static platform::runtime::Task<void> run_job(std::shared_ptr<Library> self, std::string game, JobKind kind,
                                               JobWork work);

  // ---- Playing ----
  // Starts the installed game, with its session handoff for a session game; ends once
  // it runs (its watch spawned) or could not start (the notice set).
  static platform::runtime::Task<void> play(std::shared_ptr<Library> self, CatalogGame game);
  // Until the started game ends: then its handoff goes, its mark is cleared and the
  // running check looks once more.
  static platform::runtime::Task<void> watch_exit(std::shared_ptr<Library> self, std::string game,
                                                  GameProcess child);

  // ---- Covers ----
  // The image of a cover the catalog names: from memory, the shipped images, the cache
  // or the release host; none when no catalog game names it or the download failed.
  static platform::runtime::Task<std::optional<LoadedCover>> load_cover(std::shared_ptr<Library> self,
                                                                         std::string sha256);

  // ---- Catalog load and refresh ----
  // Start-up: the cached catalog when newer, install states, running checks of every
  // game, one signal, then the first refresh, awaited.
  static platform::runtime::Task<void> load(std::shared_ptr<Library> self);
  // Starts a refresh unless one runs; the handle of the running one. Any thread.
  RefreshHandle refresh();
  // Starts a refresh when none was started in the last 300 whole seconds; waits for
  // nothing.
  void refresh_if_stale();
  // The body of one refresh; only refresh() starts it.
  static platform::runtime::Task<void> refresh_catalog(std::shared_ptr<Library> self);
  // Writes an adopted catalog's bytes to Cache/catalog.json through catalog.tmp.
  static platform::runtime::Task<void> save_catalog(std::shared_ptr<Library> self, std::string bytes);
  // Reads the install state of every native game of `catalog`, one after another.
  static platform::runtime::Task<void> load_install_state(std::shared_ptr<Library> self);
  // The release of the first launcher platform the game lists; none without a
  // request when it lists none of them.
  static platform::runtime::Task<ReleaseLookup> fetch_release(std::shared_ptr<Library> self, std::string game,
                                                              std::string channel, std::vector<Platform> platforms);

  // The handle of the refresh in flight, and when the latest refresh started.
  std::optional<RefreshHandle> refreshing() const;
  std::optional<platform::runtime::Clock::time_point> refreshed_at() const;

 private:
  explicit Library(Parts parts);

  // Never changed after create(); mutable only because a channel's send is not const.
  mutable Parts parts_;

  mutable std::mutex mutex_;
  mutable bool broken_ = false;  // under mutex_
  mutable State state_;          // under mutex_

  using CoverLoad = platform::runtime::SharedFuture<std::optional<LoadedCover>>;
  // One load's task, shared by every request for its SHA-256 while it runs.
  static platform::runtime::Task<std::optional<LoadedCover>> run_cover_load(std::shared_ptr<Library> self,
                                                                           launcher_core::Cover cover);

  mutable std::mutex refreshing_mutex_;
  std::optional<RefreshHandle> refreshing_;  // under refreshing_mutex_
  mutable std::mutex refreshed_at_mutex_;
  std::optional<platform::runtime::Clock::time_point> refreshed_at_;  // under refreshed_at_mutex_
  // The cover loads in flight, by SHA-256; a lock of its own, never taken with another.
  std::mutex cover_loads_mutex_;
  std::unordered_map<std::string, CoverLoad> cover_loads_;  // under cover_loads_mutex_
};

}  // namespace orvane_launcher::library
