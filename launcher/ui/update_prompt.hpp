#pragma once

#include "toolkit/app.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::ui {

class LibraryView;

// Offers a ready launcher update over the main window, once per version in a run.
void show_update_ready(toolkit::App& app);

// Puts the ready update in place and starts the new launcher with "--after-update"; a
// failure's sentence becomes the view's notice.
void restart_after_update(LibraryView& view, toolkit::Window& window);

}  // namespace orvane_launcher::ui
