#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "toolkit/geometry.hpp"

namespace toolkit {

class Window;

// The identity of something that can hold the keyboard focus. Copies are the same handle;
// an element tracks it with Element::track_focus. A handle that is a tab stop makes the
// element tracking it one (with its tab index, if it has one).
class FocusHandle {
 public:
  FocusHandle() : state_(std::make_shared<State>()) {}

  FocusHandle& tab_stop(bool stop) {
    state_->tab_stop = stop;
    return *this;
  }
  FocusHandle& tab_index(std::int64_t index) {
    state_->tab_index = index;
    state_->tab_stop = true;
    return *this;
  }
  bool is_tab_stop() const { return state_->tab_stop; }
  std::optional<std::int64_t> index() const { return state_->tab_index; }

  void focus(Window& window) const;
  bool is_focused(const Window& window) const;
  // True when this handle's element, or an element inside it, holds the focus.
  bool contains_focused(const Window& window) const;

  friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.state_ == b.state_; }

  struct State {
    bool tab_stop = false;
    std::optional<std::int64_t> tab_index;
  };
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// The scroll position of a scrolling element, kept across frames. Copies share it.
class ScrollHandle {
 public:
  ScrollHandle() : state_(std::make_shared<State>()) {}

  Point offset() const { return state_->offset; }
  // Clamped at the next layout to 0..max_offset().
  void set_offset(Point offset) { state_->offset = offset; }
  // Scrolls, at the next layout, just far enough that child `index` lies inside the viewport.
  void scroll_to_item(std::size_t index) { state_->pending_item = index; }

  Size viewport() const { return state_->viewport; }
  Size content() const { return state_->content; }
  Point max_offset() const {
    return {std::max(0.f, state_->content.width - state_->viewport.width),
            std::max(0.f, state_->content.height - state_->viewport.height)};
  }

  friend bool operator==(const ScrollHandle& a, const ScrollHandle& b) { return a.state_ == b.state_; }

  struct State {
    Point offset;
    Size viewport;
    Size content;
    std::vector<Rect> children;
    std::optional<std::size_t> pending_item;
  };
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace toolkit
