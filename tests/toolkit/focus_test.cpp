/*
 * Checks how keyboard focus moves, survives and is drawn in a headless window. Most tests build a
 * tree of focusable boxes, move the focus or press keys, then compare focused ids, click counts or
 * scroll offsets. Render functions capture the test's local variables by reference, so a test
 * changes a local, calls notify on the view and draws to get the next frame. Scroll tests share a
 * page of known heights, which lets the expected offsets be worked out by hand.
 */
#include <algorithm>
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "tests/toolkit/fixture.hpp"

using namespace toolkit;

namespace {

struct Go : SimpleAction<Go> {
  static constexpr std::string_view kName = "test::Go";
};
struct Enter : SimpleAction<Enter> {
  static constexpr std::string_view kName = "test::Enter";
};

// Without an index the element is still a tab stop, and its position then comes from the tree.
Element stop(std::string id, std::optional<std::int64_t> index = std::nullopt) {
  Element e = div().id(std::move(id)).h(px(20)).tab_stop();
  if (index) e.tab_index(*index);
  return e;
}

// Each step draws before reading the id, so the list shows the focus as settled by a frame; "-"
// stands for a step that left nothing focused.
std::vector<std::string> cycle(toolkit_test::Harness& h, int steps, bool forward = true) {
  std::vector<std::string> out;
  for (int i = 0; i < steps; ++i) {
    forward ? h.window->focus_next() : h.window->focus_previous();
    h.window->draw();
    out.push_back(h.window->focused_id().value_or("-"));
  }
  return out;
}

// The tree holds c, a, d, b with indices 2, 1, 2, 1. Lower indices go first and equal ones keep
// tree order, which gives a, b, c, d. The fifth step wraps to a, and going backwards from there
// wraps to d, then c.
TEST(Focus, IndexOrderThenTreeOrderAndWrapping) {
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().child(stop("c", 2)).child(stop("a", 1)).child(stop("d", 2)).child(stop("b", 1));
  });
  EXPECT_EQ(h.window->tab_order(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(cycle(h, 5), (std::vector<std::string>{"a", "b", "c", "d", "a"}));
  EXPECT_EQ(cycle(h, 2, false), (std::vector<std::string>{"d", "c"}));
}

// The disabled stop shares index 1 with "a" and sits right after it, so it would be second if it
// counted; the focus goes from a straight to b and then wraps.
TEST(Focus, DisabledElementsAreSkipped) {
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().child(stop("a", 1)).child(stop("playing", 1).disabled()).child(stop("b", 2));
  });
  EXPECT_EQ(cycle(h, 3), (std::vector<std::string>{"a", "b", "a"}));
}

TEST(Focus, StopsWithoutAnIndexTakeTheirPlaceInTreeOrder) {
  // The account panel's sign-in form: providers 1 and 2, then the two fields (no index),
  // submit 10, forgot 11, create 12; the header's sign-out button has 0.
  FocusHandle email, password;
  email.tab_stop(true);
  password.tab_stop(true);
  toolkit_test::Harness h([&](Window&) {
    return div()
        .size_full()
        .child(stop("sign-out", 0))
        .child(div()
                   .child(stop("apple", 1))
                   .child(stop("google", 2))
                   .child(div().id("email").h(px(20)).track_focus(email))
                   .child(div().id("password").h(px(20)).track_focus(password))
                   .child(stop("submit", 10))
                   .child(div().flex_row().child(stop("forgot", 11)).child(stop("create", 12))));
  });
  // The two fields carry no index, yet come after google at 2, the indexed stop just before them
  // in the tree, and ahead of submit at 10. Ranking them as 0 would put them before apple.
  EXPECT_EQ(h.window->tab_order(),
            (std::vector<std::string>{"sign-out", "apple", "google", "email", "password", "submit", "forgot", "create"}));
}

