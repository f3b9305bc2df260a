// Selection, focus movement and sign-out in the library window.
#include "tests/launcher/ui/library_view/qt/library_view_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "launcher/ui/actions.hpp"
#include "tests/support/log_capture.hpp"

namespace orvane_launcher::ui::testing {
namespace {

namespace act = actions::launcher;
namespace fs = std::filesystem;

// Compares channel by channel and ignores alpha. The wanted channels run from 0 to 1 and are
// scaled to 255: for 0xece9e4 red is 236, so 230 to 242 passes.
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

  // Already at the first card, the action leaves the selection alone but still writes it: a choice
  // by the player is remembered even when nothing moves, unlike the repair on opening.
  EXPECT_TRUE(window_->dispatch_action(act::SelectPrevious{}));
  EXPECT_EQ(view_->selected, "a");
  EXPECT_EQ(selected_file(), "a");
  window_->dispatch_action(act::SelectNext{});
  window_->dispatch_action(act::SelectNext{});
  // From "a" the first two steps reach "c"; this third one has nowhere to go and must not wrap to
  // "a".
  window_->dispatch_action(act::SelectNext{});
  EXPECT_EQ(view_->selected, "c");
  EXPECT_EQ(selected_file(), "c");
  draw();
  EXPECT_NE(window_->inspect().find("game-c"), nullptr);

  ASSERT_TRUE(window_->click("game-b"));
  EXPECT_EQ(view_->selected, "b");
  EXPECT_EQ(selected_file(), "b");
}

// What stands at `selected-game` in place of a file: the UI thread must not wait on
// it nor write through it. Each is replaced by a regular file, or, when it cannot be
// removed, skipped without a word while the selection still moves.
TEST_F(LibraryViewTest, ASelectionIsWrittenOnlyToARegularFile) {
  const fs::path file = data_ / "selected-game";
  const fs::path victim = data_ / "victim";
  // `replaced` tells whether a regular file must stand there afterwards. It is false for the
  // folder alone, which holds a file and so cannot go by a plain remove.
  struct Row {
    const char* name;
    std::function<void()> plant;
    bool replaced;
  };
  // Set by the row that reads its own FIFO, and closed and reset at the end of that row.
  int reader = -1;
  // Opening a FIFO for writing blocks until someone reads it; with a reader the open succeeds and
  // the bytes vanish into the pipe. A link would carry the write to its target, or create the
  // target if it dangles.
  const std::vector<Row> rows{
      {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, true},
      {"a FIFO someone reads",
       [&] {
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         // O_NONBLOCK lets the read end open at once although no writer exists yet.
         reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       },
       true},
      {"a link to another file",
       [&] {
         test_support::write_file(victim, "not yours");
         fs::create_symlink(victim, file);
       },
       true},
      {"a dangling link", [&] { fs::create_symlink(data_ / "nowhere", file); }, true},
      {"a folder", [&] { test_support::write_file(file / "kept", "kept"); }, false},
  };
  make({web_game("a"), web_game("b")});
  auto& log = test_support::LogCapture::of("orvane_launcher::ui");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // remove_all takes away a link itself, not its target, and a folder with its contents. The
    // victim goes too, so the check on it below applies to the row that plants it.
    fs::remove_all(file);
    fs::remove(victim);
    row.plant();
    // Cleared before the window opens, so reading the planted thing at start must be as silent as
    // writing over it.
    log.clear();
    sign_in();
    open();
    // Were the write to block on the FIFO, a reader opened late lets the test end.
    std::atomic<bool> returned = false;
    int late_reader = -1;
    std::thread rescue([&] {
      // Waits up to 3000 times 10 ms, about 30 s, and ends early once the dispatch has returned.
      for (int i = 0; i < 3000 && !returned; ++i) std::this_thread::sleep_for(10ms);
      if (!returned) late_reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    });
    window_->dispatch_action(act::SelectNext{});
    returned = true;
    // late_reader is a plain int written by the other thread; only after the join may it be read
    // here.
    rescue.join();
    EXPECT_LT(late_reader, 0) << "the write waited on the FIFO";
    if (late_reader >= 0) ::close(late_reader);
    EXPECT_EQ(view_->selected, "b");
    if (row.replaced) {
      // symlink_status does not follow links, so a link to a regular file does not pass. The
      // content is read only after this check, because opening a leftover FIFO for reading would
      // hang the test.
      if (fs::is_regular_file(fs::symlink_status(file))) {
        EXPECT_EQ(selected_file(), "b");
      } else {
        ADD_FAILURE() << "selected-game is no regular file";
      }
    } else {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(file)));
    }
    // The streamed front() is evaluated only when the check fails, when there is at least one
    // line.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    if (fs::exists(victim)) {
      EXPECT_EQ(test_support::read_file(victim), "not yours");
    }
    if (reader >= 0) ::close(reader);
    reader = -1;
    qt_test::close_all();
  }
}

