// The panel driven by real key events through Qt, offscreen.
#include <QTest>

#include <gtest/gtest.h>

#include "tests/launcher/ui/account_panel/qt/qt_panel.hpp"

namespace orvane_launcher::account_ui::testing {
namespace {

// Sends each char as its own key click, so the text has to be ASCII, then runs Qt's loop briefly
// so that the events and the redraw are done before the caller checks anything.
void type(QWindow* window, const char* text) {
  for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
  qt_test::spin(10);
}

TEST(AccountPanelKeysTest, TypeTabAndEnterSignIn) {
  QtPanel qt(usable(true, true));
  QWindow* window = qt.qwindow();
  ASSERT_NE(window, nullptr);
  AccountPanel& p = qt.panel();
  ASSERT_TRUE(qt.window->is_focused(p.email_field->focus_handle()));
  type(window, " ada@example.com ");
  QTest::keyClick(window, Qt::Key_Tab);
  qt_test::spin(10);
  ASSERT_TRUE(qt.window->is_focused(p.password_field->focus_handle()));
  type(window, "pass word");
  QTest::keyClick(window, Qt::Key_Return);
  // The job starts on another thread, so its call has to be awaited before the arguments are read.
  ASSERT_TRUE(qt.fake->wait_calls(1));
  EXPECT_EQ(qt.fake->calls()[0].args, (std::vector<std::string>{" ada@example.com ", "pass word"}));
  qt.fake->finish(0, Outcome::ok());
  ASSERT_TRUE(qt.settle());
  // A successful sign-in drops the password but keeps the address exactly as typed, spaces
  // included.
  EXPECT_EQ(p.password_field->content(), "");
  EXPECT_EQ(p.email_field->content(), " ada@example.com ");
}

TEST(AccountPanelKeysTest, TabVisitsTheButtonsAndEnterPressesALink) {
  QtPanel qt(usable(true, true));
  QWindow* window = qt.qwindow();
  ASSERT_NE(window, nullptr);
  std::vector<std::string> visited;
  for (int i = 0; i < 7; ++i) {
    QTest::keyClick(window, Qt::Key_Tab);
    qt_test::spin(5);
    // A text field has the focus without an element id, so it is recorded as "field". The seven
    // Tabs make one full round, from Email back to Email.
    visited.push_back(qt.window->focused_id().value_or("field"));
  }
  // From Email: Password, then submit and the links, wrapping to the providers and Email.
  EXPECT_EQ(visited, (std::vector<std::string>{"field", "submit", "forgot", "create", "apple", "google", "field"}));
  QTest::keyClick(window, Qt::Key_Up);
  QTest::keyClick(window, Qt::Key_Down);
  qt_test::spin(5);
  // The round ended in Email, so these arrows were pressed in a field.
  EXPECT_TRUE(qt.root->selections.empty());
  // Three steps back from Email pass "google" and "apple" and stop on "create".
  QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
  QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
  QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
  qt_test::spin(5);
  ASSERT_EQ(qt.window->focused_id(), "create");
  QTest::keyClick(window, Qt::Key_Up);
  qt_test::spin(5);
  EXPECT_TRUE(qt.root->selections.empty());
  // Return on a focused link acts like a click: the screen changes and the focus moves to its
  // first field.
  QTest::keyClick(window, Qt::Key_Return);
  qt_test::spin(10);
  EXPECT_TRUE(std::holds_alternative<screen::CreateAccount>(qt.panel().screen));
  EXPECT_TRUE(qt.window->is_focused(qt.panel().email_field->focus_handle()));
}

// At the smallest window the sign-in card with both providers is taller than its slot: each
// button Tab reaches is scrolled wholly into the card's visible area (inside its border).
TEST(AccountPanelKeysTest, TabShowsEachButtonWholeInsideTheCardAtTheMinimumSize) {
  QtPanel qt(usable(true, true), {900, 600}, "account panel minimum");
  QWindow* window = qt.qwindow();
  ASSERT_NE(window, nullptr);
  // Inspects the window afresh on each call, so the bounds are those after the latest scroll.
  const auto inside_card = [&](const std::string& id) -> ::testing::AssertionResult {
    const toolkit::Inspection seen = qt.window->inspect();
    const auto* card = seen.find("account-card");
    const auto* shown = seen.find(id);
    if (!card || !shown) return ::testing::AssertionFailure() << "no " << id;
    // Takes one pixel of border off each side: a card from y 100 with height 400 shows its content
    // from 101 to 499.
    const toolkit::Rect inner{card->bounds.x + 1, card->bounds.y + 1, card->bounds.width - 2, card->bounds.height - 2};
    const toolkit::Rect b = shown->bounds;
    if (b.y < inner.y || b.bottom() > inner.bottom() || b.x < inner.x || b.right() > inner.right()) {
      return ::testing::AssertionFailure() << id << " at y " << b.y << ".." << b.bottom() << ", the card shows "
                                           << inner.y << ".." << inner.bottom();
    }
    return ::testing::AssertionSuccess();
  };
  // Guards the test itself: if "create" were visible from the start, the checks below would pass
  // without any scrolling.
  ASSERT_FALSE(inside_card("create")) << "the card fits: nothing here needs scrolling";
  QTest::keyClick(window, Qt::Key_Tab);  // Email to Password
  for (const std::string id : {"submit", "forgot", "create", "apple", "google"}) {
    QTest::keyClick(window, Qt::Key_Tab);
    qt_test::spin(5);
    // Stops at the first wrong stop, as each later id depends on the Tabs before it.
    ASSERT_EQ(qt.window->focused_id(), id);
    EXPECT_TRUE(inside_card(id));
  }
}

}  // namespace
}  // namespace orvane_launcher::account_ui::testing
