/*
 * Runs toolkit views with no real display, so a test can render, press keys and read back bounds.
 * The windowed path opens a headless window over a view whose render function the test supplies,
 * draws a first frame, then draws again around lookups and key presses so results match the
 * current state. The other path lays out a bare element tree with fixed-advance text and searches
 * it directly.
 */
#pragma once

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "toolkit/app.hpp"
#include "toolkit/headless.hpp"
#include "toolkit/layout.hpp"

namespace toolkit_test {

// A view whose render is a function the test sets.
class LambdaView : public toolkit::View {
 public:
  explicit LambdaView(std::function<toolkit::Element(toolkit::Window&)> render) : render_(std::move(render)) {}
  toolkit::Element render(toolkit::Window& window) override { return render_(window); }
  std::function<toolkit::Element(toolkit::Window&)> render_;
};

// A headless app with one window of `size` whose root renders `render`.
struct Harness {
  explicit Harness(std::function<toolkit::Element(toolkit::Window&)> render, toolkit::Size size = {800, 600}) {
    view = std::make_shared<LambdaView>(std::move(render));
    toolkit::WindowOptions options;
    options.bounds = {0, 0, size.width, size.height};
    options.title = "test";
    auto opened = app.open_window(options, [&](toolkit::Window&) { return view; });
    EXPECT_TRUE(opened.has_value());
    window = *opened;
    window->draw();
  }
  // Draws before searching, so the returned node belongs to the current frame; an id that is not
  // found throws instead of returning null.
  toolkit::Node& node(std::string_view id) {
    window->draw();
    auto* n = window->find(id);
    if (!n) throw std::runtime_error("no element " + std::string(id));
    return *n;
  }
  toolkit::Rect bounds(std::string_view id) { return node(id).layout.bounds; }
  toolkit::KeyDownEvent key(std::string_view keystroke, std::string text = {}) {
    // The parse result is dereferenced unchecked, so the keystroke text must be valid.
    return toolkit::KeyDownEvent{*toolkit::Keystroke::parse(keystroke), std::move(text)};
  }
  bool press(std::string_view keystroke, std::string text = {}) {
    // The result is taken before the redraw, which then brings the frame up to date for the next
    // check.
    bool handled = window->dispatch_key_down(key(keystroke, std::move(text)));
    window->draw();
    return handled;
  }

  // Declared first and so destroyed last, after the view and the window that it opened.
  toolkit::HeadlessApp app;
  std::shared_ptr<LambdaView> view;
  std::shared_ptr<toolkit::Window> window;
};

// Lays out one element tree in a viewport, without a window, as a window's root would be
// (inside a block that fills the viewport).
inline toolkit::Element lay_out(toolkit::Element root, toolkit::Size viewport = {800, 600}, float advance = 0.5f) {
  static std::map<std::string, toolkit::ScrollHandle::State> states;
  toolkit::FixedAdvanceTextSystem text(advance);
  toolkit::ResolvedText base;
  toolkit::Element window = toolkit::div().size_full().child(root);
  toolkit::layout_tree(window.node(), viewport, text, base,
                       [](toolkit::Node& n) -> toolkit::ScrollHandle::State& { return states[n.layout.path]; });
  return root;
}

// Searches depth first, parent before children, so the first match in tree order wins; null when
// none matches.
inline toolkit::Node* find(toolkit::Node& n, std::string_view id) {
  if (n.id && toolkit::id_text(*n.id) == id) return &n;
  for (auto& c : n.children) {
    if (auto* f = find(*c, id)) return f;
  }
  return nullptr;
}

inline toolkit::Rect bounds_of(toolkit::Element& root, std::string_view id) {
  auto* n = find(root.node(), id);
  if (!n) throw std::runtime_error("no element " + std::string(id));
  return n->layout.bounds;
}

}  // namespace toolkit_test
