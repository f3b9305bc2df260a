/*
 * Builds the tree of nodes that describes a render. A free function such as div or text makes a
 * node of the right kind, chained Element methods write into that node, and child links one node
 * into another's list. Nothing is measured or drawn here: styles, focus settings and listeners are
 * stored for later steps to read. Style setters overwrite, so the last call wins, while listeners
 * and children accumulate in call order.
 */
#include "toolkit/element.hpp"

namespace toolkit {

// The integer 3 and the text "3" give the same result, so the two are not distinct once turned
// into text.
std::string id_text(const ElementId& id) {
  if (const auto* text = std::get_if<std::string>(&id)) return *text;
  return std::to_string(std::get<std::int64_t>(id));
}

// Disabled wins over everything. Otherwise either source is enough: the node's own flag or the
// tracked handle's, so tab_stop(false) does not cancel a handle that is itself a tab stop.
bool Node::is_focus_stop() const {
  if (disabled) return false;
  if (tab_stop) return true;
  return focus_handle && focus_handle->is_tab_stop();
}

// Generates a setter that writes `v` into the node's style `s`. Several assignments are joined by
// semicolons, since a comma outside parentheses would start another macro argument. The reference
// returned is to the handle itself, so a chain begun on a temporary such as div() must be copied
// into an Element before the statement ends.
#define TK_STYLE(method, arg_type, statement) \
  Element& Element::method(arg_type v) {      \
    auto& s = node_->style;                   \
    (void)s;                                  \
    statement;                                \
    return *this;                             \
  }
#define TK_STYLE0(method, statement) \
  Element& Element::method() {       \
    auto& s = node_->style;          \
    statement;                       \
    return *this;                    \
  }

Element& Element::id(ElementId id) {
  node_->id = std::move(id);
  return *this;
}
Element& Element::hover(const std::function<void(PaintRefinement&)>& edit) {
  // Created only once, so a second hover call adds to the first one's refinement. The edit runs
  // right away, while the tree is being built, not when the pointer arrives.
  if (!node_->hover) node_->hover.emplace();
  edit(*node_->hover);
  return *this;
}
Element& Element::focus_style(const std::function<void(PaintRefinement&)>& edit) {
  if (!node_->focus) node_->focus.emplace();
  edit(*node_->focus);
  return *this;
}

// flex_1 has to write toolkit::px(0) in full, because inside a member function plain px finds the
// padding setter Element::px instead of the length helper.
TK_STYLE0(flex, s.display = Display::flex; s.direction = Direction::row)
TK_STYLE0(flex_row, s.display = Display::flex; s.direction = Direction::row)
TK_STYLE0(flex_col, s.display = Display::flex; s.direction = Direction::column)
TK_STYLE0(flex_wrap, s.wrap = true)
TK_STYLE(gap, float, s.row_gap = v; s.column_gap = v)
TK_STYLE(gap_x, float, s.column_gap = v)
TK_STYLE(gap_y, float, s.row_gap = v)
TK_STYLE(grow, float, s.grow = v)
TK_STYLE(shrink, float, s.shrink = v)
TK_STYLE(basis, Length, s.basis = v)
TK_STYLE0(flex_1, s.grow = 1; s.shrink = 1; s.basis = toolkit::px(0))
TK_STYLE(justify, Justify, s.justify = v)
TK_STYLE(items, Align, s.align_items = v)
TK_STYLE(w, Length, s.width = v)
TK_STYLE(h, Length, s.height = v)
Element& Element::size(Length width, Length height) {
  node_->style.width = width;
  node_->style.height = height;
  return *this;
}
// Order matters where setters overlap: p(8).pt(2) leaves 2 on top and 8 elsewhere, but pt(2).p(8)
// gives 8 all round. Likewise overflow_hidden().overflow_y_scroll() keeps x hidden and scrolls y,
// while the reverse order hides both.
TK_STYLE0(size_full, s.width = full(); s.height = full())
TK_STYLE(min_w, Length, s.min_width = v)
TK_STYLE(min_h, Length, s.min_height = v)
TK_STYLE(max_w, Length, s.max_width = v)
TK_STYLE(max_h, Length, s.max_height = v)
TK_STYLE(p, float, s.padding = Edges::all(v))
TK_STYLE(px, float, s.padding.left = v; s.padding.right = v)
TK_STYLE(py, float, s.padding.top = v; s.padding.bottom = v)
TK_STYLE(pt, float, s.padding.top = v)
TK_STYLE(pr, float, s.padding.right = v)
TK_STYLE(pb, float, s.padding.bottom = v)
TK_STYLE(pl, float, s.padding.left = v)
TK_STYLE(mt, float, s.margin.top = v)
TK_STYLE(mb, float, s.margin.bottom = v)
TK_STYLE(ml, float, s.margin.left = v)
TK_STYLE0(relative, s.position = Position::relative)
TK_STYLE0(absolute, s.position = Position::absolute)
TK_STYLE(inset, Length, s.inset = Sides<Length>::all(v))
TK_STYLE(top, Length, s.inset.top = v)
TK_STYLE(right, Length, s.inset.right = v)
TK_STYLE(bottom, Length, s.inset.bottom = v)
TK_STYLE(left, Length, s.inset.left = v)
TK_STYLE0(overflow_hidden, s.overflow_x = Overflow::hidden; s.overflow_y = Overflow::hidden)
TK_STYLE0(overflow_x_scroll, s.overflow_x = Overflow::scroll)
TK_STYLE0(overflow_y_scroll, s.overflow_y = Overflow::scroll)

TK_STYLE(bg, Fill, s.background = std::move(v))
TK_STYLE(border, float, s.border = Edges::all(v))
TK_STYLE(border_b, float, s.border.bottom = v)
TK_STYLE(border_color, Rgba, s.border_color = v)
TK_STYLE(rounded, float, s.radii = Corners::all(v))
TK_STYLE(opacity, float, s.opacity = v)
TK_STYLE(cursor, Cursor, s.cursor = v)

TK_STYLE(font_family, std::string, s.text.family = std::move(v))
TK_STYLE(text_size, float, s.text.size = v)
TK_STYLE(font_weight, int, s.text.weight = v)
TK_STYLE(text_color, Rgba, s.text.color = v)
TK_STYLE(line_height, LineHeight, s.text.line_height = v)
TK_STYLE0(nowrap, s.text.nowrap = true)
TK_STYLE0(ellipsis, s.text.nowrap = true; s.text.ellipsis = true)

#undef TK_STYLE
#undef TK_STYLE0

Element& Element::key_context(std::string context) {
  node_->key_context = std::move(context);
  return *this;
}
Element& Element::track_focus(FocusHandle handle) {
  node_->focus_handle = std::move(handle);
  return *this;
}
Element& Element::tab_stop(bool stop) {
  node_->tab_stop = stop;
  return *this;
}
Element& Element::tab_index(std::int64_t index) {
  node_->tab_index = index;
  // Any index, negative ones included, makes the node a tab stop. A later tab_stop(false) clears
  // the flag but leaves the index stored.
  node_->tab_stop = true;
  return *this;
}
Element& Element::disabled(bool disabled) {
  node_->disabled = disabled;
  return *this;
}
Element& Element::track_scroll(ScrollHandle handle) {
  node_->scroll = std::move(handle);
  return *this;
}

Element& Element::on_mouse_down(MouseButton button, MouseDownListener listener) {
  // Appended, not replaced, so one node can hold listeners for several buttons and for both
  // phases.
  node_->mouse_down.push_back({Phase::bubble, button, std::move(listener)});
  return *this;
}
Element& Element::on_any_mouse_down(MouseDownListener listener) {
  node_->mouse_down.push_back({Phase::bubble, std::nullopt, std::move(listener)});
  return *this;
}
Element& Element::capture_any_mouse_down(MouseDownListener listener) {
  node_->mouse_down.push_back({Phase::capture, std::nullopt, std::move(listener)});
  return *this;
}
Element& Element::on_mouse_up(MouseButton button, MouseUpListener listener) {
  node_->mouse_up.push_back({Phase::bubble, button, std::move(listener)});
  return *this;
}
Element& Element::capture_any_mouse_up(MouseUpListener listener) {
  node_->mouse_up.push_back({Phase::capture, std::nullopt, std::move(listener)});
  return *this;
}
Element& Element::on_mouse_move(MouseMoveListener listener) {
  // Moves and keys share the phased record of the button listeners; their button filter stays
  // empty.
  node_->mouse_move.push_back({Phase::bubble, std::nullopt, std::move(listener)});
  return *this;
}
Element& Element::on_scroll_wheel(WheelListener listener) {
  node_->wheel.push_back(std::move(listener));
  return *this;
}
Element& Element::on_click(ClickListener listener) {
  node_->click.push_back(std::move(listener));
  return *this;
}
Element& Element::on_key_down(KeyDownListener listener) {
  node_->key_down.push_back({Phase::bubble, std::nullopt, std::move(listener)});
  return *this;
}
Element& Element::capture_key_down(KeyDownListener listener) {
  node_->key_down.push_back({Phase::capture, std::nullopt, std::move(listener)});
  return *this;
}
// For an action type known only at run time: the listener receives the base Action, where
// on_action casts to the concrete type first.
Element& Element::capture_action_dynamic(std::type_index type, ActionListener listener) {
  node_->actions.push_back({type, Phase::capture, std::move(listener)});
  return *this;
}

Element& Element::child(Element child) {
  // The parent shares the child's node, so edits made later through a kept handle still show in
  // the tree. Adding one element in two places gives both the same node, and with it a single
  // layout record.
  node_->children.push_back(child.shared());
  return *this;
}
Element& Element::child(std::string content) { return child(text(std::move(content))); }

// Each factory below sets the kind together with the field that kind reads; a box has none.
Element div() { return Element(Node::Kind::box); }
Element text(std::string content) {
  Element e(Node::Kind::text);
  e.node().text = std::move(content);
  return e;
}
Element image(std::shared_ptr<const Image> img) {
  Element e(Node::Kind::image);
  e.node().image = std::move(img);
  return e;
}
Element svg(std::string asset_path) {
  Element e(Node::Kind::svg);
  e.node().svg_path = std::move(asset_path);
  return e;
}
Element custom(std::shared_ptr<CustomElement> element) {
  Element e(Node::Kind::custom);
  e.node().custom = std::move(element);
  return e;
}
Element view(std::shared_ptr<View> v) {
  Element e(Node::Kind::view);
  e.node().view = std::move(v);
  return e;
}

}  // namespace toolkit
