#include <gtest/gtest.h>

#include <QTimer>

#include "platform/programming_error.hpp"
#include "tests/toolkit/qt/qt_support.hpp"

using namespace toolkit;

namespace {

// A ProgrammingError thrown in a Qt callback does not cross into Qt: the loop quits and
// run() rethrows it (start-up turns it into exit code 101). The quit hooks still run.
TEST(ApplicationRun, StartRunsOnTheFirstTurnAndAProgrammingErrorIsRethrown) {
  auto& app = qt_test::app();
  bool quit_hook = false;
  app.on_quit([&](App&) { quit_hook = true; });
  std::vector<std::string> steps;
  EXPECT_THROW(app.run([&](App& a) {
    steps.push_back("start");
    auto window = a.open_window(WindowOptions{a.centered({200, 100}), {}, "run"}, [&](Window&) {
      return std::make_shared<qt_test::LambdaView>([&](Window&) -> Element {
        steps.push_back("render");
        throw platform::ProgrammingError("the shipped catalog compiles");
      });
    });
    ASSERT_TRUE(window);
  }),
               platform::ProgrammingError);
  EXPECT_EQ(steps.front(), "start");
  EXPECT_EQ(steps.at(1), "render");
  EXPECT_TRUE(quit_hook);
}

}  // namespace
