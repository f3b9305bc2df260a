#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/one_shot.hpp"
#include "toolkit/element.hpp"
#include "toolkit/events.hpp"
#include "toolkit/input.hpp"
#include "toolkit/inspection.hpp"
#include "toolkit/platform_window.hpp"
#include "toolkit/prompt.hpp"
#include "toolkit/view.hpp"

namespace toolkit {

class App;

// One window: its root view and prompt layer, the frame built from them, focus, hover,
// and the dispatch of input. Everything here runs on the UI thread.
//
// Dispatch:
// - Pointer presses and releases: first every capture listener in the window, in tree order
//   (root to leaf), each told whether the event lies over its element; then the bubble pass
//   from the innermost element under the pointer up to the root. Hit-testing honours clips
//   (a clipped-out area hits nothing inside the clip) and paint order (positioned children
//   above in-flow ones). A press first focuses the innermost focus stop or focus-tracking
//   element under it. A click is a left press and release on the same clickable element;
//   it goes to the innermost one only.
// - Keys: capture key-down listeners root to focused; then the keymap (the innermost key
//   context on the focus path with a binding wins) and the bound action, dispatched to the
//   action listeners (capture root to focused, then bubble focused to root; the first
//   listener handles it); then bubble key-down listeners focused to root. A key nothing
//   handled: Enter or Space (without Ctrl, Alt or Super) presses a focused element that has a
//   click listener; otherwise its text goes to the focused input handler.
//   With no focused element, the focus path is the root alone.
// - The wheel scrolls the innermost scroller under the pointer that can move; a scroller
//   that scrolls on one axis only also takes the wheel's other axis.
// - A move of the focus scrolls the scrollers around the newly focused element by the least
//   that shows it whole, once: the wheel may scroll it away again.
//
// Focus and tab order: focus is held by a FocusHandle, or by the id path of a focus stop
// (Element::tab_stop / tab_index), and kept across frames that way. Disabled elements hold
// no focus. When a new frame lacks the focused tab stop, or has it disabled, the focus goes
// to the first of: the stop of the same id, drawn elsewhere; the stop that now stands at its
// place in tab order (the same tab index, the same rank among the stops sharing it); the
// first stop that followed it in tab order (round to those before it) and is still there;
// the first stop past its tab index, or else the first stop. Only a frame without stops
// drops it, as a frame without it drops a focus-tracking element that is no tab stop. Such
// a move scrolls nothing. Tab stops are visited in tab-index order, ties in tree order; a
// tab stop without an index takes its place in tree order right after the indexed stop
// before it (as if it had that stop's index), so a form's fields come after the buttons
// drawn above them and before its submit button. Movement wraps. Disabled elements are no
// stops. While a prompt is shown only its stops are visited, and a focus
// request from beneath it (outside its layer) is kept as the focus restored when it closes.
class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(App& app, std::uint64_t id);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app() const { return app_; }
  std::uint64_t id() const { return id_; }
  bool is_open() const { return platform_ != nullptr; }

  std::string title() const { return title_; }
  void set_title(std::string title);
  Rect bounds() const;
  Size viewport() const;
  // Device pixels per logical pixel.
  float scale_factor() const;
  Size minimum_size() const;
  bool is_active() const;
  bool is_minimized() const;
  void activate();
  void minimize();
  void close();
  // Redraw: the root view renders again and the window paints at its next frame.
  void refresh();
  bool needs_draw() const { return dirty_; }

  const std::shared_ptr<View>& root_view() const { return root_view_; }
  template <class V>
  std::shared_ptr<V> root_as() const {
    return std::dynamic_pointer_cast<V>(root_view_);
  }

  // Focus.
  void focus(const FocusHandle& handle);
  void blur();
  bool is_focused(const FocusHandle& handle) const;
  bool focus_contains(const FocusHandle& handle) const;
  // Both return false when there is no tab stop.
  bool focus_next();
  bool focus_previous();
  const Node* focused_node() const;
  std::optional<std::string> focused_id() const;
  // The tab stops in visiting order, as id texts (or paths for elements without an id).
  std::vector<std::string> tab_order();

  // Called on every change of activation (Window::is_active() tells which); an observer
  // returning false is removed.
  void observe_activation(std::function<bool(Window&)> observer);
  // After every painted frame.
  Subscription on_frame(std::function<void(Window&)> observer);

  // Shows a prompt made by the application's prompt builder over the root view; replaces one
  // already shown (whose receiver then ends without an index). The receiver yields the
  // chosen index, or Closed when the prompt goes away unanswered (replaced, window closed).
  platform::runtime::OneShotReceiver<std::size_t> prompt(PromptLevel level, std::string message,
                                                         std::optional<std::string> detail,
                                                         std::vector<PromptAnswer> answers);
  bool has_prompt() const { return prompt_.has_value(); }

