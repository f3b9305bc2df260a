// Background requests against the real library window, offscreen: "show" with no window and
// with a minimised one, a question whose window closes, and the library's keys while a
// question is open. One program-wide record, so one test.
#include "tests/launcher/ui/library_view/qt/library_view_fixture.hpp"

#include <optional>

#include "launcher/instance.hpp"
#include "launcher/library/requests.hpp"
#include "launcher/ui/actions.hpp"
#include "launcher/ui/bridge.hpp"
#include "launcher/ui/question_prompt.hpp"
#include "launcher/ui/shared.hpp"

namespace orvane_launcher::ui::testing {
namespace {

namespace rt = platform::runtime;

class RequestsOverLibrary : public LibraryViewTest {
 protected:
  ~RequestsOverLibrary() override {
    qt_test::close_all();
    show_.reset();
    requests_.reset();
    qt_test::spin(20);
    // The program-wide record keeps the library, and with it connections on this
    // runtime, until the application goes at the program's end: the runtime stays as long.
    static std::optional<rt::Runtime> kept;
    kept.emplace(std::move(runtime_));
  }

  // The record ui::start installs, the keys it binds and the two bridges under test.
  void start() {
    auto& app = qt_test::app();
    app.set_global(std::make_shared<Shared>(Shared{runtime_.handle(), std::make_shared<const std::string>(font_family()),
                                                   data_.path(), library_, account_, nullptr}));
    for (auto& batch : key_binding_batches()) app.keymap().add(std::move(batch));
    app.set_prompt_builder(build_prompt);
    auto [show_tx, show_rx] = rt::make_channel<instance::Show>();
    auto [requests_tx, requests_rx] = rt::make_channel<UiRequest>();
    show_.emplace(std::move(show_tx));
    requests_.emplace(std::move(requests_tx));
    app.spawn(watch_show_requests(std::move(show_rx), app.async()));
    app.spawn(serve_requests(std::move(requests_rx), app.async()));
  }

  std::shared_ptr<toolkit::Window> only_window() {
    const auto windows = qt_test::app().windows();
    return windows.size() == 1 ? windows.front() : nullptr;
  }

  // The reply is sent by a UI task: Qt's loop runs first.
  bool answer(PendingAnswer pending) {
    qt_test::spin(50);
    auto got = runtime_.block_on(ask(std::move(pending)));
    return got && *got;
  }

  void key(toolkit::Window& window, const char* keystroke) {
    window.dispatch_key_down({*toolkit::Keystroke::parse(keystroke), ""});
    qt_test::spin(20);
  }

  std::optional<rt::ChannelSender<instance::Show>> show_;
  std::optional<rt::ChannelSender<UiRequest>> requests_;
};

TEST_F(RequestsOverLibrary, ShowsQuestionsAndTheLibrarysKeys) {
  make({web_game("a"), web_game("b"), web_game("c")});
  sign_in();
  start();
  ASSERT_TRUE(qt_test::app().windows().empty());

  // Two "show" with no window: the first opens the library window, the second raises it.
  show_->send({});
  show_->send({});
  ASSERT_TRUE(wait_for([&] { return only_window() && only_window()->is_active(); }));
  qt_test::spin(100);
  auto window = only_window();
  ASSERT_TRUE(window) << "one window, not two";
  auto view = window->root_as<LibraryView>();
  ASSERT_TRUE(view);

  // A minimised window comes back.
  window->minimize();
  ASSERT_TRUE(wait_for([&] { return window->is_minimized(); }));
  show_->send({});
  ASSERT_TRUE(wait_for([&] { return !window->is_minimized(); }));
  EXPECT_EQ(qt_test::app().windows().size(), 1u);

  // While a question is open the arrows stay with it: the selection does not move.
  window->draw();
  ASSERT_EQ(view->selected, "a");
  auto pending = library::send_ask(*requests_, Question{"Uninstall Mossfall?", "Its files are removed.", "Uninstall"});
  ASSERT_TRUE(wait_for([&] { return window->has_prompt(); }));
  key(*window, "down");
  key(*window, "right");
  EXPECT_EQ(view->selected, "a");
  key(*window, "escape");
  EXPECT_FALSE(answer(std::move(pending)));
  key(*window, "down");
  EXPECT_NE(view->selected, "a") << "the keys are the library's again once the question is gone";

  // The window closed while a question shows: no.
  auto closing = library::send_ask(*requests_, Question{"Uninstall Mossfall?", "", "Uninstall"});
  ASSERT_TRUE(wait_for([&] { return window->has_prompt(); }));
  window->close();
  EXPECT_FALSE(answer(std::move(closing)));
  qt_test::spin(20);

  // With no window a question is no at once, and nothing opens.
  ASSERT_TRUE(wait_for([&] { return qt_test::app().windows().empty(); }));
  auto unseen = library::send_ask(*requests_, Question{"Uninstall Mossfall?", "", "Uninstall"});
  EXPECT_FALSE(answer(std::move(unseen)));
  EXPECT_TRUE(qt_test::app().windows().empty());
}

}  // namespace
}  // namespace orvane_launcher::ui::testing
