// Selection, focus movement and sign-out in the library window.
#include "tests/launcher/ui/library_view/qt/library_view_fixture.hpp"

#include "launcher/ui/actions.hpp"

namespace orvane_launcher::ui::testing {
namespace {

namespace act = actions::launcher;

bool near(QColor c, toolkit::Rgba want, int tolerance = 6) {
  return std::abs(c.red() - std::lround(want.r * 255)) <= tolerance &&
         std::abs(c.green() - std::lround(want.g * 255)) <= tolerance &&
         std::abs(c.blue() - std::lround(want.b * 255)) <= tolerance;
}

TEST_F(LibraryViewTest, ArrowsMoveTheSelectionWithoutWrappingAndRememberIt) {
  make({web_game("a"), web_game("b"), web_game("c")});
  sign_in();
  open();
  EXPECT_EQ(view_->selected, "a");
  EXPECT_FALSE(std::filesystem::exists(data_ / "selected-game"));  // the repair writes nothing

  EXPECT_TRUE(window_->dispatch_action(act::SelectPrevious{}));
  EXPECT_EQ(view_->selected, "a");
  EXPECT_EQ(selected_file(), "a");
  window_->dispatch_action(act::SelectNext{});
  window_->dispatch_action(act::SelectNext{});
  window_->dispatch_action(act::SelectNext{});
  EXPECT_EQ(view_->selected, "c");
  EXPECT_EQ(selected_file(), "c");
  draw();
  EXPECT_NE(window_->inspect().find("game-c"), nullptr);

  ASSERT_TRUE(window_->click("game-b"));
  EXPECT_EQ(view_->selected, "b");
  EXPECT_EQ(selected_file(), "b");
}

TEST_F(LibraryViewTest, AnUnknownRememberedGameShowsTheFirstAndLeavesTheFile) {
  make({web_game("a"), web_game("b")});
  for (const std::string wish : {"zzz", "b\n"}) {
    write_selected(wish);
    sign_in();
    open();
    EXPECT_EQ(view_->selected, "a") << wish;
    EXPECT_EQ(selected_file(), wish);
    qt_test::close_all();
  }
}

TEST_F(LibraryViewTest, ARememberedGameFarAlongTheShelfIsBroughtIntoViewOnce) {
  std::vector<std::string> games;
  for (int i = 1; i <= 200; ++i) games.push_back(web_game("g" + std::to_string(i)));
  make(games);
  struct Case {
    bool signed_in_at_open;
    toolkit::Size size;
    const char* shot;
  };
  for (const Case& c : {Case{true, {1180, 740}, "remembered-far-1180x740"},
                        Case{false, {900, 600}, "remembered-far-after-sign-in-900x600"}}) {
    SCOPED_TRACE(c.shot);
    account_->lock()->stored.reset();
    write_selected("g150");
    if (c.signed_in_at_open) sign_in();
    open(c.size, c.signed_in_at_open);
    if (!c.signed_in_at_open) {
      ASSERT_TRUE(view_->account_panel);
      sign_in();
      draw();
    }
    EXPECT_EQ(view_->selected, "g150");
    auto inspection = window_->inspect();
    const auto* shelf = inspection.find("shelf");
    const auto* card = inspection.find("game-g150");
    ASSERT_NE(shelf, nullptr);
    ASSERT_NE(card, nullptr);
    EXPECT_GE(card->bounds.x, shelf->bounds.x);
    EXPECT_LE(card->bounds.x + card->bounds.width, shelf->bounds.x + shelf->bounds.width + 0.01f);
    EXPECT_EQ(selected_file(), "g150");  // showing it writes nothing
    shot(c.shot);

    // Only the first showing scrolls: where the player moves the shelf, it stays.
    view_->shelf_scroll.set_offset({0, 0});
    draw();
    EXPECT_GT(window_->inspect().find("game-g150")->bounds.x, shelf->bounds.x + shelf->bounds.width);
    qt_test::close_all();
  }
}

TEST_F(LibraryViewTest, NoGamesShowThePlaceholderAndTheKeysDoNothing) {
  make({});
  sign_in();
  open();
  EXPECT_FALSE(view_->selected);
  auto inspection = window_->inspect();
  const auto* shelf = inspection.find("shelf");
  ASSERT_NE(shelf, nullptr);
  window_->dispatch_action(act::SelectNext{});
  EXPECT_FALSE(std::filesystem::exists(data_ / "selected-game"));
  EXPECT_EQ(window_->find("detail"), nullptr);
  shot("empty");
}

TEST_F(LibraryViewTest, TabShowsTheRingAndAPressHidesIt) {
  make({web_game("a")});
  sign_in();
  open();
  EXPECT_FALSE(view_->focus_visible);
  const auto order = window_->tab_order();
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "sign-out");
  EXPECT_EQ(order[1], "primary-Play");

