/*
 * Checks how a window routes input: presses through the capture and bubble phases, clicks, hover,
 * wheel turns, and the text of keys. A test builds an element tree in a harness, sends events at
 * window coordinates, and compares what its listeners or handler recorded with the expected order
 * or count. The trees use fixed pixel sizes, so the points in the events decide which elements are
 * hit.
 */
#include <gtest/gtest.h>

#include "tests/toolkit/fixture.hpp"

using namespace toolkit;

namespace {

TEST(Dispatch, CaptureBeforeBubbleAndRootToLeaf) {
  std::vector<std::string> log;
  toolkit_test::Harness h([&](Window&) {
    // The name is copied into the returned listener, which outlives this call; the log is shared
    // by reference and so keeps one common order.
    auto listener = [&](std::string name) {
      return [&log, name](const MouseDownEvent&, EventContext& c) {
        log.push_back(name + (c.phase() == Phase::capture ? " capture" : " bubble") + (c.over() ? "" : " (elsewhere)"));
      };
    };
    return div()
        .id("root")
        .size_full()
        .capture_any_mouse_down(listener("root"))
        .on_any_mouse_down(listener("root"))
        .child(div().id("a").w(px(100)).h(px(100)).capture_any_mouse_down(listener("a")).on_any_mouse_down(listener("a")))
        .child(div().id("b").w(px(100)).h(px(100)).capture_any_mouse_down(listener("b")).on_any_mouse_down(listener("b")));
  });
  // The point lies in "a"; "b" is stacked below it, from y 100 to 200. Capture visits "b" all the
  // same, with over() false, while bubble runs only through the elements under the pointer, leaf
  // first.
  h.window->dispatch_mouse_down({MouseButton::left, {50, 50}});
  EXPECT_EQ(log, (std::vector<std::string>{"root capture", "a capture", "b capture (elsewhere)", "a bubble",
                                           "root bubble"}));
}

// A listener on the child stops the event before it bubbles to the root. The second press, at y
// 300, is below the 100 px child, so the root hears that one.
TEST(Dispatch, StoppingEndsTheEvent) {
  std::vector<std::string> log;
  toolkit_test::Harness h([&](Window&) {
    return div()
        .size_full()
        .on_any_mouse_down([&](const MouseDownEvent&, EventContext&) { log.push_back("root"); })
        .child(div().id("a").w(px(100)).h(px(100)).on_any_mouse_down([&](const MouseDownEvent&, EventContext& c) {
          log.push_back("a");
          c.stop_propagation();
        }));
  });
  h.window->dispatch_mouse_down({MouseButton::left, {10, 10}});
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
  log.clear();
  h.window->dispatch_mouse_down({MouseButton::left, {10, 300}});
  EXPECT_EQ(log, (std::vector<std::string>{"root"}));
}

// The click aims at the content's box, but the overlay is inset by 0 and covers the same point.
// Only the upper one is told.
TEST(Dispatch, AbsoluteChildLiesOverItsSibling) {
  std::vector<std::string> clicks;
  toolkit_test::Harness h([&](Window&) {
    auto clicked = [&](std::string id) { return [&clicks, id](const ClickEvent&, Window&) { clicks.push_back(id); }; };
    return div().size_full().relative()
        .child(div().id("overlay").absolute().inset(px(0)).on_click(clicked("overlay")))
        .child(div().id("content").w(px(200)).h(px(200)).on_click(clicked("content")));
  });
  // The overlay comes first in the tree but is positioned: it paints and hits above.
  h.window->click("content");
  EXPECT_EQ(clicks, (std::vector<std::string>{"overlay"}));
}

// The inner element is 300 wide in a box clipped to 100, and shrink(0) keeps it from being
// squeezed to fit. At x 50 the click goes to the inner element alone and not to its parent as
// well; x 200 is within the inner bounds but clipped away, so nothing is added.
TEST(Dispatch, ClippedOutAreaHitsNothingInside) {
  std::vector<std::string> clicks;
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().child(
        div().id("clip").w(px(100)).h(px(100)).overflow_hidden().on_click([&](const ClickEvent&, Window&) {
          clicks.push_back("clip");
        }).child(div().id("wide").w(px(300)).h(px(50)).shrink(0).on_click([&](const ClickEvent&, Window&) {
          clicks.push_back("wide");
        })));
  });
  EXPECT_FLOAT_EQ(h.bounds("wide").width, 300);
  h.window->dispatch_mouse_down({MouseButton::left, {50, 25}});
  h.window->dispatch_mouse_up({MouseButton::left, {50, 25}});
  h.window->dispatch_mouse_down({MouseButton::left, {200, 25}});  // outside the clip
  h.window->dispatch_mouse_up({MouseButton::left, {200, 25}});
  EXPECT_EQ(clicks, (std::vector<std::string>{"wide"}));
}

