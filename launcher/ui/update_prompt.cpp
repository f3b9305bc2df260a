/*
 * Offers a downloaded launcher update in the library's window and acts on the answer. The offer
 * spawns a task that waits for the answer, then either restarts into the update or runs the offer
 * again. UPDATE_PROMPT_OPEN links the two: the offer sets it, and the task clears it before doing
 * anything else.
 */
#include "launcher/ui/update_prompt.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "launcher/library/game_process.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/shared.hpp"

namespace orvane_launcher::ui {

bool UPDATE_PROMPT_OPEN = false;

namespace {

constexpr const char* kProductName = "Orvane Launcher";

// The first open window whose root view is the library's.
std::shared_ptr<toolkit::Window> library_window(toolkit::App& app) {
  for (const auto& window : app.windows()) {
    if (window && window->is_open() && window->root_as<LibraryView>()) return window;
  }
  return nullptr;
}

}  // namespace

void show_update_ready(toolkit::App& app) {
  const auto* shared = app.try_global<Shared>();
  if (!shared || !shared->update) return;
  auto window = library_window(app);
  if (!window) return;
  // Tested before mark_offered, so a version that becomes ready behind an open prompt is not used
  // up and can be offered once that prompt is answered.
  if (UPDATE_PROMPT_OPEN) return;
  const std::optional<std::string> version = shared->update->ready_version();
  if (!version) return;
  // A false result ends the round of offers: after "Later", the repeated call stops here unless
  // another version is ready.
  if (!shared->update->mark_offered(*version)) return;
  UPDATE_PROMPT_OPEN = true;

  auto view = window->is_open() ? window->root_as<LibraryView>() : nullptr;
  if (!view) {
    UPDATE_PROMPT_OPEN = false;  // the version counts as offered all the same
    return;
  }
  std::vector<toolkit::PromptAnswer> answers{
      {"Restart now", toolkit::PromptAnswer::Kind::confirm},
      {"Later", toolkit::PromptAnswer::Kind::cancel},
  };
  auto answer = window->prompt(
      toolkit::PromptLevel::info, "A launcher update is ready",
      fmt::format("{} {} has been downloaded. Restart now to use it, or choose Later and it updates the next time you quit.",
                  kProductName, *version),
      std::move(answers));
  app.spawn(await_update_answer(std::move(answer), toolkit::weak(view), app.async()), "update answer");
}

toolkit::Task<void> await_update_answer(platform::runtime::OneShotReceiver<std::size_t> answer,
                                        toolkit::WeakView<LibraryView> view, toolkit::AsyncApp app) {
  const auto index = co_await answer.receive();
  // Cleared ahead of the view check: an early return with the flag still set would block later
  // prompts, and so would the call below.
  UPDATE_PROMPT_OPEN = false;
  auto library_view = view.lock();
  if (!library_view) co_return;
  app.with([&](toolkit::App& app) {
    // The index follows the order of the answers: 0 is "Restart now", 1 is "Later". An empty
    // result counts as not restarting.
    if (index && *index == 0) {
      for (const auto& window : app.windows()) {
        if (window && window->root_view() == library_view) {
          restart_after_update(*library_view, *window);
          return;
        }
      }
      return;
    }
    show_update_ready(app);
  });
}

void restart_after_update(LibraryView& view, toolkit::Window& window) {
  if (!view.update) return;
  auto applied = view.update->apply();
  if (!applied) {
    view.notice = applied.error();
    view.notify();
    return;
  }
  // The new launcher waits for this one to let go of the single-instance lock.
  auto started = library::start_detached(*applied, {"--after-update"});
  if (!started) {
    view.notice = std::strerror(started.error().os_code());
    view.notify();
    return;
  }
  // Reached only once the new process has started, so a failed step leaves this launcher running
  // with its notice.
  window.app().quit();
}

}  // namespace orvane_launcher::ui
