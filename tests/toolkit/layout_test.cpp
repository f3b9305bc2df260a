#include <gtest/gtest.h>

#include "tests/toolkit/fixture.hpp"

using namespace toolkit;
using toolkit_test::bounds_of;
using toolkit_test::lay_out;

namespace {

void expect_rect(const Rect& r, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(r.x, x);
  EXPECT_FLOAT_EQ(r.y, y);
  EXPECT_FLOAT_EQ(r.width, w);
  EXPECT_FLOAT_EQ(r.height, h);
}

TEST(Layout, RootFillsTheViewport) {
  auto root = lay_out(div().id("root").size_full(), {1180, 740});
  expect_rect(bounds_of(root, "root"), 0, 0, 1180, 740);
  root = lay_out(div().id("root"), {1180, 740});  // a block is as wide as its parent, as tall as its content
  expect_rect(bounds_of(root, "root"), 0, 0, 1180, 0);
  root = lay_out(div().id("root").size_full(), {1180, 740});
  expect_rect(bounds_of(root, "root"), 0, 0, 1180, 740);
}

TEST(Layout, RowWithGapsAndPadding) {
  auto root = lay_out(div().id("row").flex_row().gap(10).p(5).child(div().id("a").w(px(50)).h(px(20)))
                          .child(div().id("b").w(px(30)).h(px(40))),
                      {400, 300});
  // A row in a block root is stretched to its width; its height is the tallest item plus padding.
  expect_rect(bounds_of(root, "row"), 0, 0, 400, 50);
  expect_rect(bounds_of(root, "a"), 5, 5, 50, 20);  // its own height: not stretched
  expect_rect(bounds_of(root, "b"), 65, 5, 30, 40);
}

TEST(Layout, ItemsWithOwnHeightAreNotStretched) {
  auto root = lay_out(div().flex_row().items(Align::start).child(div().id("a").w(px(50)).h(px(20)))
                          .child(div().id("b").w(px(30)).h(px(40))),
                      {400, 300});
  expect_rect(bounds_of(root, "a"), 0, 0, 50, 20);
  expect_rect(bounds_of(root, "b"), 50, 0, 30, 40);
}

TEST(Layout, CentredItems) {
  auto root = lay_out(div().flex_row().h(px(100)).items(Align::center).justify(Justify::center)
                          .child(div().id("a").w(px(50)).h(px(20))),
                      {400, 300});
  expect_rect(bounds_of(root, "a"), 175, 40, 50, 20);
}

TEST(Layout, GrowShrinkBasisZeroWithMinHeightZero) {
  // A column of a fixed header, a growing body with tall content, and a footer: the body
  // takes what is left because it may shrink below its content (min-height 0).
  auto root = lay_out(div().flex_col().size_full()
                          .child(div().id("header").h(px(52)).shrink(0))
                          .child(div().id("body").flex_1().min_h(px(0)).child(div().h(px(2000))))
                          .child(div().id("footer").h(px(100)).shrink(0)),
                      {1180, 740});
  expect_rect(bounds_of(root, "header"), 0, 0, 1180, 52);
  expect_rect(bounds_of(root, "body"), 0, 52, 1180, 588);
  expect_rect(bounds_of(root, "footer"), 0, 640, 1180, 100);
}

TEST(Layout, WithoutMinHeightZeroContentKeepsItsHeight) {
  auto root = lay_out(div().flex_col().size_full()
                          .child(div().id("body").flex_1().child(div().h(px(2000))))
                          .child(div().id("footer").h(px(100)).shrink(0)),
                      {1180, 740});
  EXPECT_FLOAT_EQ(bounds_of(root, "body").height, 2000);
}

TEST(Layout, GrowSharesFreeSpaceByFactor) {
  auto root = lay_out(div().flex_row().w(px(300)).child(div().id("a").grow(1).basis(px(0)))
                          .child(div().id("b").grow(2).basis(px(0))),
                      {800, 600});
  EXPECT_FLOAT_EQ(bounds_of(root, "a").width, 100);
  EXPECT_FLOAT_EQ(bounds_of(root, "b").width, 200);
  EXPECT_FLOAT_EQ(bounds_of(root, "b").x, 100);
}

TEST(Layout, ShrinkIsWeightedByBasisAndStopsAtMin) {
  auto root = lay_out(div().flex_row().w(px(200)).child(div().id("a").w(px(150)).min_w(px(120)))
                          .child(div().id("b").w(px(150))),
                      {800, 600});
  EXPECT_FLOAT_EQ(bounds_of(root, "a").width, 120);
  EXPECT_FLOAT_EQ(bounds_of(root, "b").width, 80);
}

TEST(Layout, WrapMovesItemsToTheNextLine) {
  Element row = div().id("row").flex_row().flex_wrap().gap(8).w(px(100));
  for (int i = 0; i < 3; ++i) row.child(div().id("i" + std::to_string(i)).w(px(40)).h(px(10)));
  auto root = lay_out(row);
  expect_rect(bounds_of(root, "i0"), 0, 0, 40, 10);
  expect_rect(bounds_of(root, "i1"), 48, 0, 40, 10);
  expect_rect(bounds_of(root, "i2"), 0, 18, 40, 10);
  EXPECT_FLOAT_EQ(bounds_of(root, "row").height, 28);
}

TEST(Layout, JustifyEndInAFullMinHeightScroller) {
  // The detail pane: a scroller whose content column is at least as tall as the scroller,
  // with its content packed to the end; short content sits at the bottom.
  auto make = [](float content) {
    return div().flex_col().size_full().child(
        div().id("scroll").flex_col().flex_1().min_h(px(0)).overflow_y_scroll().child(
            div().id("column").flex_col().min_h(percent(100)).justify(Justify::end).child(
                div().id("item").h(px(content)))));
  };
  auto short_root = lay_out(make(100), {800, 600});
  expect_rect(bounds_of(short_root, "column"), 0, 0, 800, 600);
  expect_rect(bounds_of(short_root, "item"), 0, 500, 800, 100);

  auto long_root = lay_out(make(900), {800, 600});
  expect_rect(bounds_of(long_root, "column"), 0, 0, 800, 900);
  expect_rect(bounds_of(long_root, "item"), 0, 0, 800, 900);
  auto* scroller = toolkit_test::find(long_root.node(), "scroll");
  EXPECT_FLOAT_EQ(scroller->layout.content.height, 900);
}

TEST(Layout, AbsoluteOverlayCoversItsParent) {
  auto root = lay_out(div().id("pane").relative().w(px(300)).h(px(200)).p(10).border(2)
                          .child(div().id("backdrop").absolute().inset(px(0)))
                          .child(div().id("corner").absolute().right(px(5)).bottom(px(5)).w(px(20)).h(px(10))),
                      {800, 600});
  // Insets count from the padding box (inside the border).
  expect_rect(bounds_of(root, "backdrop"), 2, 2, 296, 196);
  expect_rect(bounds_of(root, "corner"), 2 + 296 - 5 - 20, 2 + 196 - 5 - 10, 20, 10);
}

TEST(Layout, PercentSizesOfAnAbsoluteChild) {
  auto root = lay_out(div().relative().w(px(400)).h(px(200)).child(div().id("overlay").absolute().size_full()),
                      {800, 600});
  expect_rect(bounds_of(root, "overlay"), 0, 0, 400, 200);
}

TEST(Layout, MaxWidth) {
  auto root = lay_out(div().flex_col().child(div().id("p").max_w(px(560)).h(px(10))), {1000, 600});
  EXPECT_FLOAT_EQ(bounds_of(root, "p").width, 560);
}

TEST(Layout, TextMeasuresWithTheFixedAdvance) {
  // 0.5 × 20 px = 10 px a character; the normal line is 1.25 × 20 = 25 px.
  auto root = lay_out(div().flex_row().items(Align::start).text_size(20).child(div().id("t").child("hello")));
  expect_rect(bounds_of(root, "t"), 0, 0, 50, 25);
}

TEST(Layout, TextWrapsAtTheWidth) {
  auto root = lay_out(div().id("t").w(px(60)).text_size(20).line_height(line_height_px(30)).child("aa bb cc dd"));
  EXPECT_FLOAT_EQ(bounds_of(root, "t").height, 60);  // "aa bb" / "cc dd"
  auto* leaf = toolkit_test::find(root.node(), "t")->children[0].get();
  ASSERT_EQ(leaf->layout.lines.size(), 2u);
  EXPECT_EQ(leaf->layout.lines[0].text, "aa bb");
  EXPECT_EQ(leaf->layout.lines[1].text, "cc dd");
}

TEST(Layout, EllipsisCutsOneLine) {
  auto root = lay_out(div().id("label").max_w(px(240)).overflow_hidden().ellipsis().text_size(20)
                          .child("a very long account label that does not fit at all"),
                      {1000, 600});
  auto* label = toolkit_test::find(root.node(), "label");
  EXPECT_FLOAT_EQ(label->layout.bounds.width, 240);
  const auto& line = label->children[0]->layout.lines.at(0);
  EXPECT_EQ(line.text, "a very long account lab\u2026");
  EXPECT_LE(line.width, 240);
}

TEST(Layout, EllipsisInAShrinkingRowItem) {
  // A clipping item in a row may shrink below its text (its automatic minimum is 0).
  auto root = lay_out(div().flex_row().w(px(100)).text_size(20)
                          .child(div().id("label").overflow_hidden().ellipsis().child("abcdefghijklmnop"))
                          .child(div().id("fixed").w(px(40)).shrink(0)),
                      {800, 600});
  EXPECT_FLOAT_EQ(bounds_of(root, "label").width, 60);
  auto* label = toolkit_test::find(root.node(), "label");
  EXPECT_EQ(label->children[0]->layout.lines[0].text, "abcde\u2026");
}

TEST(Layout, TextInARowDoesNotShrinkBelowItsLongestWord) {
  auto root = lay_out(div().flex_row().w(px(100)).text_size(20)
                          .child(div().id("label").child("abcdefghij klm"))
                          .child(div().id("fixed").w(px(40)).shrink(0)),
                      {800, 600});
  EXPECT_FLOAT_EQ(bounds_of(root, "label").width, 100);  // the word "abcdefghij" is 100 px
}

TEST(Layout, ScrollSizeOfAHorizontalShelf) {
  Element shelf = div().id("shelf").flex_row().gap(14).overflow_x_scroll().w(px(500));
  for (int i = 0; i < 5; ++i) shelf.child(div().id("card" + std::to_string(i)).w(px(150)).h(px(100)).shrink(0));
  auto root = lay_out(shelf);
  auto* n = toolkit_test::find(root.node(), "shelf");
  EXPECT_FLOAT_EQ(n->layout.content.width, 5 * 150 + 4 * 14);
  EXPECT_FLOAT_EQ(bounds_of(root, "card4").x, 4 * 164);
}

TEST(Layout, ScrollHandleBringsAChildIntoView) {
  ScrollHandle handle;
  auto make = [&] {
    Element shelf = div().id("shelf").flex_row().gap(14).overflow_x_scroll().w(px(500)).track_scroll(handle);
    for (int i = 0; i < 5; ++i) shelf.child(div().id("card" + std::to_string(i)).w(px(150)).h(px(100)).shrink(0));
    return shelf;
  };
  lay_out(make());
  EXPECT_FLOAT_EQ(handle.max_offset().x, 806 - 500);
  handle.scroll_to_item(3);
  auto root = lay_out(make());
  // Card 3 spans 492..642: the offset moves just far enough to show its right edge.
  EXPECT_FLOAT_EQ(handle.offset().x, 642 - 500);
  EXPECT_FLOAT_EQ(bounds_of(root, "card3").x, 492 - 142);
  handle.scroll_to_item(0);
  lay_out(make());
  EXPECT_FLOAT_EQ(handle.offset().x, 0);
}

TEST(Layout, NegativeMarginPullsUp) {
  auto root = lay_out(div().flex_col().child(div().id("a").h(px(20))).child(div().id("b").h(px(10)).mt(-6)));
  EXPECT_FLOAT_EQ(bounds_of(root, "b").y, 14);
}

TEST(Layout, CardWidthsOfTheShelf) {
  // Five 205.6 px cards with gaps of 14 fill 1180 − 96.
  Element shelf = div().flex_row().gap(14).px(48);
  for (int i = 0; i < 5; ++i) shelf.child(div().id("c" + std::to_string(i)).w(px(205.6f)).shrink(0).h(px(115.65f)));
  auto root = lay_out(shelf, {1180, 740});
  EXPECT_NEAR(bounds_of(root, "c4").right(), 1180 - 48, 0.01);
}

}  // namespace
