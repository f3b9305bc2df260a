/*
 * Checks the calls an input method makes on a text field directly: reading text by range,
 * composing, committing, and turning ranges into screen positions and back. Requests and reported
 * ranges count UTF-16 units, while the field's own selection and marked range count UTF-8 bytes,
 * so many cases use é (two bytes, one unit) and an emoji (four bytes, two units) to tell the two
 * apart. Composing marks the new text; the next compose or replace without a range acts on that
 * mark, and on the selection when nothing is marked. The geometry calls answer only after a paint.
 */
#include <string>

#include <gtest/gtest.h>

#include "launcher/ui/text_field/text_field.hpp"
#include "tests/launcher/ui/text_field/fakes.hpp"

namespace orvane_launcher::text_field {
namespace {

using testing::field_with;
using testing::paint;
using testing::select;

// The field corrects the range asked for and reports the one it used. In "é😀" the emoji covers
// units 1 to 3, so {0, 2} ends inside it and grows to {0, 3}. A masked field shows one bullet for
// it but still counts two units.
TEST(InputMethodTest, TextOfARangeNamesTheRangeUsed) {
  const struct {
    std::string name;
    std::string content;
    bool masked;
    Utf16Range asked;
    std::string text;
    Utf16Range used;
  } cases[] = {
      {"masked, whole", "abcd", true, {0, 4}, "\u2022\u2022\u2022\u2022", {0, 4}},
      {"masked, middle", "abcd", true, {1, 3}, "\u2022\u2022", {1, 3}},
      {"masked, wide characters", "\u00e9\U0001F600", true, {0, 3}, "\u2022\u2022", {0, 3}},
      {"into a surrogate pair", "\u00e9\U0001F600", false, {0, 2}, "\u00e9\U0001F600", {0, 3}},
      {"past the end", "abc", false, {1, 10}, "bc", {1, 3}},
      {"reversed", "abcd", false, {3, 1}, "bc", {1, 3}},
      {"empty field", "", false, {0, 5}, "", {0, 0}},
  };
  for (const auto& c : cases) {
    auto field = field_with(c.content, c.masked);
    // No case expects 99, so a range left unwritten fails the check.
    Utf16Range used{99, 99};
    EXPECT_EQ(field->text_in_utf16_range(c.asked, &used), c.text) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
  }
}

TEST(InputMethodTest, SelectionAndMarkedRangeInUtf16) {
  auto field = field_with("");
  EXPECT_EQ(field->selection_utf16().range, (Utf16Range{0, 0}));
  EXPECT_FALSE(field->selection_utf16().reversed);
  EXPECT_FALSE(field->marked_utf16());

  field->replace_text(std::nullopt, "\U0001F600ab");
  // Bytes 4 to 6 are "ab", behind the four-byte emoji; in UTF-16 that is {2, 4}.
  select(*field, 4, 6, true);
  EXPECT_EQ(field->selection_utf16().range, (Utf16Range{2, 4}));
  EXPECT_TRUE(field->selection_utf16().reversed);
  field->compose_text(std::nullopt, "\u00e9", std::nullopt);
  EXPECT_EQ(field->marked_utf16(), (Utf16Range{2, 3}));
}

// The selections and the expected mark are bytes of the whole content, range is UTF-16 units of
// the content, and selection_in_text is UTF-16 units from the start of the new text.
struct ComposeCase {
  std::string name;
  std::string content;
  ByteRange selection;
  std::optional<Utf16Range> range;
  std::string text;
  // Put in order and cut to the text: {1, 9} in "xy" composed at byte 2 gives {3, 4}. A place
  // inside a surrogate pair moves behind it, so {1, 1} in "😀y" at byte 3 gives 7.
  std::optional<Utf16Range> selection_in_text;
  std::string expected_content;
  std::optional<ByteRange> marked;
  ByteRange expected_selection;
};

TEST(InputMethodTest, ComposeMarksTheNewTextAndPlacesTheSelectionInIt) {
  const ComposeCase cases[] = {
      {"empty field", "", {0, 0}, std::nullopt, "ni", std::nullopt, "ni", ByteRange{0, 2}, {2, 2}},
      {"over the selection, cursor inside", "abcdef", {3, 5}, std::nullopt, "xy", Utf16Range{1, 1}, "abcxyf",
       ByteRange{3, 5}, {4, 4}},
      {"cursor after a wide first character", "abcdef", {3, 5}, std::nullopt, "\U0001F600y", Utf16Range{1, 1},
       "abc\U0001F600yf", ByteRange{3, 8}, {7, 7}},
      {"selection past the text", "ab", {2, 2}, std::nullopt, "xy", Utf16Range{1, 9}, "abxy", ByteRange{2, 4},
       {3, 4}},
      {"reversed selection inside", "ab", {2, 2}, std::nullopt, "xyz", Utf16Range{3, 1}, "abxyz", ByteRange{2, 5},
       {3, 5}},
      {"a given range", "abcdef", {0, 0}, Utf16Range{1, 3}, "Q", std::nullopt, "aQdef", ByteRange{1, 2}, {2, 2}},
      {"empty text removes and unmarks", "abcd", {1, 3}, std::nullopt, "", std::nullopt, "ad", std::nullopt,
       {1, 1}},
  };
  for (const ComposeCase& c : cases) {
    auto field = field_with(c.content);
    // Set first, because a compose without a range replaces the selection.
    select(*field, c.selection.start, c.selection.end);
    field->compose_text(c.range, c.text, c.selection_in_text);
    EXPECT_EQ(field->content(), c.expected_content) << c.name;
    EXPECT_EQ(field->marked_range(), c.marked) << c.name;
    EXPECT_EQ(field->selected_range(), c.expected_selection) << c.name;
  }
}

TEST(InputMethodTest, ACompositionFromStartToCommit) {
  auto field = field_with("");
  field->compose_text(std::nullopt, "ab", std::nullopt);
  EXPECT_EQ(field->marked_range(), (ByteRange{0, 2}));
  EXPECT_EQ(field->cursor_offset(), 2u);
  field->compose_text(std::nullopt, "", std::nullopt);
  EXPECT_EQ(field->content(), "");
  EXPECT_FALSE(field->marked_range());
  EXPECT_EQ(field->cursor_offset(), 0u);

  field->compose_text(std::nullopt, "n", std::nullopt);
  // Replaces the marked "n" instead of adding to it, which would give "nni".
  field->compose_text(std::nullopt, "ni", std::nullopt);
  EXPECT_EQ(field->content(), "ni");
  field->replace_text(std::nullopt, "\u4f60");
  EXPECT_EQ(field->content(), "\u4f60");
  EXPECT_FALSE(field->marked_range());
  EXPECT_EQ(field->selected_range(), (ByteRange{3, 3}));

  // Committed text goes in unchanged, line breaks included.
  field->replace_text(std::nullopt, "\r\n");
  EXPECT_EQ(field->content(), "\u4f60\r\n");
}

TEST(InputMethodTest, UnmarkKeepsTheTextAndTheNextCharacterGoesToTheSelection) {
  auto field = field_with("ab");
  // Puts the caret before "xy", at byte 2. Once the composition has ended, Z is inserted there;
  // were "xy" still marked, Z would replace it.
  field->compose_text(std::nullopt, "xy", Utf16Range{0, 0});
  field->end_composition();
  EXPECT_EQ(field->content(), "abxy");
  EXPECT_FALSE(field->marked_range());
  field->replace_text(std::nullopt, "Z");
  EXPECT_EQ(field->content(), "abZxy");
}

TEST(InputMethodTest, ReplaceWithAReversedRangeOrdersIt) {
  auto field = field_with("abcdef");
  // Taken as {1, 4}: "bcd" goes and the cursor stands behind the dash.
  field->replace_text(Utf16Range{4, 1}, "-");
  EXPECT_EQ(field->content(), "a-ef");
  EXPECT_EQ(field->selected_range(), (ByteRange{2, 2}));
}

TEST(InputMethodTest, GeometryNeedsAPaint) {
  auto field = field_with("abc");
  EXPECT_FALSE(field->bounds_of_utf16_range({0, 1}, Bounds{0, 0, 100, 22}));
  EXPECT_FALSE(field->utf16_index_at_point({5, 5}));
}

// Each character painted here is 10 wide, so {1, 3} begins at 100 + 10. Scrolled by 40 it begins
// at 70, left of the element: the result is not clipped to it.
TEST(InputMethodTest, BoundsOfARangeFollowTheScroll) {
  const Bounds element{100, 50, 200, 22};
  const struct {
    std::string name;
    std::string content;
    bool masked;
    float scroll;
    Utf16Range range;
    Bounds expected;
  } cases[] = {
      {"a range", "abcdef", false, 0, {1, 3}, {110, 50, 20, 22}},
      {"scrolled 40", "abcdef", false, 40, {1, 3}, {70, 50, 20, 22}},
      {"empty at the cursor", "abcdef", false, 0, {6, 6}, {160, 50, 0, 22}},
      {"masked wide characters", "\u00e9\U0001F600x", true, 0, {1, 3}, {110, 50, 10, 22}},
      {"reversed", "abcdef", false, 0, {3, 1}, {110, 50, 20, 22}},
  };
  for (const auto& c : cases) {
    auto field = field_with(c.content, c.masked);
    paint(*field, element, c.scroll);
    EXPECT_EQ(field->bounds_of_utf16_range(c.range, element), c.expected) << c.name;
  }
}

// The answer is the character under the point, not the nearest boundary. With scroll 40, x 125
// lies 125 - 100 + 40 = 65 into the text, in character 6. The text's right end at 160 is already
// outside, while the area's top and bottom edges, 50 and 72, still count. In the masked field the
// third bullet gives index 3, as the emoji before it takes two units.
TEST(InputMethodTest, IndexAtAPoint) {
  const Bounds area{100, 50, 200, 22};
  const struct {
    std::string name;
    std::string content;
    bool masked;
    float scroll;
    Point point;
    std::optional<std::size_t> index;
  } cases[] = {
      {"left edge", "abcdef", false, 0, {100, 60}, 0},
      {"inside a character", "abcdef", false, 0, {125, 60}, 2},
      {"scrolled 40", "abcdefghij", false, 40, {125, 60}, 6},
      {"right of the text", "abcdef", false, 0, {165, 60}, std::nullopt},
      {"at the line's width", "abcdef", false, 0, {160, 60}, std::nullopt},
      {"top edge counts", "abcdef", false, 0, {115, 50}, 1},
      {"bottom edge counts", "abcdef", false, 0, {115, 72}, 1},
      {"above", "abcdef", false, 0, {115, 49}, std::nullopt},
      {"right of the area", "abcdef", false, 0, {301, 60}, std::nullopt},
      {"masked", "\u00e9\U0001F600x", true, 0, {115, 60}, 1},
      {"masked, after the wide character", "\u00e9\U0001F600x", true, 0, {125, 60}, 3},
  };
  for (const auto& c : cases) {
    auto field = field_with(c.content, c.masked);
    paint(*field, area, c.scroll);
    EXPECT_EQ(field->utf16_index_at_point(c.point), c.index) << c.name;
  }
}

}  // namespace
}  // namespace orvane_launcher::text_field