// With no indexed stop ahead of it in the tree, the field has nothing to follow, so it goes before
// submit at 10 and back at 20.
TEST(Focus, FieldsBeforeAnyIndexedStopComeFirst) {
  FocusHandle field;
  field.tab_stop(true);
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().child(div().id("field").h(px(20)).track_focus(field)).child(stop("submit", 10))
        .child(stop("back", 20));
  });
  EXPECT_EQ(h.window->tab_order(), (std::vector<std::string>{"field", "submit", "back"}));
}

// The only binding for "g" is in the "Root" context, which encloses the button too. While the
// button has the focus its own handler takes the action and root's does not run as well; with the
// button gone, the same key reaches root. That is why the log holds one entry for each press.
TEST(Focus, AVanishedFocusFallsBackToTheRoot) {
  bool show = true;
  std::vector<std::string> handled;
  toolkit_test::Harness h([&](Window&) {
    Element root = div().id("root").key_context("Root").size_full().on_action<Go>(
        [&](const Go&, Window&) { handled.push_back("root"); });
    if (show) {
      root.child(stop("button", 1).key_context("Inner").on_action<Go>([&](const Go&, Window&) {
        handled.push_back("button");
      }));
    }
    return root;
  });
  h.app.keymap().add({KeyBinding::make<Go>("g", "Root")});
  h.window->focus_next();
  h.window->draw();
  EXPECT_EQ(h.window->focused_id(), "button");
  h.press("g");
  show = false;
  h.view->notify();
  h.window->draw();
  // The button was the only tab stop, so there is no other stop to take the focus and it becomes
  // null.
  EXPECT_EQ(h.window->focused_node(), nullptr);
  h.press("g");
  EXPECT_EQ(handled, (std::vector<std::string>{"button", "root"}));
  show = true;
  h.view->notify();
  h.window->draw();
  EXPECT_EQ(h.window->focused_node(), nullptr) << "a dropped focus does not come back by itself";
}

// A frame of buttons: each with its id and tab index, a click listener, and whether it is
// disabled; `spacers` id-less boxes before them move every path.
struct Button {
  std::string id;
  std::int64_t index;
  bool disabled = false;
};
struct Frame {
  std::vector<Button> buttons;
  int spacers = 0;
};

// Takes the click log by reference, so it must outlive the window that holds the listeners.
// Disabled buttons are given no tab index, and a spacer count above zero changes where the row
// sits among root's children while the ids stay the same.
Element render_frame(const Frame& frame, std::vector<std::string>& clicks) {
  Element root = div().size_full();
  for (int i = 0; i < frame.spacers; ++i) root.child(div().h(px(5)));
  Element row = div().flex_row();
  for (const Button& b : frame.buttons) {
    // The id is captured by value because a test may replace the whole Frame while listeners made
    // from the old one still exist.
    Element e = div().id(b.id).w(px(60)).h(px(20)).on_click([&clicks, id = b.id](const ClickEvent&, Window&) {
      clicks.push_back(id);
    });
    if (b.disabled) {
      e.disabled();
    } else {
      e.tab_index(b.index);
    }
    row.child(std::move(e));
  }
  return root.child(std::move(row));
}

