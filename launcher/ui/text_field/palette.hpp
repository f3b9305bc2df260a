/*
 * Colours the text field draws with, as compile-time constants of its own; their values equal
 * entries of ui::palette, but a change there does not reach them.
 */
#pragma once

#include "toolkit/color.hpp"

namespace orvane_launcher::text_field {

inline constexpr toolkit::Rgba kAccent = toolkit::rgb(0xf2c46d);                   // focused border, cursor
inline constexpr toolkit::Rgba kSelection = toolkit::rgb(0xf2c46d, 64.f / 255.f);  // selection highlight
inline constexpr toolkit::Rgba kBorder = toolkit::rgb(0x262b36);                   // unfocused border
inline constexpr toolkit::Rgba kBackground = toolkit::rgb(0x0e1014);
inline constexpr toolkit::Rgba kPlaceholder = toolkit::rgb(0x9a9ea8);

}  // namespace orvane_launcher::text_field
