/*
 * Runs the account panel in a headless window on the test's own thread, while its jobs go through
 * a separate runtime and end when the fake account is told to end them. A test calls open first,
 * since it sets root and window, which the other helpers dereference. The input helpers redraw
 * after each event, so focus and elements are up to date when the test looks at them.
 */
#pragma once

// The panel in a headless toolkit window over the fake account state, with a real runtime.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/ui/actions.hpp"
#include "tests/launcher/ui/account_panel/fake_account.hpp"
#include "tests/launcher/ui/text_field/recording_canvas.hpp"
#include "toolkit/headless.hpp"
#include "toolkit/keystroke.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::account_ui::testing {

class PanelHarness : public ::testing::Test {
 protected:
  void open(account::PanelSnapshot snapshot, std::optional<platform::runtime::Handle> runtime = std::nullopt) {
    fake->set_snapshot(std::move(snapshot));
    for (auto& batch : ui::key_binding_batches()) app.keymap().add(batch);
    root = std::make_shared<PanelRoot>(runtime ? *runtime : this->runtime.handle(), fake);
    auto opened = app.open_window({toolkit::Rect{0, 0, 1180, 740}, {}, "panel"}, [this](toolkit::Window&) { return root; });
    ASSERT_TRUE(opened);
    window = *opened;
    frame();
  }
  void TearDown() override {
    // window is still null when open failed or was never called.
    if (window) window->close();
    app.run_until_idle();
  }

  AccountPanel& panel() { return *root->panel; }

  void frame() {
    app.run_until_idle();
    text_field::testing::RecordingCanvas canvas;
    window->paint(canvas);
  }
  void key(std::string_view keystroke, std::string text = {}) {
    auto parsed = toolkit::Keystroke::parse(keystroke);
    ASSERT_TRUE(parsed) << keystroke;
    window->dispatch_key_down({*parsed, std::move(text)});
    frame();
  }
  void type(std::string_view text) {
    // The space key has a name, while its text is still " ". Text is sent byte by byte, so it has
    // to be ASCII.
    for (char c : text) key(c == ' ' ? "space" : std::string(1, c), std::string(1, c));
  }
  void click(std::string_view id) {
    ASSERT_TRUE(window->find(id)) << id;
    window->click(id);
    frame();
  }
  // Sets a field's text as if typed.
  static void fill(text_field::TextField& field, std::string_view text) {
    // With everything selected and no range given, the new text replaces the old instead of
    // joining it. No key events or redraw are involved.
    field.select_all();
    field.replace_text(std::nullopt, text);
  }
  // Runs the UI thread until the running job's outcome has reached the panel.
  void settle() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      frame();
      // A dropped panel counts as settled, so this returns at once when root->panel is null.
      if (!root->panel || !panel().busy) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the job's outcome never arrived";
  }
  // Ends job `index` and waits for its outcome.
  void finish(std::size_t index, Outcome outcome) {
    // Job 0 can end only once one call has been recorded, job 1 once two have, and so on.
    ASSERT_TRUE(fake->wait_calls(index + 1));
    fake->finish(index, std::move(outcome));
    settle();
  }
  bool focused(const text_field::TextField& field) const { return window->is_focused(field.focus_handle()); }

  // Members are destroyed in reverse order, so the runtime outlives the window, the panel and the
  // app.
  platform::runtime::Runtime runtime = platform::runtime::Runtime::create(2);
  toolkit::HeadlessApp app;
  std::shared_ptr<FakeAccount> fake = std::make_shared<FakeAccount>();
  std::shared_ptr<PanelRoot> root;
  std::shared_ptr<toolkit::Window> window;
};

}  // namespace orvane_launcher::account_ui::testing