// The focused button of one frame goes away in the next: where the focus lands, and where
// the next Tab takes it from there.
TEST(Focus, AStopThatGoesAwayLeavesTheFocusInItsPlace) {
  // Each case gives a frame, the id focused in it, the next frame, where the focus must land and
  // where one Tab goes from there. Uninstall at 3 goes away while Website, next in the old order,
  // is still there with index 2: the focus lands on Website, and Tab wraps to sign-out. When a, b
  // and c all go and b at 2 was focused, the first new index past 2 is y at 3. A replacement in
  // the same place with the same index, as Play for Install, is preferred to the next survivor.
  const struct {
    const char* name;
    Frame before;
    std::string focused;
    Frame after;
    std::string lands, then_tab;
  } cases[] = {
      {"replaced at its place",
       {{{"sign-out", 0}, {"primary-Install", 1}, {"secondary-Website", 2}}}, "primary-Install",
       {{{"sign-out", 0}, {"primary-Play", 1}, {"secondary-Website", 2}}}, "primary-Play", "secondary-Website"},
      {"the same id moved elsewhere in the tree",
       {{{"sign-out", 0}, {"primary-Play", 1}, {"secondary-Website", 2}}}, "secondary-Website",
       {{{"sign-out", 0}, {"primary-Install", 1}, {"secondary-Website", 2}}, 2}, "secondary-Website", "sign-out"},
      {"the next that is still there, though numbered anew",
       {{{"sign-out", 0}, {"primary-Play", 1}, {"secondary-Repair", 2}, {"secondary-Uninstall", 3},
         {"secondary-Website", 4}}},
       "secondary-Uninstall",
       {{{"sign-out", 0}, {"secondary-Website", 2}}}, "secondary-Website", "sign-out"},
      {"round to the first when none follows",
       {{{"sign-out", 0}, {"primary-Play", 1}, {"secondary-Uninstall", 3}}}, "secondary-Uninstall",
       {{{"sign-out", 0}}}, "sign-out", "sign-out"},
      {"the first past its index when nothing of the old order is left",
       {{{"a", 1}, {"b", 2}, {"c", 5}}}, "b",
       {{{"x", 1}, {"y", 3}, {"z", 4}}}, "y", "z"},
      {"disabled in its place",
       {{{"sign-out", 0}, {"primary-Play", 1}, {"secondary-Website", 2}}}, "primary-Play",
       {{{"sign-out", 0}, {"primary-Play", 1, true}, {"secondary-Website", 2}}}, "secondary-Website", "sign-out"},
      {"disabled, nothing after it",
       {{{"sign-out", 0}, {"primary-Play", 1}}}, "primary-Play",
       {{{"sign-out", 0}, {"primary-Play", 1, true}}}, "sign-out", "sign-out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The render function reads through this pointer, so pointing it at the second frame and
    // notifying is enough to swap the content under the same window.
    const Frame* shown = &c.before;
    std::vector<std::string> clicks;
    toolkit_test::Harness h([&](Window&) { return render_frame(*shown, clicks); });
    // With nothing focused the optional differs from any string, so the loop takes at least one
    // step; a failed focus_next ends the test.
    while (h.window->focused_id() != c.focused) {
      ASSERT_TRUE(h.window->focus_next());
      h.window->draw();
    }
    shown = &c.after;
    h.view->notify();
    h.window->draw();
    EXPECT_EQ(h.window->focused_id(), c.lands);
    const auto inspection = h.window->inspect();
    // Checks both directions: the landing element reports focus, and no other element in the
    // inspection still does.
    for (const auto& element : inspection.elements) EXPECT_EQ(element.focused, element.id == c.lands) << element.id;
    h.window->focus_next();
    h.window->draw();
    EXPECT_EQ(h.window->focused_id(), c.then_tab);
  }
}

// A prompt's answer gives the focus back to the button beneath it; when that button is gone
// by the first frame after the answer, the focus still finds its place.
TEST(Focus, AButtonGoneWhileAPromptAnsweredKeepsItsPlace) {
  Frame frame{{{"sign-out", 0}, {"secondary-Uninstall", 3}, {"secondary-Website", 4}}};
  std::vector<std::string> clicks;
  toolkit_test::Harness h([&](Window&) { return render_frame(frame, clicks); });
  while (h.window->focused_id() != "secondary-Uninstall") ASSERT_TRUE(h.window->focus_next());
  auto answer = h.window->prompt(PromptLevel::info, "Uninstall?", std::nullopt,
                                 {PromptAnswer{"Uninstall", PromptAnswer::Kind::confirm},
                                  PromptAnswer{"Cancel", PromptAnswer::Kind::cancel}});
  h.window->draw();
  ASSERT_TRUE(h.window->has_prompt());
  // Sent directly rather than through press, which would draw at once. That draw would show the
  // old frame with Uninstall still in it, and the case of a button gone by the first frame after
  // the answer would not be reached.
  h.window->dispatch_key_down(h.key("enter"));
  ASSERT_FALSE(h.window->has_prompt());
  // Uninstall at 3 is gone, and Website, the stop after it, moves from 4 to 2. It is found by its
  // identity and not by its old number.
  frame = Frame{{{"sign-out", 0}, {"secondary-Website", 2}}};
  h.view->notify();
  h.window->draw();
  EXPECT_EQ(h.window->focused_id(), "secondary-Website");
}

// Disabled, the focused button gives the focus up, and neither Enter, Space nor a press
// reaches it.
TEST(Focus, ADisabledButtonTakesNoFocusAndNoKeys) {
  Frame frame{{{"sign-out", 0}, {"primary-Play", 1}}};
  std::vector<std::string> clicks;
  toolkit_test::Harness h([&](Window&) { return render_frame(frame, clicks); });
  h.window->focus_next();
  // The first step takes sign-out at 0, the second primary-Play at 1.
  h.window->focus_next();
  h.window->draw();
  ASSERT_EQ(h.window->focused_id(), "primary-Play");
  frame.buttons[1].disabled = true;
  h.view->notify();
  h.window->draw();
  EXPECT_FALSE(h.window->inspect().find("primary-Play")->focused);
  EXPECT_EQ(h.window->tab_order(), std::vector<std::string>{"sign-out"});
  // Buttons are 60 px wide and 20 px high in a row, so x 70 falls in the second one, which spans
  // 60 to 120.
  h.window->dispatch_mouse_down({MouseButton::left, {70, 10}});
  h.window->dispatch_mouse_up({MouseButton::left, {70, 10}});
  EXPECT_NE(h.window->focused_id(), "primary-Play");
  EXPECT_TRUE(clicks.empty());
  // Enabled again, it is a button like any other.
  frame.buttons[1].disabled = false;
  h.view->notify();
  h.window->focus_next();
  h.window->draw();
  ASSERT_EQ(h.window->focused_id(), "primary-Play");
  frame.buttons[1].disabled = true;
  h.view->notify();
  h.window->draw();
  h.press("enter");
  h.press("space", " ");
  // Disabling the button moves the focus to sign-out, the one stop left, which may well take these
  // keys as clicks. So only primary-Play's clicks are counted, and the log need not be empty.
  EXPECT_EQ(std::count(clicks.begin(), clicks.end(), "primary-Play"), 0);
}

TEST(Focus, KeptAcrossFramesByIdPath) {
  int renders = 0;
  toolkit_test::Harness h([&](Window&) {
    ++renders;
    return div().size_full().child(stop("a", 1)).child(stop("b", 2));
  });
  h.window->focus_next();
  h.window->focus_next();
  for (int i = 0; i < 3; ++i) {
    h.view->notify();
    h.window->draw();
  }
  // One draw in the harness constructor and three in the loop make at least four renders, which
  // proves the tree was rebuilt and not merely kept.
  EXPECT_GE(renders, 4);
  EXPECT_EQ(h.window->focused_id(), "b");
}

TEST(Focus, APressOnAFocusStopFocusesIt) {
  toolkit_test::Harness h([&](Window&) { return div().size_full().child(stop("a", 1).w(px(100))).child(stop("b", 2)); });
  // The point lies inside "a", 100 by 20 px at the origin. The press alone moves the focus; no
  // release is sent.
  h.window->dispatch_mouse_down({MouseButton::left, {10, 10}});
  EXPECT_EQ(h.window->focused_id(), "a");
  EXPECT_TRUE(h.window->inspect().find("a")->focused);
}

TEST(Focus, FocusStyleOnlyWhileFocused) {
  // Records border calls and ignores other drawing, so a test can tell exactly which borders were
  // painted and in what colour.
  struct Canvas final : toolkit::Canvas {
    std::vector<std::pair<Rect, Rgba>> borders;
    void push_clip(const Rect&, const Corners&) override {}
    void pop_clip() override {}
    void fill(const Rect&, const Corners&, const Fill&, float) override {}
    void border(const Rect& r, const Corners&, const Edges&, Rgba c, float) override { borders.emplace_back(r, c); }
    void text(std::string_view, Point, float, const Font&, Rgba, float) override {}
    void shaped_line(const ShapedLine&, Point, float, float) override {}
    void image(const Rect&, const Corners&, const Image&, float) override {}
    void svg(const Rect&, std::string_view, Rgba, float) override {}
  };
  toolkit_test::Harness h([&](Window&) {
    // The border has its width in both states and only the colour changes with focus, so the box
    // keeps its size.
    return div().size_full().child(stop("a", 1).border(2).border_color(transparent()).focus_style([](PaintRefinement& r) {
      r.border_color = rgb(0xece9e4);
    }));
  });
  Canvas before;
  h.window->paint(before);
  EXPECT_TRUE(before.borders.empty()) << "a transparent border paints nothing";
  h.window->focus_next();
  Canvas after;
  // No draw is called between focus_next and this paint, yet the new border must already show.
  h.window->paint(after);
  ASSERT_EQ(after.borders.size(), 1u);
  EXPECT_EQ(after.borders[0].second, rgb(0xece9e4));
}

TEST(Focus, EnterOrSpacePressesAFocusedClickable) {
  int clicks = 0;
  bool keyboard = false;
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().child(stop("button", 1).on_click([&](const ClickEvent& e, Window&) {
      ++clicks;
      keyboard = e.keyboard;
    }));
  });
  // Nothing has the focus yet, so Enter has no button to press and is reported as unhandled.
  EXPECT_FALSE(h.press("enter"));
  h.window->focus_next();
  EXPECT_TRUE(h.press("enter"));
  EXPECT_TRUE(h.press("space", " "));
  // An extra modifier makes it a different keystroke, so it does not click; the count stays at the
  // two from Enter and Space.
  EXPECT_FALSE(h.press("ctrl-enter"));
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(keyboard);
}

