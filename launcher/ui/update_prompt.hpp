#pragma once

#include <cstddef>

#include "platform/runtime/one_shot.hpp"
#include "toolkit/app.hpp"
#include "toolkit/view.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::ui {

class LibraryView;

// True from the moment an update prompt is about to show until its answer arrives: no second
// one opens meanwhile. UI thread only.
extern bool UPDATE_PROMPT_OPEN;

// Offers a ready launcher update over the main window, once per version in a run.
void show_update_ready(toolkit::App& app);

// The update prompt's answer: "Restart now" restarts; anything else offers again, so a newer
// version that got ready meanwhile shows at once.
toolkit::Task<void> await_update_answer(platform::runtime::OneShotReceiver<std::size_t> answer,
                                        toolkit::WeakView<LibraryView> view, toolkit::AsyncApp app);

// Puts the ready update in place and starts the new launcher with "--after-update"; a
// failure's sentence becomes the view's notice.
void restart_after_update(LibraryView& view, toolkit::Window& window);

}  // namespace orvane_launcher::ui
