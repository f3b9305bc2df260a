// Lines that mix left-to-right and right-to-left runs, shaped by Qt in an offscreen window:
// where a selection is highlighted and where a press lands. Every place is measured from
// the pieces the line shows from left to right, each shaped alone in the field's font
// (with the fallback fonts of the tests' font set for what it lacks).
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "launcher/ui/text_field/display_text.hpp"
#include "launcher/ui/text_field/palette.hpp"
#include "tests/launcher/ui/text_field/qt/qt_fields.hpp"
#include "tests/launcher/ui/text_field/recording_canvas.hpp"
#include "toolkit/qt/text_system.hpp"

namespace orvane_launcher::text_field {
namespace {

using testing::QtFields;

// The line: Latin, emoji and CJK, then an Arabic and a Hebrew word (one
// right-to-left run, the Arabic at its right), then Latin again.
//   a 0, 😀 1..5, b 5, 中 6..9, 文 9..12, م 12, ر 14, ح 16, ب 18, ا 20, space 22,
//   ש 23, ל 25, ו 27, ם 29, space 31, é 32..34, x 34, end 35.
constexpr const char* kExample = "a\U0001F600b\u4e2d\u6587\u0645\u0631\u062d\u0628\u0627 \u05e9\u05dc\u05d5\u05dd \u00e9x";
//   a 0, b 1, c 2, space 3, ש 4, ל 6, ו 8, ם 10, space 12, d 13, e 14, f 15, end 16.
constexpr const char* kLatinHebrew = "abc \u05e9\u05dc\u05d5\u05dd def";
// Laid out right to left (its first strong letter is): "abc" at the left.
//   ש 0, ל 2, ו 4, ם 6, space 8, a 9, b 10, c 11, end 12.
constexpr const char* kHebrewLatin = "\u05e9\u05dc\u05d5\u05dd abc";
//   a 0, b 1, c 2, space 3, م 4, ر 6, ح 8, ب 10, ا 12, end 14.
constexpr const char* kLatinArabic = "abc \u0645\u0631\u062d\u0628\u0627";
// Lam and alef drawn as one glyph: a 0, b 1, c 2, space 3, ل 4, ا 6, end 8.
constexpr const char* kLatinLamAlef = "abc \u0644\u0627";
// A Hebrew word inside Latin: a 0, b 1, space 2, ע 3, ו 5, ל 7, ם 9, space 11, c 12, d 13, end 14.
constexpr const char* kLatinHebrewWord = "ab \u05e2\u05d5\u05dc\u05dd cd";
constexpr const char* kLatinHebrewPhrase = "ab \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd cd";
// An Arabic word inside Latin: a 0, b 1, space 2, م 3, ر 5, ح 7, ب 9, ا 11, space 13, c 14, d 15, end 16.
constexpr const char* kLatinArabicWord = "ab \u0645\u0631\u062d\u0628\u0627 cd";
// An Arabic phrase inside Latin, its lam and alef drawn as one glyph: h 0, i 1, space 2,
// س 3, ل 5, ا 7, م 9, space 11, ع 12, ل 14, ي 16, ك 18, م 20, space 22, o 23, k 24, end 25.
constexpr const char* kArabicPhrase = "\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645";
constexpr const char* kLatinArabicPhrase = "hi \u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645 ok";
// A letter with two marks, one cluster the layout steps over: a 0, è̸ 1..5, b 5, space 6,
// ש 7, ל 9, ו 11, ם 13, end 15.
constexpr const char* kMarksHebrew = "a\u00e8\u0338b \u05e9\u05dc\u05d5\u05dd";

// A stretch of the line: right of the pieces `left_of` and as wide as the pieces `covers`.
// Arabic pieces end after a letter that does not join the next (ر, ا), so that each is
// drawn alone as it is in the word.
struct Stretch {
  std::vector<std::string> left_of;
  std::vector<std::string> covers;
};

class MixedDirectionTest : public ::testing::Test {
 protected:
  void SetUp() override { fields_.focus(0); }

