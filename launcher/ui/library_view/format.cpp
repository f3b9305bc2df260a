/*
 * Turns game entries, job counters and widths into the words, fractions and sizes that the shelf
 * and the detail pane draw. The functions keep no state, so they can be called in any order. Some
 * build on others: card_label shows job_progress through whole_percent and a waitlist place
 * through group_thousands, and paragraphs wraps what paragraph_pieces cuts.
 */
#include "launcher/ui/library_view/format.hpp"

#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "launcher/ui/style.hpp"

namespace orvane_launcher::ui {

using library::GameStatus;
using library::GameView;
using library::JobKind;

std::string group_thousands(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  // A third of the digit count is always room enough for the commas: 7 digits need 2, and 7 / 3 is
  // 2.
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three. For 1234567 that is at i = 1
    // (6 left) and i = 4 (3 left), giving "1,234,567"; i > 0 keeps 123 from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

std::vector<std::string> paragraph_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  constexpr std::string_view kSeparator = "\n\n";
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(kSeparator, start);
    // The last piece runs to the end of the text. If the text ends in a separator, start equals
    // its size, which substr accepts and answers with an empty piece. A run of three newlines
    // leaves the third at the head of the next piece.
    const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + kSeparator.size();
  }
  return pieces;
}

std::vector<toolkit::Element> paragraphs(std::string_view text) {
  std::vector<toolkit::Element> blocks;
  for (std::string& piece : paragraph_pieces(text)) {
    blocks.push_back(toolkit::div()
                         .mt(18)
                         .max_w(toolkit::px(560))
                         .line_height(toolkit::line_height_factor(1.6f))
                         .text_color(palette::kSecondaryText)
                         .child(std::move(piece)));
  }
  return blocks;
}

std::string_view job_label(JobKind kind) {
  switch (kind) {
    case JobKind::Install:
      return "Installing";
    case JobKind::Update:
      return "Updating";
    case JobKind::Repair:
      return "Repairing";
    case JobKind::Uninstall:
      return "Uninstalling";
  }
  // Reached only by a value outside the four kinds.
  return "Installing";
}

float job_progress(const std::optional<launcher_core::InstallProgress>& progress) {
  if (!progress) return 0;
  if (progress->phase == launcher_core::InstallPhase::Finishing) return 1;
  // Bytes are preferred to files, and each total is tested first to avoid dividing by zero. The
  // counters become doubles before the division, as whole numbers would give 0 until the end: 512
  // of 2048 gives 0.25.
  if (progress->bytes_total > 0) {
    return std::min(1.f, static_cast<float>(static_cast<double>(progress->bytes_done) /
                                            static_cast<double>(progress->bytes_total)));
  }
  if (progress->files_total > 0) {
    return static_cast<float>(static_cast<double>(progress->files_done) / static_cast<double>(progress->files_total));
  }
  return 0;
}

long whole_percent(float fraction) { return std::lround(fraction * 100.f); }

float card_width(float width, std::size_t count) {
  const float n = static_cast<float>(std::max<std::size_t>(count, 1));
  // 96 is the shelf's side padding (48 twice) and 14 the gap between cards, so both must match
  // render_shelf. At width 1180, 5 games get (1180 - 96 - 56) / 5 = 205.6 each; 8 games would get
  // 123.25, are held at 150 and make the shelf scroll.
  const float raw = (width - 96.f - 14.f * (n - 1.f)) / n;
  return std::clamp(raw, 150.f, 236.f);
}

float cover_height(float card_width) { return card_width * 9.f / 16.f; }

namespace {

// Joins several lambdas into one visitor, and std::visit picks the one for the status held. A
// status without a matching lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

CardLabel card_label(const GameView& game) {
  const auto muted = [](std::string text) { return CardLabel{std::move(text), palette::kMutedText}; };
  // Playing is tested before the status, so it hides whatever the status would say.
  if (game.playing) return {"Playing", palette::kSuccess};
  return std::visit(
      Overloaded{
          [&](const GameStatus::Web&) { return muted("Plays in your browser"); },
          [&](const GameStatus::Pending&) { return muted(""); },
          [&](const GameStatus::Unavailable&) { return muted("Not available"); },
          [&](const GameStatus::Available&) { return muted("Not installed"); },
          [&](const GameStatus::Busy& busy) {
            return CardLabel{std::to_string(whole_percent(job_progress(busy.progress))) + "%", palette::kAccent};
          },
          [&](const GameStatus::Installed& installed) {
            if (installed.update) return CardLabel{"Update available", palette::kAccent};
            return muted("Installed");
          },
          [&](const GameStatus::Held& held) {
            // A running check hides any place known so far. Of the places only Waiting has a
            // number to show; the others fall through to "Not available".
            if (held.checking) return muted("Checking…");
            if (held.place) {
              if (const auto* waiting = std::get_if<launcher_core::WaitlistPlace::Waiting>(&held.place->value)) {
                return CardLabel{"Waitlist #" + group_thousands(waiting->place), palette::kAccent};
              }
            }
            return muted("Not available");
          },
      },
      game.status.value);
}

std::string initial_letter(std::string_view name) {
  if (name.empty()) return {};
  std::int32_t offset = 0;
  UChar32 first = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), offset, static_cast<std::int32_t>(name.size()), first);
  if (first < 0) return {};  // catalog names are checked UTF-8; nothing sensible to show otherwise
  icu::UnicodeString letter(first);
  // The root locale keeps the letter the same whatever the user's language: "i" gives "I" under
  // Turkish settings too.
  letter.toUpper(icu::Locale::getRoot());
  std::string upper;
  letter.toUTF8String(upper);
  return upper;
}

}  // namespace orvane_launcher::ui
