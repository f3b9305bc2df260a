#pragma once

#include <functional>
#include <memory>

#include <QImage>

#include "toolkit/qt/application.hpp"
#include "toolkit/view.hpp"

// The one toolkit::Application of a Qt test program (QT_QPA_PLATFORM=offscreen unless the
// environment names another platform), made by qt_main.cpp before the tests run.
namespace qt_test {

toolkit::Application& app();

class LambdaView : public toolkit::View {
 public:
  explicit LambdaView(std::function<toolkit::Element(toolkit::Window&)> render) : render_(std::move(render)) {}
  toolkit::Element render(toolkit::Window& window) override { return render_(window); }
  std::function<toolkit::Element(toolkit::Window&)> render_;
};

// Opens a window of `size` centred on the primary screen, root rendered by `render`, and
// waits until it is exposed.
std::shared_ptr<toolkit::Window> open(std::function<toolkit::Element(toolkit::Window&)> render,
                                      toolkit::Size size = {400, 300}, toolkit::Size minimum = {},
                                      std::string title = "test");
// Runs Qt's loop for `ms` milliseconds.
void spin(int ms = 20);
// Closes every window and lets Qt finish.
void close_all();

// build/screenshots/NAME.png; returns the path.
std::string save_screenshot(const QImage& image, const std::string& name);

}  // namespace qt_test
