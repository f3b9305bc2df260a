/*
 * Checks that keystroke text parses into modifiers and a key, that it is written back unchanged,
 * and that bad text gives an exact error message. The tests are tables of input and expected
 * result, and each check prints the row's text, so a failure names its row.
 */
#include <gtest/gtest.h>

#include "toolkit/keystroke.hpp"

using toolkit::Keystroke;

namespace {

struct Good {
  const char* text;
  // The "super" prefix is read into the modifier called platform.
  bool ctrl, alt, shift, super;
  const char* key;
};

TEST(Keystroke, ParsesTheBindingTable) {
  const Good table[] = {
      {"left", false, false, false, false, "left"},       {"shift-tab", false, false, true, false, "tab"},
      {"ctrl-a", true, false, false, false, "a"},         {"shift-left", false, false, true, false, "left"},
      {"ctrl-shift-x", true, false, true, false, "x"},    {"alt-f4", false, true, false, false, "f4"},
      {"super-space", false, false, false, true, "space"}, {"enter", false, false, false, false, "enter"},
      {"ctrl--", true, false, false, false, "-"},         {"-", false, false, false, false, "-"},
      {"f12", false, false, false, false, "f12"},         {"pagedown", false, false, false, false, "pagedown"},
      {"backspace", false, false, false, false, "backspace"}, {"7", false, false, false, false, "7"},
  };
  for (const auto& row : table) {
    auto parsed = Keystroke::parse(row.text);
    // Asserted before the fields are read, since a failed parse holds an error and no keystroke.
    ASSERT_TRUE(parsed) << row.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers.control, row.ctrl) << row.text;
    EXPECT_EQ(parsed->modifiers.alt, row.alt) << row.text;
    EXPECT_EQ(parsed->modifiers.shift, row.shift) << row.text;
    EXPECT_EQ(parsed->modifiers.platform, row.super) << row.text;
    EXPECT_EQ(parsed->key, row.key) << row.text;
    // Holds because rows with several modifiers list them in the order that to_string writes, such
    // as ctrl before shift.
    EXPECT_EQ(parsed->to_string(), row.text) << "writes back the same";
  }
}

// Names are case-sensitive, so "A" and "Tab" fail where "a" and "tab" parse. A dash can be the key
// itself, as in "ctrl--", but "ctrl-" has no key after its separator and is reported whole as an
// unknown key.
TEST(Keystroke, RejectsUnknownKeysAndModifiers) {
  const std::pair<const char*, const char*> table[] = {
      {"", "an empty keystroke"},
      {"lefty", "unknown key \"lefty\" in \"lefty\""},
      {"control-a", "unknown modifier \"control\" in \"control-a\""},
      {"ctrl-ctrl-a", "modifier \"ctrl\" twice in \"ctrl-ctrl-a\""},
      {"A", "unknown key \"A\" in \"A\""},
      {"ctrl-", "unknown key \"ctrl-\" in \"ctrl-\""},
      {"f0", "unknown key \"f0\" in \"f0\""},
      {"f25", "unknown key \"f25\" in \"f25\""},
      {"shift-Tab", "unknown key \"Tab\" in \"shift-Tab\""},
      {"cmd-a", "unknown modifier \"cmd\" in \"cmd-a\""},
  };
  for (const auto& [text, error] : table) {
    auto parsed = Keystroke::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(Keystroke, ModifiersAreExact) {
  EXPECT_NE(*Keystroke::parse("shift-left"), *Keystroke::parse("left"));
  // Modifiers may be typed in either order and still give equal keystrokes.
  EXPECT_EQ(*Keystroke::parse("shift-ctrl-a"), *Keystroke::parse("ctrl-shift-a"));
}

}  // namespace