TEST_F(LibraryViewTest, AnUnknownRememberedGameShowsTheFirstAndLeavesTheFile) {
  make({web_game("a"), web_game("b")});
  // "b\n" differs from the id "b" by its newline: the content has to match exactly and is not
  // trimmed.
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
  // Either the shelf shows in the first frame, or the account panel stands there first and the
  // shelf appears with a later sign-in. The remembered card must be in view both ways.
  struct Case {
    bool signed_in_at_open;
    toolkit::Size size;
    const char* shot;
  };
  for (const Case& c : {Case{true, {1180, 740}, "remembered-far-1180x740"},
                        Case{false, {900, 600}, "remembered-far-after-sign-in-900x600"}}) {
    SCOPED_TRACE(c.shot);
    // The account outlives the window, so the sign-in of the previous case has to be undone.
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
    // The small allowance absorbs float rounding in the layout.
    EXPECT_LE(card->bounds.x + card->bounds.width, shelf->bounds.x + shelf->bounds.width + 0.01f);
    EXPECT_EQ(selected_file(), "g150");  // showing it writes nothing
    shot(c.shot);

    // Only the first showing scrolls: where the player moves the shelf, it stays.
    view_->shelf_scroll.set_offset({0, 0});
    draw();
    // At offset 0, 149 cards stand before this one, far more than the shelf is wide, so its left
    // edge lies past the shelf's right edge unless the draw scrolled again.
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
  // With no card to go to, the action must not write an empty selection either.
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
  // Taken once and used for both pictures, so the same pixel is compared with and without the
  // ring.
  const toolkit::Rect r = window_->find("sign-out")->layout.bounds;
  // The middle of the button's top edge, half a pixel down, lies on the ring's upper line.
  EXPECT_TRUE(near(ringed.pixelColor(static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + 0.5f)),
                   toolkit::rgb(0xece9e4)));

  // A press of the right button counts too; hiding the ring does not depend on a click landing on
  // something.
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
  // Answers are found by their position in the prompt: "0" signs out, "1" cancels.
  ASSERT_TRUE(window_->click("1"));  // Cancel
  // Gives the answer time to be handled, so that a sign-out started by mistake would show in the
  // next check.
  qt_test::spin(100);
  EXPECT_TRUE(account_->is_signed_in());

  ASSERT_TRUE(window_->click("sign-out"));
  draw();
  // Closing the window with the prompt still up gives no answer, which must count as a no.
  window_->close();
  qt_test::spin(100);
  EXPECT_TRUE(account_->is_signed_in());

  open();
  ASSERT_TRUE(window_->click("sign-out"));
  draw();
  ASSERT_TRUE(window_->click("0"));
  // The sign-out finishes some time after the click, so the test spins the loop until the account
  // changes.
  ASSERT_TRUE(wait_for([&] { return !account_->is_signed_in(); }));
  draw();
  EXPECT_TRUE(view_->account_panel);
  EXPECT_EQ(window_->find("sign-out"), nullptr);
  shot("signed-out");
}

TEST_F(LibraryViewTest, OfflineNoticeOnlyWhileSignedInAndNoRestartWithoutAnUpdater) {
  make({web_game("a")});
  // Set straight in the library's state; signed out, the first frame must still keep quiet about
  // it.
  library_->lock()->offline = true;
  open();
  EXPECT_EQ(frame_text().find("Can't reach the download server"), std::string::npos);
  sign_in();
  draw();
  EXPECT_NE(frame_text().find("Can't reach the download server. Installed games still play."),
            std::string::npos);
  // There is one notice line: this text takes the place of the offline one, though the library is
  // still offline.
  view_->notice = "The launcher could not update itself: disk full";
  draw();
  const std::string lines = frame_text();
  EXPECT_NE(lines.find("disk full"), std::string::npos);
  EXPECT_EQ(lines.find("Can't reach the download server"), std::string::npos);
  EXPECT_EQ(window_->find("restart"), nullptr);
}

TEST_F(LibraryViewTest, SigningInDropsThePanelAndFocusesTheLibrary) {
  make({web_game("a")});
  // Opened as a window that was signed out before, so the later sign-in is seen as a change.
  open({1180, 740}, false);
  ASSERT_TRUE(view_->account_panel);
  // Kept for the last check: signing out again has to make a new panel, not bring this one back.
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
