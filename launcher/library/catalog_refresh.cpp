// The start-up load of the library and the catalog refresh.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/base/files.hpp"
#include "core/store/store.hpp"
#include "launcher/library/library.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/unicode/unicode.hpp"

namespace orvane_launcher::library {

namespace rt = platform::runtime;
using launcher_core::InstallErrorKind;

namespace {

platform::log::Logger logger() { return platform::log::get("orvane_launcher::library"); }

// The cached catalog's text: none when the file is missing, unreadable or not UTF-8.
// Only a regular file no larger than any catalog the release host may send is read,
// so a FIFO or a huge file in its place cannot stall the pool thread or fill memory.
std::optional<std::string> read_cached(const std::filesystem::path& file) {
  auto bytes = launcher_core::read_small_file(file, launcher_core::store::kDocumentLimit);
  if (!bytes || !platform::unicode::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Runs the tasks at the same time and gives their results in order; a task that
// failed gives none. Its arguments are taken by value: the coroutine starts only when
// awaited, after the caller's temporaries are gone.
template <class T>
rt::Task<std::vector<std::optional<T>>> all_of(rt::Handle runtime, std::vector<rt::Task<T>> tasks, std::string name) {
  std::vector<rt::JoinHandle<T>> running;
  running.reserve(tasks.size());
  for (auto& task : tasks) running.push_back(runtime.spawn(std::move(task), name));
  std::vector<std::optional<T>> results;
  results.reserve(running.size());
  for (auto& handle : running) {
    auto joined = co_await handle.join();
    results.push_back(joined ? std::optional<T>(std::move(*joined)) : std::nullopt);
  }
  co_return results;
}

}  // namespace

rt::Task<void> Library::load(std::shared_ptr<Library> self) {
  auto make_covers = [covers = self->cache() / "covers"] {
    std::error_code ignored;
    std::filesystem::create_directories(covers, ignored);
  };
  (void)co_await rt::spawn_blocking(std::move(make_covers));

  auto reading = [file = self->cache() / "catalog.json"] { return read_cached(file); };
  auto cached = co_await rt::spawn_blocking(std::move(reading));
  if (cached && *cached) {
    // Nothing here is logged: a stale or hand-edited cache is simply not used.
    auto opened = Catalog::open_signed(self->store()->trusted_keys(), **cached);
    if (opened) {
      auto locked = self->lock();
      if (opened->issued_at > locked->catalog.issued_at) locked->catalog = std::move(*opened);
    }
  }

  auto loading = load_install_state(self);
  co_await std::move(loading);

  std::vector<rt::Task<RunningCheck>> checks;
  {
    auto locked = self->lock();
    for (const auto& game : locked->catalog.games) checks.push_back(refresh_running(self, game.id));
  }
  auto checking = all_of(self->runtime(), std::move(checks), "running check");
  (void)co_await std::move(checking);

  self->signal_changed();

  const RefreshHandle first = self->refresh();
  co_await first.wait();
}

RefreshHandle Library::refresh() {
  std::lock_guard refreshing(refreshing_mutex_);
  if (refreshing_) return *refreshing_;
  {
    std::lock_guard started(refreshed_at_mutex_);
    refreshed_at_ = parts_.clock.now();
  }
  // The refresh runs to its end on the runtime whoever holds the handle.
  RefreshHandle handle(
      rt::SharedFuture<void>::spawn(parts_.runtime, refresh_catalog(shared_from_this()), "catalog refresh"));
  // A runtime that has stopped leaves nothing running to join.
  if (!handle.is_finished()) refreshing_ = handle;
  return handle;
}

void Library::refresh_if_stale() {
  std::optional<rt::Clock::time_point> started;
  {
    std::lock_guard guard(refreshed_at_mutex_);
    started = refreshed_at_;
  }
  // Whole seconds: 299.9 s is still fewer than 300.
  if (started && std::chrono::duration_cast<std::chrono::seconds>(parts_.clock.now() - *started) < kStaleAfter) return;
  (void)refresh();
}

rt::Task<void> Library::refresh_catalog(std::shared_ptr<Library> self) {
  bool reachable = true;

  auto fetching = self->store()->fetch_catalog();
  auto fetched = co_await std::move(fetching);
  if (!fetched) {
    if (fetched.error().kind == InstallErrorKind::Unreachable) {
      reachable = false;
    } else {
      logger()->error("catalog: {}", fetched.error().message);
    }
  } else if (*fetched) {
    bool adopted = false;
    {
      auto locked = self->lock();
      // Equal times count as not older.
      if (!((*fetched)->catalog.issued_at < locked->catalog.issued_at)) {
        locked->catalog = std::move((*fetched)->catalog);
        adopted = true;
      }
    }
    if (adopted) {
      auto saving = save_catalog(self, std::move((*fetched)->bytes));
      co_await std::move(saving);
    }
  }

  auto loading = load_install_state(self);
  co_await std::move(loading);

  std::vector<NativeGame> natives;
  {
    auto locked = self->lock();
    natives = native_games(locked->catalog.games);
  }
  std::vector<rt::Task<ReleaseLookup>> lookups;
  lookups.reserve(natives.size());
  for (auto& native : natives) {
    lookups.push_back(fetch_release(self, native.id, std::move(native.channel), std::move(native.platforms)));
  }
  auto looking_up = all_of(self->runtime(), std::move(lookups), "release lookup");
  auto outcomes = co_await std::move(looking_up);

  {
    auto locked = self->lock();
    // In catalog order, as the lookups were made.
    for (auto& outcome : outcomes) {
      // A lookup task that did not finish tells nothing, like an unreachable host.
      if (!outcome) {
        reachable = false;
        continue;
      }
      auto& [game, result] = *outcome;
      if (!result) {
        if (result.error().kind == InstallErrorKind::Unreachable) {
          reachable = false;
        } else {
          logger()->error("{} release: {}", game, result.error().message);
          locked->releases[game] = std::nullopt;
        }
        continue;
      }
      locked->releases[game] = std::move(*result);
    }
    locked->offline = !reachable;
  }

  self->signal_changed();

  std::lock_guard refreshing(self->refreshing_mutex_);
  self->refreshing_.reset();
}

rt::Task<void> Library::save_catalog(std::shared_ptr<Library> self, std::string bytes) {
  auto writing = [target = self->cache() / "catalog.json", bytes = std::move(bytes)] {
    std::filesystem::path temporary = target;
    temporary.replace_extension("tmp");
    // Neither a FIFO (which would hold this pool thread) nor a link (whose target would be
    // overwritten, and then become catalog.json) is written through: a fresh file takes
    // its place. Default mode, no sync.
    auto written = launcher_core::write_small_file(temporary, bytes);
    if (!written) {
      logger()->error("{}: {}", target.string(), written.error().text());
      return;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      logger()->error("{}: {}", target.string(), launcher_core::io_error_text(errno));
    }
  };
  auto saved = co_await rt::spawn_blocking(std::move(writing));
  if (!saved) logger()->error("{}: {}", (self->cache() / "catalog.json").string(), saved.error().reason);
}

rt::Task<void> Library::load_install_state(std::shared_ptr<Library> self) {
  std::vector<std::string> ids;
  {
    auto locked = self->lock();
    for (const auto& game : locked->catalog.games) {
      if (game.native) ids.push_back(game.id);
    }
  }
  for (auto& id : ids) {
    auto reading = self->installer()->state(id);
    std::optional<InstallState> state = co_await std::move(reading);
    auto locked = self->lock();
    locked->installed[id] = std::move(state);
  }
}

rt::Task<ReleaseLookup> Library::fetch_release(std::shared_ptr<Library> self, std::string game, std::string channel,
                                               std::vector<Platform> platforms) {
  const auto& preferred = self->platforms();
  const auto chosen = std::find_if(preferred.begin(), preferred.end(), [&](Platform platform) {
    return std::find(platforms.begin(), platforms.end(), platform) != platforms.end();
  });
  if (chosen == preferred.end()) co_return ReleaseLookup{std::move(game), std::optional<Release>()};
  auto fetching = self->store()->fetch_release(game, std::move(channel), *chosen);
  auto fetched = co_await std::move(fetching);
  co_return ReleaseLookup{std::move(game), std::move(fetched)};
}

}  // namespace orvane_launcher::library
