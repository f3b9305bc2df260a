#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/library/library.hpp"
#include "launcher/ui/style.hpp"

// Which action buttons the detail pane offers for a game, with their labels and tab
// indices; the pane turns the plan into elements.
namespace orvane_launcher::ui {

struct PlannedButton {
  ButtonSpec spec;
  library::LibraryAction action = library::LibraryAction::Play;
  std::uint64_t index = 1;
  bool primary = true;
  friend bool operator==(const PlannedButton&, const PlannedButton&) = default;
};

// What a held game offers in place of the primary button: a waitlist place or an offer.
struct AccessBlock {
  std::optional<std::string> title;
  std::string text;
  std::vector<PlannedButton> buttons;
  friend bool operator==(const AccessBlock&, const AccessBlock&) = default;
};

struct DetailButtons {
  std::optional<AccessBlock> block;
  std::optional<PlannedButton> primary;  // none when a block is shown
  std::vector<PlannedButton> secondary;
};

std::optional<PlannedButton> primary_button(const library::GameView& game);
std::optional<AccessBlock> access_block(const library::GameView& game);
DetailButtons detail_buttons(const library::GameView& game);

}  // namespace orvane_launcher::ui
