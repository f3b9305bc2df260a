// Stand-ins for the bridge tasks and the two prompts until they are built: the window
// starts, shows and quits with them; no question is asked and no update is offered.
#include <variant>

#include "launcher/ui/bridge.hpp"
#include "launcher/ui/library_view.hpp"
#include "launcher/ui/question_prompt.hpp"
#include "launcher/ui/update_prompt.hpp"

namespace orvane_launcher::ui {

std::shared_ptr<toolkit::PromptView> build_prompt(const toolkit::PromptRequest& request, toolkit::Window& window,
                                                  toolkit::App& app) {
  return toolkit::default_prompt(request, window, app);
}

void show_update_ready(toolkit::App&) {}

void restart_after_update(LibraryView&, toolkit::Window&) {}

toolkit::Task<void> watch_update_ready(platform::runtime::ChannelReceiver<library::Changed> changed,
                                       toolkit::AsyncApp app) {
  while (co_await changed.receive()) {
    app.with([](toolkit::App& a) {
      for (const auto& window : a.windows()) window->refresh();
    });
  }
}

toolkit::Task<void> serve_requests(platform::runtime::ChannelReceiver<UiRequest> requests, toolkit::AsyncApp) {
  while (auto request = co_await requests.receive()) {
    // Nobody is asked yet: a question dropped unanswered reads as no.
    (void)request;
  }
}

toolkit::Task<void> watch_show_requests(instance::ShowReceiver show, toolkit::AsyncApp app) {
  while (co_await show.receive()) {
    app.with([](toolkit::App& a) {
      if (!a.windows().empty()) {
        a.windows().front()->activate();
        return;
      }
      open_library_window(a);
    });
  }
}

}  // namespace orvane_launcher::ui
