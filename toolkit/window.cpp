/*
 * Builds, lays out, hit-tests and paints a window's frame, and carries its prompts and platform
 * events. A change marks the window dirty and asks the platform for a redraw; paint() then calls
 * draw(), which renders the views into a fresh node tree, lays it out, indexes it and works out
 * focus and hover before painting walks it. The index, the hover path, the focused node and the
 * prompt layer are raw pointers into the tree that frame_ owns, so they must be renewed or cleared
 * whenever that tree is replaced or dropped.
 */
#include "toolkit/window.hpp"

#include <algorithm>
#include <utility>

#include "platform/programming_error.hpp"
#include "toolkit/app.hpp"
#include "toolkit/layout.hpp"

namespace toolkit {

void View::notify() {
  // Loops over a copy because drawing edits windows_ (expand_views() prunes and adds entries),
  // which would invalidate the iteration if a refresh led to it.
  auto windows = windows_;
  for (auto& weak : windows) {
    if (auto window = weak.lock()) window->refresh();
  }
}

namespace {

// Children in paint order: in-flow ones first, then positioned ones, each in tree order.
std::vector<Node*> paint_order(const Node& node) {
  // Positioned A, in-flow B and positioned C come out as B, A, C. Painting walks this forward and
  // hit() walks it backward, so what is painted last is hit first; both must keep using the same
  // order.
  std::vector<Node*> out;
  out.reserve(node.children.size());
  for (const auto& c : node.children) {
    if (!c->style.positioned()) out.push_back(c.get());
  }
  for (const auto& c : node.children) {
    if (c->style.positioned()) out.push_back(c.get());
  }
  return out;
}

// Fills `path` from the innermost node outwards as the recursion unwinds; hit_path() reverses it.
// A point outside the node's clip rules out its whole subtree, but one merely outside its bounds
// does not: a child that overflows its parent can still be hit, and the parent then joins the
// path.
bool hit(const Node& node, Point p, std::vector<Node*>& path) {
  if (node.layout.clipped_out || !node.layout.clip.contains(p)) return false;
  auto children = paint_order(node);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (hit(**it, p, path)) {
      path.push_back(const_cast<Node*>(&node));
      return true;
    }
  }
  if (node.layout.bounds.contains(p)) {
    path.push_back(const_cast<Node*>(&node));
    return true;
  }
  return false;
}

}  // namespace

Window::Window(App& app, std::uint64_t id)
    : app_(app),
      id_(id),
      frame_observers_(std::make_shared<std::vector<std::pair<std::uint64_t, std::function<void(Window&)>>>>()) {}

Window::~Window() = default;

void Window::attach(std::unique_ptr<PlatformWindow> platform) { platform_ = std::move(platform); }

void Window::set_root(std::shared_ptr<View> root) {
  root_view_ = std::move(root);
  refresh();
}

void Window::set_title(std::string title) {
  title_ = std::move(title);
  if (platform_) platform_->set_title(title_);
}

// These getters also work before attach() and after platform_closed(), when there is no platform
// window: they give empty geometry, a scale of 1 and false.
Rect Window::bounds() const { return platform_ ? platform_->bounds() : Rect{}; }
Size Window::viewport() const { return bounds().size(); }
Size Window::minimum_size() const { return platform_ ? platform_->minimum_size() : Size{}; }
float Window::scale_factor() const { return platform_ ? platform_->scale_factor() : 1.f; }
bool Window::is_active() const { return platform_ && platform_->is_active(); }
bool Window::is_minimized() const { return platform_ && platform_->is_minimized(); }
void Window::activate() {
  if (platform_) platform_->activate();
}
void Window::minimize() {
  if (platform_) platform_->minimize();
}
void Window::close() {
  if (platform_) platform_->close();
}

void Window::refresh() {
  // Set even without a platform window, so the next draw() renders whether or not a redraw could
  // be requested.
  dirty_ = true;
  if (platform_) platform_->request_redraw();
}

// ---- Observers ----------------------------------------------------------------------------

void Window::observe_activation(std::function<bool(Window&)> observer) {
  activation_observers_.push_back(std::move(observer));
}

Subscription Window::on_frame(std::function<void(Window&)> observer) {
  const auto id = next_frame_observer_++;
  frame_observers_->emplace_back(id, std::move(observer));
  // Holds the list weakly and not the window, so a subscription that outlives the window finds
  // nothing to remove. Removal goes by id because positions in the list shift as others leave.
  return Subscription([weak = std::weak_ptr(frame_observers_), id] {
    if (auto list = weak.lock()) std::erase_if(*list, [id](const auto& e) { return e.first == id; });
  });
}