// The field has both a click listener and a binding for Enter in its key context. The binding
// wins: its action runs once and the keyboard click is not made as well.
TEST(Focus, ABoundEnterStaysWithItsHandler) {
  int clicks = 0, enters = 0;
  FocusHandle field;
  field.tab_stop(true);
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().child(div().id("field").h(px(20)).key_context("TextField").track_focus(field)
                                       .on_click([&](const ClickEvent&, Window&) { ++clicks; })
                                       .on_action<Enter>([&](const Enter&, Window&) { ++enters; }));
  });
  h.app.keymap().add({KeyBinding::make<Enter>("enter", "TextField")});
  h.window->focus(field);
  h.press("enter");
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(clicks, 0);
}

// A column scroller 100 px tall (1 px border, 10 px padding) over six 30 px stops and one
// 150 px stop: content 10 + 180 + 150 + 10, viewport 98, so stop i spans 10 + 30i down.
struct ScrolledStops {
  ScrolledStops() {
    // Elements that use track_focus take their tab stop setting from the handle, so it is set here
    // before the first render.
    for (auto& handle : stops) handle.tab_stop(true);
  }
  Element render() {
    Element column = div().id("scroller").flex_col().h(px(100)).border(1).p(10).overflow_y_scroll().track_scroll(scroll);
    for (std::size_t i = 0; i < stops.size(); ++i) {
      // Without shrink(0) the flex column could squeeze the stops to fit its height, and the 30 px
      // steps behind the expected offsets would no longer hold.
      column.child(div().id("s" + std::to_string(i)).h(px(i == 6 ? 150 : 30)).shrink(0).track_focus(stops[i]));
    }
    return div().size_full().child(div().h(px(40))).child(column);
  }
  std::array<FocusHandle, 7> stops;
  ScrollHandle scroll;
};

