#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include "toolkit/action.hpp"
#include "toolkit/canvas.hpp"
#include "toolkit/events.hpp"
#include "toolkit/handles.hpp"
#include "toolkit/style.hpp"
#include "toolkit/text.hpp"

namespace toolkit {

class View;

// An element id: a text ("shelf", "primary-Play") or an integer (a prompt's answer index).
using ElementId = std::variant<std::string, std::int64_t>;
std::string id_text(const ElementId& id);

using MouseDownListener = std::function<void(const MouseDownEvent&, EventContext&)>;
using MouseUpListener = std::function<void(const MouseUpEvent&, EventContext&)>;
using MouseMoveListener = std::function<void(const MouseMoveEvent&, EventContext&)>;
using WheelListener = std::function<void(const ScrollWheelEvent&, EventContext&)>;
using ClickListener = std::function<void(const ClickEvent&, Window&)>;
using KeyDownListener = std::function<void(const KeyDownEvent&, EventContext&)>;
using ActionListener = std::function<void(const Action&, Window&)>;

// One node of the element tree: what a render builds, and, after layout, where it lies.
struct Node {
  enum class Kind : std::uint8_t { box, text, image, svg, custom, view };
  Kind kind = Kind::box;

  std::optional<ElementId> id;
  Style style;
  std::optional<PaintRefinement> hover;  // while the pointer is over the element
  std::optional<PaintRefinement> focus;  // while the element holds the keyboard focus

  std::string text;  // Kind::text
  std::shared_ptr<const Image> image;
  std::string svg_path;
  std::shared_ptr<CustomElement> custom;
  std::shared_ptr<View> view;
  std::vector<std::shared_ptr<Node>> children;

  std::string key_context;
  std::optional<FocusHandle> focus_handle;
  bool tab_stop = false;
  std::optional<std::int64_t> tab_index;
  bool disabled = false;
  std::optional<ScrollHandle> scroll;

  template <class L>
  struct Phased {
    Phase phase;
    std::optional<MouseButton> button;  // mouse listeners: only this button (any when none)
    L listener;
  };
  std::vector<Phased<MouseDownListener>> mouse_down;
  std::vector<Phased<MouseUpListener>> mouse_up;
  std::vector<Phased<MouseMoveListener>> mouse_move;
  std::vector<WheelListener> wheel;
  std::vector<ClickListener> click;
  std::vector<Phased<KeyDownListener>> key_down;
  struct ActionHandler {
    std::type_index type;
    Phase phase;
    ActionListener listener;
  };
  std::vector<ActionHandler> actions;

  // Filled by layout.
  struct Layout {
    Rect bounds;       // border box, window coordinates, scroll offsets applied
    Rect clip;         // the visible part of the window for this element (ancestors' clips)
    bool clipped_out = false;
    Point local;       // border box origin relative to the parent's border box, before scrolling
    Size size;
    Size content;      // the extent of the children (for scrolling)
    ResolvedText text;
    float line_height = 0;
    std::vector<TextLine> lines;
    Node* parent = nullptr;
    std::string path;  // the element's place: ids, or child numbers where there is no id
    std::size_t order = 0;  // tree order
  } layout;

  bool is_focus_stop() const;
  bool focusable() const { return is_focus_stop() || focus_handle.has_value(); }
};

// A handle on a node being built, with the builder methods. Copies refer to the same node.
class Element {
 public:
  explicit Element(Node::Kind kind = Node::Kind::box) : node_(std::make_shared<Node>()) { node_->kind = kind; }
  explicit Element(std::shared_ptr<Node> node) : node_(std::move(node)) {}

  Node& node() const { return *node_; }
  const std::shared_ptr<Node>& shared() const { return node_; }

  Element& id(ElementId id);
  Element& hover(const std::function<void(PaintRefinement&)>& edit);
  Element& focus_style(const std::function<void(PaintRefinement&)>& edit);

  // Layout.
  Element& flex();  // a row
  Element& flex_row();
  Element& flex_col();
  Element& flex_wrap();
  Element& gap(float both);
  Element& gap_x(float column_gap);
  Element& gap_y(float row_gap);
  Element& grow(float g = 1);
  Element& shrink(float s = 1);
  Element& basis(Length basis);
  Element& flex_1();  // grow 1, shrink 1, basis 0
  Element& justify(Justify justify);
  Element& items(Align align);
  Element& w(Length width);
  Element& h(Length height);
  Element& size(Length width, Length height);
  Element& size_full();
  Element& min_w(Length v);
  Element& min_h(Length v);
  Element& max_w(Length v);
  Element& max_h(Length v);
  Element& p(float all);
  Element& px(float x);
  Element& py(float y);
  Element& pt(float v);
  Element& pr(float v);
  Element& pb(float v);
  Element& pl(float v);
  Element& mt(float v);
  Element& mb(float v);
  Element& ml(float v);
  Element& relative();
  Element& absolute();
  Element& inset(Length all);
  Element& top(Length v);
  Element& right(Length v);
  Element& bottom(Length v);
  Element& left(Length v);
  Element& overflow_hidden();
  Element& overflow_x_scroll();
  Element& overflow_y_scroll();

  // Paint.
  Element& bg(Fill fill);
  Element& border(float width);
  Element& border_b(float w);
  Element& border_color(Rgba color);
  Element& rounded(float radius);
  Element& opacity(float opacity);
  Element& cursor(Cursor cursor);

  // Text (inherited).
  Element& font_family(std::string family);
  Element& text_size(float px);
  Element& font_weight(int weight);
  Element& text_color(Rgba color);
  Element& line_height(LineHeight height);
  Element& nowrap();
  Element& ellipsis();  // one line cut with "…"

  // Behaviour.
  Element& key_context(std::string context);
  Element& track_focus(FocusHandle handle);
  Element& tab_stop(bool stop = true);
  Element& tab_index(std::int64_t index);  // also makes it a tab stop
  Element& disabled(bool disabled = true);
  Element& track_scroll(ScrollHandle handle);

  Element& on_mouse_down(MouseButton button, MouseDownListener listener);
  Element& on_any_mouse_down(MouseDownListener listener);
  Element& capture_any_mouse_down(MouseDownListener listener);
  Element& on_mouse_up(MouseButton button, MouseUpListener listener);
  Element& capture_any_mouse_up(MouseUpListener listener);
  Element& on_mouse_move(MouseMoveListener listener);
  Element& on_scroll_wheel(WheelListener listener);
  Element& on_click(ClickListener listener);
  Element& on_key_down(KeyDownListener listener);
  Element& capture_key_down(KeyDownListener listener);
  template <class A>
  Element& on_action(std::function<void(const A&, Window&)> listener) {
    node_->actions.push_back({typeid(A), Phase::bubble, [listener = std::move(listener)](const Action& a, Window& w) {
                                listener(static_cast<const A&>(a), w);
                              }});
    return *this;
  }
  Element& capture_action_dynamic(std::type_index type, ActionListener listener);

  Element& child(Element child);
  Element& child(std::string text);
  Element& child(const char* text) { return child(std::string(text)); }

 private:
  std::shared_ptr<Node> node_;
};

Element div();
// A text leaf; it takes the text style in effect around it.
Element text(std::string content);
Element image(std::shared_ptr<const Image> image);
// An SVG asset, drawn in the text colour in effect around it (or `text_color` set on it).
Element svg(std::string asset_path);
Element custom(std::shared_ptr<CustomElement> element);
// Another view's render, made when the window builds its frame.
Element view(std::shared_ptr<View> view);

}  // namespace toolkit