void Window::platform_activation_changed() {
  // Taking the list out lets an observer call observe_activation() while the loop runs: the
  // addition lands in the member, not in the vector being walked, and first runs at the next
  // change.
  auto observers = std::move(activation_observers_);
  activation_observers_.clear();
  std::vector<std::function<bool(Window&)>> kept;
  for (auto& observer : observers) {
    if (observer(*this)) kept.push_back(std::move(observer));
  }
  // Observers added while these ran come after the kept ones.
  for (auto& added : activation_observers_) kept.push_back(std::move(added));
  activation_observers_ = std::move(kept);
}

void Window::platform_resized() { refresh(); }

void Window::platform_painted() {
  // An observer may add or drop subscriptions while it runs, so the loop uses a copy. One dropped
  // during the loop is still called this time, and one added waits for the next painted frame.
  auto observers = *frame_observers_;
  for (auto& [id, observer] : observers) observer(*this);
}

void Window::platform_closed() {
  if (!platform_) return;
  // window_closed() may release the application's reference to this window; without this one the
  // members used afterwards could already be destroyed.
  auto keep_alive = shared_from_this();
  // The prompt goes unanswered; the view, its listeners and the frame go with the window.
  prompt_.reset();
  prompt_layer_ = nullptr;
  // Moving the platform window out makes is_open() false during the rest of the teardown and turns
  // a repeated call into a no-op, while the object itself lives until the last step.
  auto platform = std::move(platform_);
  frame_.reset();
  order_.clear();
  hovered_.clear();
  focused_ = nullptr;
  input_handler_.reset();
  auto root = std::move(root_view_);
  activation_observers_.clear();
  app_.window_closed(*this);
  root.reset();
  platform.reset();
}

// ---- Prompts ------------------------------------------------------------------------------

platform::runtime::OneShotReceiver<std::size_t> Window::prompt(PromptLevel level, std::string message,
                                                               std::optional<std::string> detail,
                                                               std::vector<PromptAnswer> answers) {
  auto [sender, receiver] = platform::runtime::make_one_shot<std::size_t>();
  PromptRequest request{level, std::move(message), std::move(detail), std::move(answers)};
  const PromptBuilder& builder = app_.prompt_builder();
  std::shared_ptr<PromptView> view = builder ? builder(request, *this, app_) : default_prompt(request, *this, app_);
  // With no view to show, the sender is destroyed on return, so the caller's receiver ends without
  // an index. A prompt already shown stays.
  if (!view) return std::move(receiver);
  // A replacement inherits the focus saved by the prompt it replaces, not the focus inside that
  // prompt. With field A focused, a first prompt saves A, a second takes A over from it, and
  // answering the second returns to A.
  std::optional<FocusTarget> previous = prompt_ ? prompt_->previous_focus : focus_;
  prompt_.reset();  // a prompt already shown ends unanswered
  PromptSlot slot;
  slot.view = view;
  slot.sender.emplace(std::move(sender));
  slot.previous_focus = std::move(previous);
  // Used only for comparison, never dereferenced: a late response from a replaced prompt does not
  // match the current view and is ignored.
  const PromptView* identity = view.get();
  slot.subscription = view->subscribe([this, identity](const PromptResponse& response) {
    if (prompt_ && prompt_->view.get() == identity) answer_prompt(response.index);
  });
  prompt_.emplace(std::move(slot));
  focus(view->prompt_focus_handle());
  refresh();
  return std::move(receiver);
}

// Needs a prompt to be shown, since prompt_ is dereferenced unchecked; the subscription tests that
// first. The slot is emptied before the answer is sent and focus restored, so has_prompt() is
// already false by then.
void Window::answer_prompt(std::size_t index) {
  auto slot = std::move(*prompt_);
  prompt_.reset();
  if (slot.sender) slot.sender->send(index);
  set_focus(slot.previous_focus);
  refresh();
  // The view (and the subscription running this call) are released when `slot` goes; keep
  // the view alive until the emitter returns.
  auto view = slot.view;
  app_.scheduler().post([view] {});
}

// ---- Input handler ------------------------------------------------------------------------

void Window::reset_input_method() {
  if (platform_) platform_->reset_input_method();
}

void Window::handle_input(std::shared_ptr<InputHandler> handler, const Rect& element_bounds) {
  // The last registration in a frame wins. paint() clears the handler beforehand, so a frame in
  // which nobody registers ends with none.
  input_handler_ = std::move(handler);
  input_bounds_ = element_bounds;
}

