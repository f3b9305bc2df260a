/*
 * Takes a custom element through layout, prepare and paint, and checks when it receives typed
 * text. The element hands its shaped line from prepare to paint in a std::any, and registers
 * itself as the window's input handler in paint while its handle is focused. The canvas draws
 * nothing and counts the shaped lines that reach it.
 */
#include <gtest/gtest.h>

#include "tests/toolkit/fixture.hpp"

using namespace toolkit;

namespace {

// A one-line input like the launcher's text field: it asks for 100 % of its parent's
// width and the line height in effect, shapes its text in prepare, and in paint registers
// an input handler with the window while it holds the focus.
struct LineInput final : CustomElement, InputHandler, std::enable_shared_from_this<LineInput> {
  std::string content = "abc";
  FocusHandle focus;
  std::vector<std::string> steps;
  std::optional<Rect> painted_bounds;

  Request layout(LayoutContext& c) override {
    steps.push_back("layout");
    return {percent(100), px(std::round(c.line_height))};
  }
  // The type stored here must be the one paint casts to; any other makes the any_cast there throw.
  std::any prepare(const Rect&, PaintContext& c) override {
    steps.push_back("prepare");
    return c.text_system.shape_line(content, {TextRun{content.size(), font_of(c.text), c.text.color}});
  }
  void paint(const Rect& bounds, std::any& frame, PaintContext& c) override {
    steps.push_back("paint");
    painted_bounds = bounds;
    auto& line = std::any_cast<ShapedLine&>(frame);
    c.canvas.shaped_line(line, bounds.origin(), c.line_height, c.opacity);
    // Registration is renewed at each paint, so a paint without the focus leaves the window with
    // no handler.
    if (c.window.is_focused(focus)) c.window.handle_input(shared_from_this(), bounds);
  }

  // An empty range at the end of the text: the caret. The byte count serves as a UTF-16 position
  // because the content is ASCII.
  Selection selected_text_range() override { return {{content.size(), content.size()}, false}; }
  std::optional<Utf16Range> marked_text_range() override { return std::nullopt; }
  std::string text_for_range(Utf16Range, Utf16Range& adjusted) override {
    adjusted = {0, content.size()};
    return content;
  }
  // Ignores the range and appends, which agrees with a caret fixed at the end.
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override { content += text; }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view, std::optional<Utf16Range>) override {}
  void unmark_text() override {}
  std::optional<Rect> bounds_for_range(Utf16Range) override { return painted_bounds; }
  std::optional<std::size_t> character_index_for_point(Point) override { return 0; }
};

struct NullCanvas final : Canvas {
  int lines = 0;
  void push_clip(const Rect&, const Corners&) override {}
  void pop_clip() override {}
  void fill(const Rect&, const Corners&, const Fill&, float) override {}
  void border(const Rect&, const Corners&, const Edges&, Rgba, float) override {}
  void text(std::string_view, Point, float, const Font&, Rgba, float) override {}
  void shaped_line(const ShapedLine&, Point, float, float) override { ++lines; }
  void image(const Rect&, const Corners&, const Image&, float) override {}
  void svg(const Rect&, std::string_view, Rgba, float) override {}
};

TEST(CustomElement, LayoutPreparePaintAndTheInputHandler) {
  auto input = std::make_shared<LineInput>();
  input->focus.tab_stop(true);
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().p(20).child(div().id("box").w(px(300)).py(10).px(12).border(1).track_focus(input->focus)
                                             .line_height(line_height_px(22)).child(custom(input)));
  });
  // Line height 22, padding 2 x 10 and border 2 x 1 make 44.
  EXPECT_FLOAT_EQ(h.bounds("box").height, 22 + 20 + 2);
  NullCanvas canvas;
  h.window->paint(canvas);
  EXPECT_EQ(input->steps, (std::vector<std::string>{"layout", "prepare", "paint"}));
  // Each side adds 12 + 1 = 13 across and 10 + 1 = 11 down to the root's padding of 20, giving x
  // 33 and y 31. The 300 includes padding and border, so 274 is left for the content.
  EXPECT_EQ(*input->painted_bounds, (Rect{20 + 13, 20 + 11, 300 - 26, 22}));
  EXPECT_EQ(canvas.lines, 1);
  EXPECT_EQ(h.window->input_handler(), nullptr) << "not focused: no handler";
  h.window->focus(input->focus);
  h.window->paint(canvas);
  EXPECT_EQ(h.window->input_handler(), input.get());
  h.press("d", "d");
  EXPECT_EQ(input->content, "abcd");
  h.window->blur();
  // The blur shows in the handler only after this paint.
  h.window->paint(canvas);
  EXPECT_EQ(h.window->input_handler(), nullptr);
}

// The press alone moves the focus; no release follows.
TEST(CustomElement, APressInsideItsBoxFocusesTheTrackedHandle) {
  auto input = std::make_shared<LineInput>();
  input->focus.tab_stop(true);
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().child(div().id("box").w(px(300)).track_focus(input->focus).child(custom(input)));
  });
  const Rect b = h.bounds("box");
  h.window->dispatch_mouse_down({MouseButton::left, {b.x + 5, b.y + 5}});
  EXPECT_TRUE(h.window->is_focused(input->focus));
}

}  // namespace