TEST(Focus, AScrollerShowsTheFocusedElementWholeByTheLeastScroll) {
  ScrolledStops page;
  toolkit_test::Harness h([&](Window&) { return page.render(); });
  // Offsets follow from the spans. Stop 5 covers 160 to 190, so its bottom shows at 190 - 98 = 92.
  // Stop 0 starts at 10, so from 32 the scroll goes back to 10. Stop 1 covers 40 to 70, already
  // inside the 32 to 130 on view. Stop 6 starts at 190 and is 150 tall, so its top is aligned
  // instead of its bottom.
  const struct {
    std::size_t stop;
    float from, to;
  } cases[] = {
      {3, 0, 32},    // below the edge: its bottom meets the viewport's bottom (130 - 98)
      {5, 0, 92},    // far below
      {0, 32, 10},   // above: its top meets the viewport's top
      {1, 32, 32},   // already whole: no scroll
      {2, 60, 60},   // whole at the top edge
      {6, 0, 190},   // taller than the viewport: its start
  };
  for (const auto& c : cases) {
    // Dropping the focus first makes the later focus call a real change in each case, and lets the
    // starting offset be drawn with no focused element to reveal.
    h.window->blur();
    page.scroll.set_offset({0, c.from});
    h.window->draw();
    h.window->focus(page.stops[c.stop]);
    h.window->draw();
    EXPECT_FLOAT_EQ(page.scroll.offset().y, c.to) << "s" << c.stop << " from " << c.from;
    // Every element of the frame sits where the new offset puts it.
    const Rect scroller = h.bounds("scroller");
    const Rect shown = h.bounds("s" + std::to_string(c.stop));
    // Border 1, padding 10 and 30 px for each earlier stop, less the scroll. For s3 at offset 32
    // that is 69 px below the scroller's top, so its bottom is at 99, just inside the lower
    // border.
    EXPECT_FLOAT_EQ(shown.y, scroller.y + 1 + 10 + 30 * static_cast<float>(c.stop) - c.to);
    // Stop 6 is 150 px tall in a 98 px viewport and cannot fit, so only the others must lie wholly
    // between the borders.
    if (c.stop != 6) {
      EXPECT_GE(shown.y, scroller.y + 1);
      EXPECT_LE(shown.bottom(), scroller.bottom() - 1);
    }
  }
}

