/*
 * Turns a game's state into the one line of text shown for it. status_text tests the alternatives
 * of the status variant in turn and returns at the first match, leaving running jobs to busy_text.
 */
#include <variant>

#include "core/installer/installer.hpp"
#include "launcher/ui/library_view/format.hpp"
#include "launcher/ui/library_view/library_view.hpp"

namespace orvane_launcher::ui {

using library::GameStatus;
using launcher_core::installer::size_text;

namespace {

std::string busy_text(const GameStatus::Busy& busy) {
  const std::string label(job_label(busy.kind));
  // A job that has reported no progress yet reads the same as one in its preparing phase. The
  // early return also makes the dereference below valid.
  if (!busy.progress || busy.progress->phase == launcher_core::InstallPhase::Preparing) return label + ": preparing…";
  const auto& progress = *busy.progress;
  if (progress.phase == launcher_core::InstallPhase::Finishing) return label + ": finishing…";
  // Bytes are shown once a total is known. With a total of zero the line counts files instead: 3
  // done of 40 gives "checking files (3 of 40)" after the job's label.
  if (progress.bytes_total > 0) {
    return label + ": " + size_text(progress.bytes_done) + " of " + size_text(progress.bytes_total);
  }
  return label + ": checking files (" + std::to_string(progress.files_done) + " of " +
         std::to_string(progress.files_total) + ")";
}

}  // namespace

std::string LibraryView::status_text(const library::GameView& game) {
  // Playing comes before the status, so a running game reads this way even while an update waits
  // or a job is busy.
  if (game.playing) return "Playing now";
  const auto& value = game.status.value;
  if (std::holds_alternative<GameStatus::Web>(value)) return "Plays in your browser · always the latest version";
  if (std::holds_alternative<GameStatus::Pending>(value)) return "Checking for the latest build…";
  if (const auto* unavailable = std::get_if<GameStatus::Unavailable>(&value)) return unavailable->text;
  if (const auto* available = std::get_if<GameStatus::Available>(&value)) {
    return "Version " + available->version + " · " + size_text(available->size);
  }
  if (const auto* busy = std::get_if<GameStatus::Busy>(&value)) return busy_text(*busy);
  if (const auto* installed = std::get_if<GameStatus::Installed>(&value)) {
    if (installed->update) {
      return "Version " + installed->version + " installed · " + installed->update->version + " is available (" +
             size_text(installed->update->download) + " to download)";
    }
    return "Version " + installed->version + " · " + (installed->current ? "up to date" : "installed");
  }
  // Held is what remains after the tests above. std::get throws for any other alternative, so a
  // new kind of status needs its own branch before this line.
  return std::get<GameStatus::Held>(value).text;
}

}  // namespace orvane_launcher::ui
