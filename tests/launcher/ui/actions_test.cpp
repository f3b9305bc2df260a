/*
 * Checks the launcher's action names and key bindings, first as data and then in a headless
 * window. The data tests build each listed name through the global registry and compare chosen
 * rows of the binding table. The window tests focus one element of a small tree, press a key or
 * dispatch an action, and read from a shared log which handlers ran.
 */
#include <gtest/gtest.h>

#include <set>

#include "launcher/ui/actions.hpp"
#include "tests/toolkit/fixture.hpp"

using namespace toolkit;
using namespace orvane_launcher::ui;
namespace l = orvane_launcher::ui::actions::launcher;
namespace t = orvane_launcher::ui::actions::text_field;
namespace a = orvane_launcher::ui::actions::account;

namespace {

// A repeated name would leave the set smaller than the list, so both counts must be 23 and change
// together when an action is added or removed.
TEST(Actions, TwentyThreeRegisteredByFullName) {
  const auto& names = actions::names();
  ASSERT_EQ(names.size(), 23u);
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), 23u);
  for (auto name : names) {
    auto built = ActionRegistry::global().build(name, "{\"any\": [1, 2]}");
    ASSERT_TRUE(built) << name;
    EXPECT_EQ(built->name(), name);
    EXPECT_EQ(*built, *built->clone());
  }
  EXPECT_EQ(names.front(), "launcher::CheckForUpdates");
  EXPECT_EQ(names.back(), "text_field::Right");
  EXPECT_TRUE(ActionRegistry::global().contains("account::Ignore"));
}

TEST(Actions, EqualByKind) {
  EXPECT_EQ(l::SelectNext{}, l::SelectNext{});
  EXPECT_FALSE(l::SelectNext{} == l::SelectPrevious{});
  EXPECT_FALSE(t::Left{} == l::SelectPrevious{});
  EXPECT_EQ(t::SelectAll{}.name(), "text_field::SelectAll");
}

TEST(KeyBindings, ThreeBatchesInTheTablesOrder) {
  auto batches = key_binding_batches();
  ASSERT_EQ(batches.size(), 3u);
  ASSERT_EQ(batches[0].size(), 6u);
  ASSERT_EQ(batches[1].size(), 13u);
  ASSERT_EQ(batches[2].size(), 2u);
  // Flattening gives running indexes: 0 to 5 are the first batch, 6 to 18 the second, 19 and 20
  // the third. Row 15 is therefore the tenth of the second batch.
  std::vector<std::string> rows;
  for (const auto& batch : batches) {
    for (const auto& b : batch) rows.push_back(b.context + " " + b.keystroke.to_string() + " " + std::string(b.action->name()));
  }
  EXPECT_EQ(rows.at(0), "Library left launcher::SelectPrevious");
  EXPECT_EQ(rows.at(5), "Library shift-tab launcher::FocusPrevious");
  EXPECT_EQ(rows.at(15), "TextField ctrl-a text_field::SelectAll");
  EXPECT_EQ(rows.at(16), "TextField ctrl-v text_field::Paste");
  EXPECT_EQ(rows.at(17), "TextField ctrl-c text_field::Copy");
  EXPECT_EQ(rows.at(18), "TextField ctrl-x text_field::Cut");
  EXPECT_EQ(rows.at(20), "Account down account::Ignore");
}

// A window laid out like the launcher's: the root ("Library") over a shelf and the account
// panel ("Account") with a text field ("TextField").
struct LauncherTree {
  std::vector<std::string> log;
  // The log and these handles stand before the harness because members are constructed in
  // declaration order and the harness gets a lambda that uses them.
  FocusHandle root, panel, field, shelf_card;
  toolkit_test::Harness h;

