/*
 * Plans the buttons for one game from its GameView, without drawing or running anything.
 * detail_buttons() asks access_block() first and turns to primary_button() only when there is no
 * block, so a plan never holds both. Secondary actions follow, minus those the block already
 * offers.
 */
#include "launcher/ui/library_view/buttons.hpp"

#include <algorithm>
#include <variant>

#include "launcher/ui/library_view/format.hpp"

namespace orvane_launcher::ui {

using library::GameStatus;
using library::GameView;
using library::LibraryAction;
using launcher_core::WaitlistPlace;

namespace {

PlannedButton planned(std::string label, LibraryAction action, std::uint64_t index, bool primary,
                      bool disabled = false) {
  return PlannedButton{ButtonSpec{std::move(label), disabled, std::string(library::library_action_name(action))},
                       action, index, primary};
}

}  // namespace

std::optional<PlannedButton> primary_button(const GameView& game) {
  // Tested before the status, so a running game shows a disabled "Playing" even when an update is
  // waiting.
  if (game.playing) return planned("Playing", LibraryAction::Play, 1, true, true);
  const auto& value = game.status.value;
  if (std::holds_alternative<GameStatus::Web>(value)) return planned("Play", LibraryAction::Play, 1, true);
  if (std::holds_alternative<GameStatus::Available>(value)) return planned("Install", LibraryAction::Install, 1, true);
  if (const auto* busy = std::get_if<GameStatus::Busy>(&value)) {
    // A running uninstall offers no Cancel; every other kind of job does.
    if (busy->kind == library::JobKind::Uninstall) return std::nullopt;
    return planned("Cancel", LibraryAction::Cancel, 1, true);
  }
  if (const auto* installed = std::get_if<GameStatus::Installed>(&value)) {
    if (installed->update) return planned("Update", LibraryAction::Update, 1, true);
    return planned("Play", LibraryAction::Play, 1, true);
  }
  // A held game ends here, so when it has no access block either, it gets no main button.
  return std::nullopt;
}

std::optional<AccessBlock> access_block(const GameView& game) {
  const auto* held = std::get_if<GameStatus::Held>(&game.status.value);
  // While access is still being checked there is no block yet.
  if (!held || held->checking) return std::nullopt;
  AccessBlock block;
  if (game.offer || game.waitlist) {
    std::string waitlist_label = "Move up the waitlist";
    block.text = held->text;
    if (held->place) {
      if (const auto* waiting = std::get_if<WaitlistPlace::Waiting>(&held->place->value)) {
        // Place 12 of 340 gives the title "#12" and the text "in line for the beta · 340 waiting".
        block.title = "#" + group_thousands(waiting->place);
        block.text = "in line for the beta · " + group_thousands(waiting->of) + " waiting";
      } else if (std::holds_alternative<WaitlistPlace::NotJoined>(held->place->value)) {
        block.text = "You're not on the waitlist yet";
        waitlist_label = "Join the waitlist";
      }
    }
    // Numbers follow the buttons already added: with an offer the waitlist button is 2, without
    // one it is 1.
    if (game.offer) block.buttons.push_back(planned(*game.offer, LibraryAction::Offer, block.buttons.size() + 1, true));
    if (game.waitlist) {
      block.buttons.push_back(planned(waitlist_label, LibraryAction::Waitlist, block.buttons.size() + 1, true));
    }
    return block;
  }
  // The website is the last resort: with no offer, waitlist or website there is nothing to press,
  // so no block.
  if (!game.website) return std::nullopt;
  block.text = held->text;
  block.buttons.push_back(planned("Visit website", LibraryAction::Website, 1, true));
  return block;
}

DetailButtons detail_buttons(const GameView& game) {
  DetailButtons buttons;
  buttons.block = access_block(game);
  if (!buttons.block) buttons.primary = primary_button(game);

  std::vector<std::pair<std::string, LibraryAction>> wanted;
  const auto& value = game.status.value;
  if (const auto* installed = std::get_if<GameStatus::Installed>(&value); installed && !game.playing) {
    if (installed->update) wanted.emplace_back("Play this version", LibraryAction::Play);
    wanted.emplace_back("Repair", LibraryAction::Repair);
    wanted.emplace_back("Uninstall", LibraryAction::Uninstall);
  }
  // Losing access doesn't trap the files: an installed copy can still be uninstalled while the
  // game is held.
  if (const auto* held = std::get_if<GameStatus::Held>(&value);
      held && held->installed && !held->checking && !game.playing) {
    wanted.emplace_back("Uninstall", LibraryAction::Uninstall);
  }
  if (game.website) wanted.emplace_back("Visit website", LibraryAction::Website);

  // Keeps "Visit website" from appearing twice when the block has already fallen back to it.
  const auto in_block = [&](LibraryAction action) {
    if (!buttons.block) return false;
    return std::any_of(buttons.block->buttons.begin(), buttons.block->buttons.end(),
                       [&](const PlannedButton& b) { return b.action == action; });
  };
  // Without a block the secondary buttons start at 2, even if there is no primary button to take
  // 1. A block of two makes them start at 4. Skipped duplicates use up no number.
  std::uint64_t index = buttons.block ? buttons.block->buttons.size() + 2 : 2;
  for (auto& [label, action] : wanted) {
    if (in_block(action)) continue;
    buttons.secondary.push_back(planned(std::move(label), action, index++, false));
  }
  return buttons;
}

}  // namespace orvane_launcher::ui
