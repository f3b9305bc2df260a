#include "launcher/ui/library_view/library_action.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/shared.hpp"
#include "tests/launcher/library/library_actions_fixture.hpp"
#include "tests/support/scripted_server.hpp"
#include "toolkit/headless.hpp"

namespace orvane_launcher::ui {
namespace {

using library::testing::LibraryActionsTest;

// The main window over a headless application, a real library and a signed-in account
// state; every address a library action opens is recorded by the fixture's UI.
class LibraryActionTest : public LibraryActionsTest {
 protected:
  LibraryActionTest() {
    objects_.otherwise([](const test_support::RecordedRequest&) { return test_support::Answer::status(404); });
    take_objects_from(objects_);
    service_.answer("GET /.well-known/orvane-accounts.json", test_support::Answer::status(500));
  }

  void open() {
    app_.run([&](toolkit::App& app) {
      app.set_global(std::make_shared<Shared>(Shared{
          .runtime = runtime_.handle(),
          .font = std::make_shared<const std::string>(),
          .data_dir = data_.path(),
          .library = library_,
          .account = state_,
          .update = nullptr,
      }));
      open_library_window(app);
    });
    app_.run_until_idle();
  }
  toolkit::Window& window(std::size_t index = 0) { return *app_.windows().at(index); }
  std::shared_ptr<LibraryView> view() { return window().root_as<LibraryView>(); }

  test_support::ScriptedServer objects_;
  toolkit::HeadlessApp app_;
};

TEST_F(LibraryActionTest, TheDetailPanesButtonRunsItsActionOncePerClick) {
  open();
  ASSERT_EQ(view()->selected, library::testing::kNative);
  ASSERT_TRUE(window().click("secondary-Website"));
  ASSERT_TRUE(window().click("secondary-Website"));
  EXPECT_EQ(ui_->addresses_once(2), (std::vector<std::string>{"https://mossfall.example/", "https://mossfall.example/"}));
}

TEST_F(LibraryActionTest, AClickRunsTheActionOncePerClickWhileTheViewLives) {
  open();
  auto listener = library_action_listener(library::testing::kNative, library::LibraryAction::Website, toolkit::weak(view()));
  auto& first = window();
  listener(toolkit::ClickEvent{}, first);
  listener(toolkit::ClickEvent{}, first);
  EXPECT_EQ(ui_->addresses_once(2), (std::vector<std::string>{"https://mossfall.example/", "https://mossfall.example/"}));

  // After the window and its view are gone, a click does nothing.
  const toolkit::WeakView<LibraryView> first_view = view();
  open_library_window(app_);
  first.close();
  app_.run_until_idle();
  ASSERT_TRUE(first_view.expired());
  listener(toolkit::ClickEvent{}, window());
  // A run queued after the click's would-be task: when it is in, so would that one be.
  run(library::Library::run_action(library_, library::testing::kNative, library::LibraryAction::Website));
  ui_->addresses_once(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ui_->addresses().size(), 3u);
}

}  // namespace
}  // namespace orvane_launcher::ui
