#include "launcher/ui/bridge.hpp"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/update_prompt.hpp"

namespace orvane_launcher::ui {

namespace rt = platform::runtime;
using namespace std::chrono_literals;

namespace {

// How long a burst of change signals is gathered before the windows redraw.
constexpr auto kCoalescingWait = 100ms;

// The first window the application lists that is still open.
std::shared_ptr<toolkit::Window> first_open_window(toolkit::App& app) {
  for (const auto& window : app.windows()) {
    if (window && window->is_open()) return window;
  }
  return nullptr;
}

void redraw_every_window(toolkit::App& app) {
  // A copy: a redraw may close or open windows.
  const std::vector<std::shared_ptr<toolkit::Window>> windows = app.windows();
  for (const auto& window : windows) {
    if (window && window->is_open()) window->refresh();
  }
}

void ask_in_window(toolkit::App& app, UiRequest::Ask& ask) {
  auto window = first_open_window(app);
  if (!window) {
    ask.reply.send(false);
    return;
  }
  std::vector<toolkit::PromptAnswer> answers{
      {ask.question.confirm, toolkit::PromptAnswer::Kind::confirm},
      {"Cancel", toolkit::PromptAnswer::Kind::cancel},
  };
  auto answer = window->prompt(toolkit::PromptLevel::info, ask.question.message, ask.question.detail,
                               std::move(answers));
  app.spawn(answer_request(std::move(answer), std::move(ask.reply)), "question answer");
}

void serve(toolkit::App& app, UiRequest& request) {
  if (auto* open = std::get_if<UiRequest::OpenUrl>(&request.value)) {
    // An address the desktop would not be given as it was checked is not opened; that, as
    // any other outcome of opening, is not reported (the toolkit logs a desktop that has no
    // program for addresses).
    (void)app.open_url(open->address);
    return;
  }
  ask_in_window(app, std::get<UiRequest::Ask>(request.value));
}

}  // namespace

toolkit::Task<void> watch_update_ready(rt::ChannelReceiver<library::Changed> changed, toolkit::AsyncApp app) {
  while (co_await changed.receive()) {
    // The wait runs from the burst's first signal; later ones do not extend it.
    co_await toolkit::sleep_for(kCoalescingWait);
    while (changed.try_receive()) {
    }
    app.with([](toolkit::App& app) {
      redraw_every_window(app);
      show_update_ready(app);
    });
  }
}

toolkit::Task<void> serve_requests(rt::ChannelReceiver<UiRequest> requests, toolkit::AsyncApp app) {
  while (auto request = co_await requests.receive()) {
    // Without the application the request is dropped here: an Ask's reply goes unanswered.
    app.with([&request](toolkit::App& app) { serve(app, *request); });
  }
}

toolkit::Task<void> answer_request(rt::OneShotReceiver<std::size_t> answer, rt::OneShotSender<bool> reply) {
  const auto index = co_await answer.receive();
  reply.send(index && *index == 0);
}

toolkit::Task<void> watch_show_requests(instance::ShowReceiver show, toolkit::AsyncApp app) {
  while (co_await show.receive()) {
    app.with([](toolkit::App& app) {
      if (auto window = first_open_window(app)) {
        window->activate();
        return;
      }
      open_library_window(app);
    });
  }
}

}  // namespace orvane_launcher::ui
