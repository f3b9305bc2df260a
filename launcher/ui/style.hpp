#pragma once

#include <cstdint>
#include <string>

#include "toolkit/color.hpp"
#include "toolkit/element.hpp"

// The launcher's visual style: one dark palette with a warm accent, and the
// element builders that several views share.
namespace orvane_launcher::ui {

namespace palette {

using toolkit::rgb;

// Roles.
inline constexpr toolkit::Rgba kWindowBackground = rgb(0x0e1014);
inline constexpr toolkit::Rgba kPanel = rgb(0x151820);
inline constexpr toolkit::Rgba kRaised = rgb(0x1c2029);
inline constexpr toolkit::Rgba kBorder = rgb(0x262b36);
inline constexpr toolkit::Rgba kText = rgb(0xece9e4);
inline constexpr toolkit::Rgba kSecondaryText = rgb(0xcfccc6);
inline constexpr toolkit::Rgba kMutedText = rgb(0x9a9ea8);
inline constexpr toolkit::Rgba kAccent = rgb(0xf2c46d);
inline constexpr toolkit::Rgba kAccentHover = rgb(0xf6cf84);
inline constexpr toolkit::Rgba kTextOnAccent = rgb(0x231a07);
inline constexpr toolkit::Rgba kSuccess = rgb(0x7bd88f);
inline constexpr toolkit::Rgba kError = rgb(0xff8a7a);
inline constexpr toolkit::Rgba kWhite = rgb(0xffffff);
inline constexpr toolkit::Rgba kTransparent = rgb(0x000000, 0);
inline constexpr toolkit::Rgba kCoverPlaceholderStart = rgb(0x2a2f3b);
inline constexpr toolkit::Rgba kCoverPlaceholderEnd = rgb(0x191c24);

// Alpha variants in use.
inline constexpr toolkit::Rgba kCoverVeil = rgb(0x0e1014, 56.f / 255.f);
inline constexpr toolkit::Rgba kBackdropSide = rgb(0x0e1014, 242.f / 255.f);
inline constexpr toolkit::Rgba kWindowBackgroundClear = rgb(0x0e1014, 0);  // both backdrop gradients' clear end
inline constexpr toolkit::Rgba kSecondaryButtonFill = rgb(0x0e1014, 0.4f);
inline constexpr toolkit::Rgba kStatusPillFill = rgb(0x151820, 216.f / 255.f);
inline constexpr toolkit::Rgba kQuietFill = rgb(0x1c2029, 224.f / 255.f);  // quiet primary, disabled, progress track
inline constexpr toolkit::Rgba kSelection = rgb(0xf2c46d, 64.f / 255.f);
inline constexpr toolkit::Rgba kCardBorder = rgb(0xffffff, 20.f / 255.f);
inline constexpr toolkit::Rgba kSecondaryButtonBorder = rgb(0xffffff, 0.2f);
inline constexpr toolkit::Rgba kSecondaryButtonHoverFill = rgb(0xffffff, 26.f / 255.f);
inline constexpr toolkit::Rgba kSecondaryButtonHoverBorder = rgb(0xffffff, 89.f / 255.f);
inline constexpr toolkit::Rgba kQuietBorder = rgb(0xffffff, 64.f / 255.f);
inline constexpr toolkit::Rgba kQuietHoverBorder = rgb(0xffffff, 0.4f);

}  // namespace palette

// What ui::button draws. `action` is the library action's name ("Play", "Install",
// "Cancel", …): it forms the element id and picks the quiet look for "Cancel".
struct ButtonSpec {
  std::string label;
  bool disabled = false;
  std::string action;
};

enum class ButtonLook { disabled, primary, quiet_primary, secondary };

// The look of the button table: disabled when the button spec is; primary for a primary
// button at index 1 whose action is not Cancel; quiet primary for other primary buttons;
// secondary otherwise.
ButtonLook button_look(const ButtonSpec& spec, std::uint64_t index, bool primary);
// "primary-{action}" or "secondary-{action}".
std::string button_id(const ButtonSpec& spec, bool primary);

// A library button. An enabled one is a focus stop at `index` (ui::focus_ring with
// `focus_visible`), shows the pointing hand and calls `on_click` when clicked, or when Enter
// or Space is pressed while it holds the focus. A disabled one takes no focus, keeps the
// default cursor and has no listener. `on_click` is ui::library_action_clicked for the
// detail pane's buttons.
toolkit::Element button(bool focus_visible, const ButtonSpec& spec, std::uint64_t index, bool primary,
                        toolkit::ClickListener on_click);

// Makes `element` a keyboard focus stop at `tab_index` with a 2 px transparent border that
// turns #ece9e4 while it holds the focus, when `focus_visible` is set (else no focus look).
// Border changes made afterwards keep the focus colour.
toolkit::Element focus_ring(bool focus_visible, toolkit::Element element, std::uint64_t tab_index);

// A text block in #9a9ea8 with a line height of 1.5 times the text size. Both forms look alike.
toolkit::Element muted_text(std::string text);
toolkit::Element muted_text(const char* fixed_text);

}  // namespace orvane_launcher::ui
