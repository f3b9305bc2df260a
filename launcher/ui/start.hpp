#pragma once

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

}  // namespace orvane_launcher::ui