  // A custom element's paint registers the focused input's handler for this frame.
  void handle_input(std::shared_ptr<InputHandler> handler, const Rect& element_bounds);
  InputHandler* input_handler() const { return input_handler_.get(); }
  Rect input_bounds() const { return input_bounds_; }
  // The focused input dropped its composition itself: the input method must forget it.
  void reset_input_method();

  // Input, from the platform or a test. Each returns whether a listener took the event.
  bool dispatch_mouse_down(const MouseDownEvent& event);
  bool dispatch_mouse_up(const MouseUpEvent& event);
  bool dispatch_mouse_move(const MouseMoveEvent& event);
  bool dispatch_wheel(const ScrollWheelEvent& event);
  bool dispatch_key_down(const KeyDownEvent& event);
  // Dispatches along the focus path; true when a listener handled it.
  bool dispatch_action(const Action& action);
  // Presses and releases the left button at the centre of the element with `id`.
  bool click(std::string_view id);

  // The frame: draw() renders and lays out when needed; paint() draws it.
  void draw();
  void paint(Canvas& canvas);
  Node* frame_root() const { return frame_.get(); }
  Node* find(std::string_view id) const;
  std::vector<Node*> hit_path(Point point) const;
  bool is_hovered(const Node& node) const;
  Inspection inspect();

  // From the platform.
  void attach(std::unique_ptr<PlatformWindow> platform);
  void set_root(std::shared_ptr<View> root);
  PlatformWindow* platform_window() const { return platform_.get(); }
  void platform_resized();
  void platform_activation_changed();
  void platform_closed();
  void platform_painted();

 private:
  struct FocusPlace;
  struct FocusTarget {
    std::weak_ptr<FocusHandle::State> handle;
    std::string path;
    std::string id;  // of the element that last held it, if it had one
    // Where it stood in tab order in the last frame that held it; none while it was no stop.
    std::shared_ptr<const FocusPlace> place;
  };
  struct FocusPlace {
    std::int64_t index = 0;  // as tab order counts it: a stop without one takes the one before
    std::size_t rank = 0;    // among the stops sharing that index
    std::vector<FocusTarget> after;  // the stops after it, then round from the first
  };
  struct TabStop {
    std::int64_t index;
    Node* node;
  };
  struct PromptSlot {
    std::shared_ptr<PromptView> view;
    Subscription subscription;
    std::optional<platform::runtime::OneShotSender<std::size_t>> sender;
    std::optional<FocusTarget> previous_focus;
  };

  // Where a pointer event starts: the frame drawn and held while its listeners run (one
  // may redraw), the pointer's place noted, and the nodes under it, outermost first.
  struct PointerTarget {
    std::shared_ptr<Node> frame;
    std::vector<Node*> path;
  };
  PointerTarget pointer_at(Point position);
  void expand_views(Node& node);
  void index_frame();
  void resolve_focus();
  Node* locate(const FocusTarget& target) const;
  Node* replacement_for(const FocusTarget& gone) const;
  FocusTarget target_of(const Node& node) const;
  void remember_place();
  void update_hover();
  std::vector<Node*> dispatch_path() const;
  void focus_node(Node& node);
  void set_focus(std::optional<FocusTarget> target);
  bool dispatch_action_on(const Action& action, const std::vector<Node*>& path);
  std::vector<Node*> tab_stops();
  std::vector<TabStop> ordered_stops() const;
  void paint_node(Node& node, Canvas& canvas, float opacity, std::optional<Rgba> text_override);
  void answer_prompt(std::size_t index);
  bool belongs_to_prompt(const FocusTarget& target) const;

  App& app_;
  std::uint64_t id_;
  std::unique_ptr<PlatformWindow> platform_;
  std::string title_;
  std::shared_ptr<View> root_view_;
  std::optional<PromptSlot> prompt_;
  Node* prompt_layer_ = nullptr;
  bool rendering_prompt_ = false;  // the prompt's view is rendering: its focus requests are its own

  std::shared_ptr<Node> frame_;
  std::vector<Node*> order_;
  bool dirty_ = true;

  std::optional<FocusTarget> focus_;
  Node* focused_ = nullptr;
  bool reveal_focus_ = false;  // the focus moved: scroll it into view at the next layout
  std::optional<Point> mouse_;
  std::vector<Node*> hovered_;
  std::optional<std::string> pressed_click_;
  std::map<std::string, ScrollHandle::State> scroll_states_;

  std::shared_ptr<InputHandler> input_handler_;
  Rect input_bounds_;

  std::vector<std::function<bool(Window&)>> activation_observers_;
  std::shared_ptr<std::vector<std::pair<std::uint64_t, std::function<void(Window&)>>>> frame_observers_;
  std::uint64_t next_frame_observer_ = 1;
};

}  // namespace toolkit