  LauncherTree()
      : h([this](Window&) {
          // The returned handler takes its action as `const auto&`, so one helper serves different
          // action types; it keeps its own copy of the text because it outlives this call.
          auto note = [this](std::string what) { return [this, what](const auto&, Window&) { log.push_back(what); }; };
          Element root_element = div().id("root").key_context("Library").track_focus(root).size_full();
          root_element.on_action<l::SelectPrevious>(note("select previous"))
              .on_action<l::SelectNext>(note("select next"))
              .on_action<l::FocusNext>([this](const l::FocusNext&, Window& w) {
                w.focus_next();
                log.push_back("focus next");
              })
              .on_action<l::Minimize>(note("minimize"));
          root_element.child(div().id("game-a").h(px(20)).tab_index(1).track_focus(shelf_card));
          root_element.child(
              div().id("panel").key_context("Account").track_focus(panel).on_action<a::Ignore>(note("ignore")).child(
                  div().id("field").h(px(20)).key_context("TextField").track_focus(field)
                      .on_action<t::Left>(note("caret left")).on_action<t::Right>(note("caret right"))));
          return root_element;
        }) {
    field.tab_stop(true);
    for (auto& batch : key_binding_batches()) h.app.keymap().add(std::move(batch));
  }
};

// The panel lies nearer the focus than the root, so its bindings for up and down win there, also
// when the field inside it has the focus. The shelf card has no handler of its own, and its key
// climbs to the root.
TEST(KeyBindings, UpInTheAccountPanelDoesNothingOnTheShelfItSelects) {
  LauncherTree tree;
  tree.h.window->focus(tree.field);
  tree.h.press("up");
  tree.h.window->focus(tree.panel);
  tree.h.press("down");
  tree.h.window->focus(tree.root);
  tree.h.press("up");
  tree.h.window->focus(tree.shelf_card);
  tree.h.press("down");
  EXPECT_EQ(tree.log, (std::vector<std::string>{"ignore", "ignore", "select previous", "select next"}));
}

TEST(KeyBindings, LeftInATextFieldIsNotTheLibrarys) {
  LauncherTree tree;
  tree.h.window->focus(tree.field);
  tree.h.press("left");
  tree.h.press("right");
  tree.h.window->focus(tree.panel);
  tree.h.press("left");  // the panel binds no left: the library's
  EXPECT_EQ(tree.log, (std::vector<std::string>{"caret left", "caret right", "select previous"}));
}

TEST(KeyBindings, ShiftLeftIsNotLeft) {
  LauncherTree tree;
  tree.h.window->focus(tree.root);
  // False means that nothing took the key: a binding without a modifier must not match when one is
  // held.
  EXPECT_FALSE(tree.h.press("shift-left"));
  EXPECT_TRUE(tree.log.empty());
}

// Dispatching skips the keymap, so the result depends on handlers alone. The tree handles Minimize
// but none of the other three, and an unhandled Quit must not end the application.
TEST(KeyBindings, QuitHideAndCheckForUpdatesDoNothing) {
  LauncherTree tree;
  tree.h.window->focus(tree.root);
  EXPECT_FALSE(tree.h.window->dispatch_action(l::Quit{}));
  EXPECT_FALSE(tree.h.window->dispatch_action(l::Hide{}));
  EXPECT_FALSE(tree.h.window->dispatch_action(l::CheckForUpdates{}));
  EXPECT_TRUE(tree.h.window->dispatch_action(l::Minimize{}));
  EXPECT_EQ(tree.log, std::vector<std::string>{"minimize"});
  EXPECT_FALSE(tree.h.app.headless().quit_called);
}

TEST(KeyBindings, TabMovesFocusThroughTheRootsHandler) {
  LauncherTree tree;
  tree.h.window->focus(tree.root);
  tree.h.press("tab");
  EXPECT_EQ(tree.h.window->focused_id(), "game-a");
  tree.h.press("tab");
  EXPECT_EQ(tree.h.window->focused_id(), "field") << "the field has no index: after the indexed stop before it";
  EXPECT_EQ(tree.log, (std::vector<std::string>{"focus next", "focus next"}));
}

}  // namespace
