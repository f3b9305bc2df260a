/*
 * Turns pointer, wheel, key and action input into calls on the listeners of the window's nodes.
 * Each entry point draws first, then works out a path of nodes, outermost first: pointer input
 * takes it from a hit test, keys and actions from the focused node. Capture walks forwards and
 * bubble walks the path backwards, and defaults such as scrolling, clicking or typing text follow
 * if nothing has ended the event. A click spans two events: the press leaves a layout path in
 * pressed_click_, which the release compares with its own target.
 */
#include "toolkit/window.hpp"

#include <algorithm>
#include <set>

#include "platform/unicode/unicode.hpp"
#include "toolkit/app.hpp"

namespace toolkit {

// Climbs the parent links from the focused node and reverses them, so callers can go forwards for
// capture and backwards for bubble. Without a frame the path is empty, and their loops do nothing.
std::vector<Node*> Window::dispatch_path() const {
  std::vector<Node*> path;
  if (!frame_) return path;
  if (focused_) {
    for (Node* n = focused_; n; n = n->layout.parent) path.push_back(n);
    std::reverse(path.begin(), path.end());
    return path;
  }
  // No focus: the root alone (the frame's container and the root view's element).
  path.push_back(frame_.get());
  if (!frame_->children.empty() && root_view_) path.push_back(frame_->children.front().get());
  return path;
}

namespace {

bool button_matches(const std::optional<MouseButton>& wanted, MouseButton button) {
  return !wanted || *wanted == button;
}

// handled means that some listener ran, whether or not it stopped the event. stopped_in_capture is
// kept apart from it because a press must then skip its remaining work.
struct PointerPasses {
  bool handled = false;
  bool stopped_in_capture = false;
};

// Capture over every node in paint order, each listener told whether the pointer is over
// its node; then, unless a capture listener stopped the event, `between` and the bubble
// from the innermost hit node outwards. `button` is the event's; a move has none, and
// every listener hears it.
template <typename Event, typename Listener, typename Between>
PointerPasses run_pointer_passes(EventContext& context, const std::vector<Node*>& order,
                                 const std::vector<Node*>& path,
                                 std::vector<Node::Phased<Listener>> Node::*listeners, const Event& event,
                                 std::optional<MouseButton> button, Between between) {
  const auto hears = [&](const Node::Phased<Listener>& l, Phase phase) {
    return l.phase == phase && (!button || button_matches(l.button, *button));
  };
  const std::set<const Node*> over(path.begin(), path.end());
  PointerPasses passes;
  for (Node* n : order) {
    for (auto& l : n->*listeners) {
      if (!hears(l, Phase::capture)) continue;
      context.set_over(over.count(n) > 0);
      l.listener(event, context);
      passes.handled = true;
      // Returning here also skips `between`, so a press stopped in capture does not move the
      // focus.
      if (context.stopped()) {
        passes.stopped_in_capture = true;
        return passes;
      }
    }
  }
  between();
  context.set_phase(Phase::bubble);
  context.set_over(true);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    for (auto& l : (*it)->*listeners) {
      if (!hears(l, Phase::bubble)) continue;
      l.listener(event, context);
      passes.handled = true;
      if (context.stopped()) return passes;
    }
  }
  return passes;
}

}  // namespace

// Draws before the hit test so that the path belongs to the current layout. The frame travels with
// the path because the path holds bare pointers into it, and a listener may cause a redraw that
// replaces frame_.
Window::PointerTarget Window::pointer_at(Point position) {
  draw();
  mouse_ = position;
  return {frame_, hit_path(position)};
}

