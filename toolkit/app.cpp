/*
 * Ties windows, hooks and errors to one platform event loop. open_window adds a window to the list
 * and window_closed takes it out, then runs the hooks. ProgrammingErrors from guard or the
 * scheduler reach fail, which keeps the first and asks the platform to quit.
 */
#include "toolkit/app.hpp"

#include <algorithm>

#include "platform/log/log.hpp"
#include "platform/runtime/failure.hpp"

namespace toolkit {

bool AsyncApp::with(const std::function<void(App&)>& f) const {
  // Locking is not enough: another holder may keep the cell alive after ~App, which nulls the
  // pointer inside.
  auto app = app_.lock();
  if (!app || !*app) return false;
  f(**app);
  return true;
}

App::App(Platform& platform) : platform_(platform), self_(std::make_shared<App*>(this)) {
  platform_.scheduler().on_programming_error = [this](std::exception_ptr error) { fail(error); };
}

// The platform may already be gone here (a derived application owns it): do not touch it.
App::~App() { *self_ = nullptr; }

void App::reopen() {
  // A copy, since a hook may add another and reallocate the vector being walked.
  auto hooks = reopen_hooks_;
  for (auto& hook : hooks) hook(*this);
}

tl::expected<std::shared_ptr<Window>, std::string> App::open_window(const WindowOptions& options,
                                                                    const RootBuilder& build_root) {
  auto window = std::make_shared<Window>(*this, next_window_id_++);
  auto native = platform_.open_window(*window, options);
  if (!native) return tl::unexpected(native.error());
  window->attach(std::move(*native));
  window->set_title(options.title);
  // Listed before the root is built, so build_root already finds it in windows().
  windows_.push_back(window);
  if (build_root) window->set_root(build_root(*window));
  if (window->platform_window() && options.show) window->platform_window()->show(options.focus);
  window->refresh();
  return window;
}

Rect App::centered(Size size) const {
  const Rect display = platform_.primary_display();
  // A 1920 wide display at x 0 puts an 800 wide window at x 560.
  return {display.x + (display.width - size.width) / 2, display.y + (display.height - size.height) / 2, size.width,
          size.height};
}

void App::quit() {
  if (quit_requested_) return;
  quit_requested_ = true;
  platform_.quit();
}

bool App::guard(const std::function<void()>& callback) noexcept {
  try {
    callback();
    return true;
  } catch (const platform::ProgrammingError&) {
    fail(std::current_exception());
  } catch (...) {
    try {
      platform::log::get("toolkit")->error("a UI callback failed: {}",
                                           platform::runtime::describe_failure(std::current_exception()));
    } catch (...) {
    }
  }
  return false;
}

void App::fail(std::exception_ptr error) {
  if (!failure_) failure_ = error;
  quit();
}

void App::window_closed(Window& window) {
  // Erasing may drop the last owner; this keeps the window alive until the hooks have run.
  auto keep = window.shared_from_this();
  std::erase_if(windows_, [&](const std::shared_ptr<Window>& w) { return w.get() == &window; });
  auto hooks = window_closed_hooks_;
  for (auto& hook : hooks) hook(*this);
}

void App::run_quit_hooks() {
  if (quit_hooks_ran_) return;
  quit_hooks_ran_ = true;
  auto hooks = quit_hooks_;
  // Guarded one by one, so a throwing hook does not stop the rest.
  for (auto& hook : hooks) guard([&] { hook(*this); });
}

}  // namespace toolkit
