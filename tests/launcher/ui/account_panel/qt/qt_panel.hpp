/*
 * Shows the account panel in a real window of the shared Qt application, with a fake account whose
 * jobs the test ends itself. The constructor opens the window and lets Qt settle, so a test can
 * send keys or clicks straight away. Jobs finish off the UI thread, so settle has to run before
 * their effect is checked.
 */
#pragma once

// The panel in a real Qt window (offscreen), over the fake account state.
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QWindow>

#include "launcher/ui/actions.hpp"
#include "launcher/ui/font.hpp"
#include "tests/launcher/ui/account_panel/fake_account.hpp"
#include "tests/toolkit/qt/qt_support.hpp"
#include "toolkit/qt/canvas.hpp"

namespace orvane_launcher::account_ui::testing {

// The application and its keymap are shared by all panels of the process. The function-local
// static adds the bindings for the first panel only.
inline void bind_keys_once() {
  static bool bound = [] {
    for (auto& batch : ui::key_binding_batches()) qt_test::app().keymap().add(batch);
    return true;
  }();
  (void)bound;
}

struct QtPanel {
  QtPanel(account::PanelSnapshot snapshot, toolkit::Size size = {1180, 740}, std::string title = "account panel")
      : title(std::move(title)) {
    bind_keys_once();
    fake->set_snapshot(std::move(snapshot));
    root = std::make_shared<PanelRoot>(runtime.handle(), fake);
    static const std::string font = ui::choose_font(qt_test::app().text_system());
    root->font = font;
    toolkit::WindowOptions options;
    options.bounds = qt_test::app().centered(size);
    // The parameter of the same name has been moved from, so the member is read.
    options.title = this->title;
    auto opened = qt_test::app().open_window(options, [this](toolkit::Window&) { return root; });
    window = *opened;
    qt_test::spin(30);
  }
  ~QtPanel() {
    window->close();
    qt_test::spin(10);
  }

  // Looks the window up by its title among the visible ones, so panels open together need
  // different titles. Returns null when none matches.
  QWindow* qwindow() const {
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
      if (w->isVisible() && w->title() == QString::fromStdString(title)) return w;
    }
    return nullptr;
  }
  AccountPanel& panel() { return *root->panel; }
  void redraw() {
    window->refresh();
    qt_test::spin(20);
  }
  // Runs Qt's loop until the running job's outcome has reached the panel.
  bool settle() {
    // False means that 30 seconds passed with the panel still busy.
    return qt_test::app().process_until([&] { return !panel().busy; }, 30000);
  }
  QImage grab() {
    window->draw();
    return toolkit::qt::render_window(*window);
  }

  std::string title;
  platform::runtime::Runtime runtime = platform::runtime::Runtime::create(2);
  std::shared_ptr<FakeAccount> fake = std::make_shared<FakeAccount>();
  std::shared_ptr<PanelRoot> root;
  std::shared_ptr<toolkit::Window> window;
};

}  // namespace orvane_launcher::account_ui::testing