  TextField& field() { return *fields_.view->fields[0]; }
  void show(const std::string& line) {
    field().clear();
    field().replace_text(std::nullopt, line);
    fields_.wait_for_frame();
    ASSERT_EQ(field().scroll_x(), 0) << line;
  }
  // The advances of the pieces' glyphs, from the caret before a piece to the caret after
  // it: a line's width can also hold the overhang of its last glyph.
  float width(const std::vector<std::string>& pieces) {
    float sum = 0;
    for (const std::string& piece : pieces) {
      const toolkit::ShapedLine alone =
          system_.shape_line(piece, {{piece.size(), font_, toolkit::rgb(0xece9e4), std::nullopt}},
                             toolkit::TextSystem::GlyphEdges::OnRequest);
      sum += std::abs(alone.edge_at(piece.size()) - alone.edge_at(0));
    }
    return sum;
  }
  // The stretch in window pixels, as high as the text area.
  Bounds place(const Stretch& stretch) {
    const Bounds text = *field().last_bounds();
    return Bounds{text.x + width(stretch.left_of), text.y, width(stretch.covers), text.height};
  }
  std::optional<Bounds> painted_cursor() {
    fields_.wait_for_frame();
    testing::RecordingCanvas canvas;
    fields_.window->paint(canvas);
    const auto filled = canvas.filled(kAccent);
    if (filled.size() != 1) return std::nullopt;
    return filled.front().rect;
  }
  std::vector<Bounds> painted_selection() {
    fields_.wait_for_frame();
    testing::RecordingCanvas canvas;
    fields_.window->paint(canvas);
    std::vector<Bounds> rects;
    for (const auto& filled : canvas.filled(kSelection)) rects.push_back(filled.rect);
    return rects;
  }