bool Window::dispatch_mouse_down(const MouseDownEvent& event) {
  const PointerTarget target = pointer_at(event.position);
  const std::vector<Node*>& path = target.path;
  EventContext context(*this, Phase::capture, false);
  // The press focuses before the bubble, so bubbling listeners see the new focus.
  const auto focus_pressed = [&] {
    // The innermost node that can take the focus wins; a disabled one is passed over in favour of
    // an ancestor. If none qualifies, the focus stays where it was.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if ((*it)->focusable() && !(*it)->disabled) {
        focus_node(**it);
        return;
      }
    }
  };
  const PointerPasses passes =
      run_pointer_passes(context, order_, path, &Node::mouse_down, event, event.button, focus_pressed);
  if (passes.stopped_in_capture) return true;
  pressed_click_.reset();
  if (event.button == MouseButton::left) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (!(*it)->click.empty() && !(*it)->disabled) {
        // The layout path is stored rather than the node, since a draw between press and release
        // may replace the nodes.
        pressed_click_ = (*it)->layout.path;
        break;
      }
    }
  }
  return passes.handled;
}

bool Window::dispatch_mouse_up(const MouseUpEvent& event) {
  const PointerTarget target = pointer_at(event.position);
  const std::vector<Node*>& path = target.path;
  EventContext context(*this, Phase::capture, false);
  bool handled = run_pointer_passes(context, order_, path, &Node::mouse_up, event, event.button, [] {}).handled;
  auto pressed = std::move(pressed_click_);
  // Moving from an optional leaves it engaged, so it has to be reset as well. This happens before
  // click listeners run and for any button: one press gives at most one click.
  pressed_click_.reset();
  if (event.button == MouseButton::left && pressed) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if ((*it)->click.empty() || (*it)->disabled) continue;
      // Only the innermost enabled node with click listeners is compared. Press a button inside a
      // clickable row and release on the row beside it: the row is found, its path differs from
      // the button's, and neither is clicked.
      if ((*it)->layout.path == *pressed) {
        ClickEvent click{MouseDownEvent{event.button, event.position, event.modifiers, 1}, event, false};
        auto listeners = (*it)->click;
        for (auto& l : listeners) l(click, *this);
        handled = true;
      }
      break;
    }
  }
  return handled;
}

bool Window::dispatch_mouse_move(const MouseMoveEvent& event) {
  const PointerTarget target = pointer_at(event.position);
  const std::vector<Node*>& path = target.path;
  EventContext context(*this, Phase::capture, false);
  const bool handled =
      run_pointer_passes(context, order_, path, &Node::mouse_move, event, std::nullopt, [] {}).handled;
  update_hover();
  return handled;
}

bool Window::dispatch_wheel(const ScrollWheelEvent& event) {
  const PointerTarget target = pointer_at(event.position);
  const std::vector<Node*>& path = target.path;
  // The wheel has no capture pass. A listener that runs without stopping the event leaves the
  // scrolling below to go ahead.
  EventContext context(*this, Phase::bubble, true);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    for (auto& l : (*it)->wheel) {
      l(event, context);
      if (context.stopped()) return true;
    }
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    Node& n = **it;
    const bool sx = n.style.overflow_x == Overflow::scroll, sy = n.style.overflow_y == Overflow::scroll;
    if (!sx && !sy) continue;
    // A node without a scroll handle uses a state the window keeps under its layout path, created
    // on first use, so the offset does not depend on the node object.
    ScrollHandle::State& state = n.scroll ? *n.scroll->state() : scroll_states_[n.layout.path];
    Point delta = event.delta;
    // A scroller on one axis takes the wheel's other axis too.
    if (sx && !sy && delta.x == 0) delta.x = delta.y;
    if (sy && !sx && delta.y == 0) delta.y = delta.x;
    const Point max{std::max(0.f, state.content.width - state.viewport.width),
                    std::max(0.f, state.content.height - state.viewport.height)};
    Point next = state.offset;
    // With content 500 high in a viewport of 200, max.y is 300. From offset 280 a delta of -50
    // gives 330, clamped to 300; a second one changes nothing, and the loop tries the next
    // scroller out.
    if (sx) next.x = std::clamp(next.x - delta.x, 0.f, max.x);
    if (sy) next.y = std::clamp(next.y - delta.y, 0.f, max.y);
    if (next == state.offset) continue;  // at its end: the next scroller out may move
    state.offset = next;
    refresh();
    return true;
  }
  return false;
}