TEST(Dispatch, ClickNeedsPressAndReleaseOnTheSameElement) {
  int clicks = 0;
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().flex_row()
        .child(div().id("a").w(px(100)).h(px(100)).on_click([&](const ClickEvent&, Window&) { ++clicks; }))
        .child(div().id("b").w(px(100)).h(px(100)));
  });
  // Pressed on "a" and released on "b", which starts at x 100: no click for either.
  h.window->dispatch_mouse_down({MouseButton::left, {50, 50}});
  h.window->dispatch_mouse_up({MouseButton::left, {150, 50}});
  EXPECT_EQ(clicks, 0);
  // Press and release on the same element are not enough with the right button; on_click answers
  // to the left one.
  h.window->dispatch_mouse_down({MouseButton::right, {50, 50}});
  h.window->dispatch_mouse_up({MouseButton::right, {50, 50}});
  EXPECT_EQ(clicks, 0);
  h.window->click("a");
  EXPECT_EQ(clicks, 1);
}

TEST(Dispatch, HoverStylesAndCursor) {
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().child(div().id("button").w(px(100)).h(px(40)).bg(rgb(0x111111))
                                       .cursor(Cursor::pointing_hand)
                                       .hover([](PaintRefinement& r) { r.background = Fill(rgb(0x222222)); }));
  });
  h.window->dispatch_mouse_move({{50, 20}});
  EXPECT_TRUE(h.window->is_hovered(h.node("button")));
  EXPECT_EQ(headless_window(*h.window)->cursor, Cursor::pointing_hand);
  EXPECT_TRUE(h.window->inspect().find("button")->hovered);
  // Moving off the button has to undo both effects: the hover state and the pointing hand.
  h.window->dispatch_mouse_move({{300, 300}});
  EXPECT_FALSE(h.window->is_hovered(h.node("button")));
  EXPECT_EQ(headless_window(*h.window)->cursor, Cursor::arrow);
}

TEST(Dispatch, WheelScrollsTheInnermostScrollerAndAOneAxisScrollerTakesTheOtherAxis) {
  ScrollHandle shelf;
  toolkit_test::Harness h([&](Window&) {
    Element row = div().id("shelf").flex_row().w(px(300)).h(px(100)).overflow_x_scroll().track_scroll(shelf);
    // Four items of 150 make 600 in a view of 300, so the shelf can scroll by 300. Without
    // shrink(0) they could be squeezed to fit and leave nothing to scroll.
    for (int i = 0; i < 4; ++i) row.child(div().w(px(150)).h(px(100)).shrink(0));
    return div().size_full().child(row);
  });
  // A plain (vertical) wheel turn towards the user scrolls the horizontal shelf to the right.
  EXPECT_TRUE(h.window->dispatch_wheel({{50, 50}, {0, -48}}));
  // The offset is read after a draw, once the wheel turn has been laid out.
  h.window->draw();
  EXPECT_FLOAT_EQ(shelf.offset().x, 48);
  // 48 + 1000 would pass the end, so the offset stops at 600 - 300 = 300.
  EXPECT_TRUE(h.window->dispatch_wheel({{50, 50}, {-1000, 0}}));
  h.window->draw();
  EXPECT_FLOAT_EQ(shelf.offset().x, 300);  // clamped at its end
  // The pointer is over the shelf, but it is already at its end. The turn moves nothing and is
  // reported as not taken.
  EXPECT_FALSE(h.window->dispatch_wheel({{50, 50}, {0, -10}}));
  EXPECT_FALSE(h.window->dispatch_wheel({{500, 500}, {0, -10}}));  // not over it
}

