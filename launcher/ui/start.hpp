#pragma once

#include <memory>
#include <string>

#include "launcher/library/library.hpp"
#include "launcher/ui/library_view.hpp"
#include "launcher/ui_host.hpp"
#include "toolkit/app.hpp"

// The window's start: what the UI application runs once, on the main thread, when its loop
// has started.
namespace orvane_launcher::ui {

// Chooses the font, installs Shared, binds the keys, installs the prompt builder and the two
// hooks, starts the three bridge tasks, opens the main window and brings the application to
// the front, in that order.
void start(StartInputs inputs, toolkit::App& app);

// The window-closed hook: quits once no window is left open.
void quit_when_last_window_closes(toolkit::App& app);

// The reopen handler: opens the main window when none is open.
void reopen_window(toolkit::App& app);

// The click listener of an enabled library button: runs `action` on `game` on the runtime,
// detached, unless the view is gone. Nothing is redrawn here: the library's change signal
// does that.
void library_action_clicked(const std::string& game, library::LibraryAction action,
                            const toolkit::WeakView<LibraryView>& view);
toolkit::ClickListener library_action_listener(std::string game, library::LibraryAction action,
                                               toolkit::WeakView<LibraryView> view);

// The runtime task behind a library button.
platform::runtime::Task<void> run_library_action(std::shared_ptr<library::Library> library, std::string game,
                                                 library::LibraryAction action);

}  // namespace orvane_launcher::ui