// ---- Frame --------------------------------------------------------------------------------

void Window::expand_views(Node& node) {
  // Only children are replaced, never `node` itself, which is why draw() wraps the root view and
  // the prompt in a container.
  for (auto& child : node.children) {
    // The flag stays set through the whole subtree of the prompt's view, nested views included,
    // and is put back before the next sibling renders.
    const bool outer = rendering_prompt_;
    // A view may render to another view directly, so this repeats until the child is an ordinary
    // node.
    while (child->kind == Node::Kind::view && child->view) {
      auto view = child->view;
      if (prompt_ && view == prompt_->view) rendering_prompt_ = true;
      auto self = weak_from_this();
      auto& registered = view->windows_;
      std::erase_if(registered, [](const std::weak_ptr<Window>& w) { return w.expired(); });
      // Registers each window once, however often the view is drawn in it, so notify() does not
      // refresh the same window repeatedly.
      if (std::none_of(registered.begin(), registered.end(), [&](const auto& w) { return w.lock().get() == this; })) {
        registered.push_back(self);
      }
      Element rendered = view->render(*this);
      child = rendered.shared();
    }
    expand_views(*child);
    rendering_prompt_ = outer;
  }
}

void Window::index_frame() {
  order_.clear();
  std::vector<Node*> stack{frame_.get()};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    order_.push_back(n);
    // Pushed in reverse so that the first child is popped first, giving tree order: a root with A
    // (holding A1) and B yields root, A, A1, B.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
}

void Window::draw() {
  if (!dirty_ && frame_) return;
  // Cleared before rendering, so a refresh() made by a view while it renders survives and causes
  // another draw.
  dirty_ = false;
  auto keep_alive = shared_from_this();
  Element container = div().size_full().relative();
  if (root_view_) {
    auto root = view(root_view_);
    container.child(root);
  }
  Element layer;
  if (prompt_) {
    // Added after the root and positioned, the layer paints above it and is hit-tested first. It
    // fills the container, so points that miss the prompt's own elements still stop at the layer.
    layer = div().absolute().inset(px(0)).child(view(prompt_->view));
    container.child(layer);
  }
  expand_views(container.node());
  frame_ = container.shared();
  prompt_layer_ = prompt_ ? frame_->children.back().get() : nullptr;
  const Size size = viewport();
  // Nodes are rebuilt on every draw, so scroll state lives in the window, keyed by layout path. A
  // path seen for the first time gets a default state.
  const ScrollStateFor scroll_state = [this](Node& n) -> ScrollHandle::State& { return scroll_states_[n.layout.path]; };
  layout_tree(*frame_, size, app_.text_system(), ResolvedText{}, scroll_state);
  index_frame();
  resolve_focus();
  // Runs after layout, which supplies the positions, and after resolve_focus(), which supplies the
  // node. The request is used up even if nothing holds the focus.
  if (std::exchange(reveal_focus_, false) && focused_) {
    scroll_into_view(*focused_, scroll_state);
  }
  update_hover();
}

void Window::update_hover() {
  std::vector<Node*> path;
  if (mouse_ && frame_) path = hit_path(*mouse_);
  const bool changed = path != hovered_;
  hovered_ = std::move(path);
  if (platform_) {
    Cursor cursor = Cursor::arrow;
    // Searches from the innermost node outwards and stops at the first cursor set, so an element
    // without one shows its ancestor's. On the same node the hover cursor beats the plain one.
    for (auto it = hovered_.rbegin(); it != hovered_.rend(); ++it) {
      std::optional<Cursor> c = (*it)->style.cursor;
      if ((*it)->hover && (*it)->hover->cursor) c = (*it)->hover->cursor;
      if (c) {
        cursor = *c;
        break;
      }
    }
    platform_->set_cursor(cursor);
  }
  if (changed && frame_) {
    // Hover looks are paint-only: repaint without rendering again.
    if (platform_) platform_->request_redraw();
  }
}

bool Window::is_hovered(const Node& node) const {
  return std::find(hovered_.begin(), hovered_.end(), &node) != hovered_.end();
}

std::vector<Node*> Window::hit_path(Point point) const {
  std::vector<Node*> path;
  if (!frame_) return path;
  hit(*frame_, point, path);
  std::reverse(path.begin(), path.end());
  return path;
}

