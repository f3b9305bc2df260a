#include "launcher/ui/start.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "launcher/ui/actions.hpp"
#include "launcher/ui/font.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/shared.hpp"
#include "tests/launcher/library/library_actions_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scripted_server.hpp"
#include "toolkit/headless.hpp"

namespace orvane_launcher::ui {
namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using library::testing::LibraryActionsTest;

constexpr const char* kDiscovery = "/.well-known/orvane-accounts.json";

// ui::start over a headless application, with a real library, account state and the three
// channels; the store's catalog comes from a scripted server that counts its requests.
class UiStartTest : public LibraryActionsTest {
 protected:
  UiStartTest() {
    objects_.otherwise([](const test_support::RecordedRequest&) { return test_support::Answer::status(404); });
    take_objects_from(objects_);
    // No usable discovery document is ever held, so each discovery refresh fetches.
    service_.answer("GET /.well-known/orvane-accounts.json", test_support::Answer::status(500));
    test_support::LogCapture::of("orvane_launcher::ui").clear();
  }

  void start() {
    auto changed = rt::make_channel<library::Changed>();
    auto requests = rt::make_channel<UiRequest>();
    auto show = rt::make_channel<instance::Show>();
    changed_sender_.emplace(std::move(changed.sender));
    request_sender_.emplace(std::move(requests.sender));
    show_sender_.emplace(std::move(show.sender));
    StartInputs inputs{
        .runtime = runtime_.handle(),
        .data_dir = data_.path(),
        .library = library_,
        .account = state_,
        .changed = std::move(changed.receiver),
        .requests = std::move(requests.receiver),
        .show = std::move(show.receiver),
        .update = nullptr,
    };
    app_.run([&](toolkit::App& app) { ui::start(std::move(inputs), app); });
    app_.run_until_idle();
  }

  std::shared_ptr<LibraryView> view(std::size_t window = 0) const {
    return app_.windows().at(window)->root_as<LibraryView>();
  }
  std::size_t catalog_fetches() const {
    std::size_t count = 0;
    for (const auto& request : objects_.requests()) count += request.path() == "/catalog.json";
    return count;
  }
  std::size_t discovery_fetches() const { return service_.requests("GET", kDiscovery).size(); }

  test_support::ScriptedServer objects_;
  std::optional<rt::ChannelSender<library::Changed>> changed_sender_;
  std::optional<rt::ChannelSender<UiRequest>> request_sender_;
  std::optional<rt::ChannelSender<instance::Show>> show_sender_;
  toolkit::HeadlessApp app_;
};

TEST_F(UiStartTest, StartSetsUpTheApplicationAndOpensTheMainWindowActivated) {
  start();

  auto& shared = app_.global<Shared>();
  EXPECT_EQ(*shared.font, choose_font(app_.text_system()));
  EXPECT_EQ(shared.library, library_);
  EXPECT_EQ(shared.account, state_);
  EXPECT_EQ(shared.data_dir, data_.path());

  // The three batches, one after the other, in their order.
  std::vector<std::string> expected, bound;
  for (const auto& batch : key_binding_batches()) {
    for (const auto& binding : batch) expected.push_back(binding.keystroke.to_string() + " " + binding.context);
  }
  for (const auto& binding : app_.keymap().bindings()) bound.push_back(binding.keystroke.to_string() + " " + binding.context);
  EXPECT_EQ(bound, expected);
  EXPECT_EQ(bound.size(), 21u);
  EXPECT_TRUE(static_cast<bool>(app_.prompt_builder()));

  // The view was built after Shared was installed: it holds Shared's fields.
  ASSERT_EQ(app_.windows().size(), 1u);
  auto& window = *app_.windows()[0];
  auto root = view();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->library, library_);
  EXPECT_EQ(root->account, state_);
  EXPECT_EQ(*root->font, *shared.font);
  EXPECT_TRUE(window.is_focused(root->focus_handle));
  EXPECT_EQ(window.title(), "Orvane Launcher");
  EXPECT_EQ(window.bounds(), (toolkit::Rect{50, 142, 1180, 740}));  // centred on 1280 x 1024
  EXPECT_EQ(window.minimum_size(), (toolkit::Size{900, 600}));
  EXPECT_EQ(app_.headless().activations, 1);
  // The window's activation when it showed ran the refresh.
  EXPECT_TRUE(service_.wait_for("GET", kDiscovery, 1));