  window_->dispatch_action(act::FocusNext{});
  EXPECT_TRUE(view_->focus_visible);
  EXPECT_EQ(window_->focused_id(), "sign-out");
  QImage ringed = shot("focus-ring");
  const toolkit::Rect r = window_->find("sign-out")->layout.bounds;
  EXPECT_TRUE(near(ringed.pixelColor(static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + 0.5f)),
                   toolkit::rgb(0xece9e4)));

  window_->dispatch_mouse_down({toolkit::MouseButton::right, {5, 300}});
  EXPECT_FALSE(view_->focus_visible);
  QImage plain = shot("focus-hidden");
  EXPECT_FALSE(near(plain.pixelColor(static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + 0.5f)),
                    toolkit::rgb(0xece9e4)));
}

TEST_F(LibraryViewTest, SignOutAsksAndOnlyTheFirstAnswerSignsOut) {
  make({web_game("a")});
  sign_in();
  open();
  ASSERT_TRUE(window_->click("sign-out"));
  draw();
  EXPECT_TRUE(window_->has_prompt());
  shot("sign-out-prompt");
  ASSERT_TRUE(window_->click("1"));  // Cancel
  qt_test::spin(100);
  EXPECT_TRUE(account_->is_signed_in());

  ASSERT_TRUE(window_->click("sign-out"));
  draw();
  window_->close();
  qt_test::spin(100);
  EXPECT_TRUE(account_->is_signed_in());

  open();
  ASSERT_TRUE(window_->click("sign-out"));
  draw();
  ASSERT_TRUE(window_->click("0"));
  ASSERT_TRUE(wait_for([&] { return !account_->is_signed_in(); }));
  draw();
  EXPECT_TRUE(view_->account_panel);
  EXPECT_EQ(window_->find("sign-out"), nullptr);
  shot("signed-out");
}

TEST_F(LibraryViewTest, OfflineNoticeOnlyWhileSignedInAndNoRestartWithoutAnUpdater) {
  make({web_game("a")});
  library_->lock()->offline = true;
  open();
  EXPECT_EQ(frame_text().find("Can't reach the download server"), std::string::npos);
  sign_in();
  draw();
  EXPECT_NE(frame_text().find("Can't reach the download server. Installed games still play."),
            std::string::npos);
  view_->notice = "The launcher could not update itself: disk full";
  draw();
  const std::string lines = frame_text();
  EXPECT_NE(lines.find("disk full"), std::string::npos);
  EXPECT_EQ(lines.find("Can't reach the download server"), std::string::npos);
  EXPECT_EQ(window_->find("restart"), nullptr);
}

TEST_F(LibraryViewTest, SigningInDropsThePanelAndFocusesTheLibrary) {
  make({web_game("a")});
  open({1180, 740}, false);
  ASSERT_TRUE(view_->account_panel);
  auto first_panel = view_->account_panel;
  sign_in();
  draw();
  EXPECT_FALSE(view_->account_panel);
  EXPECT_TRUE(window_->is_focused(view_->focus_handle));
  EXPECT_TRUE(view_->was_signed_in);
  account_->lock()->stored.reset();
  draw();
  ASSERT_TRUE(view_->account_panel);
  EXPECT_NE(view_->account_panel, first_panel);
}

}  // namespace
}  // namespace orvane_launcher::ui::testing
