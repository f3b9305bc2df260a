// Running-game detection on the library: counts, running marks and their watchers.
#include <utility>

#include "launcher/library/library.hpp"
#include "platform/runtime/time.hpp"

namespace orvane_launcher::library {

namespace rt = platform::runtime;

// Reads the version folder under the lock and counts after releasing it, so no other library call
// waits on the scan. A game that is not installed counts as 0; an empty result means the count
// failed, which callers keep apart from 0.
rt::Task<std::optional<std::size_t>> Library::is_running(std::shared_ptr<Library> self, std::string game) {
  std::filesystem::path folder;
  {
    auto locked = self->lock();
    const auto found = locked->installed.find(game);
    if (found == locked->installed.end() || !found->second) co_return std::size_t{0};
    folder = self->installer()->version_dir(*found->second);
  }
  auto counting = processes::count_in(std::move(folder), self->proc());
  co_return co_await std::move(counting);
}

rt::Task<RunningCheck> Library::refresh_running(std::shared_ptr<Library> self, std::string game) {
  {
    auto locked = self->lock();
    if (locked->playing.contains(game)) co_return RunningCheck::Running;
  }
  auto counting = is_running(self, game);
  const std::optional<std::size_t> count = co_await std::move(counting);
  start_watchers(self, game, count.has_value(), count.value_or(0));
  if (!count) co_return RunningCheck::Unknown;
  co_return *count == 0 ? RunningCheck::Closed : RunningCheck::Running;
}

// Turns one count into the game's mark and watcher. The mark's value is true while unconfirmed: a
// count of 2 stores false and starts a watcher, a failed count then turns it to true, and a later
// 0 removes both mark and watcher.
void Library::start_watchers(const std::shared_ptr<Library>& self, const std::string& game, bool ok,
                             std::size_t count) {
  {
    auto locked = self->lock();
    // While playing is set, watch_exit owns the game and makes its own count once the process
    // ends.
    if (locked->playing.contains(game)) return;
    const auto mark = locked->running.find(game);
    const bool marked = mark != locked->running.end();

    if (ok && count == 0) {
      if (!marked) return;
      locked->running.erase(mark);
      if (auto watcher = locked->watchers.find(game); watcher != locked->watchers.end()) {
        watcher->second.cancel();
        locked->watchers.erase(watcher);
      }
    } else {
      // A failed count cannot mark a game by itself; it only makes an existing mark unconfirmed.
      if (!ok && !marked) return;
      const bool unconfirmed = !ok;
      if (!locked->watchers.contains(game)) {
        rt::CancellationToken cancel;
        locked->watchers.emplace(game, cancel);
        self->runtime().spawn_detached(watch_running(self, game, cancel), "running-game watcher");
      }
      // An unchanged mark returns before the signal, so repeated scans do not refresh the window
      // for nothing.
      if (marked && mark->second == unconfirmed) return;
      locked->running[game] = unconfirmed;
    }
  }
  self->signal_changed();
}

rt::Task<void> Library::watch_running(std::shared_ptr<Library> self, std::string game, rt::CancellationToken cancel) {
  const platform::runtime::TaskClock& clock = self->clock();
  for (;;) {
    auto pause = rt::until_cancelled(cancel, clock.sleep_until(clock.now() + self->watch_interval()));
    auto slept = co_await std::move(pause);
    if (!slept) co_return;
    auto counting = is_running(self, game);
    const std::optional<std::size_t> count = co_await std::move(counting);
    // The mark went while this scan ran: its end is not this watcher's to report.
    if (cancel.is_cancelled()) co_return;
    // A count of 0 cancels this watcher's own token in here, so the next pause ends the loop.
    start_watchers(self, game, count.has_value(), count.value_or(0));
  }
}

}  // namespace orvane_launcher::library
