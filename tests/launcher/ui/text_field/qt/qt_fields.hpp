#pragma once

// Text fields in a real Qt window (offscreen unless a display is asked for): the shared
// set-up of the Qt tests, the screenshots and the benchmark.
#include <cstdlib>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWindow>

#include "launcher/ui/font.hpp"
#include "launcher/ui/text_field/actions.hpp"
#include "launcher/ui/text_field/text_field.hpp"
#include "toolkit/qt/application.hpp"
#include "toolkit/qt/canvas.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::text_field::testing {

// The one application of the process; offscreen when no platform is set.
inline toolkit::Application& qt_app() {
  static int argc = 1;
  static char name[] = "text-field-test";
  static char* argv[] = {name, nullptr};
  static toolkit::Application* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto* made = new toolkit::Application(argc, argv, {"com.orvane.launcher.test", "Text field test"});
    made->keymap().add(ui::key_binding_batches().at(1));
    return made;
  }();
  return *app;
}

// A column of fields on the launcher's dark background, in the interface font.
class FieldColumn final : public toolkit::View {
 public:
  toolkit::Element render(toolkit::Window&) override {
    toolkit::Element root = toolkit::div();
    root.flex_col().gap(12).p(16).size_full().bg(toolkit::rgb(0x15181f)).font_family(font).text_size(16)
        .text_color(toolkit::rgb(0xece9e4));
    for (auto& field : fields) root.child(toolkit::view(field));
    return root;
  }
  std::vector<std::shared_ptr<TextField>> fields;
  // The launcher's own choice on this machine's fonts (the tests give them their own set).
  std::string font = ui::choose_font(qt_app().text_system());
};

struct QtFields {
  explicit QtFields(std::vector<std::shared_ptr<TextField>> fields, toolkit::Size size = {420, 200}) {
    view->fields = std::move(fields);
    auto opened = qt_app().open_window({toolkit::Rect{0, 0, size.width, size.height}, {}, "fields"},
                                       [this](toolkit::Window&) { return view; });
    window = *opened;
    frames_subscription = window->on_frame([this](toolkit::Window&) { ++frames; });
    wait_for_frame();
  }
  ~QtFields() {
    frames_subscription.reset();
    window->close();
    qt_app().process_until([] { return false; }, 50);
  }

  QWindow* qwindow() const {
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
      if (w->isVisible() && w->title() == QStringLiteral("fields")) return w;
    }
    return nullptr;
  }
  // Runs the loop until the window painted a frame after this call.
  bool wait_for_frame(int timeout_ms = 10000) {
    const int seen = frames;
    window->refresh();
    return qt_app().process_until([&] { return frames > seen; }, timeout_ms);
  }
  void focus(std::size_t index) {
    window->focus(view->fields.at(index)->focus_handle());
    wait_for_frame();
  }
  // The frame as the window paints it.
  QImage grab() {
    const toolkit::Size size = window->viewport();
    QImage image(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    toolkit::qt::QtCanvas canvas(painter, qt_app());
    window->paint(canvas);
    painter.end();
    return image;
  }

  std::shared_ptr<FieldColumn> view = std::make_shared<FieldColumn>();
  std::shared_ptr<toolkit::Window> window;
  int frames = 0;
  toolkit::Subscription frames_subscription;
};

}  // namespace orvane_launcher::text_field::testing
