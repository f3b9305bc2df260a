/*
 * Checks how a keystroke becomes an action: first by matching bindings against a list of contexts,
 * then by dispatching real key presses through a focused view tree. Bindings hold action objects
 * that are told apart by name and compared by value. A separate registry builds actions from their
 * names, and that needs the registrations made at static initialisation below.
 */
#include <gtest/gtest.h>

#include "platform/programming_error.hpp"
#include "tests/toolkit/fixture.hpp"
#include "toolkit/keymap.hpp"

using namespace toolkit;

namespace {

struct Previous : SimpleAction<Previous> {
  static constexpr std::string_view kName = "test::Previous";
};
struct Next : SimpleAction<Next> {
  static constexpr std::string_view kName = "test::Next";
};
struct CaretLeft : SimpleAction<CaretLeft> {
  static constexpr std::string_view kName = "test::CaretLeft";
};
struct Ignore : SimpleAction<Ignore> {
  static constexpr std::string_view kName = "test::Ignore";
};
// Registers the action for building by name before any test runs. CaretLeft and Ignore are bound
// through their types only and need no such entry here.
const RegisterAction<Previous> kPrevious;
const RegisterAction<Next> kNext;

TEST(Keymap, InnermostContextWins) {
  Keymap keymap;
  keymap.add({KeyBinding::make<Previous>("left", "Library"), KeyBinding::make<Previous>("up", "Library")});
  keymap.add({KeyBinding::make<CaretLeft>("left", "TextField")});
  keymap.add({KeyBinding::make<Ignore>("up", "Account")});
  const auto left = *Keystroke::parse("left");
  const auto up = *Keystroke::parse("up");
  // Contexts are listed from outermost to innermost. "left" is bound in both Library and
  // TextField, and TextField, the last, wins. "up" has no binding in TextField, so the next one
  // out, Account, supplies Ignore ahead of Library's Previous.
  auto* binding = keymap.match(left, {"Library", "Account", "TextField"});
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->action->name(), "test::CaretLeft");
  binding = keymap.match(up, {"Library", "Account", "TextField"});
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->action->name(), "test::Ignore");
  binding = keymap.match(up, {"Library"});
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->action->name(), "test::Previous");
  // Modifiers must match exactly, so a binding for "left" does not serve "shift-left". With no
  // contexts at all, a binding tied to one cannot match.
  EXPECT_FALSE(keymap.match(*Keystroke::parse("shift-left"), {"Library"}));
  EXPECT_FALSE(keymap.match(left, {}));
}

TEST(Keymap, LaterBindingInTheSameContextWins) {
  Keymap keymap;
  keymap.add({KeyBinding::make<Previous>("tab", "Library")});
  keymap.add({KeyBinding::make<Next>("tab", "Library")});
  EXPECT_EQ(keymap.match(*Keystroke::parse("tab"), {"Library"})->action->name(), "test::Next");
}

TEST(Keymap, ABindingThatDoesNotParseIsAProgrammingError) {
  // "shft" is no known modifier. Where Keystroke::parse returns an error for the caller to handle,
  // making a binding from bad text throws.
  EXPECT_THROW(KeyBinding::make<Next>("ctrl-shft-a", "Library"), platform::ProgrammingError);
}

TEST(ActionRegistry, BuildsByNameIgnoringData) {
  auto& registry = ActionRegistry::global();
  EXPECT_TRUE(registry.contains("test::Previous"));
  auto built = registry.build("test::Previous", "{\"ignored\": true}");
  ASSERT_TRUE(built);
  // Compares through the base action: equal to another Previous, unequal to Next, and a clone
  // stays equal to its source. An unregistered name builds nothing.
  EXPECT_EQ(*built, Previous{});
  EXPECT_FALSE(*built == Next{});
  EXPECT_EQ(*built->clone(), Previous{});
  EXPECT_FALSE(registry.build("test::Missing"));
}

// A view tree with the three contexts: keys go to the innermost context's binding and its
// handler; with a binding whose handler is missing, nothing happens.
TEST(Keymap, DispatchThroughTheFocusPath) {
  std::vector<std::string> log;
  FocusHandle field;
  field.tab_stop(true);
  toolkit_test::Harness h([&](Window&) {
    return div()
        .id("root")
        .key_context("Library")
        .size_full()
        .on_action<Previous>([&](const Previous&, Window&) { log.push_back("select previous"); })
        .child(div()
                   .id("panel")
                   .key_context("Account")
                   .on_action<Ignore>([&](const Ignore&, Window&) { log.push_back("ignored"); })
                   .child(div().id("field").key_context("TextField").track_focus(field).on_action<CaretLeft>(
                       [&](const CaretLeft&, Window&) { log.push_back("caret left"); })));
  });
  h.app.keymap().add({KeyBinding::make<Previous>("left", "Library"), KeyBinding::make<Previous>("up", "Library")});
  h.app.keymap().add({KeyBinding::make<CaretLeft>("left", "TextField")});
  h.app.keymap().add({KeyBinding::make<Ignore>("up", "Account")});

  // No focus: the root alone.
  EXPECT_TRUE(h.press("up"));
  EXPECT_TRUE(h.press("left"));
  // From here the path runs from the root through panel to field, so the inner bindings take over
  // the same two keys.
  h.window->focus(field);
  EXPECT_TRUE(h.press("left"));
  EXPECT_TRUE(h.press("up"));
  EXPECT_FALSE(h.press("shift-left"));
  // Four handled presses leave four entries, so one handler runs for each key: the outer Library
  // handler does not also run when TextField or Account has taken it.
  EXPECT_EQ(log, (std::vector<std::string>{"select previous", "select previous", "caret left", "ignored"}));
}

}  // namespace
