#include "toolkit/window.hpp"

#include <algorithm>
#include <limits>

namespace toolkit {

void FocusHandle::focus(Window& window) const { window.focus(*this); }
bool FocusHandle::is_focused(const Window& window) const { return window.is_focused(*this); }
bool FocusHandle::contains_focused(const Window& window) const { return window.focus_contains(*this); }

void Window::set_focus(std::optional<FocusTarget> target) {
  // While a prompt shows it keeps the keys: a request from beneath it (a render of the root
  // view, a task finishing) becomes the focus the prompt gives back when it closes.
  if (prompt_ && !rendering_prompt_ && !(target && belongs_to_prompt(*target))) {
    prompt_->previous_focus = std::move(target);
    return;
  }
  // The input method keeps its composition across our own focus moves; have it commit
  // to the input it belongs to before another takes the focus.
  const auto same = [](const std::optional<FocusTarget>& a, const std::optional<FocusTarget>& b) {
    if (!a || !b) return !a && !b;
    return a->handle.lock() == b->handle.lock() && a->path == b->path;
  };
  if (!same(focus_, target) && input_handler_) {
    if (platform_ && input_handler_->marked_text_range()) platform_->commit_input_method();
    // The handler is the old focus's: what is typed before the next paint must not land there.
    input_handler_.reset();
  }
  // A move of the focus shows its element whole in the scrollers around it, at the next layout.
  if (!same(focus_, target)) reveal_focus_ = target.has_value();
  focus_ = std::move(target);
  focused_ = nullptr;
  if (focus_ && frame_) {
    // Resolve at once against the current frame, so questions asked before the next draw
    // see the new focus.
    if (Node* n = locate(*focus_); n && !n->disabled) {
      focused_ = n;
      remember_place();
    }
  }
  if (platform_) platform_->input_handler_changed();
  refresh();
}

bool Window::belongs_to_prompt(const FocusTarget& target) const {
  const auto handle = target.handle.lock();
  if (handle && handle == prompt_->view->prompt_focus_handle().state()) return true;
  if (!prompt_layer_) return false;
  for (const Node* n : order_) {
    const bool matches = handle ? (n->focus_handle && n->focus_handle->state() == handle)
                                : (!target.path.empty() && n->layout.path == target.path);
    if (!matches) continue;
    for (const Node* p = n; p; p = p->layout.parent) {
      if (p == prompt_layer_) return true;
    }
    return false;
  }
  return false;
}

void Window::focus(const FocusHandle& handle) {
  // Renders may ask for the focus they already have: that changes nothing and draws nothing.
  if (is_focused(handle)) return;
  FocusTarget target;
  target.handle = handle.state();
  set_focus(std::move(target));
}

void Window::blur() { set_focus(std::nullopt); }

bool Window::is_focused(const FocusHandle& handle) const {
  if (!focus_) return false;
  return !focus_->handle.expired() && focus_->handle.lock() == handle.state();
}

bool Window::focus_contains(const FocusHandle& handle) const {
  if (is_focused(handle)) return true;
  for (const Node* n = focused_; n; n = n->layout.parent) {
    if (n->focus_handle && *n->focus_handle == handle) return true;
  }
  return false;
}

const Node* Window::focused_node() const { return focused_; }

std::optional<std::string> Window::focused_id() const {
  if (!focused_ || !focused_->id) return std::nullopt;
  return id_text(*focused_->id);
}

void Window::focus_node(Node& node) {
  if (node.focus_handle) {
    if (!is_focused(*node.focus_handle)) focus(*node.focus_handle);
    return;
  }
  if (focused_ == &node) return;
  set_focus(target_of(node));
}

Window::FocusTarget Window::target_of(const Node& node) const {
  FocusTarget target;
  if (node.focus_handle) {
    target.handle = node.focus_handle->state();
  } else {
    target.path = node.layout.path;
  }
  if (node.id) target.id = id_text(*node.id);
  return target;
}

Node* Window::locate(const FocusTarget& target) const {
  const auto handle = target.handle.lock();
  for (Node* n : order_) {
    if (handle ? (n->focus_handle && n->focus_handle->state() == handle)
               : (!target.path.empty() && n->layout.path == target.path)) {
      return n;
    }
  }
  return nullptr;
}

void Window::resolve_focus() {
  focused_ = nullptr;
  if (!focus_) return;
  if (Node* n = locate(*focus_); n && !n->disabled) {
    focused_ = n;
    remember_place();
    return;
  }
  // The focused stop went, or can hold the focus no longer: a keyboard player keeps their
  // place. Anything else that goes drops the focus.
  Node* replacement = focus_->place ? replacement_for(*focus_) : nullptr;
  if (!replacement) {
    focus_.reset();
    return;
  }
  focus_ = target_of(*replacement);
  focused_ = replacement;
  remember_place();
  // What is typed next must not reach an input that lost the focus.
  if (input_handler_) {
    input_handler_.reset();
    if (platform_) platform_->input_handler_changed();
  }
}

Node* Window::replacement_for(const FocusTarget& gone) const {
  const std::vector<TabStop> stops = ordered_stops();
  const FocusPlace& place = *gone.place;
  const auto stop_with_id = [&](const std::string& id) -> Node* {
    if (id.empty()) return nullptr;
    for (const TabStop& stop : stops) {
      if (stop.node->id && id_text(*stop.node->id) == id) return stop.node;
    }
    return nullptr;
  };
  const auto is_stop = [&](const Node* n) {
    return std::any_of(stops.begin(), stops.end(), [n](const TabStop& stop) { return stop.node == n; });
  };
  // The same element, drawn elsewhere in the tree.
  if (Node* moved = stop_with_id(gone.id)) return moved;
  // The one that took its place.
  std::size_t rank = 0;
  for (const TabStop& stop : stops) {
    if (stop.index == place.index && rank++ == place.rank) return stop.node;
  }
  // The next one that is still there.
  for (const FocusTarget& next : place.after) {
    if (Node* n = locate(next); n && is_stop(n)) return n;
    if (Node* n = stop_with_id(next.id)) return n;
  }
  // Nothing of the old order is left: the first stop past its index, round to the first.
  for (const TabStop& stop : stops) {
    if (stop.index > place.index) return stop.node;
  }
  return stops.empty() ? nullptr : stops.front().node;
}

void Window::remember_place() {
  const std::vector<TabStop> stops = ordered_stops();
  const auto at = std::find_if(stops.begin(), stops.end(), [this](const TabStop& stop) { return stop.node == focused_; });
  focus_->id = focused_->id ? id_text(*focused_->id) : std::string();
  if (at == stops.end()) {
    focus_->place.reset();
    return;
  }
  auto place = std::make_shared<FocusPlace>();
  place->index = at->index;
  for (auto s = stops.begin(); s != at; ++s) {
    if (s->index == at->index) ++place->rank;
  }
  for (auto s = std::next(at); s != stops.end(); ++s) place->after.push_back(target_of(*s->node));
  for (auto s = stops.begin(); s != at; ++s) place->after.push_back(target_of(*s->node));
  focus_->place = std::move(place);
}

std::vector<Node*> Window::tab_stops() {
  draw();
  std::vector<Node*> out;
  for (const TabStop& stop : ordered_stops()) out.push_back(stop.node);
  return out;
}

std::vector<Window::TabStop> Window::ordered_stops() const {
  struct Entry {
    std::int64_t index;
    std::size_t order;
    Node* node;
  };
  std::vector<Entry> entries;
  std::optional<std::int64_t> last_index;
  // A prompt just answered still has its layer in the frame until the next draw; its stops
  // are no longer the only ones.
  const Node* layer = prompt_ ? prompt_layer_ : nullptr;
  for (Node* n : order_) {
    if (layer) {
      bool inside = false;
      for (const Node* p = n; p; p = p->layout.parent) inside = inside || p == layer;
      if (!inside) continue;
    }
    if (!n->is_focus_stop()) continue;
    std::optional<std::int64_t> index = n->tab_index;
    if (!index && n->focus_handle) index = n->focus_handle->index();
    if (index) last_index = index;
    entries.push_back({index ? *index : last_index.value_or(std::numeric_limits<std::int64_t>::min()),
                       n->layout.order, n});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.index != b.index ? a.index < b.index : a.order < b.order;
  });
  std::vector<TabStop> out;
  for (auto& e : entries) out.push_back({e.index, e.node});
  return out;
}

std::vector<std::string> Window::tab_order() {
  std::vector<std::string> out;
  for (Node* n : tab_stops()) out.push_back(n->id ? id_text(*n->id) : n->layout.path);
  return out;
}

bool Window::focus_next() {
  auto stops = tab_stops();
  if (stops.empty()) return false;
  auto it = std::find(stops.begin(), stops.end(), focused_);
  Node* next = (it == stops.end() || std::next(it) == stops.end()) ? stops.front() : *std::next(it);
  focus_node(*next);
  return true;
}

bool Window::focus_previous() {
  auto stops = tab_stops();
  if (stops.empty()) return false;
  auto it = std::find(stops.begin(), stops.end(), focused_);
  Node* previous = (it == stops.end() || it == stops.begin()) ? stops.back() : *std::prev(it);
  focus_node(*previous);
  return true;
}

}  // namespace toolkit
