/*
 * Builds the shared buttons and muted text out of toolkit elements. button() first settles the
 * look from the spec, index and primary flag through button_look, then chains that look's layout,
 * colours and hover change onto one element. A disabled button returns early, before the focus
 * stop and the click listener are added; the other looks pass through focus_ring and end with the
 * listener.
 */
#include "launcher/ui/style.hpp"

namespace orvane_launcher::ui {

using namespace toolkit;

// The order of the tests matters: disabled beats everything, and index and action count only for
// primary buttons. Play at index 1 is primary; Cancel at index 1, or Play at index 2, is quiet.
ButtonLook button_look(const ButtonSpec& spec, std::uint64_t index, bool primary) {
  if (spec.disabled) return ButtonLook::disabled;
  if (!primary) return ButtonLook::secondary;
  if (index == 1 && spec.action != "Cancel") return ButtonLook::primary;
  return ButtonLook::quiet_primary;
}

std::string button_id(const ButtonSpec& spec, bool primary) {
  return std::string(primary ? "primary" : "secondary") + "-" + spec.action;
}

Element focus_ring(bool focus_visible, Element element, std::uint64_t tab_index) {
  // The border is there from the start, only transparent, so gaining the focus changes a colour
  // and not the border's width.
  element.tab_index(static_cast<std::int64_t>(tab_index)).border(2).border_color(palette::kTransparent);
  if (focus_visible) element.focus_style([](PaintRefinement& r) { r.border_color = palette::kText; });
  return element;
}

Element button(bool focus_visible, const ButtonSpec& spec, std::uint64_t index, bool primary, ClickListener on_click) {
  Element e = div().id(button_id(spec, primary));
  e.child(spec.label);
  const ButtonLook look = button_look(spec, index, primary);
  const float full_round = 9999;
  if (look == ButtonLook::disabled) {
    return e.flex_row()
        .items(Align::center)
        .justify(Justify::center)
        .min_w(px(200))
        .py(15)
        .px(32)
        .text_size(18)
        .font_weight(700)
        .bg(palette::kQuietFill)
        .text_color(palette::kSuccess)
        .rounded(full_round)
        .disabled();
  }
  e = focus_ring(focus_visible, e, index);
  switch (look) {
    // Padding plus the 2 px border from focus_ring gives 13 + 2 = 15 and 30 + 2 = 32, the padding
    // of the borderless disabled look.
    case ButtonLook::primary:
      e.flex_row().items(Align::center).justify(Justify::center).min_w(px(200)).py(13).px(30).text_size(18)
          .font_weight(700).bg(palette::kAccent).text_color(palette::kTextOnAccent)
          .hover([](PaintRefinement& r) { r.background = Fill(palette::kAccentHover); });
      break;
    case ButtonLook::quiet_primary:
      e.flex_row().items(Align::center).justify(Justify::center).min_w(px(200)).py(13).px(30).text_size(18)
          .font_weight(700).bg(palette::kQuietFill).text_color(palette::kText).border(1)
          .border_color(palette::kQuietBorder).hover([](PaintRefinement& r) {
            r.background = Fill(palette::kBorder);
            r.border_color = palette::kQuietHoverBorder;
          });
      break;
    // Only the secondary look gets here, since disabled has returned above.
    default:
      e.flex_row().items(Align::center).py(6).px(14).text_size(13).font_weight(600)
          .bg(palette::kSecondaryButtonFill).text_color(palette::kSecondaryText).border(1)
          .border_color(palette::kSecondaryButtonBorder).hover([](PaintRefinement& r) {
            r.background = Fill(palette::kSecondaryButtonHoverFill);
            r.border_color = palette::kSecondaryButtonHoverBorder;
            r.text_color = palette::kText;
          });
      break;
  }
  // The focus look comes after the hover look, so a focused button under the pointer still rings.
  if (focus_visible) e.focus_style([](PaintRefinement& r) { r.border_color = palette::kText; });
  return e.rounded(full_round).cursor(Cursor::pointing_hand).on_click(std::move(on_click));
}

Element muted_text(std::string text) {
  return div().text_color(palette::kMutedText).line_height(line_height_factor(1.5f)).child(std::move(text));
}

Element muted_text(const char* fixed_text) { return muted_text(std::string(fixed_text)); }

}  // namespace orvane_launcher::ui
