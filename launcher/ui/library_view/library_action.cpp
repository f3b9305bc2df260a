/*
 * Carries a click on a library button to the library as a detached runtime task, so the UI thread
 * does not wait for the action. The listener keeps a weak view, which is locked only when the
 * click comes.
 */
#include "launcher/ui/library_view/library_action.hpp"

#include <utility>

#include "launcher/ui/library_view/library_view.hpp"

namespace orvane_launcher::ui {

// Parameters are taken by value because the detached task can outlive the click and the view.
platform::runtime::Task<void> run_library_action(std::shared_ptr<library::Library> library, std::string game,
                                                 library::LibraryAction action) {
  co_await library::Library::run_action(std::move(library), std::move(game), action);
}

void library_action_clicked(const std::string& game, library::LibraryAction action,
                            const toolkit::WeakView<LibraryView>& view) {
  auto strong = view.lock();
  if (!strong) return;
  strong->runtime.spawn_detached(run_library_action(strong->library, game, action), "library action");
}

toolkit::ClickListener library_action_listener(std::string game, library::LibraryAction action,
                                               toolkit::WeakView<LibraryView> view) {
  return [game = std::move(game), action, view = std::move(view)](const toolkit::ClickEvent&, toolkit::Window&) {
    library_action_clicked(game, action, view);
  };
}

}  // namespace orvane_launcher::ui
