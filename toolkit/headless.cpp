/*
 * Simulates a windowing platform in memory and drives an app on it. Window calls change recorded
 * state and report back to the toolkit's Window, while the app alternates between running posted
 * tasks and drawing until neither has work left.
 */
#include "toolkit/headless.hpp"

namespace toolkit {

HeadlessPlatform::HeadlessPlatform() = default;

tl::expected<std::unique_ptr<PlatformWindow>, std::string> HeadlessPlatform::open_window(
    Window& window, const WindowOptions& options) {
  if (!fail_next_open.empty()) {
    auto error = std::move(fail_next_open);
    // Cleared so that only one open fails; a moved-from string needn't be empty.
    fail_next_open.clear();
    return tl::unexpected(std::move(error));
  }
  return std::make_unique<HeadlessWindow>(window, options);
}

void HeadlessPlatform::quit() {
  quit_called = true;
  if (on_quit) on_quit();
}

void HeadlessPlatform::activate(bool) { ++activations; }

void HeadlessWindow::show(bool focus) {
  shown_ = true;
  if (focus) set_active(true);
}

void HeadlessWindow::activate() {
  minimized_ = false;
  set_active(true);
}

void HeadlessWindow::minimize() {
  minimized_ = true;
  set_active(false);
}

void HeadlessWindow::close() { window_.platform_closed(); }

void HeadlessWindow::set_active(bool active) {
  // Reports real changes only, so showing an already active window with focus sends no second
  // notification.
  if (active_ == active) return;
  active_ = active;
  window_.platform_activation_changed();
}

void HeadlessWindow::resize(Size size) {
  bounds_.width = size.width;
  bounds_.height = size.height;
  window_.platform_resized();
}

HeadlessApp::HeadlessApp() : HeadlessApp(std::make_unique<HeadlessPlatform>()) {}

// The App base is initialised before `headless_`, so `platform` is still set when dereferenced;
// the move leaves the object where it is.
HeadlessApp::HeadlessApp(std::unique_ptr<HeadlessPlatform> platform) : App(*platform), headless_(std::move(platform)) {
  headless_->on_quit = [this] { run_quit_hooks(); };
}

HeadlessApp::~HeadlessApp() {
  // Windows and their views go before the scheduler that their tasks wait on.
  for (auto& w : std::vector(windows())) w->close();
}

void HeadlessApp::run(const std::function<void(App&)>& start) {
  guard([&] { start(*this); });
  run_until_idle();
  if (failure()) std::rethrow_exception(failure());
}

void HeadlessApp::run_until_idle() {
  // The bound ends the loop even if a window asks for a redraw after each draw. Timers don't fire
  // here, since the clock stays put.
  for (int round = 0; round < 100; ++round) {
    manual().run_until_idle();
    bool drew = false;
    for (auto& w : std::vector(windows())) {
      if (w->needs_draw()) {
        guard([&] { w->draw(); });
        drew = true;
      }
    }
    if (!drew && manual().run_until_idle() == 0) return;
  }
}

HeadlessWindow* headless_window(Window& window) { return dynamic_cast<HeadlessWindow*>(window.platform_window()); }

}  // namespace toolkit
