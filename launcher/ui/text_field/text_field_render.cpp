/*
 * Builds the box around a text field: its style, key actions, mouse listeners and the element that
 * draws the line. Listeners call back into the field, and hooks let the field reach the window for
 * focus and input-method resets. Both hold weak pointers and do nothing once their target is gone.
 */
#include <memory>
#include <string>
#include <vector>

#include "launcher/ui/text_field/actions.hpp"
#include "launcher/ui/text_field/palette.hpp"
#include "launcher/ui/text_field/text_field.hpp"
#include "launcher/ui/text_field/text_field_element.hpp"
#include "toolkit/app.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::text_field {
namespace {

template <class A>
void listen(toolkit::Element& box, const std::weak_ptr<TextField>& weak, void (TextField::*handler)()) {
  box.on_action<A>([weak, handler](const A&, toolkit::Window&) {
    if (auto field = weak.lock()) (field.get()->*handler)();
  });
}

template <class A, class Handler>
void listen_with_clipboard(toolkit::Element& box, const std::weak_ptr<TextField>& weak, Handler handler) {
  box.on_action<A>([weak, handler](const A&, toolkit::Window& window) {
    if (auto field = weak.lock()) handler(*field, window.app().clipboard());
  });
}

}  // namespace

toolkit::Element TextField::render(toolkit::Window& window) {
  // Needs a field already owned by a shared_ptr, as create returns it.
  auto self = std::static_pointer_cast<TextField>(shared_from_this());
  const std::weak_ptr<TextField> weak = self;
  const std::weak_ptr<toolkit::Window> weak_window = window.weak_from_this();
  // The field owns these hooks, so a strong pointer to itself here would keep it alive for good.
  // Each render sets both again and leaves `changed` alone; set_hooks replaces all three until the
  // next render.
  hooks_.focus_requested = [weak, weak_window] {
    auto field = weak.lock();
    auto window = weak_window.lock();
    if (field && window && !window->is_focused(field->focus_handle_)) window->focus(field->focus_handle_);
  };
  hooks_.composition_dropped = [weak_window] {
    if (auto window = weak_window.lock()) window->reset_input_method();
  };

  toolkit::Element box = toolkit::div();
  // The border colour is picked at render, so a focus change shows only on the next one. With one
  // 22 px line the box is 1 + 10 + 22 + 10 + 1 = 44 px high.
  box.key_context(std::string(kKeyContext))
      .track_focus(focus_handle_)
      .cursor(toolkit::Cursor::ibeam)
      .w(toolkit::full())
      .pt(10)
      .pb(10)
      .px(12)
      .border(1)
      .border_color(window.is_focused(focus_handle_) ? kAccent : kBorder)
      .rounded(8)
      .bg(kBackground)
      .line_height(toolkit::line_height_px(22))
      .overflow_hidden();

  listen<Backspace>(box, weak, &TextField::backspace);
  listen<Delete>(box, weak, &TextField::delete_forward);
  listen<Left>(box, weak, &TextField::left);
  listen<Right>(box, weak, &TextField::right);
  listen<SelectLeft>(box, weak, &TextField::select_left);
  listen<SelectRight>(box, weak, &TextField::select_right);
  listen<SelectAll>(box, weak, &TextField::select_all);
  listen<Home>(box, weak, &TextField::home);
  listen<End>(box, weak, &TextField::end);
  listen_with_clipboard<Paste>(box, weak, [](TextField& f, Clipboard& c) { f.paste(c); });
  listen_with_clipboard<Cut>(box, weak, [](TextField& f, Clipboard& c) { f.cut(c); });
  listen_with_clipboard<Copy>(box, weak, [](TextField& f, Clipboard& c) { f.copy(c); });
  listen<Enter>(box, weak, &TextField::enter);

  box.on_mouse_down(toolkit::MouseButton::left, [weak](const toolkit::MouseDownEvent& event, toolkit::EventContext&) {
    if (auto field = weak.lock()) field->on_mouse_down(event.position, event.modifiers.shift);
  });
  box.on_mouse_up(toolkit::MouseButton::left, [weak](const toolkit::MouseUpEvent&, toolkit::EventContext&) {
    if (auto field = weak.lock()) field->on_mouse_up();
  });
  // A release anywhere else in the window still ends a drag.
  box.capture_any_mouse_up([weak](const toolkit::MouseUpEvent& event, toolkit::EventContext& context) {
    // A release over the box is left to the listener above, so one release does not end the drag
    // twice.
    if (event.button != toolkit::MouseButton::left || context.over()) return;
    if (auto field = weak.lock()) field->on_mouse_up();
  });
  // Moves come through with or without a button held; telling a drag from a hover is up to the
  // field.
  box.on_mouse_move([weak](const toolkit::MouseMoveEvent& event, toolkit::EventContext&) {
    if (auto field = weak.lock()) field->on_mouse_move(event.position);
  });

  // The child holds the field strongly, so the field lives at least as long as the element that
  // paints it.
  box.child(toolkit::custom(std::make_shared<TextFieldElement>(self)));
  return box;
}

}  // namespace orvane_launcher::text_field
