/*
 * Checks which status the library shows for a game, given its access rule, install, release, job
 * and the signed-in account. The fixture holds a catalog with open and restricted games, and the
 * cases write the other facts straight into the shared state instead of refreshing or installing.
 * Where a lock is kept in a variable for this, its scope closes before the status is asked for.
 * status_of then picks one game out of the library's full list, and installed_status goes on to
 * its details.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/programming_error.hpp"
#include "tests/launcher/library/library_fixture.hpp"
#include "tests/support/stored_account.hpp"

namespace orvane_launcher::library::testing {
namespace {

using launcher_core::Access;
using launcher_core::WaitlistPlace;
using launcher_core::Who;
using S = GameStatus;

// The default file list gives builds the same content, so they differ in version and time alone
// unless a test passes files of its own.
Release release(const std::string& game, const std::string& version, const std::string& published_at,
                const std::vector<FileSpec>& files = {{"bin/game", "program"}}) {
  return parse_release(release_json(game, version, published_at, files));
}

// The folder name is made from the release as the installer does it, with a fixed ending to keep
// it the same in each run. Nothing is put on disk.
InstallState installed_state(const Release& release) {
  InstallState state;
  state.dir = launcher_core::installer::version_folder_name(release) + "-abcdef";
  state.release = release;
  return state;
}

// A rule that none of the accounts used here satisfies, so its games stay held whether or not
// somebody is signed in.
Access admins_rule() {
  Access access;
  access.who = Who::Admins;
  access.locked = "Staff only for now.";
  return access;
}

// Both forms show the same locked text, so a difference between two games under this rule comes
// from the waitlist part alone.
Access waitlist_rule(bool waitlist) {
  Access access;
  access.who = Who::Game;
  access.api = "https://127.0.0.1:9/";
  access.locked = "Join the waitlist.";
  if (waitlist) access.waitlist = launcher_core::Waitlist{"https://127.0.0.1:9/place", "https://wait.example/"};
  return access;
}

class StatusTest : public LibraryTest {
 protected:
  StatusTest() {
    const auto catalog = parse_catalog(catalog_json(
        "2026-11-07T19:19:08.000Z", {native_game("n1"), native_game("n2"), web_game("w1"), native_game("held"),
                                     web_game("held-web"), native_game("wl"), native_game("plain")}));
    library_ = make_library(catalog);
    auto locked = library_->lock();
    // The rules are set on the catalog the library already holds, after parsing. The other three
    // games keep the rule they were parsed with and are not held in these tests.
    for (auto& game : locked->catalog.games) {
      if (game.id == "held" || game.id == "held-web") game.access = admins_rule();
      if (game.id == "wl") game.access = waitlist_rule(true);
      if (game.id == "plain") game.access = waitlist_rule(false);
    }
  }

  // A status of another kind throws with its name, so a failing test says what was shown instead
  // of reading through a null pointer.
  S::Installed installed_status(const std::string& game) {
    auto status = status_of(game);
    const auto* installed = std::get_if<S::Installed>(&status.value);
    if (!installed) throw std::runtime_error("not Installed: " + std::string(status_name(status)));
    return *installed;
  }

  // Asks the library for a fresh list on each call, so it reflects changes made to the state just
  // before.
  GameStatus status_of(const std::string& game) {
    for (auto& view : library_->status()) {
      if (view.id == game) return view.status;
    }
    throw std::runtime_error("no such game " + game);
  }

  // Puts the account in place directly, without going through a sign-in with the service.
  void sign_in(account::Stored stored) { account_->lock()->stored = std::move(stored); }

  account::Stored stored_account() {
    account::Stored stored = test_support::signed_in_account(service_.origin(), "t-old");
    return stored;
  }

  std::shared_ptr<Library> library_;
};

// A game can have a job, a hold and an install at once. The job is shown first, then the hold,
// then the install, so removing the job brings out the hold and not the installed version.
TEST_F(StatusTest, AJobHidesAnAccessHoldAndAnInstall) {
  const Release r = release("held", "1.0.0", "2026-01-01T00:00:00Z");
  {
    auto locked = library_->lock();
    locked->installed["held"] = installed_state(r);
    locked->jobs["held"] = Job{{}, std::nullopt, JobKind::Repair};
  }
  EXPECT_EQ(status_of("held"), (GameStatus{S::Busy{std::nullopt, JobKind::Repair}}));
  library_->lock()->jobs.erase("held");
  // The third value is true because an install is recorded; for the held games without one it is
  // false.
  EXPECT_EQ(status_of("held"), (GameStatus{S::Held{"Staff only for now.", false, true, std::nullopt}}));
}

// While the service's answer is outstanding, the hold shows the checking text in place of the
// rule's own, with its second value set.
TEST_F(StatusTest, AHeldServiceAnswerShowsChecking) {
  auto gate = std::make_shared<test_support::Gate>();
  service_.answer("GET /v1/session", test_support::Answer::status(401).held(gate));
  sign_in(stored_account());
  EXPECT_EQ(status_of("held"),
            (GameStatus{S::Held{"Checking whether you can play\xE2\x80\xA6", true, false, std::nullopt}}));
  // Lets the held answer go, so that no request is left waiting when the test ends.
  gate->open();
}

// Access is looked at before the kind of game: the held web game shows the hold, while the open
// one beside it shows Web.
TEST_F(StatusTest, AHeldWebGameIsHeldNotWeb) {
  EXPECT_EQ(status_of("held-web"), (GameStatus{S::Held{"Staff only for now.", false, false, std::nullopt}}));
  EXPECT_EQ(status_of("w1"), GameStatus{S::Web{}});
}

// A build is offered when it differs from the installed one and was not published before it; the
// version text decides nothing. Version 2.0.0 from the day before is not offered, the same version
// with an equal time is, and so is a rebuilt 1.0.0 with a later time.
TEST_F(StatusTest, UpdatesOnOffer) {
  const Release installed = release("n1", "1.0.0", "2026-01-02T00:00:00Z");
  struct Row {
    const char* name;
    Release latest;
    std::optional<std::string> offered;
  };
  const std::vector<Row> rows{
      {"the same build", installed, std::nullopt},
      {"an earlier build with another version", release("n1", "2.0.0", "2026-01-01T00:00:00Z"), std::nullopt},
      {"an equal time", release("n1", "2.0.0", "2026-01-02T00:00:00Z"), "2.0.0"},
      {"a later build", release("n1", "3.0.0", "2026-02-01T00:00:00Z"), "3.0.0"},
      {"the same version rebuilt later", release("n1", "1.0.0", "2026-03-01T00:00:00Z", {{"bin/game", "new"}}),
       "1.0.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      // Both entries are written again for each row, so no row depends on the one before.
      auto locked = library_->lock();
      locked->installed["n1"] = installed_state(installed);
      locked->releases["n1"] = row.latest;
    }
    const auto shown = installed_status("n1");
    EXPECT_EQ(shown.version, "1.0.0");
    EXPECT_EQ(shown.update ? std::optional<std::string>(shown.update->version) : std::nullopt, row.offered);
    // The static lookup must agree with the status, so that the update shown is the one any other
    // caller of it would get.
    auto locked = library_->lock();
    const auto update = Library::available_update(*locked, "n1");
    EXPECT_EQ(update ? std::optional<std::string>(update->version) : std::nullopt, row.offered);
  }
}

// An install counts as current while a release is known and the library is online, even if a newer
// build is on offer. With no release entry it is not current, and no update is offered.
TEST_F(StatusTest, CurrentFollowsTheLatestRefresh) {
  const Release installed = release("n1", "1.0.0", "2026-01-01T00:00:00Z");
  const Release later = release("n1", "2.0.0", "2026-02-01T00:00:00Z");
  library_->lock()->installed["n1"] = installed_state(installed);
  EXPECT_FALSE(installed_status("n1").current);
  EXPECT_FALSE(installed_status("n1").update);

  library_->lock()->releases["n1"] = later;
  EXPECT_TRUE(installed_status("n1").current);

  // Going offline takes back "current" but not the update, because the release from the earlier
  // refresh is still held.
  library_->lock()->offline = true;
  const auto offline = installed_status("n1");
  EXPECT_FALSE(offline.current);
  ASSERT_TRUE(offline.update);
  EXPECT_EQ(offline.update->version, "2.0.0");
}

// A game without a release entry is pending while online and unreachable once offline. An empty
// entry means the host was asked and had nothing, and going offline does not change that answer.
TEST_F(StatusTest, NotInstalledNativeGames) {
  EXPECT_EQ(status_of("n1"), GameStatus{S::Pending{}});
  library_->lock()->releases["n2"] = std::nullopt;
  EXPECT_EQ(status_of("n2"), GameStatus{S::Unavailable{"Not available for Linux yet"}});

  library_->lock()->offline = true;
  EXPECT_EQ(status_of("n1"), GameStatus{S::Unavailable{"Can't reach the download server"}});
  EXPECT_EQ(status_of("n2"), GameStatus{S::Unavailable{"Not available for Linux yet"}});
}

// The size on offer counts two files of equal content twice: 14 + 12 + 12 = 38 bytes. The download
// counts such content once and leaves out what the installed version already has, so just 12 of
// those bytes are fetched.
TEST_F(StatusTest, SizesCountEveryFileButDownloadsOnlyWhatIsMissingOnce) {
  const Release old = release("n1", "1.0.0", "2026-01-01T00:00:00Z", {{"bin/game", "shared-program"}});
  const Release next = release("n1", "2.0.0", "2026-02-01T00:00:00Z",
                               {{"bin/game", "shared-program"}, {"a.dat", "twelve bytes"}, {"b.dat", "twelve bytes"}});
  // The same build is entered for n2, which has no install, so its full size is shown next to n1's
  // update.
  library_->lock()->releases["n2"] = next;
  EXPECT_EQ(status_of("n2"), (GameStatus{S::Available{"2.0.0", 14 + 12 + 12}}));

  {
    auto locked = library_->lock();
    locked->installed["n1"] = installed_state(old);
    locked->releases["n1"] = next;
  }
  const auto shown = installed_status("n1");
  ASSERT_TRUE(shown.update);
  EXPECT_EQ(shown.update->download, 12u);
}

// Both games have a place stored, but it is shown for the one whose rule has a waitlist. The other
// drops it even though it is in the account.
TEST_F(StatusTest, AWaitlistPlaceOnlyForAWaitlistRuleTheAccountIsNotAllowedBy) {
  auto stored = stored_account();
  stored.allowed["wl"] = false;
  stored.allowed["plain"] = false;
  stored.waitlist["wl"] = WaitlistPlace{WaitlistPlace::Waiting{3, 40}};
  stored.waitlist["plain"] = WaitlistPlace{WaitlistPlace::Off{}};
  sign_in(stored);
  {
    // No check falls due, so nothing is sent.
    auto locked = account_->lock();
    locked->access_check_times["wl"] = clock_.now();
    locked->access_check_times["plain"] = clock_.now();
  }
  EXPECT_EQ(status_of("wl"),
            (GameStatus{S::Held{"Join the waitlist.", false, false, WaitlistPlace{WaitlistPlace::Waiting{3, 40}}}}));
  EXPECT_EQ(status_of("plain"), (GameStatus{S::Held{"Join the waitlist.", false, false, std::nullopt}}));

  // Signing out takes the place away, since it belonged to the account, while the hold itself
  // stays.
  account_->lock()->stored.reset();
  EXPECT_EQ(status_of("wl"), (GameStatus{S::Held{"Join the waitlist.", false, false, std::nullopt}}));

  auto views = library_->status();
  const auto wl = std::find_if(views.begin(), views.end(), [](const GameView& v) { return v.id == "wl"; });
  // The view still says that there is a waitlist with nobody signed in, because that comes from
  // the rule.
  EXPECT_TRUE(wl->waitlist);
}

// A game in the catalog is called by its name; an id that is not in it gets a general text.
TEST_F(StatusTest, CloseFirstNamesTheGameAndReplacesTheNotice) {
  (void)signals_->take();
  library_->tell_close_first("n1");
  EXPECT_EQ(library_->lock()->notices["n1"], "Close Game n1 first.");
  library_->tell_close_first("gone");
  // The second call for the same id replaces the notice, so two notices remain after three calls.
  // It still sends its signal, which makes three.
  library_->tell_close_first("gone");
  {
    auto locked = library_->lock();
    EXPECT_EQ(locked->notices.size(), 2u);
    EXPECT_EQ(locked->notices["gone"], "Close the game first.");
  }
  EXPECT_EQ(signals_->take(), 3);
  auto views = library_->status();
  // n1 is the first game in the catalog, so it is also the first view.
  EXPECT_EQ(views.front().notice, "Close Game n1 first.");
}

// The callback is made before the job exists, so it must look the job up by id at each report and
// cannot keep hold of one.
TEST_F(StatusTest, ProgressReportsFillTheJobAndAlwaysSignal) {
  auto report = library_->on_progress("n1");
  library_->lock()->jobs["n1"] = Job{{}, std::nullopt, JobKind::Install};
  (void)signals_->take();
  const InstallProgress progress{10, 100, 1, 3, launcher_core::InstallPhase::Placing};
  report(progress);
  EXPECT_EQ(library_->lock()->jobs["n1"].progress, progress);
  EXPECT_EQ(status_of("n1"), (GameStatus{S::Busy{progress, JobKind::Install}}));

  // A report may arrive after its job has ended. It must not bring the job back, as writing
  // through the map's index operator would, but it still signals.
  library_->lock()->jobs.erase("n1");
  report(progress);
  EXPECT_TRUE(library_->lock()->jobs.empty());
  EXPECT_EQ(signals_->take(), 2);
}

// The values in the running map read backwards: false is a confirmed mark and counts as playing,
// true is an unconfirmed one and does not. A game the launcher started counts without any mark.
TEST_F(StatusTest, PlayingCountsTheLaunchersGamesAndConfirmedMarks) {
  {
    auto locked = library_->lock();
    locked->playing.insert("n1");
    locked->running["n2"] = false;
    locked->running["w1"] = true;
  }
  auto locked = library_->lock();
  EXPECT_TRUE(Library::is_playing(*locked, "n1"));
  EXPECT_TRUE(Library::is_playing(*locked, "n2"));
  EXPECT_FALSE(Library::is_playing(*locked, "w1"));
  EXPECT_FALSE(Library::is_playing(*locked, "gone"));
}

// An exception that leaves a scope while the lock is held may leave the state half changed, so the
// lock counts as broken from then on and taking it again throws. This library cannot be used for
// anything more after that.
TEST_F(StatusTest, ABrokenLockStopsItsTaker) {
  EXPECT_THROW(
      {
        auto locked = library_->lock();
        throw std::runtime_error("a failure while the lock is held");
      },
      std::runtime_error);
  EXPECT_THROW((void)library_->lock(), platform::ProgrammingError);
}

}  // namespace
}  // namespace orvane_launcher::library::testing
