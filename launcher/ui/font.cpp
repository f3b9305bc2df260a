/*
 * Picks the first candidate font the text system really has, in list order.
 */
#include "launcher/ui/font.hpp"

namespace orvane_launcher::ui {

std::string choose_font(const std::function<std::string(std::string_view)>& resolve) {
  for (std::string_view candidate : kFontCandidates) {
    // A substituted family comes back under another name, so an equal name means the candidate
    // itself was found.
    if (resolve(candidate) == candidate) return std::string(candidate);
  }
  return std::string(kFallbackFont);
}

std::string choose_font(toolkit::TextSystem& text_system) {
  return choose_font([&](std::string_view family) { return text_system.resolve_family(family); });
}

}  // namespace orvane_launcher::ui
