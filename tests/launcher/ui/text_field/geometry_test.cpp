/*
 * Checks the text field's geometry: how far a line scrolls, where cursor and selection rectangles
 * fall, and which byte offset a press lands on. Lines are 10 px per displayed character, so
 * positions can be worked out by hand. The early tests call scroll_offset and field_rects
 * directly; the others paint a field first and then send it pointer positions, since a press is
 * measured against the line last painted.
 */
#include <string>

#include <gtest/gtest.h>

#include "launcher/ui/text_field/display_line.hpp"
#include "launcher/ui/text_field/text_field.hpp"
#include "tests/launcher/ui/text_field/fakes.hpp"

namespace orvane_launcher::text_field {
namespace {

using testing::FakeLine;
using testing::field_with;
using testing::HookCounts;
using testing::paint;
using testing::select;

// The cursor is 2 px wide and must fit too: at 500 in a 200 px area the scroll is 500 + 2 - 200 =
// 302. The same sum on the line's width caps the scroll, so a line cut to 350 pulls it back to
// 152. At 198 the cursor ends exactly at 200 and nothing moves. In an area narrower than the
// cursor, its left edge wins, giving 70 and not 70.5.
TEST(ScrollTest, KeepsTheCursorInViewWithStrictComparisons) {
  const struct {
    std::string name;
    float scroll_x;
    float cursor_x;
    float line_width;
    float bounds_width;
    float expected;
  } cases[] = {
      {"cursor at the end of a long line", 0, 500, 500, 200, 302},
      {"cursor back at 400 stays", 302, 400, 500, 200, 302},
      {"home", 302, 0, 500, 200, 0},
      {"line cut to 350", 302, 350, 350, 200, 152},
      {"exactly at the right edge: unchanged", 0, 198, 500, 200, 0},
      {"short line never scrolls", 40, 50, 100, 200, 0},
      {"narrower than 2 px", 0, 70, 100, 1.5f, 70},
      {"narrower than 2 px, cursor back", 70, 30, 100, 1, 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scroll_offset(c.scroll_x, c.cursor_x, c.line_width, c.bounds_width), c.expected) << c.name;
  }
}

TEST(FieldRectsTest, CursorOrSelection) {
  const Bounds area{13, 11, 200, 22};
  const FakeLine line(std::string(50, 'x'));  // 500 px
  // With a scroll of 302 the cursor starts at 13 + 500 - 302 = 211 and ends at 213, the area's
  // right edge.
  const FieldRects at_end = field_rects(line, false, {50, 50, 50}, area, 0);
  EXPECT_EQ(at_end.scroll, 302);
  ASSERT_TRUE(at_end.cursor);
  EXPECT_TRUE(at_end.selection.empty());
  EXPECT_EQ(at_end.cursor->right(), area.right()) << "the cursor ends at the text area's right edge";
  EXPECT_EQ(*at_end.cursor, (Bounds{13 + 198, 11, 2, 22}));

  // Characters 2 to 5 start at 13 + 20 = 33 and span 30 px. A selection replaces the cursor, so
  // only one of the two is set.
  const FieldRects selection = field_rects(line, false, {2, 5, 5}, area, 0);
  EXPECT_FALSE(selection.cursor);
  EXPECT_EQ(selection.selection, (std::vector<Bounds>{{33, 11, 30, 22}}));

  // An empty field measures nothing of its placeholder.
  const FakeLine placeholder(std::string(40, 'p'));
  // The second argument marks the field as empty. The 400 px placeholder and the old scroll of 55
  // are then both ignored, and the cursor sits at the area's left edge.
  const FieldRects empty = field_rects(placeholder, true, {0, 0, 0}, area, 55);
  EXPECT_EQ(empty.scroll, 0);
  EXPECT_EQ(empty.cursor, (Bounds{13, 11, 2, 22}));
}

TEST(FieldRectsTest, MaskedSelectionCoversItsBullets) {
  auto field = field_with("a\u00f1b", true);
  select(*field, 1, 3);
  const FakeLine line(field->display_text());
  // Content and display offsets differ when masked. The ñ takes bytes 1 to 3 of the content, but
  // its bullet takes bytes 3 to 6 of the display text, which is the 10 px cell starting at x = 10.
  const DisplaySelection shown{field->display_offset(1), field->display_offset(3), field->display_offset(3)};
  EXPECT_EQ(shown.start, 3u);
  EXPECT_EQ(shown.end, 6u);
  EXPECT_EQ(field_rects(line, false, shown, Bounds{0, 0, 200, 22}, 0).selection, (std::vector<Bounds>{{10, 0, 10, 22}}));
}

TEST(MousePositionTest, PressesMapToOffsets) {
  // The area covers y 50 to 72. A press above it gives the start and one below gives the end,
  // whatever its x. Inside, x is taken from the area's left edge plus the scroll: 101 - 100 + 40 =
  // 41 lands on offset 4. A press halfway between two stops goes to the left one.
  const Bounds area{100, 50, 200, 22};  // the text area, inside 10 px of padding
  const struct {
    std::string name;
    std::string content;
    bool masked;
    float scroll;
    Point press;
    std::size_t offset;
  } cases[] = {
      {"top padding", "abc", false, 0, {115, 45}, 0},
      {"bottom padding", "abc", false, 0, {115, 80}, 3},
      {"on the top edge is inside", "abc", false, 0, {116, 50}, 2},
      {"left of the text", "abc", false, 0, {90, 60}, 0},
      {"right of the text", "abc", false, 0, {250, 60}, 3},
      {"a tie goes left", "abc", false, 0, {115, 60}, 1},
      {"just past the tie", "abc", false, 0, {115.5f, 60}, 2},
      {"nearer the last glyph's left edge", "abc", false, 0, {124, 60}, 2},
      {"nearer the end", "abc", false, 0, {126, 60}, 3},
      {"one byte, left half", "a", false, 0, {105, 60}, 0},
      {"one byte, right half", "a", false, 0, {105.5f, 60}, 1},
      {"scrolled", "abcdefgh", false, 40, {101, 60}, 4},
      {"masked, right of the second bullet's middle", "a\u00f1b", true, 0, {115.5f, 60}, 3},
      {"masked, left half of the second bullet", "a\u00f1b", true, 0, {114, 60}, 1},
      {"masked, at the end", "a\u00f1b", true, 0, {140, 60}, 4},
      {"empty field", "", false, 0, {150, 60}, 0},
  };
  for (const auto& c : cases) {
    auto field = field_with(c.content, c.masked);
    // Painting stores the line, area and scroll that the lookup measures against.
    paint(*field, area, c.scroll);
    EXPECT_EQ(field->index_for_mouse_position(c.press), c.offset) << c.name;
  }
  // Without a painted line there is nothing to measure, so the answer is 0 even with content
  // present.
  EXPECT_EQ(field_with("abc")->index_for_mouse_position({150, 60}), 0u) << "never painted";
}

// 10 px per character: the cluster of "a", then two characters at 10..30, then "b".
TEST(MousePositionTest, PressesLandOnClusterBoundaries) {
  // A cluster can be entered only at its ends, so the tie point is the middle of the whole
  // cluster: x = 20 for cells at 10 to 30, not the edge between its two characters. Masking draws
  // two bullets for such a cluster but must not open a position between them.
  const Bounds area{0, 0, 200, 22};
  const std::string thumb = "a\U0001F44D\U0001F3FDb";  // the cluster is bytes 1..9
  const std::string flag = "a\U0001F1EF\U0001F1F5b";   // bytes 1..9
  const std::string accent = "ae\u0301b";              // bytes 1..4
  const struct {
    std::string name;
    std::string content;
    bool masked;
    float x;
    std::size_t offset;
  } cases[] = {
      {"thumb and skin tone, right half", thumb, false, 22, 9},
      {"thumb and skin tone, left half", thumb, false, 18, 1},
      {"thumb and skin tone, the middle goes left", thumb, false, 20, 1},
      {"flag, right half", flag, false, 22, 9},
      {"flag, left half", flag, false, 18, 1},
      {"e and a combining acute, right half", accent, false, 22, 4},
      {"e and a combining acute, left half", accent, false, 18, 1},
      {"masked thumb, right half of its two bullets", thumb, true, 22, 9},
      {"masked thumb, left half", thumb, true, 18, 1},
      {"masked e and acute, right half", accent, true, 22, 4},
      {"masked e and acute, left half", accent, true, 18, 1},
  };
  for (const auto& c : cases) {
    auto field = field_with(c.content, c.masked);
    paint(*field, area);
    EXPECT_EQ(field->index_for_mouse_position({c.x, 10}), c.offset) << c.name;
  }
}

TEST(MousePositionTest, AStaleLineStillGivesACharacterBoundary) {
  auto field = field_with("abcdef");
  paint(*field, Bounds{0, 0, 200, 22});
  // With everything selected, the replacement takes the place of all six letters, leaving two
  // bytes of content under a line painted for six.
  field->select_all();
  field->replace_text(std::nullopt, "\u00e9");  // the line still shows six letters
  // The old line gives offset 1, which is inside the two-byte é, so the result moves back to 0. At
  // 45 it gives 4, past the end, and the result is cut to 2.
  EXPECT_EQ(field->index_for_mouse_position({11, 5}), 0u);
  EXPECT_EQ(field->index_for_mouse_position({45, 5}), 2u);
}

TEST(PointerTest, PressDragAndRelease) {
  auto field = field_with("abcdefgh");
  paint(*field, Bounds{0, 0, 200, 22});
  HookCounts counts;
  counts.attach(*field);

  field->on_mouse_move({30, 10});
  EXPECT_EQ(field->selected_range(), (ByteRange{8, 8})) << "a move without a press selects nothing";

  // The second argument tells whether Shift is held. Without it, a press drops the old selection
  // and sets the anchor, here at 2, that the following moves extend from.
  field->on_mouse_down({20, 10}, false);
  EXPECT_EQ(counts.focus, 1);
  EXPECT_TRUE(field->is_selecting());
  EXPECT_EQ(field->selected_range(), (ByteRange{2, 2}));
  field->on_mouse_move({51, 10});
  EXPECT_EQ(field->selected_range(), (ByteRange{2, 5}));
  // Crossing the anchor keeps the range in ascending order, 1 to 2, and the reversed flag records
  // that the active end is now the start.
  field->on_mouse_move({9, 10});
  EXPECT_EQ(field->selected_range(), (ByteRange{1, 2}));
  EXPECT_TRUE(field->selection_reversed());

  const int before_release = counts.changed;
  field->on_mouse_up();
  EXPECT_FALSE(field->is_selecting());
  EXPECT_EQ(counts.changed, before_release) << "a release draws nothing";
  // The button is up, so this move must leave the selection as it was.
  field->on_mouse_move({70, 10});
  EXPECT_EQ(field->selected_range(), (ByteRange{1, 2}));
}

TEST(PointerTest, DragAndShiftPressStopAtClusterEdges) {
  for (const bool masked : {false, true}) {
    auto field = field_with("a\U0001F44D\U0001F3FDb", masked);  // the cluster lies at 10..30 px
    paint(*field, Bounds{0, 0, 200, 22});
    field->on_mouse_down({4, 10}, false);
    field->on_mouse_move({23, 10});
    EXPECT_EQ(field->selected_range(), (ByteRange{0, 9})) << "masked " << masked;
    field->on_mouse_move({17, 10});
    EXPECT_EQ(field->selected_range(), (ByteRange{0, 1})) << "masked " << masked;
    field->on_mouse_up();
    // Shift extends from the anchor at 0 left by the first press, and 26 is past the cluster's
    // middle, so the range takes in the whole cluster.
    field->on_mouse_down({26, 10}, true);
    EXPECT_EQ(field->selected_range(), (ByteRange{0, 9})) << "masked " << masked;
    field->on_mouse_up();
    field->on_mouse_down({38, 10}, false);
    // The plain press at 38 puts the anchor at the end, 10. This one lands on 9, the cluster's far
    // edge, so only "b" is selected, backwards.
    field->on_mouse_down({21, 10}, true);
    EXPECT_EQ(field->selected_range(), (ByteRange{9, 10})) << "masked " << masked;
    EXPECT_TRUE(field->selection_reversed()) << "masked " << masked;
  }
}

TEST(PointerTest, ShiftPressMovesTheActiveEnd) {
  auto field = field_with("abcdefgh");
  paint(*field, Bounds{0, 0, 200, 22});
  select(*field, 2, 4);
  // The anchor stays at 2 and the active end goes from 4 to 6. The press also starts a drag, so
  // the next move needs no new press.
  field->on_mouse_down({61, 10}, true);
  EXPECT_EQ(field->selected_range(), (ByteRange{2, 6}));
  field->on_mouse_move({9, 10});  // the drag goes on from there, across the anchor
  EXPECT_EQ(field->selected_range(), (ByteRange{1, 2}));
  EXPECT_TRUE(field->selection_reversed());
}

}  // namespace
}  // namespace orvane_launcher::text_field