// Keeps the inserted text and answers the other queries with empty values, so a test sees exactly
// what the window passed on.
struct Recorder : InputHandler {
  std::string typed;
  Selection selected_text_range() override { return {}; }
  std::optional<Utf16Range> marked_text_range() override { return std::nullopt; }
  std::string text_for_range(Utf16Range, Utf16Range&) override { return {}; }
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override { typed += text; }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view, std::optional<Utf16Range>) override {}
  void unmark_text() override {}
  std::optional<Rect> bounds_for_range(Utf16Range) override { return std::nullopt; }
  std::optional<std::size_t> character_index_for_point(Point) override { return std::nullopt; }
};

TEST(Dispatch, TextTheBindingsDoNotTakeGoesToTheInputHandler) {
  auto recorder = std::make_shared<Recorder>();
  toolkit_test::Harness h([&](Window&) { return div().size_full(); });
  // Registered directly on the window, so the test needs neither an element nor the focus.
  h.window->handle_input(recorder, {0, 0, 10, 10});
  h.window->dispatch_key_down(h.key("a", "a"));
  // What is typed is the key's text, "B", not the name of the keystroke.
  h.window->dispatch_key_down(h.key("shift-b", "B"));
  h.window->dispatch_key_down(h.key("ctrl-c", "c"));  // a command types nothing
  // This key carries no text, so there is nothing to insert.
  h.window->dispatch_key_down(h.key("left"));
  EXPECT_EQ(recorder->typed, "aB");
}

// Only a control character first keeps a key's text from the field: format characters,
// private-use and unassigned code points are typed as they come.
TEST(Dispatch, AKeyTypesItsTextUnlessThatStartsWithAControlCharacter) {
  // The key of a character off the letter keys is named by its text, as the Qt layer names it.
  const struct {
    const char* name;
    std::string key;
    std::string text;
    // Stands for two results at once: what dispatch_key_down returns, and whether the text reaches
    // the handler.
    bool typed;
  } cases[] = {
      {"zero-width non-joiner", "\u200c", "\u200c", true},
      {"zero-width joiner", "\u200d", "\u200d", true},
      {"left-to-right mark", "\u200e", "\u200e", true},
      {"right-to-left mark", "\u200f", "\u200f", true},
      {"soft hyphen", "\u00ad", "\u00ad", true},
      {"word joiner", "\u2060", "\u2060", true},
      {"private use", "\ue000", "\ue000", true},
      {"unassigned here", "\U0001FAE9", "\U0001FAE9", true},
      {"a letter, then a joiner", "a", "a\u200d", true},
      {"escape", "escape", "\x1b", false},
      {"return", "enter", "\r", false},
      {"tab", "tab", "\t", false},
      {"delete", "delete", "\x7f", false},
      {"a C1 control", "\u0085", "\u0085", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder and window for each case, so text from one cannot show up in the next.
    auto recorder = std::make_shared<Recorder>();
    toolkit_test::Harness h([&](Window&) { return div().size_full(); });
    h.window->handle_input(recorder, {0, 0, 10, 10});
    // The keystroke has no modifiers, so the text alone decides. In "a" followed by a joiner the
    // first character is a letter, and both are typed; "\x1b" starts with a control character and
    // is held back, with false returned.
    EXPECT_EQ(h.window->dispatch_key_down(KeyDownEvent{Keystroke{{}, c.key}, c.text}), c.typed);
    EXPECT_EQ(recorder->typed, c.typed ? c.text : "");
  }
}

}  // namespace
