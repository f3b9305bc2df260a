// The library area in its main states, with covers, saved under build/screenshots/.
#include "tests/launcher/ui/library_view/qt/library_view_fixture.hpp"

#include "launcher/ui/actions.hpp"
#include "tests/support/cover_library.hpp"
#include "tests/support/scripted_server.hpp"

namespace orvane_launcher::ui::testing {
namespace {

using launcher_core::installer_fixture::parse_release;
using launcher_core::installer_fixture::release_json;
namespace fs = std::filesystem;

// Screens over a library whose state is written in directly, with no install run and no cover
// fetched: releases, installs and jobs go into the locked state, covers into the cache folder. The
// state is prepared before open, and covers_ready is waited for before a picture is taken.
class LibraryScreens : public LibraryViewTest {
 protected:
  // Five games with a cover each (JPEG, PNG, WebP), in five states.
  void five_games() {
    // The order counts: the covers below are matched to these games by index.
    make({web_game("web", R"(,"website":"https://example.com/web")"), native_game("fresh"), native_game("old"),
          native_game("busy"), native_game("gone")});
    const std::vector<std::pair<QColor, std::pair<const char*, launcher_core::ImageType>>> covers = {
        {QColor(0x3b, 0x5b, 0x8a), {"JPEG", launcher_core::ImageType::Jpeg}},
        {QColor(0x8a, 0x4b, 0x3b), {"PNG", launcher_core::ImageType::Png}},
        {QColor(0x3b, 0x8a, 0x5b), {"WEBP", launcher_core::ImageType::Webp}},
        {QColor(0x6b, 0x3b, 0x8a), {"PNG", launcher_core::ImageType::Png}},
        {QColor(0x8a, 0x7b, 0x3b), {"JPEG", launcher_core::ImageType::Jpeg}},
    };
    // A cached cover is a file named by its SHA-256, so the view finds the bytes here without
    // asking a server.
    fs::create_directories(data_ / "Cache" / "covers");
    // Held to the end of the function, so covers, releases, installs and jobs appear as one
    // change.
    auto locked = library_->lock();
    for (std::size_t i = 0; i < covers.size(); ++i) {
      const std::string bytes = image_bytes(covers[i].first, covers[i].second.first, 1280, 720);
      const launcher_core::Cover cover{test_support::sha256_hex(bytes), bytes.size(), covers[i].second.second};
      test_support::write_file(data_ / "Cache" / "covers" / cover.sha256, bytes);
      // at() throws if there are fewer games than covers, where [] would write out of range.
      locked->catalog.games.at(i).cover = cover;
      locked->catalog.games.at(i).tagline = "A game of " + locked->catalog.games.at(i).id;
      // The blank line splits the text, so the detail area has two paragraphs to lay out.
      locked->catalog.games.at(i).description = "The first paragraph of its story.\n\nAnd a second one.";
    }
    // The one file's content carries the version, so releases 1.0.0 and 1.1.0 of a game differ in
    // their bytes.
    const auto release = [](const std::string& game, const std::string& version) {
      return parse_release(release_json(game, version, "2026-01-01T00:00:00Z", {{"bin/game", "build " + version, true}}));
    };
    // A known release with nothing installed: the game offers Install.
    locked->releases["fresh"] = release("fresh", "1.2.0");
    // Installed at 1.0.0 while the newest release is 1.1.0, which makes the game offer Update.
    launcher_core::InstallState old_state;
    old_state.release = release("old", "1.0.0");
    old_state.dir = "1.0.0";
    locked->installed["old"] = old_state;
    locked->releases["old"] = release("old", "1.1.0");
    // Byte counts win over file counts when there is a byte total: 40 of 100 MB reads as 40%, and
    // the 3 of 7 files are not mentioned.
    locked->jobs["busy"] = library::Job{{}, launcher_core::InstallProgress{40 * 1024 * 1024, 100 * 1024 * 1024, 3, 7,
                                                                           launcher_core::InstallPhase::Placing},
                                        library::JobKind::Install};
    // With a byte total of 0 the line falls back to files, here "2 of 9".
    locked->jobs["gone"] = library::Job{{}, launcher_core::InstallProgress{0, 0, 2, 9, launcher_core::InstallPhase::Placing},
                                        library::JobKind::Uninstall};
  }
  // Draws before looking, because drawing is what asks for covers. An entry is there before its
  // image is, so the count alone is not enough. A cover that fails stays empty and lets the wait
  // run out.
  bool covers_ready() {
    draw();
    if (view_->covers.size() < 6) return false;  // five cards and the backdrop
    for (const auto& [key, image] : view_->covers)
      if (!image) return false;
    return true;
  }
  void select(const std::string& id) {
    // Cards carry the id "game-" plus the game's id. The ASSERT leaves this helper only, so the
    // calling test goes on after a miss.
    ASSERT_TRUE(window_->click("game-" + id));
    draw();
  }
};

TEST_F(LibraryScreens, FiveGamesInTheirStates) {
  five_games();
  sign_in();
  open();
  ASSERT_TRUE(wait_for([&] { return covers_ready(); })) << "covers loaded: " << view_->covers.size();
  auto inspection = window_->inspect();
  ASSERT_NE(inspection.find("game-web"), nullptr);
  // Five cards share the 1180 wide area, the same figure as card_width(1180, 5).
  EXPECT_FLOAT_EQ(inspection.find("game-web")->bounds.width, 205.6f);
  EXPECT_NE(inspection.find("primary-Play"), nullptr);
  EXPECT_NE(inspection.find("secondary-Website"), nullptr);
  shot("five-games");

  select("old");
  EXPECT_NE(window_->find("primary-Update"), nullptr);
  EXPECT_NE(window_->find("secondary-Uninstall"), nullptr);
  // Only the start of the line is compared; the download size that may follow depends on the
  // fixture's release.
  EXPECT_NE(frame_text().find("Version 1.0.0 installed · 1.1.0 is available"), std::string::npos);
  shot("update-available");

  select("busy");
  EXPECT_NE(window_->find("primary-Cancel"), nullptr);
  EXPECT_NE(frame_text().find("Installing: 40 MB of 100 MB"), std::string::npos);
  EXPECT_NE(frame_text().find("40%"), std::string::npos);
  shot("installing");

  select("gone");
  // A running uninstall offers no Cancel, unlike the install above.
  EXPECT_EQ(window_->find("primary-Cancel"), nullptr);
  EXPECT_NE(frame_text().find("Uninstalling: checking files (2 of 9)"), std::string::npos);
  shot("uninstalling");

  select("fresh");
  EXPECT_NE(window_->find("primary-Install"), nullptr);
  shot("not-installed");
}

TEST_F(LibraryScreens, TheSmallestWindow) {
  five_games();
  sign_in();
  // Cards and backdrop are still six entries in this window; a cover's key depends on its drawn
  // size, but their number does not change.
  open({900, 600});
  ASSERT_TRUE(wait_for([&] { return covers_ready(); }));
  shot("900x600");
}

TEST_F(LibraryScreens, CoversShareOneLoadAndBadBytesKeepTheInitial) {
  make({web_game("a"), web_game("b"), web_game("c")});
  const std::string bytes = image_bytes(QColor(0x55, 0x66, 0x77), "PNG");
  const launcher_core::Cover shared{test_support::sha256_hex(bytes), bytes.size(), launcher_core::ImageType::Png};
  const std::string junk = "not an image";
  // Hash and length match the cached bytes, so the file is found as the right one and the failure
  // comes from decoding it.
  const launcher_core::Cover bad{test_support::sha256_hex(junk), junk.size(), launcher_core::ImageType::Jpeg};
  fs::create_directories(data_ / "Cache" / "covers");
  test_support::write_file(data_ / "Cache" / "covers" / shared.sha256, bytes);
  test_support::write_file(data_ / "Cache" / "covers" / bad.sha256, junk);
  {
    // The inner block gives the lock back before open, whose render reads the same library.
    auto locked = library_->lock();
    locked->catalog.games.at(0).cover = shared;
    locked->catalog.games.at(1).cover = shared;
    locked->catalog.games.at(2).cover = bad;
  }
  sign_in();
  open();
  // Games "a" and "b" name the same SHA-256, yet two entries are expected rather than three: one
  // for both cards and one for the backdrop.
  ASSERT_TRUE(wait_for([&] {
    draw();
    const auto shared_covers = covers_of(shared.sha256);
    return shared_covers.size() == 2 && shared_covers[0] && shared_covers[1];
  }));
  // One entry per drawn size: the shared cover's cards are one, the backdrop of "a" another.
  EXPECT_EQ(view_->covers.size(), 3u);
  // The wait above ends with the shared cover; this gives the bad one time to be read and refused.
  qt_test::spin(300);
  draw();
  ASSERT_EQ(covers_of(bad.sha256).size(), 1u);
  EXPECT_FALSE(covers_of(bad.sha256)[0].has_value());  // failed: kept empty until the retry
  // frame_text ends each text with a newline, so "G\n" matches a text ending in a capital G: the
  // initial on the card.
  EXPECT_NE(frame_text().find("G\n"), std::string::npos);
}

// Held games: a place on the waitlist, a website only, and an access check that runs (no
// service ever answers, so the stored standing and place decide).
TEST_F(LibraryScreens, HeldGames) {
  test_support::ScriptedServer silent;
  silent.otherwise([](const test_support::RecordedRequest&) { return test_support::Answer::silence(); });
  // A check first asks the accounts service for a game session: never answered, so the
  // check runs for as long as the test does.
  service_.answer("POST /v1/launcher/game-sessions", test_support::Answer::silence());
  // Left without its closing brace on purpose of the joins below: each game adds the final "}",
  // and the waitlist object goes in before it, inside access.
  const std::string access = R"(,"access":{"who":"game","api":")" + silent.url("/access") +
                             R"(","locked":"Opens to players on the waitlist first.")";
  const std::string waitlist = R"(,"waitlist":{"api":")" + silent.url("/waitlist") + R"(","page":"https://example.com/wl"})";
  make({native_game("waiting", R"(["linux-x64"])", access + waitlist + "}"),
        native_game("website", R"(["linux-x64"])", R"(,"website":"https://example.com/site")" + access + "}"),
        native_game("checking", R"(["linux-x64"])", access + "}")});
  // Has to come before the block below, which writes through locked->stored and needs an account
  // there.
  sign_in();
  {
    auto locked = account_->lock();
    // These two have a stored refusal and so show as held at once. "checking" has none, so all it
    // can show is the check that does not end.
    locked->stored->allowed["waiting"] = false;
    locked->stored->allowed["website"] = false;
    locked->stored->waitlist["waiting"] = launcher_core::WaitlistPlace{launcher_core::WaitlistPlace::Waiting{1234, 56789}};
  }
  open();
  // The place 1234 is shown with grouped digits.
  ASSERT_TRUE(wait_for([&] { draw(); return frame_text().find("#1,234") != std::string::npos; })) << frame_text();
  EXPECT_NE(frame_text().find("in line for the beta · 56,789 waiting"), std::string::npos);
  shot("held-waiting");

  select("website");
  // Without a waitlist the website becomes the main button of a held game, instead of a secondary
  // one.
  EXPECT_NE(window_->find("primary-Website"), nullptr);
  EXPECT_NE(frame_text().find("Opens to players on the waitlist first."), std::string::npos);
  shot("held-website-only");

  select("checking");
  EXPECT_NE(frame_text().find("Checking"), std::string::npos) << frame_text();
  shot("held-checking");
}

// Two hundred games with covers, the shelf scrolled to the last one.
TEST_F(LibraryScreens, TwoHundredGamesScrolled) {
  constexpr std::size_t kGames = 200;
  std::vector<std::string> games, pngs;
  for (std::size_t i = 0; i < kGames; ++i) {
    pngs.push_back(test_support::cover_png(i));
    games.push_back(test_support::cover_game_json(i, test_support::sha256_hex(pngs.back()), pngs.back().size()));
  }
  make(games);
  fs::create_directories(data_ / "Cache" / "covers");
  // Written before the window opens, so each cover is found in the cache at its first request.
  for (const auto& png : pngs) test_support::write_file(data_ / "Cache" / "covers" / test_support::sha256_hex(png), png);
  write_selected("game-200");
  sign_in();
  open();
  ASSERT_TRUE(wait_for([&] {
    draw();
    // One entry for each card, also those scrolled out of sight, plus the backdrop of the selected
    // game: 201 in all.
    if (view_->covers.size() < kGames + 1) return false;
    for (const auto& [key, image] : view_->covers)
      if (!image) return false;
    return true;
  })) << view_->covers.size();
  // The argument is a step from the current selection, not an index, so 0 keeps game-200 selected.
  view_->select(0);  // scrolls the selected card into view
  draw();
  const auto inspection = window_->inspect();
  // The prefix "game-" is added to an id that already starts with it.
  const auto* last = inspection.find("game-game-200");
  ASSERT_NE(last, nullptr);
  // With this many cards the width no longer shrinks to fit, and the shelf scrolls instead.
  EXPECT_FLOAT_EQ(last->bounds.width, 150.f);
  EXPECT_LE(last->bounds.x + last->bounds.width, 1180.f);
  shot("200-games-scrolled");
}

TEST_F(LibraryScreens, AGameWithoutACoverStartsNoLoad) {
  make({web_game("a")});
  sign_in();
  open();
  // Without a cover in the catalog there is not even an empty entry, neither for the card nor for
  // the backdrop.
  EXPECT_TRUE(view_->covers.empty());
}

}  // namespace
}  // namespace orvane_launcher::ui::testing