TEST(Focus, TabRevealsEachStopOnceAndTheWheelMayScrollAwayAgain) {
  ScrolledStops page;
  toolkit_test::Harness h([&](Window&) { return page.render(); });
  for (int i = 0; i < 5; ++i) {
    h.window->focus_next();
    h.window->draw();
    const Rect scroller = h.bounds("scroller");
    const Rect shown = h.bounds(*h.window->focused_id());
    EXPECT_GE(shown.y, scroller.y + 1) << *h.window->focused_id();
    EXPECT_LE(shown.bottom(), scroller.bottom() - 1) << *h.window->focused_id();
  }
  ASSERT_EQ(h.window->focused_id(), "s4");
  // s4 covers 130 to 160, so the least scroll that shows it whole is 160 - 98 = 62.
  EXPECT_FLOAT_EQ(page.scroll.offset().y, 62);
  // Scrolling away by the wheel is the player's choice: later frames leave it there.
  EXPECT_TRUE(h.window->dispatch_wheel({{50, 80}, {0, 40}}));
  h.window->draw();
  h.view->notify();
  h.window->draw();
  // A wheel delta of 40 lowers the offset from 62 to 22. The two draws, one after a notify, must
  // not bring s4 back into view.
  EXPECT_FLOAT_EQ(page.scroll.offset().y, 22);
  h.window->focus(page.stops[4]);  // the focus it already has: no move, no scroll
  h.window->draw();
  EXPECT_FLOAT_EQ(page.scroll.offset().y, 22);
  h.window->focus_previous();
  h.window->draw();
  EXPECT_EQ(h.window->focused_id(), "s3");
  // At 22 the viewport shows 22 to 120, which cuts off s3 at 100 to 130. A real focus move reveals
  // again, so the offset becomes 130 - 98 = 32.
  EXPECT_FLOAT_EQ(page.scroll.offset().y, 32);
}

}  // namespace
