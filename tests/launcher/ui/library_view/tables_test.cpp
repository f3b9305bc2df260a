// The library area's tables: status lines, card labels, progress, card sizes, numbers,
// paragraphs and the buttons each state offers.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/ui/library_view/buttons.hpp"
#include "launcher/ui/library_view/format.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/style.hpp"

namespace orvane_launcher::ui {
namespace {

using launcher_core::InstallPhase;
using launcher_core::InstallProgress;
using launcher_core::WaitlistPlace;
using library::GameStatus;
using library::GameView;
using library::JobKind;

// A view with the fixed id "g" and name "Game"; the tables vary the status and, where needed, a
// few fields set afterwards.
GameView game(GameStatus::Web state = {}) {
  GameView g;
  g.id = "g";
  g.name = "Game";
  g.status.value = state;
  return g;
}
// Takes any one of the status alternatives and stores it in the variant, so that a table row can
// name its state in place.
template <class S>
GameView with(S state) {
  GameView g = game();
  g.status.value = std::move(state);
  return g;
}
// The arguments read kind first, but the struct is filled in its own order, progress first.
GameStatus::Busy busy(JobKind kind, std::optional<InstallProgress> progress) { return {progress, kind}; }
InstallProgress progress(std::uint64_t bytes_done, std::uint64_t bytes_total, std::uint64_t files_done,
                         std::uint64_t files_total, InstallPhase phase) {
  return {bytes_done, bytes_total, files_done, files_total, phase};
}
// Sizes are counted in steps of 1024, so 12 * kMB is 12,582,912 bytes and must read "12 MB".
constexpr std::uint64_t kMB = 1024ull * 1024;
constexpr std::uint64_t kGB = 1024ull * kMB;

TEST(StatusText, EveryRow) {
  // Installed and up to date as well, to show that playing comes before what the status says.
  GameView playing = with(GameStatus::Installed{"1.0", std::nullopt, true});
  playing.playing = true;
  struct Row {
    GameView game;
    std::string line;
  };
  // A job without progress and one in the Preparing phase read alike. While placing, bytes are
  // shown if there is a byte total, otherwise files; finishing ignores both. 3 * kGB / 2 gives
  // "1.5 GB". The last flag of Installed picks "up to date" or "installed" when no update is
  // there, and Held and Unavailable show their own text unchanged.
  const std::vector<Row> rows = {
      {playing, "Playing now"},
      {with(GameStatus::Web{}), "Plays in your browser · always the latest version"},
      {with(GameStatus::Pending{}), "Checking for the latest build…"},
      {with(GameStatus::Unavailable{"Not available for Linux yet"}), "Not available for Linux yet"},
      {with(GameStatus::Available{"2.1", 700}), "Version 2.1 · 700 B"},
      {with(busy(JobKind::Install, std::nullopt)), "Installing: preparing…"},
      {with(busy(JobKind::Update, progress(0, 0, 0, 0, InstallPhase::Preparing))), "Updating: preparing…"},
      {with(busy(JobKind::Uninstall, std::nullopt)), "Uninstalling: preparing…"},
      {with(busy(JobKind::Install, progress(5, 10, 0, 0, InstallPhase::Finishing))), "Installing: finishing…"},
      {with(busy(JobKind::Repair, progress(0, 0, 3, 120, InstallPhase::Placing))),
       "Repairing: checking files (3 of 120)"},
      {with(busy(JobKind::Repair, progress(12 * kMB, 3 * kGB / 2, 3, 120, InstallPhase::Placing))),
       "Repairing: 12 MB of 1.5 GB"},
      {with(GameStatus::Installed{"1.0", std::nullopt, true}), "Version 1.0 · up to date"},
      {with(GameStatus::Installed{"1.0", std::nullopt, false}), "Version 1.0 · installed"},
      {with(GameStatus::Installed{"1.0", GameStatus::Update{"1.1", 3 * kMB}, true}),
       "Version 1.0 installed · 1.1 is available (3.0 MB to download)"},
      {with(GameStatus::Held{"Checking whether you can play…", true, false, std::nullopt}),
       "Checking whether you can play…"},
  };
  for (const Row& row : rows) EXPECT_EQ(LibraryView::status_text(row.game), row.line);
}

TEST(CardLabel, EveryRow) {
  // Pending has an empty label of its own, so the word "Playing" can only come from the flag.
  GameView playing = with(GameStatus::Pending{});
  playing.playing = true;
  // Same text as the next one; only the place on the waitlist differs, and only a waiting place
  // earns a label with its number.
  GameStatus::Held waiting{"Locked", false, false, WaitlistPlace{WaitlistPlace::Waiting{1234, 56789}}};
  GameStatus::Held not_joined{"Locked", false, false, WaitlistPlace{WaitlistPlace::NotJoined{}}};
  struct Row {
    GameView game;
    CardLabel label;
  };
  // 1 of 8 bytes is 12.5% and is shown as 13%. A running check hides a known place: the row with
  // place 1 still says "Checking…". A player who has not joined and a game without a waitlist both
  // read "Not available".
  const std::vector<Row> rows = {
      {playing, {"Playing", palette::kSuccess}},
      {with(GameStatus::Web{}), {"Plays in your browser", palette::kMutedText}},
      {with(GameStatus::Pending{}), {"", palette::kMutedText}},
      {with(GameStatus::Unavailable{"x"}), {"Not available", palette::kMutedText}},
      {with(GameStatus::Available{"1", 1}), {"Not installed", palette::kMutedText}},
      {with(busy(JobKind::Install, progress(1, 8, 0, 0, InstallPhase::Placing))), {"13%", palette::kAccent}},
      {with(GameStatus::Installed{"1", GameStatus::Update{"2", 1}, true}), {"Update available", palette::kAccent}},
      {with(GameStatus::Installed{"1", std::nullopt, true}), {"Installed", palette::kMutedText}},
      {with(GameStatus::Held{"c", true, false, WaitlistPlace{WaitlistPlace::Waiting{1, 2}}}),
       {"Checking…", palette::kMutedText}},
      {with(waiting), {"Waitlist #1,234", palette::kAccent}},
      {with(not_joined), {"Not available", palette::kMutedText}},
      {with(GameStatus::Held{"Locked", false, false, std::nullopt}), {"Not available", palette::kMutedText}},
  };
  // Prints the expected text on failure, which tells the rows apart.
  for (const Row& row : rows) EXPECT_EQ(card_label(row.game), row.label) << row.label.text;
}

TEST(Progress, PhasesRatiosAndRounding) {
  EXPECT_EQ(job_progress(std::nullopt), 0.f);
  // Finishing counts as full whatever the totals say, here even with all of them 0.
  EXPECT_EQ(job_progress(progress(0, 0, 0, 0, InstallPhase::Finishing)), 1.f);
  // Bytes decide while there is a byte total: 1 of 4 gives 0.25, though 9 of 10 files are done.
  EXPECT_FLOAT_EQ(job_progress(progress(1, 4, 9, 10, InstallPhase::Placing)), 0.25f);
  EXPECT_EQ(job_progress(progress(9, 4, 0, 0, InstallPhase::Placing)), 1.f);  // never past the end
  // No byte total, so files count: 3 of 120 is 0.025.
  EXPECT_FLOAT_EQ(job_progress(progress(0, 0, 3, 120, InstallPhase::Placing)), 0.025f);
  // Both totals are 0; the result must be 0 and not a division by zero.
  EXPECT_EQ(job_progress(progress(0, 0, 0, 0, InstallPhase::Placing)), 0.f);
  EXPECT_EQ(whole_percent(0.125f), 13);  // a half rounds away from zero
  EXPECT_EQ(whole_percent(0.124f), 12);
  // 0.625 is exact in binary, so 62.5 is a true tie: rounding halves to even would give 62.
  EXPECT_EQ(whole_percent(0.625f), 63);
  EXPECT_EQ(whole_percent(1.f), 100);
}

TEST(CardWidth, FromTheAreaAndTheCount) {
  // Widths give way to the number of cards, but only down to 150, where 20 cards in 900 end up. A
  // single card in 1180 stops at 236 instead of filling the area, and in an area of 300 it gets
  // 204.
  EXPECT_FLOAT_EQ(card_width(1180, 5), 205.6f);
  // Covers are 16:9, so 205.6 * 9 / 16 gives 115.65.
  EXPECT_FLOAT_EQ(cover_height(card_width(1180, 5)), 115.65f);
  EXPECT_EQ(card_width(900, 20), 150.f);
  EXPECT_EQ(card_width(1180, 1), 236.f);
  EXPECT_EQ(card_width(300, 1), 204.f);
  EXPECT_EQ(card_width(1180, 0), 236.f);  // none counts as one
  // The lower limit holds even in an area this narrow.
  EXPECT_EQ(card_width(200, 0), 150.f);
}

TEST(GroupThousands, Groups) {
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(1000), "1,000");
  EXPECT_EQ(group_thousands(12345), "12,345");
  EXPECT_EQ(group_thousands(1234567), "1,234,567");
  // The largest value has 20 digits, so the first group has two of them and six commas follow.
  EXPECT_EQ(group_thousands(std::numeric_limits<std::uint64_t>::max()), "18,446,744,073,709,551,615");
}

TEST(Paragraphs, SplitOnBlankLines) {
  using V = std::vector<std::string>;
  // The separator is a pair of newlines; four in a row are two separators with an empty piece
  // between them, which is dropped.
  EXPECT_EQ(paragraph_pieces("one\n\ntwo\n\n\n\nthree"), (V{"one", "two", "three"}));
  EXPECT_EQ(paragraph_pieces("\n\na\n\n"), (V{"a"}));
  // A single newline separates nothing and stays as text.
  EXPECT_EQ(paragraph_pieces("\n"), (V{"\n"}));
  // Of three newlines the first two split, and the third stays at the head of the next piece.
  EXPECT_EQ(paragraph_pieces("a\n\n\nb"), (V{"a", "\nb"}));
  // Spaces alone are kept: pieces are not trimmed, and only empty ones are dropped.
  EXPECT_EQ(paragraph_pieces("  "), (V{"  "}));
  EXPECT_EQ(paragraph_pieces(""), V{});
  EXPECT_EQ(paragraphs("a\n\nb").size(), 2u);
}

TEST(Initial, FullUpperCasing) {
  // The first letter takes two bytes in UTF-8, so it must be read as a character and not as a
  // byte.
  EXPECT_EQ(initial_letter("élan"), "É");
  // Upper-casing may lengthen the text: one ß becomes two letters, so callers cannot count on a
  // single character.
  EXPECT_EQ(initial_letter("ßeta"), "SS");
  EXPECT_EQ(initial_letter("quest"), "Q");
  EXPECT_EQ(initial_letter(""), "");
}

// "primary-Install 1 look" for every button of a plan, in order.
std::vector<std::string> describe(const std::vector<PlannedButton>& buttons) {
  std::vector<std::string> out;
  for (const PlannedButton& b : buttons) {
    // Indexed by the numeric value of the look, so the words must stay in the order of that enum.
    const char* looks[] = {"disabled", "primary", "quiet", "secondary"};
    out.push_back(button_id(b.spec, b.primary) + " " + b.spec.label + " " + std::to_string(b.index) + " " +
                  looks[static_cast<int>(button_look(b.spec, b.index, b.primary))]);
  }
  return out;
}
std::vector<std::string> describe(const DetailButtons& buttons) {
  std::vector<PlannedButton> all;
  // Joined as block, primary, secondary; an absent part adds nothing, so a missing button shows up
  // as a missing string.
  if (buttons.block) all = buttons.block->buttons;
  if (buttons.primary) all.push_back(*buttons.primary);
  all.insert(all.end(), buttons.secondary.begin(), buttons.secondary.end());
  return describe(all);
}

TEST(Buttons, PerState) {
  using V = std::vector<std::string>;
  // Installed, so Repair and Uninstall would be offered were it not being played.
  GameView playing = with(GameStatus::Installed{"1", std::nullopt, true});
  playing.playing = true;
  playing.website = "https://example.com/";
  GameView update = with(GameStatus::Installed{"1", GameStatus::Update{"2", 1}, true});
  update.website = "https://example.com/";
  struct Row {
    GameView game;
    V buttons;
  };
  // The number after the label is the button's index. A game being played keeps a disabled Play
  // and its website. An install can be cancelled, an uninstall offers nothing. An update takes the
  // primary place and moves Play to the secondary buttons as "Play this version", which shifts
  // Repair from 2 to 3.
  const std::vector<Row> rows = {
      {playing, {"primary-Play Playing 1 disabled", "secondary-Website Visit website 2 secondary"}},
      {with(GameStatus::Web{}), {"primary-Play Play 1 primary"}},
      {with(GameStatus::Available{"1", 1}), {"primary-Install Install 1 primary"}},
      {with(busy(JobKind::Install, std::nullopt)), {"primary-Cancel Cancel 1 quiet"}},
      {with(busy(JobKind::Uninstall, std::nullopt)), {}},
      {update,
       {"primary-Update Update 1 primary", "secondary-Play Play this version 2 secondary",
        "secondary-Repair Repair 3 secondary", "secondary-Uninstall Uninstall 4 secondary",
        "secondary-Website Visit website 5 secondary"}},
      {with(GameStatus::Installed{"1", std::nullopt, true}),
       {"primary-Play Play 1 primary", "secondary-Repair Repair 2 secondary",
        "secondary-Uninstall Uninstall 3 secondary"}},
      {with(GameStatus::Pending{}), {}},
      {with(GameStatus::Unavailable{"x"}), {}},
  };
  for (const Row& row : rows) EXPECT_EQ(describe(detail_buttons(row.game)), row.buttons);
}

TEST(AccessBlock, Forms) {
  using V = std::vector<std::string>;
  // The third field goes with the Uninstall button expected below; the other forms with a block
  // leave it false and have none.
  GameView waiting = with(GameStatus::Held{"Locked", false, true, WaitlistPlace{WaitlistPlace::Waiting{1234, 56789}}});
  waiting.waitlist = true;
  waiting.offer = "Get early access";
  waiting.website = "https://example.com/";
  auto buttons = detail_buttons(waiting);
  ASSERT_TRUE(buttons.block);
  EXPECT_EQ(buttons.block->title, "#1,234");
  EXPECT_EQ(buttons.block->text, "in line for the beta · 56,789 waiting");
  EXPECT_FALSE(buttons.primary);
  // The offer takes the primary look and the waitlist button steps back to quiet. Indices are not
  // list positions: they go 1, 2, 4, 5, with 3 left out.
  EXPECT_EQ(describe(buttons), (V{"primary-Offer Get early access 1 primary",
                                  "primary-Waitlist Move up the waitlist 2 quiet",
                                  "secondary-Uninstall Uninstall 4 secondary",
                                  "secondary-Website Visit website 5 secondary"}));

  // Not on the list yet: there is no number to put in a title, and the button says "Join" where
  // the others say "Move up". With no offer beside it, it has index 1 and the primary look.
  GameView not_joined = with(GameStatus::Held{"Locked", false, false, WaitlistPlace{WaitlistPlace::NotJoined{}}});
  not_joined.waitlist = true;
  buttons = detail_buttons(not_joined);
  ASSERT_TRUE(buttons.block);
  EXPECT_FALSE(buttons.block->title);
  EXPECT_EQ(buttons.block->text, "You're not on the waitlist yet");
  EXPECT_EQ(describe(buttons), (V{"primary-Waitlist Join the waitlist 1 primary"}));

  // A waitlist that is off has nothing to tell about a place, so the block falls back to the held
  // text.
  GameView off = with(GameStatus::Held{"Not open yet", false, false, WaitlistPlace{WaitlistPlace::Off{}}});
  off.waitlist = true;
  buttons = detail_buttons(off);
  ASSERT_TRUE(buttons.block);
  EXPECT_EQ(buttons.block->text, "Not open yet");
  EXPECT_EQ(describe(buttons), (V{"primary-Waitlist Move up the waitlist 1 primary"}));

  // With no waitlist the website moves into the block as its main button, and it must not appear a
  // second time among the secondary ones.
  GameView website_only = with(GameStatus::Held{"Not open yet", false, false, std::nullopt});
  website_only.website = "https://example.com/";
  buttons = detail_buttons(website_only);
  ASSERT_TRUE(buttons.block);
  EXPECT_EQ(buttons.block->text, "Not open yet");
  EXPECT_EQ(describe(buttons), (V{"primary-Website Visit website 1 primary"}));

  // While the check runs there is no block, and Uninstall is not offered although the third field
  // is true as in the first form. The website stands alone in the list yet keeps index 2.
  GameView checking = with(GameStatus::Held{"Checking whether you can play…", true, true, std::nullopt});
  checking.waitlist = true;
  checking.website = "https://example.com/";
  buttons = detail_buttons(checking);
  EXPECT_FALSE(buttons.block);
  EXPECT_FALSE(buttons.primary);
  EXPECT_EQ(describe(buttons), (V{"secondary-Website Visit website 2 secondary"}));

  // Nothing to press and no place to show: no block is made, even though there is a held text.
  GameView bare = with(GameStatus::Held{"Locked", false, false, std::nullopt});
  EXPECT_FALSE(detail_buttons(bare).block);
}

}  // namespace
}  // namespace orvane_launcher::ui
