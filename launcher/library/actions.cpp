// The actions behind the library's buttons: the checks before them, and the jobs that
// install, update, repair or uninstall a game.
#include <array>
#include <utility>

#include "launcher/library/library.hpp"
#include "platform/log/log.hpp"

namespace orvane_launcher::library {
namespace {

namespace rt = platform::runtime;
using launcher_core::InstallErrorKind;
using launcher_core::Installer;
using launcher_core::ProgressCallback;

platform::log::Logger logger() { return platform::log::get("orvane_launcher::library"); }

// The position of a name is the numeric value of its LibraryAction, and both lookups below rely on
// it. Reordering this table or the enum without the other makes buttons run the wrong action.
constexpr std::array<std::string_view, 9> kActionNames = {"Install",   "Update",  "Play",  "Cancel",  "Repair",
                                                          "Uninstall", "Website", "Offer", "Waitlist"};

constexpr std::string_view kNotInstalled = "This game is not installed";

// The confirming answer of "Is {} closed?" for each kind of job.
std::string_view closed_confirm(JobKind kind) {
  // The return after the switch is for a value that is none of the enumerators, which C++ allows
  // an enum object to hold.
  switch (kind) {
    case JobKind::Install:
    case JobKind::Update:
      return "Update";
    case JobKind::Repair:
      return "Repair";
    case JobKind::Uninstall:
      return "Continue";
  }
  return "Continue";
}

// The works of the jobs. Each is its own coroutine with its inputs by value, so nothing it
// reads lives in the lambda that starts it.
rt::Task<JobOutcome> install_work(std::shared_ptr<Installer> installer, Release release,
                                  rt::CancellationToken cancel, ProgressCallback progress) {
  // The error goes back with its kind intact, because run_job tells a cancelled job from a failed
  // one by that kind.
  auto installed = co_await installer->install(std::move(release), std::move(cancel), std::move(progress));
  if (!installed) co_return tl::unexpected(std::move(installed.error()));
  co_return JobOutcome{};
}

// The release to place comes from the installed state, not from the catalog, so a repair puts back
// the version that is recorded and does not update it.
rt::Task<JobOutcome> repair_work(std::shared_ptr<Installer> installer, std::string game,
                                 rt::CancellationToken cancel, ProgressCallback progress) {
  auto state = co_await installer->state(game);
  if (!state) co_return tl::unexpected(InstallError{std::string(kNotInstalled), InstallErrorKind::Invalid});
  // The claim has to precede install_claimed, and as a local of the coroutine it lives until the
  // install has finished or failed.
  auto claim = installer->claim(game, launcher_core::installer::kInstallBusy);
  if (!claim) co_return tl::unexpected(std::move(claim.error()));
  auto placed = co_await installer->install_claimed(std::move(state->release), std::move(cancel),
                                                    std::move(progress), true);
  if (!placed) co_return tl::unexpected(std::move(placed.error()));
  co_return JobOutcome{};
}

// Takes neither token nor progress: a Cancel during an uninstall marks the job's token, but this
// work never looks at it.
rt::Task<JobOutcome> uninstall_work(std::shared_ptr<Installer> installer, std::string game) {
  co_return co_await installer->uninstall(std::move(game));
}

// Install and Update: the release the launcher already holds, after the running check when
// files would be replaced.
rt::Task<void> install_steps(std::shared_ptr<Library> self, CatalogGame game, std::optional<Release> release,
                             JobKind kind) {
  // Without a release there is nothing to place, so this ends before the user is asked anything.
  if (!game.native || !release) co_return;
  // Tests the installed state, not `kind`: Install on a game already present replaces files too,
  // so it gets the same check and the "Update" answer. The job itself is still recorded under
  // `kind`.
  if (self->is_installed(game.id)) {
    const bool closed = co_await Library::ensure_closed(self, game, JobKind::Update);
    if (!closed) co_return;
  }
  // The closure owns its copies, since `release` and `game` here are separate from what the job
  // reads. Calling it copies the release again into the coroutine's own parameters.
  JobWork work = [installer = self->installer(), release = std::move(*release)](rt::CancellationToken cancel,
                                                                                ProgressCallback progress) {
    return install_work(installer, release, std::move(cancel), std::move(progress));
  };
  co_await Library::run_job(self, game.id, kind, std::move(work));
}

rt::Task<void> repair(std::shared_ptr<Library> self, CatalogGame game) {
  if (!self->is_installed(game.id)) co_return;
  const bool closed = co_await Library::ensure_closed(self, game, JobKind::Repair);
  if (!closed) co_return;
  JobWork work = [installer = self->installer(), id = game.id](rt::CancellationToken cancel,
                                                               ProgressCallback progress) {
    return repair_work(installer, id, std::move(cancel), std::move(progress));
  };
  co_await Library::run_job(self, game.id, JobKind::Repair, std::move(work));
}

// Asks up to two questions: ensure_closed's, when the running check is inconclusive, and then the
// confirmation.
rt::Task<void> uninstall(std::shared_ptr<Library> self, CatalogGame game) {
  bool busy = false;
  {
    auto locked = self->lock();
    // Spares the user a question about a game that has a job already. It reserves nothing: the
    // lock is released before the questions, and run_job repeats the test when it registers the
    // job.
    busy = locked->jobs.contains(game.id);
  }
  if (busy || !self->is_installed(game.id)) co_return;
  const bool closed = co_await Library::ensure_closed(self, game, JobKind::Uninstall);
  if (!closed) co_return;

  auto pending = send_ask(self->requests(), ui::Question{"Uninstall " + game.name + "?",
                                                         "Its files are removed from this computer. You can install "
                                                         "it again at any time.",
                                                         "Uninstall"});
  const bool confirmed = co_await ui::ask(std::move(pending));
  if (!confirmed) co_return;
  // The question may have waited long: the game may have started meanwhile.
  const RunningCheck check = co_await Library::refresh_running(self, game.id);
  // Unknown passes here, because ensure_closed has already obtained the user's word for that case
  // or had a conclusive answer moments before.
  if (check == RunningCheck::Running) {
    self->tell_close_first(game.id);
    co_return;
  }
  JobWork work = [installer = self->installer(), id = game.id](rt::CancellationToken, ProgressCallback) {
    return uninstall_work(installer, id);
  };
  co_await Library::run_job(self, game.id, JobKind::Uninstall, std::move(work));
}

// A web game opens its page without a running check. For others, a game found running ends the
// action silently, while an Unknown result still goes on to play.
rt::Task<void> play_action(std::shared_ptr<Library> self, CatalogGame game) {
  if (game.web) {
    send_open_url(self->requests(), game.web->url);
    co_return;
  }
  const RunningCheck check = co_await Library::refresh_running(self, game.id);
  if (check == RunningCheck::Running) co_return;
  co_await Library::play(self, std::move(game));
}

// Cancel, Uninstall and the link actions are left out, so they still work for a game the account
// may no longer open.
bool needs_access(LibraryAction action) {
  return action == LibraryAction::Install || action == LibraryAction::Update || action == LibraryAction::Play ||
         action == LibraryAction::Repair;
}

}  // namespace

// Indexes without a range check, so the value must lie in 0 to 8.
std::string_view library_action_name(LibraryAction action) { return kActionNames[static_cast<std::size_t>(action)]; }

// The match is exact, including case: "Play" is found at index 2 and becomes the action with value
// 2, while "play" gives none.
std::optional<LibraryAction> library_action_named(std::string_view name) {
  for (std::size_t i = 0; i < kActionNames.size(); ++i) {
    if (kActionNames[i] == name) return static_cast<LibraryAction>(i);
  }
  return std::nullopt;
}

rt::Task<void> Library::run_action(std::shared_ptr<Library> self, std::string game_id, LibraryAction action) {
  if (!self->account()->is_signed_in()) co_return;
  std::optional<CatalogGame> found;
  {
    auto locked = self->lock();
    for (const auto& entry : locked->catalog.games) {
      if (entry.id == game_id) {
        // A copy, because the actions suspend after the lock is released and a reference into the
        // catalog could dangle by then.
        found = entry;
        break;
      }
    }
  }
  if (!found) co_return;
  CatalogGame game = std::move(*found);

  // The account lock is taken here on its own, never inside the state lock.
  if (needs_access(action) && game.access &&
      self->account()->check_game_access(game.id, *game.access) != account::GameAccess::Open) {
    co_return;
  }

  switch (action) {
    case LibraryAction::Install: {
      std::optional<Release> release;
      {
        auto locked = self->lock();
        // With no entry the release stays empty, and install_steps then ends without doing
        // anything.
        if (auto entry = locked->releases.find(game.id); entry != locked->releases.end()) release = entry->second;
      }
      co_await install_steps(self, std::move(game), std::move(release), JobKind::Install);
      break;
    }
    case LibraryAction::Update: {
      std::optional<Release> release;
      {
        auto locked = self->lock();
        release = available_update(*locked, game.id);
      }
      co_await install_steps(self, std::move(game), std::move(release), JobKind::Update);
      break;
    }
    case LibraryAction::Play:
      co_await play_action(self, std::move(game));
      break;
    case LibraryAction::Cancel: {
      // The job stops at its next look at the token; nothing waits for it here.
      auto locked = self->lock();
      // The entry stays in `jobs`: run_job erases it once the work has returned, so the game
      // counts as busy until then.
      if (auto job = locked->jobs.find(game.id); job != locked->jobs.end()) job->second.cancel.cancel();
      break;
    }
    case LibraryAction::Repair:
      co_await repair(self, std::move(game));
      break;
    case LibraryAction::Uninstall:
      co_await uninstall(self, std::move(game));
      break;
    case LibraryAction::Website:
      if (game.website) send_open_url(self->requests(), *game.website);
      break;
    case LibraryAction::Offer:
      if (game.access && game.access->offer) send_open_url(self->requests(), game.access->offer->url);
      break;
    case LibraryAction::Waitlist:
      if (game.access && game.access->waitlist) send_open_url(self->requests(), game.access->waitlist->page);
      break;
  }
}

// True means the files may be touched. Not running gives true at once; Running gives false after
// telling the user; Unknown asks, and then a second check that is again Unknown gives true, but
// Running still gives false.
rt::Task<bool> Library::ensure_closed(std::shared_ptr<Library> self, CatalogGame game, JobKind kind) {
  RunningCheck check = co_await refresh_running(self, game.id);
  if (check == RunningCheck::Unknown) {
    auto pending = send_ask(self->requests(),
                            ui::Question{"Is " + game.name + " closed?",
                                         "The launcher could not check whether " + game.name +
                                             " is still running. Close it before you go on: its files are replaced "
                                             "while it runs otherwise.",
                                         std::string(closed_confirm(kind))});
    const bool confirmed = co_await ui::ask(std::move(pending));
    if (!confirmed) co_return false;
    // Asked once only: a second failed check goes ahead on the user's word.
    check = co_await refresh_running(self, game.id);
  }
  if (check == RunningCheck::Running) {
    self->tell_close_first(game.id);
    co_return false;
  }
  co_return true;
}

// Runs one job per game from registration to final state. `self` is held by value, which keeps the
// library alive across the suspensions.
rt::Task<void> Library::run_job(std::shared_ptr<Library> self, std::string game, JobKind kind, JobWork work) {
  // One copy goes into the job's entry, where Cancel finds it, and another to the work.
  rt::CancellationToken cancel;
  bool playing = false;
  {
    auto locked = self->lock();
    // This test, the playing test and the insertion share one lock, so two starts for the same
    // game cannot both pass. The later one is dropped without a message.
    if (locked->jobs.contains(game)) co_return;
    playing = is_playing(*locked, game);
    if (!playing) {
      locked->jobs.emplace(game, Job{cancel, std::nullopt, kind});
      // Clears what an earlier failed job left, so an old error does not stand beside the new job.
      locked->notices.erase(game);
    }
  }
  if (playing) {
    self->tell_close_first(game);
    co_return;
  }
  self->signal_changed();

  auto outcome = co_await work(cancel, self->on_progress(game));

  std::optional<std::string> notice;
  // A cancelled job leaves neither log entry nor notice.
  if (!outcome && outcome.error().kind != InstallErrorKind::Cancelled) {
    // Logged before the next line moves the message away.
    logger()->error("{} {}: {}", game, job_kind_text(kind), outcome.error().message);
    notice = std::move(outcome.error().message);
  }
  {
    auto locked = self->lock();
    // Set under the same lock that removes the job, so no reader sees the job gone and its error
    // not yet there.
    if (notice) locked->notices[game] = std::move(*notice);
    locked->jobs.erase(game);
  }
  // Whatever the outcome, the state shown is the one on disk.
  auto installed = co_await self->installer()->state(game);
  {
    auto locked = self->lock();
    // Written even when the state came back empty, as after an uninstall, so a key in this map
    // does not by itself mean the game is installed.
    locked->installed[game] = std::move(installed);
  }
  self->signal_changed();
}

}  // namespace orvane_launcher::library
