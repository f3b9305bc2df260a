/*
 * Tests the field's editing, conversion and display logic directly, with no window, by calling its
 * handlers and comparing content, selection and notifications. Most editing cases are tables: a
 * scenario prepares one field and a fake clipboard, then its steps run in order, each starting
 * from the state the last one left. Offsets are UTF-8 bytes unless a range is marked as UTF-16, so
 * the expected numbers depend on the byte length of each character.
 */
#include "launcher/ui/text_field/text_field.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/launcher/ui/text_field/fakes.hpp"

namespace orvane_launcher::text_field {
namespace {

using testing::FakeClipboard;
using testing::field_with;
using testing::HookCounts;
using testing::select;

const std::string kThumbsUp = "a\U0001F44D\U0001F3FD" "b";  // a, thumbs up with skin tone (8 bytes), b
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 18 bytes, one cluster
const std::string kFlags = "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7";      // two flags, 8 bytes each
const std::string kJamo = "\u1100\u1161\u11A8";                             // one syllable, 9 bytes

// One action and the state expected right after it. The reversed flag is compared even when the
// selection is empty, so a step that leaves it set has to say so.
struct Step {
  std::string name;
  std::function<void(TextField&, FakeClipboard&)> act;
  std::string content;
  ByteRange selection;
  bool reversed = false;
};

// With a null setup the field stays as field_with makes it, with the caret at the end: in "two
// flags" the first left goes from 16 to 8.
struct Scenario {
  std::string name;
  std::string content;
  std::function<void(TextField&, FakeClipboard&)> setup;
  std::vector<Step> steps;
};

// The checks don't stop the run, so one wrong step can make the later steps of its scenario fail
// too. The first failure reported is the one to look at.
void run(const Scenario& scenario) {
  auto field = field_with(scenario.content);
  FakeClipboard clipboard;
  if (scenario.setup) scenario.setup(*field, clipboard);
  for (const Step& step : scenario.steps) {
    step.act(*field, clipboard);
    const std::string where = scenario.name + " / " + step.name;
    EXPECT_EQ(field->content(), step.content) << where;
    EXPECT_EQ(field->selected_range(), step.selection) << where << ": " << field->selected_range().start << ".."
                                                       << field->selected_range().end;
    EXPECT_EQ(field->selection_reversed(), step.reversed) << where;
  }
}

// The two overloads are told apart by the handler's signature, so a table can name left or paste
// in the same way, and only handlers that take a clipboard are given one.
auto act(void (TextField::*handler)()) {
  return [handler](TextField& field, FakeClipboard&) { (field.*handler)(); };
}
auto act(void (TextField::*handler)(Clipboard&)) {
  return [handler](TextField& field, FakeClipboard& clipboard) { (field.*handler)(clipboard); };
}
auto cursor_at(std::size_t offset) {
  return [offset](TextField& field, FakeClipboard&) { field.move_to(offset); };
}
// The bounds are captured by value because the returned function runs later, from the table.
auto selecting(std::size_t start, std::size_t end, bool reversed = false) {
  return [=](TextField& field, FakeClipboard&) { select(field, start, end, reversed); };
}

// Left and right step over a whole cluster, but with a selection they only collapse it to its
// start or end: from 2..4, left gives 2 and only the next left gives 1. Paste strips line breaks,
// so "a\r\nb" put into "xy" at 1 gives "xaby" with the caret at 3, while text committed through
// replace_text keeps them and CR LF counts as one cluster.
TEST(TextFieldEditingTest, ActionsMoveSelectAndEditByWholeClusters) {
  // The reversed flag tells which end moves. In "select run" the moving end goes from 5 down to 2,
  // where the selection is empty and not yet reversed, and the fourth step crosses the fixed end
  // to give 1..2 reversed. Going back, 2..2 is still reversed, and the flag clears only at 2..3.
  // Backspace and delete without a selection first select the neighbouring cluster, so backspace
  // leaves the flag set, and home and end don't touch it.
  const Scenario scenarios[] = {
      {"empty field", "", nullptr,
       {{"left", act(&TextField::left), "", {0, 0}},
        {"right", act(&TextField::right), "", {0, 0}},
        {"home", act(&TextField::home), "", {0, 0}},
        {"end", act(&TextField::end), "", {0, 0}},
        {"backspace", act(&TextField::backspace), "", {0, 0}},
        {"delete", act(&TextField::delete_forward), "", {0, 0}},
        {"select all", act(&TextField::select_all), "", {0, 0}}}},
      {"emoji with skin tone", kThumbsUp, cursor_at(9),
       {{"left", act(&TextField::left), kThumbsUp, {1, 1}},
        {"right", act(&TextField::right), kThumbsUp, {9, 9}},
        {"backspace", act(&TextField::backspace), "ab", {1, 1}, true}}},  // selecting back reversed it
      {"select run", "abcdefg", selecting(2, 5),
       {{"shift-left 1", act(&TextField::select_left), "abcdefg", {2, 4}},
        {"shift-left 2", act(&TextField::select_left), "abcdefg", {2, 3}},
        {"shift-left 3", act(&TextField::select_left), "abcdefg", {2, 2}},
        {"shift-left 4", act(&TextField::select_left), "abcdefg", {1, 2}, true},
        {"shift-right 1", act(&TextField::select_right), "abcdefg", {2, 2}, true},
        {"shift-right 2", act(&TextField::select_right), "abcdefg", {2, 3}, false}}},
      {"left collapses a selection", "abcdef", selecting(2, 4),
       {{"left", act(&TextField::left), "abcdef", {2, 2}}, {"left again", act(&TextField::left), "abcdef", {1, 1}}}},
      {"right collapses a selection", "abcdef", selecting(2, 4, true),
       {{"right", act(&TextField::right), "abcdef", {4, 4}, true},
        {"right again", act(&TextField::right), "abcdef", {5, 5}, true}}},
      {"movement stops at the ends", "ab", cursor_at(0),
       {{"left at 0", act(&TextField::left), "ab", {0, 0}},
        {"end", act(&TextField::end), "ab", {2, 2}},
        {"right at the end", act(&TextField::right), "ab", {2, 2}},
        {"delete at the end", act(&TextField::delete_forward), "ab", {2, 2}}}},
      {"select all then backspace", "hello", nullptr,
       {{"select all", act(&TextField::select_all), "hello", {0, 5}},
        {"backspace", act(&TextField::backspace), "", {0, 0}}}},
      {"select all from a reversed selection", "hello", selecting(1, 3, true),
       {{"select all", act(&TextField::select_all), "hello", {0, 5}, false}}},
      {"home and end keep the reversed flag", "abcd", selecting(1, 3, true),
       {{"end", act(&TextField::end), "abcd", {4, 4}, true},
        {"home", act(&TextField::home), "abcd", {0, 0}, true},
        {"shift-right", act(&TextField::select_right), "abcd", {0, 1}, false}}},
      {"paste drops line breaks", "xy", cursor_at(1),
       {{"paste", [](TextField& f, FakeClipboard& c) { c.text = "a\r\nb"; f.paste(c); }, "xaby", {3, 3}}}},
      {"paste of breaks only deletes the selection", "abcd", selecting(1, 3),
       {{"paste", [](TextField& f, FakeClipboard& c) { c.text = "\r\n\n"; f.paste(c); }, "ad", {1, 1}}}},
      {"paste with no text changes nothing", "abcd", selecting(1, 3),
       {{"paste", act(&TextField::paste), "abcd", {1, 3}}}},
      {"cut and paste", "hello world", selecting(0, 6),
       {{"cut", act(&TextField::cut), "world", {0, 0}},
        {"end", act(&TextField::end), "world", {5, 5}},
        {"paste", act(&TextField::paste), "worldhello ", {11, 11}}}},
      {"zwj family", kFamily + "x", cursor_at(0),
       {{"right", act(&TextField::right), kFamily + "x", {18, 18}},
        {"shift-left", act(&TextField::select_left), kFamily + "x", {0, 18}, true},
        {"delete", act(&TextField::delete_forward), "x", {0, 0}, true}}},
      {"two flags", kFlags, nullptr,
       {{"left", act(&TextField::left), kFlags, {8, 8}},
        {"backspace", act(&TextField::backspace), kFlags.substr(8), {0, 0}, true}}},
      {"combining accent", "e\u0301x", cursor_at(0),
       {{"right", act(&TextField::right), "e\u0301x", {3, 3}},
        {"backspace", act(&TextField::backspace), "x", {0, 0}, true}}},
      {"hangul jamo", kJamo + "z", cursor_at(0),
       {{"delete", act(&TextField::delete_forward), "z", {0, 0}}}},
      {"cr lf committed is one cluster", "", [](TextField& f, FakeClipboard&) { f.replace_text(std::nullopt, "a\r\nb"); },
       {{"left", act(&TextField::left), "a\r\nb", {3, 3}},
        {"left over cr lf", act(&TextField::left), "a\r\nb", {1, 1}},
        {"delete cr lf", act(&TextField::delete_forward), "ab", {1, 1}}}},
      {"a committed line separator stays", "", [](TextField& f, FakeClipboard&) { f.replace_text(std::nullopt, "a\u2028b"); },
       {{"left", act(&TextField::left), "a\u2028b", {4, 4}},
        {"left over it", act(&TextField::left), "a\u2028b", {1, 1}}}},
  };
  for (const Scenario& scenario : scenarios) run(scenario);
}

TEST(TextFieldEditingTest, CompositionIsWhatKeyEditsReplace) {
  // "ab" then the composed "xy" with the selection at 0..1: key edits take the marked text.
  const auto composing = [](TextField& field, FakeClipboard& clipboard) {
    // The caret starts after "ab", so this gives "abxy". Composing "ni" at 2 then makes "abnixy"
    // with bytes 2..4 marked, and the selection is moved away to 0..1 so that the marked text and
    // the selected text differ.
    field.replace_text(std::nullopt, "xy");
    field.move_to(2);
    field.compose_text(std::nullopt, "ni", std::nullopt);
    select(field, 0, 1);
    clipboard.text = "P";
  };
  // Each edit takes out the marked "ni" and leaves the selected "a" in place. The caret ends where
  // the composition began, at 2, or at 3 after the pasted "P".
  const Scenario scenarios[] = {
      {"backspace", "ab", composing, {{"backspace", act(&TextField::backspace), "abxy", {2, 2}}}},
      {"delete", "ab", composing, {{"delete", act(&TextField::delete_forward), "abxy", {2, 2}}}},
      {"paste", "ab", composing, {{"paste", act(&TextField::paste), "abPxy", {3, 3}}}},
      {"cut", "ab", composing, {{"cut", act(&TextField::cut), "abxy", {2, 2}}}},
  };
  for (const Scenario& scenario : scenarios) run(scenario);

  // Cut still hands the selected text to the clipboard.
  auto field = field_with("ab");
  FakeClipboard clipboard;
  composing(*field, clipboard);
  field->cut(clipboard);
  EXPECT_EQ(clipboard.text, "a");
  // With "ni" gone the composition is over, so no marked range may be left behind.
  EXPECT_FALSE(field->marked_range());
}

TEST(TextFieldEditingTest, MaskedFieldKeepsItsTextOffTheClipboard) {
  auto field = field_with("secret", true);
  FakeClipboard clipboard;
  // Known text shows that nothing overwrote the clipboard, and the write count also rules out a
  // write of the same text.
  clipboard.text = "before";
  field->select_all();
  field->copy(clipboard);
  field->cut(clipboard);
  EXPECT_EQ(clipboard.text, "before");
  EXPECT_EQ(clipboard.writes, 0);
  EXPECT_EQ(field->content(), "secret");

  clipboard.text = "pass";
  // The refused cut left all of "secret" selected, so the paste replaces the whole of it.
  field->paste(clipboard);
  EXPECT_EQ(field->content(), "pass");
  field->backspace();
  EXPECT_EQ(field->content(), "pas");
  field->select_all();
  // The selection counts bytes of the real text, 3 for "pas", and not the 9 bytes of its three
  // bullets.
  EXPECT_EQ(field->selected_range(), (ByteRange{0, 3}));
}

// Writing an empty string would wipe what the user had copied before, so neither action may touch
// the clipboard without a selection.
TEST(TextFieldEditingTest, CopyAndCutWithAnEmptySelectionDoNothing) {
  auto field = field_with("abc");
  FakeClipboard clipboard;
  field->copy(clipboard);
  field->cut(clipboard);
  EXPECT_EQ(clipboard.writes, 0);
  EXPECT_EQ(field->content(), "abc");
}

TEST(TextFieldEditingTest, EnterEmitsAndKeepsTheSelection) {
  auto field = field_with("hello");
  HookCounts counts;
  counts.attach(*field);
  field->select_all();
  // Enter only emits its event: the selected text is not replaced and no line break goes in.
  field->enter();
  EXPECT_EQ(counts.enter, 1);
  EXPECT_EQ(field->content(), "hello");
  EXPECT_EQ(field->selected_range(), (ByteRange{0, 5}));
}

TEST(TextFieldEditingTest, WhatNotifiesTheView) {
  auto field = field_with("hello");
  HookCounts counts;
  counts.attach(*field);
  FakeClipboard clipboard;

  field->select_all();
  // Later counts are compared with this one because the test doesn't fix how many notifications a
  // selection sends, only that there is at least one.
  const int after_select = counts.changed;
  EXPECT_GT(after_select, 0);
  field->copy(clipboard);
  EXPECT_EQ(counts.changed, after_select) << "copy";
  field->compose_text(std::nullopt, "x", std::nullopt);
  const int after_compose = counts.changed;
  EXPECT_GT(after_compose, after_select);
  field->end_composition();
  EXPECT_EQ(counts.changed, after_compose) << "end_composition";
  // Storing a paint's results must stay silent, as a change reported from a paint would call for
  // another paint.
  field->remember_paint(nullptr, Bounds{}, 3);
  EXPECT_EQ(counts.changed, after_compose) << "a paint";
  field->clear();
  // Clearing has to notify exactly once, even though it resets the text, the selection and the
  // marking together.
  EXPECT_EQ(counts.changed, after_compose + 1) << "clear";
}

TEST(TextFieldEditingTest, ClearEmptiesAndKeepsTheLastPaint) {
  auto field = field_with("abc");
  // Gives the field a remembered layout, bounds and a scroll of 7, which the checks after the
  // clear expect to find unchanged.
  testing::paint(*field, Bounds{10, 20, 200, 22}, 7);
  select(*field, 1, 2, true);
  field->compose_text(std::nullopt, "k", std::nullopt);
  // Attached only after the composition is set up, so the single drop counted below comes from the
  // clear.
  HookCounts counts;
  counts.attach(*field);
  field->clear();
  EXPECT_EQ(field->content(), "");
  EXPECT_EQ(field->selected_range(), (ByteRange{0, 0}));
  EXPECT_FALSE(field->selection_reversed());
  EXPECT_FALSE(field->marked_range());
  EXPECT_EQ(field->scroll_x(), 7);
  EXPECT_TRUE(field->last_layout());
  EXPECT_EQ(field->last_bounds(), (Bounds{10, 20, 200, 22}));
  EXPECT_EQ(counts.dropped, 1) << "the input method forgets the cleared composition";
}

// The input method holds its own copy of the composition. It has to be told when a key edit, a
// paste or a clear throws the marked text away, but not when it commits or unmarks the text
// itself, and a cursor movement drops nothing.
TEST(TextFieldEditingTest, OnlyTheFieldDroppingAComposingTellsTheInputMethod) {
  const struct {
    std::string name;
    std::function<void(TextField&, FakeClipboard&)> act;
    int dropped;
  } cases[] = {
      {"backspace", [](TextField& f, FakeClipboard&) { f.backspace(); }, 1},
      {"delete", [](TextField& f, FakeClipboard&) { f.delete_forward(); }, 1},
      {"paste", [](TextField& f, FakeClipboard& c) { f.paste(c); }, 1},
      {"clear", [](TextField& f, FakeClipboard&) { f.clear(); }, 1},
      {"the input method commits", [](TextField& f, FakeClipboard&) { f.replace_text(std::nullopt, "x"); }, 0},
      {"the input method unmarks", [](TextField& f, FakeClipboard&) { f.end_composition(); }, 0},
      {"movement", [](TextField& f, FakeClipboard&) { f.left(); }, 0},
  };
  for (const auto& c : cases) {
    auto field = field_with("ab");
    field->compose_text(std::nullopt, "n", std::nullopt);
    HookCounts counts;
    counts.attach(*field);
    FakeClipboard clipboard;
    // The paste case needs text here: a paste from an empty clipboard changes nothing and so would
    // drop no composition.
    clipboard.text = "p";
    c.act(*field, clipboard);
    EXPECT_EQ(counts.dropped, c.dropped) << c.name;
  }
  // Without a composition nothing is told.
  auto field = field_with("ab");
  HookCounts counts;
  counts.attach(*field);
  field->backspace();
  field->clear();
  EXPECT_EQ(counts.dropped, 0);
}

// The first character covers bytes 0..2 and unit 0..1, the second bytes 2..6 and units 1..3. Ends
// past the text are cut to its length, so bytes 6..40 become units 3..3, and a range given
// backwards comes out in order.
TEST(TextFieldConversionTest, ConvertsEachEndBetweenBytesAndUtf16) {
  auto field = field_with("\u00e9\U0001F600");  // 2 + 4 bytes, 1 + 2 units
  const struct {
    ByteRange bytes;
    Utf16Range utf16;
  } to_utf16[] = {
      {{0, 6}, {0, 3}}, {{2, 2}, {1, 1}}, {{0, 2}, {0, 1}}, {{6, 40}, {3, 3}}, {{6, 2}, {1, 3}},  // reversed: ordered
  };
  for (const auto& c : to_utf16) {
    EXPECT_EQ(field->range_to_utf16(c.bytes), c.utf16) << c.bytes.start << ".." << c.bytes.end;
  }
  // Unit 2 lies inside the surrogate pair, where no byte offset matches, and goes forward to byte
  // 6, so that an edit can't split the character.
  const struct {
    Utf16Range utf16;
    ByteRange bytes;
  } from_utf16[] = {
      {{0, 3}, {0, 6}}, {{2, 2}, {6, 6}},  // between the two units of U+1F600: after it
      {{1, 9}, {2, 6}},                   // past the end: the length
      {{3, 1}, {2, 6}},                   // reversed: ordered
  };
  for (const auto& c : from_utf16) {
    EXPECT_EQ(field->range_from_utf16(c.utf16), c.bytes) << c.utf16.start << ".." << c.utf16.end;
  }
  auto empty = field_with("");
  // With no text each end is cut to 0, whatever was asked.
  EXPECT_EQ(empty->range_to_utf16({0, 5}), (Utf16Range{0, 0}));
  EXPECT_EQ(empty->range_from_utf16({2, 5}), (ByteRange{0, 0}));
}

TEST(TextFieldConversionTest, DisplayOffsetsCountBulletsInAMaskedField) {
  auto plain = field_with("a\u00f1b");
  auto masked = field_with("a\u00f1b", true);
  const struct {
    std::size_t offset;
    std::size_t plain;
    std::size_t masked;
  } cases[] = {{0, 0, 0}, {1, 1, 3}, {3, 3, 6}, {4, 4, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(plain->display_offset(c.offset), c.plain) << c.offset;
    EXPECT_EQ(masked->display_offset(c.offset), c.masked) << c.offset;
  }
  EXPECT_EQ(masked->display_text(), "\u2022\u2022\u2022");
  // The caret treats this pair as one cluster, yet it shows two bullets, so clusters and bullets
  // must not be taken for the same count.
  EXPECT_EQ(field_with("e\u0301", true)->display_text(), "\u2022\u2022") << "one bullet per scalar value";
  EXPECT_EQ(field_with("", true)->display_text(), "Placeholder") << "the placeholder is never masked";
}

// Run lengths are bytes of the displayed text and add up to its full length. In the masked case
// one character, one composed character and two more give 3 + 3 + 6, or four bullets. An empty
// part before or after the composition gets no run, so "whole text" has just one.
TEST(TextFieldDisplayTest, CompositionRunsAreUnderlined) {
  using Run = TextField::DisplayRun;
  const struct {
    std::string name;
    bool masked;
    std::string before;
    std::string composed;
    std::string after;
    std::vector<Run> runs;
  } cases[] = {
      {"middle", false, "ab", "ni", "c", {{2, false}, {2, true}, {1, false}}},
      {"at the start", false, "", "ni", "c", {{2, true}, {1, false}}},
      {"whole text", false, "", "ni", "", {{2, true}}},
      {"masked: under the bullets", true, "a", "\u00e9", "bc", {{3, false}, {3, true}, {6, false}}},
  };
  for (const auto& c : cases) {
    auto field = field_with(c.before + c.after, c.masked);
    // The size in bytes is the offset where the first part ends, so the composition lands between
    // the two parts.
    field->move_to(c.before.size());
    field->compose_text(std::nullopt, c.composed, std::nullopt);
    EXPECT_EQ(field->display_runs(), c.runs) << c.name;
  }
  // An empty field has runs for what it shows, here the 11 bytes of "Placeholder".
  EXPECT_EQ(field_with("")->display_runs(), (std::vector<Run>{{11, false}})) << "the placeholder";
  EXPECT_EQ(field_with("abc")->display_runs(), (std::vector<Run>{{3, false}}));
}

}  // namespace
}  // namespace orvane_launcher::text_field
