/*
 * Plays input method events on a text field and checks what each leaves behind, then what text
 * around the cursor the field reports back. Events pass through a TextFieldInput wrapped around
 * the field. run() applies its steps to one field, so a composition opened by one step is still
 * open in the next. Expected ranges are byte offsets into UTF-8.
 */
#include "toolkit/input_method_edit.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/ui/text_field/text_field_input.hpp"
#include "tests/launcher/ui/text_field/fakes.hpp"

namespace orvane_launcher::text_field {
namespace {

using testing::field_with;
using toolkit::InputMethodEdit;
using toolkit::SurroundingText;

// The event as the window's bridge hands it to the focused field.
void apply_input_method_edit(const std::shared_ptr<TextField>& field, const InputMethodEdit& edit) {
  TextFieldInput input(field, Bounds{});
  toolkit::apply_input_method_edit(input, edit);
}
SurroundingText surrounding_text(const std::shared_ptr<TextField>& field) {
  TextFieldInput input(field, Bounds{});
  return toolkit::surrounding_text(input);
}

struct Expect {
  InputMethodEdit edit;
  std::string content;
  std::optional<ByteRange> marked;
  ByteRange selection;
};

void run(const std::string& name, std::string_view start, std::size_t cursor, const std::vector<Expect>& steps) {
  auto field = field_with(start);
  field->move_to(cursor);
  int n = 0;
  for (const Expect& step : steps) {
    apply_input_method_edit(field, step.edit);
    const std::string where = name + " step " + std::to_string(++n);
    EXPECT_EQ(field->content(), step.content) << where;
    EXPECT_EQ(field->marked_range(), step.marked) << where;
    EXPECT_EQ(field->selected_range(), step.selection) << where;
  }
}

// Without a cursor the caret goes behind the preedit: "zz" composed at 2 gives {4, 4}.
InputMethodEdit preedit(std::string text, std::optional<long> cursor = std::nullopt) {
  InputMethodEdit edit;
  edit.preedit = std::move(text);
  edit.preedit_cursor = cursor;
  return edit;
}
// The start counts from the cursor, or from the composition's start while one is open. At cursor 2
// of "abc", -1 and 1 cover the b.
InputMethodEdit commit(std::string text, long start = 0, long length = 0) {
  InputMethodEdit edit;
  edit.commit = std::move(text);
  edit.replacement_start = start;
  edit.replacement_length = length;
  return edit;
}

TEST(InputMethodEditTest, EventSequences) {
  run("pinyin", "ab", 1,
      {{preedit("n", 1), "anb", ByteRange{1, 2}, {2, 2}},
       {preedit("ni", 2), "anib", ByteRange{1, 3}, {3, 3}},
       {commit("\u4f60"), "a\u4f60b", std::nullopt, {4, 4}}});
  run("commit replacing the character before the cursor", "abc", 2,
      {{commit("X", -1, 1), "aXc", std::nullopt, {2, 2}}});
  // The range counts from 2, where "zz" began, so Q replaces both "zz" and b. Counted from the
  // caret at 4 it would miss b.
  run("replacement counted from the composition's start", "abc", 2,
      {{preedit("zz"), "abzzc", ByteRange{2, 4}, {4, 4}},
       {commit("Q", -1, 1), "aQc", std::nullopt, {2, 2}}});
  run("deleting around the cursor with no commit", "abcd", 2, {{commit("", -1, 2), "ad", std::nullopt, {1, 1}}});
  // Cursor 1 stands after é, which takes two bytes, hence {2, 2}.
  run("a cursor inside the preedit", "", 0, {{preedit("\u00e9xy", 1), "\u00e9xy", ByteRange{0, 4}, {2, 2}}});
  run("an empty event ends the composition", "a", 1,
      {{preedit("k"), "ak", ByteRange{1, 2}, {2, 2}}, {InputMethodEdit{}, "a", std::nullopt, {1, 1}}});
  run("an empty event without a composition does nothing", "abc", 1, {{InputMethodEdit{}, "abc", std::nullopt, {1, 1}}});
  // The commit replaces the marked "ni" with three bytes, so the new preedit is marked from 3 to
  // 4.
  run("commit and a new preedit at once", "", 0,
      {{preedit("ni"), "ni", ByteRange{0, 2}, {2, 2}},
       {[] {
          InputMethodEdit both = commit("\u4f60");
          both.preedit = "h";
          return both;
        }(),
        "\u4f60h", ByteRange{3, 4}, {4, 4}}});
  // From cursor 1 the range runs from -4 to 2; what lies before the text is cut off and both
  // letters go.
  run("a replacement reaching before the text", "ab", 1, {{commit("Z", -5, 6), "Z", std::nullopt, {1, 1}}});
}

TEST(InputMethodEditTest, SurroundingTextLeavesTheCompositionOut) {
  auto field = field_with("ab\U0001F600cd");  // units: a b 😀(2) c d
  field->move_to(6);                          // between 😀 and c
  field->compose_text(std::nullopt, "xy", std::nullopt);
  // Byte 6 is reported as 4: a, b and two UTF-16 units for the emoji, with the open "xy" not
  // counted.
  const SurroundingText around = surrounding_text(field);
  EXPECT_EQ(around.text, "ab\U0001F600cd");
  EXPECT_EQ(around.cursor, 4u);
  EXPECT_EQ(around.anchor, 4u);

  auto selected = field_with("hello");
  selected->move_to(4);
  // Selected backwards, so the cursor is the lower end and the anchor the higher.
  selected->select_to(1);
  const SurroundingText plain = surrounding_text(selected);
  EXPECT_EQ(plain.text, "hello");
  EXPECT_EQ(plain.cursor, 1u);
  EXPECT_EQ(plain.anchor, 4u);

  auto masked = field_with("p\u00e4ss", true);
  EXPECT_EQ(surrounding_text(masked).text, "\u2022\u2022\u2022\u2022");
}

}  // namespace
}  // namespace orvane_launcher::text_field
