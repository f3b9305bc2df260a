// A cover that fails to load is asked for again a minute later, on the UI thread's
// virtual clock; a view that is gone by then is left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "launcher/account/stored.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "tests/launcher/library/library_fixture.hpp"
#include "toolkit/headless.hpp"
#include "tests/support/stored_account.hpp"

namespace orvane_launcher::ui {
namespace {

using namespace std::chrono_literals;
using library::testing::catalog_json;
using library::testing::parse_catalog;
using library::testing::web_game;

class CoverRetry : public library::testing::LibraryTest {
 protected:
  void SetUp() override {
    library_ = make_library(parse_catalog(catalog_json("2026-01-01T00:00:00Z", {web_game("a")})));
    // Bytes no game names: the load gives nothing.
    library_->lock()->catalog.games.at(0).cover = launcher_core::Cover{std::string(64, 'a'), 10,
                                                                       launcher_core::ImageType::Png};
    account::Stored stored = test_support::signed_in_account(service_.origin());
    account_->lock()->stored = stored;
    Shared shared{runtime_.handle(), std::make_shared<const std::string>("Sans"), data_.path(), library_, account_, {}};
    toolkit::WindowOptions options;
    options.bounds = {0, 0, 1180, 740};
    auto opened = app_.open_window(options, [&](toolkit::Window&) {
      view_ = std::make_shared<LibraryView>(shared);
      view_->was_signed_in = true;
      return view_;
    });
    ASSERT_TRUE(opened);
    window_ = *opened;
  }
  void draw() {
    window_->refresh();
    app_.run_until_idle();
  }
  // Until every failed load has set its retry timer: the render asks for the cover at two
  // sizes (the card and the detail pane), and the loads end on the runtime's threads in
  // either order.
  bool wait_for_retry_timers() {
    for (int i = 0; i < 2000; ++i) {
      app_.manual().run_until_idle();
      if (app_.manual().pending_timers() >= key_count()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::size_t key_count() const {
    std::size_t count = 0;
    for (const auto& [key, image] : view_->covers) count += key.starts_with(sha_ + "@");
    return count;
  }
  // The failing cover's entries at whichever sizes the render asked for.
  bool has_key() const {
    for (const auto& [key, image] : view_->covers)
      if (key.starts_with(sha_ + "@")) return true;
    return false;
  }
  std::optional<std::shared_ptr<const toolkit::Image>> entry() const {
    for (const auto& [key, image] : view_->covers)
      if (key.starts_with(sha_ + "@")) return image;
    return std::nullopt;
  }
  const std::string sha_ = std::string(64, 'a');
  toolkit::HeadlessApp app_;
  std::shared_ptr<library::Library> library_;
  std::shared_ptr<LibraryView> view_;
  std::shared_ptr<toolkit::Window> window_;
};

TEST_F(CoverRetry, AFailedCoverIsAskedForAgainAfterAMinute) {
  draw();
  ASSERT_TRUE(has_key());
  ASSERT_TRUE(wait_for_retry_timers());
  EXPECT_FALSE(entry().has_value());
  app_.manual().advance(59s);
  EXPECT_TRUE(has_key());
  app_.manual().advance(1s);
  EXPECT_FALSE(has_key());  // the notify's redraw is not drawn yet
  draw();
  EXPECT_TRUE(has_key());  // a new load
  ASSERT_TRUE(wait_for_retry_timers());
}

TEST_F(CoverRetry, AViewGoneBeforeTheRetryIsLeftAlone) {
  draw();
  ASSERT_TRUE(wait_for_retry_timers());
  std::weak_ptr<LibraryView> weak = view_;
  window_->close();
  window_.reset();
  view_.reset();
  app_.run_until_idle();
  EXPECT_TRUE(weak.expired());
  app_.manual().advance(60s);
  EXPECT_EQ(app_.manual().pending_timers(), 0u);
}

}  // namespace
}  // namespace orvane_launcher::ui
