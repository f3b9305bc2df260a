/*
 * Makes the single toolkit application before the tests run and gives them windows, a running
 * event loop and screenshots. The helpers reach it through g_app, so they work only between its
 * creation and its reset in main. Opening and closing both end in spin(), which lets Qt handle its
 * pending events.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/toolkit/qt/qt_support.hpp"

namespace qt_test {

namespace {
std::unique_ptr<toolkit::Application> g_app;
int g_argc = 1;
char g_arg0[] = "orvane-qt-test";
char* g_argv[] = {g_arg0, nullptr};
}  // namespace

toolkit::Application& app() { return *g_app; }

void spin(int ms) {
  bool done = false;
  QTimer::singleShot(ms, [&] { done = true; });
  // The extra 5000 ms are only an upper limit; normally the timer ends the wait.
  g_app->process_until([&] { return done; }, ms + 5000);
}

std::shared_ptr<toolkit::Window> open(std::function<toolkit::Element(toolkit::Window&)> render, toolkit::Size size,
                                      toolkit::Size minimum, std::string title) {
  toolkit::WindowOptions options;
  options.bounds = app().centered(size);
  options.minimum_size = minimum;
  options.title = std::move(title);
  auto view = std::make_shared<LambdaView>(std::move(render));
  auto window = app().open_window(options, [&](toolkit::Window&) { return view; });
  if (!window) return nullptr;
  spin(30);
  return *window;
}

void close_all() {
  // Walks a copy, since closing a window changes the application's list.
  for (auto& w : std::vector(app().windows())) w->close();
  spin(10);
}

std::string save_screenshot(const QImage& image, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(ORVANE_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  const auto path = (dir / (name + ".png")).string();
  image.save(QString::fromStdString(path), "PNG");
  return path;
}

}  // namespace qt_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The 0 keeps a platform already set. Qt reads the variable when the application is made, so
  // this comes first.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qt_test::g_app = std::make_unique<toolkit::Application>(
      qt_test::g_argc, qt_test::g_argv, toolkit::ApplicationInfo{"com.orvane.launcher", "Orvane Launcher"});
  const int result = RUN_ALL_TESTS();
  qt_test::close_all();
  // Destroys the application while main still runs, not among the static objects afterwards.
  qt_test::g_app.reset();
  return result;
}
