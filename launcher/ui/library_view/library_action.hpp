#pragma once

#include <memory>
#include <string>

#include "launcher/library/library.hpp"
#include "platform/runtime/runtime.hpp"
#include "toolkit/element.hpp"
#include "toolkit/view.hpp"

// What a click on an enabled library button does.
namespace orvane_launcher::ui {

class LibraryView;

// Runs `action` on `game` on the runtime, detached, unless the view is gone. Nothing is
// redrawn here: the library's change signal does that.
void library_action_clicked(const std::string& game, library::LibraryAction action,
                            const toolkit::WeakView<LibraryView>& view);
// The click listener of an enabled library button, holding the game, the action and the view.
toolkit::ClickListener library_action_listener(std::string game, library::LibraryAction action,
                                               toolkit::WeakView<LibraryView> view);

// The runtime task behind a library button.
platform::runtime::Task<void> run_library_action(std::shared_ptr<library::Library> library, std::string game,
                                                 library::LibraryAction action);

}  // namespace orvane_launcher::ui
