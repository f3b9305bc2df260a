#pragma once

#include "launcher/instance.hpp"
#include "launcher/library/library.hpp"
#include "launcher/library/requests.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/one_shot.hpp"
#include "toolkit/app.hpp"
#include "toolkit/executor.hpp"

// The three tasks that carry background work to the window. Each runs on the UI thread,
// owns its receiver and ends when its channel closes.
namespace orvane_launcher::ui {

// A burst of change signals costs one redraw of every window (and one offer of a ready
// launcher update), 100 ms after its first signal.
toolkit::Task<void> watch_update_ready(platform::runtime::ChannelReceiver<library::Changed> changed,
                                       toolkit::AsyncApp app);

// Questions become prompts over the first open window; addresses go to the desktop.
toolkit::Task<void> serve_requests(platform::runtime::ChannelReceiver<UiRequest> requests, toolkit::AsyncApp app);

// One question's answer: true on the reply only for the first (confirming) answer; a prompt
// that goes away unanswered reads as false. Dropped silently when nobody awaits the reply.
toolkit::Task<void> answer_request(platform::runtime::OneShotReceiver<std::size_t> answer,
                                   platform::runtime::OneShotSender<bool> reply);

// A second launcher's "show": raise the first window, or open the main window when none is.
toolkit::Task<void> watch_show_requests(instance::ShowReceiver show, toolkit::AsyncApp app);

}  // namespace orvane_launcher::ui
