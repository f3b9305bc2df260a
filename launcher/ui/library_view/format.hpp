#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/installer/installer.hpp"
#include "launcher/library/library.hpp"
#include "toolkit/color.hpp"
#include "toolkit/element.hpp"

// The library area's pure pieces: numbers, labels and sizes that the shelf and the detail
// pane draw, each a function of a snapshot entry or a width.
namespace orvane_launcher::ui {

// Decimal digits with "," before every group of three counted from the right.
std::string group_thousands(std::uint64_t number);

// The pieces of `text` between occurrences of "\n\n", empty ones dropped, the others unchanged.
std::vector<std::string> paragraph_pieces(std::string_view text);
// One paragraph block per piece.
std::vector<toolkit::Element> paragraphs(std::string_view text);

// "Installing", "Updating", "Repairing", "Uninstalling".
std::string_view job_label(library::JobKind kind);

// A running job's progress as a fraction 0..1 (none: the job has not reported yet).
float job_progress(const std::optional<launcher_core::InstallProgress>& progress);
// The fraction as a whole percentage, halves away from zero.
long whole_percent(float fraction);

// A shelf card's width for `count` games in the area `width` wide, and its cover's height.
float card_width(float width, std::size_t count);
float cover_height(float card_width);

struct CardLabel {
  std::string text;
  toolkit::Rgba color;
  friend bool operator==(const CardLabel&, const CardLabel&) = default;
};
// The line under a card's name.
CardLabel card_label(const library::GameView& game);

// The first character of `name` upper-cased in full ("ß" gives "SS"); empty for an empty name.
std::string initial_letter(std::string_view name);

}  // namespace orvane_launcher::ui
