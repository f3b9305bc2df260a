#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "toolkit/text.hpp"

// The interface font choice (the first step of ui::start).
namespace orvane_launcher::ui {

inline constexpr std::array<std::string_view, 6> kFontCandidates = {"Inter",       "Cantarell",   "Ubuntu",
                                                                     "Noto Sans",   "DejaVu Sans", "Liberation Sans"};
inline constexpr std::string_view kFallbackFont = ".SystemUIFont";

// The first candidate that `resolve` (family -> the family the text system resolves it to,
// weight 400, normal style, no fallbacks) gives back byte for byte; else ".SystemUIFont".
std::string choose_font(const std::function<std::string(std::string_view)>& resolve);
std::string choose_font(toolkit::TextSystem& text_system);

}  // namespace orvane_launcher::ui