  QtFields fields_{{TextField::create("E-mail", false)}};
  toolkit::qt::QtTextSystem system_;
  const toolkit::Font font_{fields_.view->font, 16, 400};
};

// One rectangle per run of the line the selection covers on screen, and none over the
// text between them.
TEST_F(MixedDirectionTest, ASelectionIsHighlightedRunByRun) {
  const std::vector<std::string> example_ltr{"a\U0001F600b\u4e2d\u6587"};
  const std::vector<std::string> example_rtl{"\u05e9\u05dc\u05d5\u05dd", " ", "\u0645\u0631\u062d\u0628\u0627"};
  const auto example_left_of = [&](std::vector<std::string> more) {
    std::vector<std::string> pieces = example_ltr;
    pieces.insert(pieces.end(), more.begin(), more.end());
    return pieces;
  };
  const struct {
    const char* name;
    const char* line;
    ByteRange selected;
    std::vector<Stretch> highlighted;
  } cases[] = {
      {"文 and the first two Arabic letters", kExample, {9, 16},
       {{{"a\U0001F600b\u4e2d"}, {"\u6587"}},
        {example_left_of({"\u05e9\u05dc\u05d5\u05dd", " ", "\u062d\u0628\u0627"}), {"\u0645\u0631"}}}},
      {"the rest of the Arabic word and two Hebrew letters", kExample, {16, 27},
       {{example_left_of({"\u05d5\u05dd"}), {"\u05e9\u05dc", " ", "\u062d\u0628\u0627"}}}},
      {"the Hebrew word's end and the Latin after the run", kExample, {27, 35},
       {{example_left_of({}), {"\u05d5\u05dd"}}, {example_left_of(example_rtl), {" \u00e9x"}}}},
      {"from 文 over the whole run to é: one stretch", kExample, {9, 34},
       {{{"a\U0001F600b\u4e2d"}, {"\u6587", "\u05e9\u05dc\u05d5\u05dd", " ", "\u0645\u0631\u062d\u0628\u0627", " \u00e9"}}}},
      {"Latin into the Hebrew word's start", kLatinHebrew, {2, 6},
       {{{"ab"}, {"c "}}, {{"abc ", "\u05dc\u05d5\u05dd"}, {"\u05e9"}}}},
      {"the Hebrew word's end into the Latin", kLatinHebrew, {6, 14},
       {{{"abc "}, {"\u05dc\u05d5\u05dd"}}, {{"abc ", "\u05e9\u05dc\u05d5\u05dd"}, {" d"}}}},
      {"right to left: the Hebrew word's end into the Latin", kHebrewLatin, {6, 10},
       {{{}, {"a"}}, {{"abc"}, {" ", "\u05dd"}}}},
      {"Latin into the Arabic word's start", kLatinArabic, {3, 8},
       {{{"abc"}, {" "}}, {{"abc ", "\u062d\u0628\u0627"}, {"\u0645\u0631"}}}},
  };
  for (const auto& c : cases) {
    show(c.line);
    field().move_to(c.selected.start);
    field().select_to(c.selected.end);
    const std::vector<Bounds> painted = painted_selection();
    ASSERT_EQ(painted.size(), c.highlighted.size()) << c.name;
    // Within half a pixel: pieces measured apart lose the kerning between them.
    for (std::size_t i = 0; i < painted.size(); ++i) {
      const Bounds expected = place(c.highlighted[i]);
      EXPECT_NEAR(painted[i].x, expected.x, 0.5) << c.name << ", rectangle " << i;
      EXPECT_NEAR(painted[i].right(), expected.right(), 0.5) << c.name << ", rectangle " << i;
      EXPECT_EQ(painted[i].y, expected.y) << c.name;
      EXPECT_EQ(painted[i].height, expected.height) << c.name;
    }
  }
}

// A press lands on the cluster boundary whose caret is drawn nearest it: at the ends of a
// right-to-left run inside left-to-right text, the boundary on the left-to-right side.
TEST_F(MixedDirectionTest, APressLandsWhereItStandsInEitherDirection) {
  const std::string example_ltr = "a\U0001F600b\u4e2d\u6587";
  const struct {
    const char* name;
    const char* line;
    Stretch under;
    float along;  // where in `under`, from its left (0) to its right (1)
    std::size_t offset;
    float shift = 0;  // px further right
  } cases[] = {
      {"just inside the right end of مرحبا", kExample,
       {{example_ltr, "\u05e9\u05dc\u05d5\u05dd", " ", "\u062d\u0628\u0627"}, {"\u0645\u0631"}}, 0.9f, 31},
      {"the left part of its alef", kExample, {{example_ltr, "\u05e9\u05dc\u05d5\u05dd", " "}, {"\u062d\u0628\u0627"}},
       0.05f, 22},
      {"the right part of ש", kExample, {{example_ltr, "\u05dc\u05d5\u05dd"}, {"\u05e9"}}, 0.7f, 23},
      {"the left part of ם, beside 文", kExample, {{example_ltr}, {"\u05dd"}}, 0.2f, 12},
      {"the right part of 文", kExample, {{"a\U0001F600b\u4e2d"}, {"\u6587"}}, 0.75f, 12},
      {"the left half of the emoji", kExample, {{"a"}, {"\U0001F600"}}, 0.25f, 1},
      {"the right half of the emoji", kExample, {{"a"}, {"\U0001F600"}}, 0.75f, 5},
      {"the right part of the space after the run", kExample,
       {{example_ltr, "\u05e9\u05dc\u05d5\u05dd", " ", "\u0645\u0631\u062d\u0628\u0627"}, {" "}}, 0.8f, 32},
      {"left of the line", kExample, {{}, {}}, -0.5f, 0},
      {"right of the line", kExample, {{kExample}, {}}, 0.5f, 35},
      {"the left part of ל", kLatinHebrew, {{"abc ", "\u05d5\u05dd"}, {"\u05dc"}}, 0.2f, 8},
      {"right to left: the right part of a", kHebrewLatin, {{}, {"a"}}, 0.8f, 10},
      {"right to left: the left part of ם", kHebrewLatin, {{"abc", " "}, {"\u05dd"}}, 0.2f, 8},
      {"right to left: the right part of ש", kHebrewLatin, {{"abc", " ", "\u05dc\u05d5\u05dd"}, {"\u05e9"}}, 0.8f, 0},
      // The end is drawn after "abc", inside the line; the start of "abc" at its left end.
      {"right to left: left of the line", kHebrewLatin, {{}, {}}, -0.5f, 9},
      {"right to left: the left part of a", kHebrewLatin, {{}, {"a"}}, 0.2f, 9},
      {"right to left: the right part of c, the end", kHebrewLatin, {{"ab"}, {"c"}}, 0.8f, 12},
      {"just inside the right end of مرحبا after Latin", kLatinArabic, {{"abc ", "\u062d\u0628\u0627"}, {"\u0645\u0631"}},
       0.9f, 14},
      {"the left part of its alef, before the word", kLatinArabic, {{"abc "}, {"\u062d\u0628\u0627"}}, 0.05f, 4},
      {"the left part of lam-alef, one glyph", kLatinLamAlef, {{"abc "}, {"\u0644\u0627"}}, 0.2f, 4},
      {"the right part of lam-alef, the line's end", kLatinLamAlef, {{"abc "}, {"\u0644\u0627"}}, 0.8f, 8},
      // Its lam and its alef share the glyph, which has no edge between them: a press
      // takes the nearer end.
      {"the middle of lam-alef", kLatinLamAlef, {{"abc "}, {"\u0644\u0627"}}, 0.45f, 4},
      {"the right part of a letter with two marks", kMarksHebrew, {{"a"}, {"\u00e8\u0338"}}, 0.75f, 5},
      {"the left part of a letter with two marks", kMarksHebrew, {{"a"}, {"\u00e8\u0338"}}, 0.25f, 1},
      {"the right part of ש after them, the line's end", kMarksHebrew,
       {{"a\u00e8\u0338b ", "\u05dc\u05d5\u05dd"}, {"\u05e9"}}, 0.8f, 15},
      // 1 px inside either end of a right-to-left word or phrase: the boundary on the
      // left-to-right side, before or after it.
      {"1 px inside the left end of עולם", kLatinHebrewWord, {{"ab "}, {"\u05e2\u05d5\u05dc\u05dd"}}, 0, 3, 1},
      {"1 px inside the right end of עולם", kLatinHebrewWord, {{"ab "}, {"\u05e2\u05d5\u05dc\u05dd"}}, 1, 11, -1},
      {"1 px inside the left end of مرحبا", kLatinArabicWord, {{"ab "}, {"\u0645\u0631\u062d\u0628\u0627"}}, 0, 3,
       1},
      {"1 px inside the right end of مرحبا", kLatinArabicWord, {{"ab "}, {"\u0645\u0631\u062d\u0628\u0627"}}, 1,
       13, -1},
      {"1 px inside the left end of the phrase", kLatinArabicPhrase, {{"hi "}, {kArabicPhrase}}, 0, 3, 1},
      {"1 px inside the right end of the phrase", kLatinArabicPhrase, {{"hi "}, {kArabicPhrase}}, 1, 22, -1},
  };
  for (const auto& c : cases) {
    show(c.line);
    const Bounds stretch = place(c.under);
    const float x = (stretch.width > 0 ? stretch.x + c.along * stretch.width : stretch.x + c.along * 10) + c.shift;
    EXPECT_EQ(field().index_for_mouse_position({x, stretch.y + 5}), c.offset) << c.name;
  }
}

// Real presses every 2 px across mixed lines: the caret each one draws stands within half a
// cluster of the press, a cluster's extent being where the field highlights it alone. The
// lines are ones whose every cluster edge can hold the caret.
TEST_F(MixedDirectionTest, EveryPressDrawsItsCaretWhereItStands) {
  const struct {
    const char* name;
    const char* line;
  } cases[] = {
      {"Latin with Hebrew", kLatinHebrew},
      {"Latin with Arabic", kLatinArabicWord},
      {"Latin with a Hebrew phrase", kLatinHebrewPhrase},
      {"CJK with Arabic", "\u4e2d\u6587 \u0645\u0631\u062d\u0628\u0627 \u4e2d"},
      {"starting right to left", "\u05e9\u05dc\u05d5\u05dd abc \u05d0\u05d1"},
  };
  for (const auto& c : cases) {
    const std::string line = c.line;
    show(line);
    std::vector<std::size_t> bounds = display_cluster_starts(line, false);
    bounds.push_back(line.size());
    struct Extent {
      float left;
      float right;
    };
    std::vector<Extent> clusters;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      field().move_to(bounds[i]);
      field().select_to(bounds[i + 1]);
      const std::vector<Bounds> lit = painted_selection();
      ASSERT_EQ(lit.size(), 1u) << c.name << ", cluster at " << bounds[i];
      clusters.push_back({lit.front().x, lit.front().right()});
    }
    field().move_to(0);
    const Bounds text = *field().last_bounds();
    const float line_width = field().last_layout()->width();
    ASSERT_LT(line_width, text.width) << c.name;
    const int y = static_cast<int>(text.y + text.height / 2);
    // Up to the last cluster's highlight: the line's width can also hold its last glyph's overhang.
    float drawn_right = 0;
    for (const Extent& e : clusters) drawn_right = std::max(drawn_right, e.right);
    for (int x = static_cast<int>(std::ceil(text.x)) + 1; x < drawn_right; x += 2) {
      const auto under = std::find_if(clusters.begin(), clusters.end(), [&](const Extent& e) {
        return e.left <= static_cast<float>(x) && static_cast<float>(x) <= e.right;
      });
      ASSERT_NE(under, clusters.end()) << c.name << ": no cluster under " << x - text.x;
      QTest::mouseClick(fields_.qwindow(), Qt::LeftButton, {}, QPoint(x, y));
      const std::optional<Bounds> caret = painted_cursor();
      ASSERT_TRUE(caret) << c.name << " at " << x - text.x;
      EXPECT_LE(std::abs(caret->x - static_cast<float>(x)), (under->right - under->left) / 2 + 0.5f)
          << c.name << ": a press at " << x - text.x << " drew the caret at " << caret->x - text.x << " (offset "
          << field().selected_range().start << ")";
    }
  }
}

// In left-to-right lines, Home and then Right cluster by cluster: each boundary's caret
// stands where the boundary does. Inside a run that is between the two clusters it
// separates, where the highlight of either cluster alone ends; at a seam of two directions
// and at the line's start, on the left-to-right side; at its end, where the line ends. A
// lam-alef is one glyph for two
// clusters: the boundary between them stands halfway across the highlight of the two.
TEST_F(MixedDirectionTest, EveryBoundarysCaretStandsBetweenTheClustersItSeparates) {
  const struct {
    const char* name;
    std::string line;
    std::vector<std::string> right_to_left;  // the line's right-to-left stretches
    std::vector<std::string> ligatures;      // pairs of clusters drawn as one glyph
  } cases[] = {
      {"a Hebrew word", kLatinHebrewWord, {"\u05e2\u05d5\u05dc\u05dd"}, {}},
      {"a Hebrew phrase", kLatinHebrewPhrase, {"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"}, {}},
      {"an Arabic word", kLatinArabicWord, {"\u0645\u0631\u062d\u0628\u0627"}, {}},
      {"an Arabic phrase with a lam-alef inside", kLatinArabicPhrase, {kArabicPhrase}, {"\u0644\u0627"}},
      {"a lam-alef at a word's end", "ab \u0623\u0647\u0644\u0627 cd", {"\u0623\u0647\u0644\u0627"}, {"\u0644\u0627"}},
      {"a lam-alef at the line's end", kLatinLamAlef, {"\u0644\u0627"}, {"\u0644\u0627"}},
      {"an Arabic word at the line's end", kLatinArabic, {"\u0645\u0631\u062d\u0628\u0627"}, {}},
      {"emoji, CJK and a run of Arabic and Hebrew", kExample,
       {"\u0645\u0631\u062d\u0628\u0627 \u05e9\u05dc\u05d5\u05dd"}, {}},
  };
  struct Cluster {
    std::size_t start;
    float left;
    float right;
    bool right_to_left;
  };
  const auto inside = [](const std::string& line, const std::vector<std::string>& pieces, std::size_t offset) {
    return std::any_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
      for (std::size_t at = line.find(piece); at != std::string::npos; at = line.find(piece, at + 1)) {
        if (at <= offset && offset < at + piece.size()) return true;
      }
      return false;
    });
  };
  for (const auto& c : cases) {
    show(c.line);
    const Bounds text = *field().last_bounds();
    const std::vector<std::size_t> starts = display_cluster_starts(c.line, false);
    // Where each cluster is highlighted alone; a ligature's clusters share the highlight of
    // the two, the first one at its leading end.
    std::vector<Cluster> clusters;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::size_t start = starts[i];
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : c.line.size();
      const bool rtl = inside(c.line, c.right_to_left, start);
      const bool first_of_ligature = inside(c.line, c.ligatures, start) && inside(c.line, c.ligatures, end);
      const bool second_of_ligature = !first_of_ligature && inside(c.line, c.ligatures, start);
      const std::size_t from = second_of_ligature ? starts[i - 1] : start;
      const std::size_t to = !first_of_ligature ? end : i + 2 < starts.size() ? starts[i + 2] : c.line.size();
      field().move_to(from);
      field().select_to(to);
      const std::vector<Bounds> lit = painted_selection();
      ASSERT_EQ(lit.size(), 1u) << c.name << ", cluster at " << start;
      float left = lit.front().x - text.x;
      float right = lit.front().right() - text.x;
      if (first_of_ligature || second_of_ligature) {
        const float middle = (left + right) / 2;
        (first_of_ligature == rtl ? left : right) = middle;
      }
      clusters.push_back({start, left, right, rtl});
    }
    const float line_width = field().last_layout()->width();

    QTest::keyClick(fields_.qwindow(), Qt::Key_Home);
    for (std::size_t i = 0; i <= clusters.size(); ++i) {
      if (i > 0) QTest::keyClick(fields_.qwindow(), Qt::Key_Right);
      const std::size_t boundary = i < clusters.size() ? clusters[i].start : c.line.size();
      ASSERT_EQ(field().selected_range(), (ByteRange{boundary, boundary})) << c.name;
      const Cluster* before = i > 0 ? &clusters[i - 1] : nullptr;
      const Cluster* after = i < clusters.size() ? &clusters[i] : nullptr;
      float expected = line_width;  // the end, where the line ends
      if (before && after && before->right_to_left == after->right_to_left) {
        // Either cluster's highlight ends there.
        const float before_edge = before->right_to_left ? before->left : before->right;
        const float after_edge = after->right_to_left ? after->right : after->left;
        ASSERT_NEAR(before_edge, after_edge, 0.05f) << c.name << ", boundary " << boundary;
        expected = after_edge;
      } else if (after && before && !before->right_to_left) {
        expected = before->right;
      } else if (after) {
        ASSERT_FALSE(after->right_to_left) << c.name << ", boundary " << boundary;
        expected = after->left;
      }
      const std::optional<Bounds> caret = painted_cursor();
      ASSERT_TRUE(caret) << c.name;
      EXPECT_NEAR(caret->x - text.x, expected, 0.05f) << c.name << ": the caret of boundary " << boundary;
    }
  }
}

// A real click just inside the right end of the Arabic word, then typing: the letter goes
// after the run, right of the word, where the click stood.
TEST_F(MixedDirectionTest, TypingAfterAClickGoesWhereTheClickStood) {
  show(kExample);
  const Bounds arabic_start =
      place({{"a\U0001F600b\u4e2d\u6587", "\u05e9\u05dc\u05d5\u05dd", " ", "\u062d\u0628\u0627"}, {"\u0645\u0631"}});
  const QPoint inside(static_cast<int>(std::floor(arabic_start.right() - 1.5f)),
                      static_cast<int>(arabic_start.y + arabic_start.height / 2));
  QTest::mouseClick(fields_.qwindow(), Qt::LeftButton, {}, inside);
  fields_.wait_for_frame();
  EXPECT_EQ(field().selected_range(), (ByteRange{31, 31}));
  QTest::keyClick(fields_.qwindow(), 'Q');
  fields_.wait_for_frame();
  EXPECT_EQ(field().content(), "a\U0001F600b\u4e2d\u6587\u0645\u0631\u062d\u0628\u0627 \u05e9\u05dc\u05d5\u05ddQ \u00e9x");
}

}  // namespace
}  // namespace orvane_launcher::text_field