  // The show task runs: a "show" with the window open opens no other.
  headless_window(window)->set_active(false);
  show_sender_->send({});
  for (int i = 0; i < 200 && !window.is_active(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app_.run_until_idle();
  }
  EXPECT_TRUE(window.is_active());
  EXPECT_EQ(app_.windows().size(), 1u);

  // Closing the only window quits through the window-closed hook.
  window.close();
  app_.run_until_idle();
  EXPECT_TRUE(app_.headless().quit_called);
}

TEST_F(UiStartTest, OnlyTheLastClosedWindowQuits) {
  start();
  open_library_window(app_);
  ASSERT_EQ(app_.windows().size(), 2u);
  app_.windows()[0]->close();
  app_.run_until_idle();
  EXPECT_FALSE(app_.headless().quit_called);
  ASSERT_EQ(app_.windows().size(), 1u);
  app_.windows()[0]->close();
  app_.run_until_idle();
  EXPECT_TRUE(app_.headless().quit_called);
}

TEST_F(UiStartTest, ReopenOpensTheMainWindowOnlyWhenNoneIsOpen) {
  start();
  app_.reopen();
  EXPECT_EQ(app_.windows().size(), 1u);

  // Quitting is the toolkit's; the hook only asks for it, so the app is still here.
  app_.windows()[0]->close();
  app_.run_until_idle();
  ASSERT_TRUE(app_.windows().empty());
  app_.reopen();
  ASSERT_EQ(app_.windows().size(), 1u);
  EXPECT_TRUE(view());
}

TEST_F(UiStartTest, SelectedGameIsTheFileWholeOrNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool folder;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false, std::nullopt},
      {"id", "g1", false, "g1"},
      {"id and line end", "g1\n", false, "g1\n"},
      {"invalid UTF-8", std::string("g\xff\xfe"), false, std::nullopt},
      {"a folder", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = data_ / "selected-game";
    fs::remove_all(file);
    if (c.folder) fs::create_directory(file);
    if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
    EXPECT_EQ(read_selected_game(data_.path()), c.expected);
  }
  // A view reads it when it is built, before any render settles the selection.
  fs::remove_all(data_ / "selected-game");
  std::ofstream(data_ / "selected-game", std::ios::binary) << "ember-tide\n";
  start();
  EXPECT_EQ(std::make_shared<LibraryView>(app_.global<Shared>())->selected, "ember-tide\n");
}

TEST_F(UiStartTest, EachActivationRefreshesDiscoveryAndTheCatalogAtMostOnceIn300Seconds) {
  start();
  auto& window = *app_.windows()[0];
  auto* platform_window = headless_window(window);
  ASSERT_TRUE(service_.wait_for("GET", kDiscovery, 1));  // the activation at open
  ASSERT_TRUE(objects_.wait_for_requests(1));

  platform_window->set_active(false);
  platform_window->set_active(true);
  ASSERT_TRUE(service_.wait_for("GET", kDiscovery, 2));

  // Deactivating starts nothing: the next activation adds exactly one discovery fetch.
  platform_window->set_active(false);
  platform_window->set_active(true);
  ASSERT_TRUE(service_.wait_for("GET", kDiscovery, 3));
  if (auto running = library_->refreshing()) run(running->wait());
  EXPECT_EQ(discovery_fetches(), 3u);
  // The manual clock never moves: the refresh at open is the only one.
  EXPECT_EQ(catalog_fetches(), 1u);
}

TEST_F(UiStartTest, RefreshAfterTheViewIsGoneUnregisters) {
  start();
  toolkit::WeakView<LibraryView> gone;
  { gone = toolkit::weak(std::make_shared<LibraryView>(app_.global<Shared>())); }
  EXPECT_FALSE(LibraryView::refresh(gone, true));
  EXPECT_TRUE(LibraryView::refresh(toolkit::weak(view()), false));
}

TEST_F(UiStartTest, AFailedOpenLogsOneLineAndOpensNothing) {
  app_.headless().fail_next_open = "no display";
  start();
  EXPECT_TRUE(app_.windows().empty());
  EXPECT_EQ(test_support::LogCapture::of("orvane_launcher::ui").lines(),
            std::vector<std::string>{"error opening the window: no display"});
}

}  // namespace
}  // namespace orvane_launcher::ui