// The first handler of the action's type ends the search, capture before bubble; handlers get no
// context through which to pass the action on. `keep` holds the frame that `path` points into
// while the listener runs.
bool Window::dispatch_action_on(const Action& action, const std::vector<Node*>& path) {
  auto keep = frame_;
  for (Node* n : path) {
    for (auto& h : n->actions) {
      if (h.phase == Phase::capture && h.type == action.type()) {
        // Called through a copy, so the listener outlives any change it makes to the node's action
        // list.
        auto listener = h.listener;
        listener(action, *this);
        return true;
      }
    }
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    for (auto& h : (*it)->actions) {
      if (h.phase == Phase::bubble && h.type == action.type()) {
        auto listener = h.listener;
        listener(action, *this);
        return true;
      }
    }
  }
  return false;
}

bool Window::dispatch_action(const Action& action) {
  draw();
  return dispatch_action_on(action, dispatch_path());
}

// The order is capture listeners, key bindings, bubble listeners, a click from the keyboard, then
// text input. Each stage is reached only if the earlier ones did not finish the event.
bool Window::dispatch_key_down(const KeyDownEvent& event) {
  draw();
  auto keep = frame_;
  const auto path = dispatch_path();
  EventContext context(*this, Phase::capture, true);
  for (Node* n : path) {
    for (auto& l : n->key_down) {
      if (l.phase != Phase::capture) continue;
      l.listener(event, context);
      if (context.stopped()) return true;
    }
  }
  std::vector<std::string> contexts;
  for (Node* n : path) contexts.push_back(n->key_context);
  // A binding whose action finds no handler on the path does not use up the key, which goes on to
  // the bubble listeners and may still type its text.
  if (const KeyBinding* binding = app_.keymap().match(event.keystroke, contexts)) {
    if (dispatch_action_on(*binding->action, path)) return true;
  }
  context.set_phase(Phase::bubble);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    for (auto& l : (*it)->key_down) {
      if (l.phase != Phase::bubble) continue;
      l.listener(event, context);
      if (context.stopped()) return true;
    }
  }
  const Modifiers& m = event.keystroke.modifiers;
  // Shift is left out, so shifted letters still type and shift with space can still click.
  const bool command = m.control || m.alt || m.platform;
  if (!command && focused_ && !focused_->click.empty() && !focused_->disabled &&
      (event.keystroke.key == "enter" || event.keystroke.key == "space")) {
    const Point centre{focused_->layout.bounds.x + focused_->layout.bounds.width / 2,
                       focused_->layout.bounds.y + focused_->layout.bounds.height / 2};
    // Both halves of the click sit at the element's centre, and the last field is true here where
    // a mouse click passes false.
    ClickEvent click{MouseDownEvent{MouseButton::left, centre, m, 1}, MouseUpEvent{MouseButton::left, centre, m}, true};
    auto listeners = focused_->click;
    for (auto& l : listeners) l(click, *this);
    return true;
  }
  // A key types its text unless that starts with a control character, as the text of
  // Escape, shift-Enter and the like does. Everything else is typing: a zero-width joiner
  // or non-joiner has a key of its own on some keyboards, and an emoji newer than the
  // Unicode data here is unassigned to it.
  if (!command && !event.text.empty() && !platform::unicode::starts_with_control(event.text) && input_handler_) {
    // The local copy keeps the handler alive through the call, since a change of focus during it
    // resets input_handler_.
    auto handler = input_handler_;
    handler->replace_text_in_range(std::nullopt, event.text);
    return true;
  }
  return false;
}

// Sends a real press and release at the element's centre, so whatever the hit test finds there
// receives them, even another element on top. The centre is worked out first because both
// dispatches draw again, after which `n` may be stale.
bool Window::click(std::string_view id) {
  draw();
  Node* n = find(id);
  if (!n) return false;
  const Point centre{n->layout.bounds.x + n->layout.bounds.width / 2, n->layout.bounds.y + n->layout.bounds.height / 2};
  bool a = dispatch_mouse_down(MouseDownEvent{MouseButton::left, centre, {}, 1});
  bool b = dispatch_mouse_up(MouseUpEvent{MouseButton::left, centre, {}});
  return a || b;
}

}  // namespace toolkit
