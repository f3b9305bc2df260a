// Playing an installed game: the playing mark, its session handoff, the start by the game
// start contract, and the watch until it ends.
#include <algorithm>
#include <utility>

#include "launcher/account/handoff.hpp"
#include "launcher/library/library.hpp"

namespace orvane_launcher::library {
namespace {

namespace rt = platform::runtime;

// What the installed state says to start.
struct LaunchPlan {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// The launch arguments, then the session's: after "++" unless the game's own arguments
// already hold a separator.
std::vector<std::string> game_arguments(std::vector<std::string> args, std::vector<std::string> extra) {
  if (extra.empty()) return args;
  const bool separated = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "--" || arg == "++";
  });
  if (!separated) args.emplace_back("++");
  std::move(extra.begin(), extra.end(), std::back_inserter(args));
  return args;
}

}  // namespace

rt::Task<void> Library::play(std::shared_ptr<Library> self, CatalogGame game) {
  const std::string& id = game.id;
  tl::expected<LaunchPlan, InstallError> plan = tl::unexpected(InstallError{});
  {
    auto locked = self->lock();
    const auto installed = locked->installed.find(id);
    if (installed == locked->installed.end() || !installed->second) co_return;
    if (is_playing(*locked, id) || locked->jobs.contains(id)) co_return;

    // Marked before anything waits, so a second Play stops above.
    const InstallState& state = *installed->second;
    auto program = launcher_core::installer::resolve_release_path(self->installer()->version_dir(state),
                                                                  state.release.launch.path);
    if (program) {
      plan = LaunchPlan{std::move(*program), state.release.launch.args};
    } else {
      plan = tl::unexpected(std::move(program.error()));
    }
    locked->notices.erase(id);
    locked->playing.insert(id);
  }

  const auto& account = self->account();
  std::vector<std::string> extra;
  if (plan) extra = co_await account->session_args(id);

  // Signed out while the session was asked for: nothing is started.
  if (!account->is_signed_in()) {
    account::remove_handoff(account->data_dir(), id);
    {
      auto locked = self->lock();
      locked->playing.erase(id);
    }
    self->signal_changed();
    co_return;
  }

  std::string failure;
  if (plan) {
    auto child = start_game(plan->program, game_arguments(std::move(plan->args), std::move(extra)));
    if (child) {
      self->signal_changed();
      self->runtime().spawn_detached(watch_exit(self, id, std::move(*child)), "game watch " + id);
      co_return;
    }
    failure = child.error().text();
  } else {
    failure = plan.error().message;
  }

  account::remove_handoff(account->data_dir(), id);
  {
    auto locked = self->lock();
    locked->playing.erase(id);
    locked->notices[id] = game.name + " could not start: " + failure;
  }
  self->signal_changed();
}

rt::Task<void> Library::watch_exit(std::shared_ptr<Library> self, std::string game, GameProcess child) {
  co_await wait_for_exit(std::move(child));
  account::remove_handoff(self->account()->data_dir(), game);
  {
    auto locked = self->lock();
    locked->playing.erase(game);
  }
  // A process left behind in the version folder keeps the game marked as running.
  const auto count = co_await is_running(self, game);
  if (count && *count > 0) {
    start_watchers(self, game, true, *count);
  } else {
    self->signal_changed();
  }
}

}  // namespace orvane_launcher::library