Node* Window::find(std::string_view id) const {
  // Searches the last drawn frame in tree order, so the first of several elements sharing an id is
  // returned.
  for (Node* n : order_) {
    if (n->id && id_text(*n->id) == id) return n;
  }
  return nullptr;
}

void Window::paint(Canvas& canvas) {
  draw();
  // The input method asks again only when the frame registered another handler (or none).
  const auto previous = std::exchange(input_handler_, nullptr);
  if (frame_) paint_node(*frame_, canvas, 1.f, std::nullopt);
  if (input_handler_ != previous && platform_) platform_->input_handler_changed();
}

void Window::paint_node(Node& node, Canvas& canvas, float opacity, std::optional<Rgba> text_override) {
  if (node.layout.clipped_out) return;
  PaintRefinement look;
  look.background = node.style.background;
  look.border_color = node.style.border_color;
  look.opacity = node.style.opacity;
  // A node's own text colour ends the override inherited from a hovered or focused ancestor; its
  // own hover or focus colour, applied below, can set a new one for its subtree.
  if (node.style.text.color) text_override.reset();
  if (node.hover && is_hovered(node)) look.apply_over(*node.hover);
  if (node.focus && focused_ == &node) look.apply_over(*node.focus);
  if (look.text_color) text_override = look.text_color;
  // Opacity multiplies down the tree: 0.5 inside 0.5 paints at 0.25. A node that ends up
  // practically invisible is skipped with its whole subtree, so custom elements in it register no
  // input handler either.
  opacity *= look.opacity.value_or(1.f);
  if (opacity <= 0.001f) return;
  const Rect& b = node.layout.bounds;
  const Corners radii = node.style.radii.clamped(b.size());
  const Style& s = node.style;

  switch (node.kind) {
    case Node::Kind::text: {
      const Font font = font_of(node.layout.text);
      const Rgba color = text_override.value_or(node.layout.text.color);
      float y = b.y;
      for (const auto& line : node.layout.lines) {
        canvas.text(line.text, {b.x, y}, node.layout.line_height, font, color, opacity);
        y += node.layout.line_height;
      }
      return;
    }
    case Node::Kind::image:
      if (node.image) canvas.image(b, radii, *node.image, opacity);
      break;
    case Node::Kind::svg:
      canvas.svg(b, node.svg_path, text_override.value_or(node.layout.text.color), opacity);
      break;
    default:
      break;
  }
  if (node.kind == Node::Kind::box || node.kind == Node::Kind::custom) {
    if (look.background && look.background->visible()) canvas.fill(b, radii, *look.background, opacity);
    const bool has_border = s.border.top > 0 || s.border.right > 0 || s.border.bottom > 0 || s.border.left > 0;
    if (has_border && look.border_color && look.border_color->a > 0) {
      canvas.border(b, radii, s.border, *look.border_color, opacity);
    }
  }
  if (node.kind == Node::Kind::custom && node.custom) {
    // The content box is the bounds less padding and border: x 10 and width 100 with padding 8 and
    // border 1 on both sides give x 19 and width 82.
    const Rect content{b.x + s.padding.left + s.border.left, b.y + s.padding.top + s.border.top,
                       b.width - s.padding.left - s.padding.right - s.border.left - s.border.right,
                       b.height - s.padding.top - s.padding.bottom - s.border.top - s.border.bottom};
    ResolvedText text = node.layout.text;
    if (text_override) text.color = *text_override;
    PaintContext context{*this, canvas, app_.text_system(), text, node.layout.line_height, opacity};
    // What prepare() returns is handed to paint() for this frame only; nothing is kept on the
    // node.
    std::any frame = node.custom->prepare(content, context);
    node.custom->paint(content, frame, context);
  }
  const bool clip = s.clips();
  if (clip) {
    const Rect clip_rect = node.layout.clip.intersect(b);
    Corners inner = radii;
    // Clips children to the area inside the border so they cannot cover it. The node's own fill
    // and border were drawn before this push, and every path from here must reach the matching
    // pop.
    canvas.push_clip(Rect{b.x + s.border.left, b.y + s.border.top, b.width - s.border.left - s.border.right,
                          b.height - s.border.top - s.border.bottom}
                         .intersect(s.overflow_x == Overflow::visible || s.overflow_y == Overflow::visible
                                        ? node.layout.clip
                                        : clip_rect),
                     inner);
  }
  for (Node* child : paint_order(node)) paint_node(*child, canvas, opacity, text_override);
  if (clip) canvas.pop_clip();
}

}  // namespace toolkit
