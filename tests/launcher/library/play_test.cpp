// Playing a game: its arguments, its session handoff, its start and its end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/launcher/library/library_actions_fixture.hpp"

namespace orvane_launcher::library::testing {
namespace {

using test_support::mode_of;

class PlayTest : public LibraryActionsTest {
 protected:
  // The exact word a session game should receive: the account code's prefix followed by the
  // handoff file's path.
  std::string session_argument(const std::string& game) {
    return std::string(account::kSessionArgumentPrefix) + handoff(game).string();
  }
  // Changes the installed state in memory, so it has to follow install(), and a new install()
  // replaces what it set.
  void set_args(const std::string& game, std::vector<std::string> args) {
    library_->lock()->installed.at(game)->release.launch.args = std::move(args);
  }
  // Plays the game and gives what it was started with; the game is then stopped and its end awaited.
  test_support::FakeGameReport play_to_report(const std::string& game) {
    // Tests call this repeatedly; an old report would otherwise be taken for that of the new game.
    fs::remove(report_);
    act(game, LibraryAction::Play);
    auto got = report();
    if (!got) throw std::runtime_error("the game did not start");
    stop_games();
    // The next round depends on this wait: Play does nothing while the game still plays, and
    // callers check that the handoff is gone.
    EXPECT_TRUE(wait_until_ended(game));
    return *got;
  }
};

TEST_F(PlayTest, AGameStartsByTheContractAndInheritsNothing) {
  install(kNative);
  // Both separators are passed on unchanged, because this game has no session and nothing is added
  // to its arguments.
  set_args(kNative, {"--fullscreen", "--", "++"});
  const auto got = play_to_report(kNative);

  EXPECT_EQ(got.argv, (std::vector<std::string>{program(kNative).string(), "--fullscreen", "--", "++"}));
  EXPECT_EQ(fs::path(got.cwd), program(kNative).parent_path());
  EXPECT_EQ(got.fds, (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
  EXPECT_TRUE(got.blocked.empty());
  // A group id equal to the pid means the game leads a process group of its own.
  EXPECT_EQ(got.pgid, got.pid);
  EXPECT_FALSE(test_support::process_exists(got.pid)) << "reaped";
  // A game without a session leaves no trace of one: no Handoff folder here, and no request to the
  // service below.
  EXPECT_FALSE(fs::exists(data_ / "Handoff"));
  EXPECT_TRUE(service_.requests("POST", "/v1/launcher/game-sessions").empty());
  EXPECT_FALSE(notice(kNative));
}

// Where the session argument goes: after "++" unless the game's own arguments hold exactly
// "--" or "++".
TEST_F(PlayTest, ASessionGameGetsItsHandoffAfterTheSeparator) {
  install(kSessionGame);
  const std::string session = session_argument(kSessionGame);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> given;
  };
  // In the third case "--" is present, so the session goes straight to the end: x -- y session. In
  // the last, "---" and "+++" merely resemble separators, so "++" is still added before the
  // session.
  const Case cases[] = {
      {{}, {"++", session}},
      {{"A"}, {"A", "++", session}},
      {{"x", "--", "y"}, {"x", "--", "y", session}},
      {{"++", "y"}, {"++", "y", session}},
      {{"---", "+++"}, {"---", "+++", "++", session}},
  };
  for (const auto& c : cases) {
    set_args(kSessionGame, c.args);
    const auto got = play_to_report(kSessionGame);
    std::vector<std::string> expected{program(kSessionGame).string()};
    expected.insert(expected.end(), c.given.begin(), c.given.end());
    EXPECT_EQ(got.argv, expected);
    ASSERT_TRUE(got.handoff);
    // Compared byte for byte, so the order of the fields and the lack of spaces count too.
    EXPECT_EQ(got.handoff->bytes, R"({"issuer":")" + service_.origin() + R"(","game":")" + kSessionGame +
                                      R"(","subject":"u1","sessionToken":"gs-1"})");
    // Mode and bytes come from the game's own report, because the file is already removed when
    // these lines run.
    EXPECT_EQ(got.handoff->mode, 0600u);
    EXPECT_EQ(mode_of(data_ / "Handoff"), 0700u);
    EXPECT_FALSE(fs::exists(handoff(kSessionGame))) << "removed at the game's end";
  }
}

TEST_F(PlayTest, WithoutAHandoffASessionGameStartsWithoutTheArgument) {
  install(kSessionGame);
  set_args(kSessionGame, {"A"});
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> log;
  };
  // The order matters: the first case leaves a plain file named Handoff, which the second has to
  // remove. In the first, the file stands where a folder is needed, which gives error 20 and one
  // log line. In the second, the session arrives for an account that is no longer the current one,
  // and nothing is logged.
  const Case cases[] = {
      {"Handoff is a plain file", [this] { data_.write("Handoff", "x"); },
       {"error handing ember-tide its session: Not a directory (os error 20)"}},
      {"another account signed in",
       [this] {
         fs::remove(data_ / "Handoff");
         state_->lock()->stored->games.clear();  // so a new session is asked for
         service_.set("POST /v1/launcher/game-sessions", [this](const test_support::RecordedRequest&) {
           // Runs while the request is being answered, so the account changes between the question
           // and its answer.
           state_->lock()->stored->subject = "u2";
           return json_answer(session_json());
         });
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Cleared after arrange(), so the comparison sees just the lines this round's play produced.
    account::testing::AccountLog::get().clear();
    const auto got = play_to_report(kSessionGame);
    EXPECT_EQ(got.argv, (std::vector<std::string>{program(kSessionGame).string(), "A"}));
    EXPECT_FALSE(got.handoff);
    EXPECT_EQ(account::testing::AccountLog::get().lines(), c.log);
  }
}

TEST_F(PlayTest, ASilentServiceDelaysTheStartByFiveSecondsAtMost) {
  // Holds the service's answer back until the test opens it.
  const auto gate = std::make_shared<test_support::Gate>();
  service_.answer("POST /v1/launcher/game-sessions", json_answer(session_json()).held(gate));
  // Replaces the fixture's real-time state, so the five seconds pass by advancing clock_. The
  // library has to be made again over this state, and the account signed in to it.
  state_ = make_state(data_.path(), service_.origin(), account::testing::manual_account_clock(clock_),
                      [](const std::string&) {});
  library_ = make_library(state_);
  sign_in();
  install(kSessionGame);

  // Spawned, because act() would block this thread, which is the one that has to move the clock.
  auto playing_task = runtime_.handle().spawn(Library::run_action(library_, kSessionGame, LibraryAction::Play));
  // The wait has to be asleep before the clock moves; a sleep begun after the advance would count
  // from the later time and not end.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_FALSE(fs::exists(report_));
  clock_.advance(account::kSessionWait);
  ASSERT_TRUE(playing_task.wait());
  // Lets the held answer go once the start no longer depends on it.
  gate->open();
  const auto got = report();
  ASSERT_TRUE(got);
  // The program's path alone: without a session the separator is left out as well.
  EXPECT_EQ(got->argv, std::vector<std::string>{program(kSessionGame).string()});
  EXPECT_FALSE(fs::exists(handoff(kSessionGame)));
  EXPECT_TRUE(account::testing::AccountLog::get().lines().empty());
  EXPECT_TRUE(LibraryLog::get().lines().empty());
}

TEST_F(PlayTest, ASignOutWhileTheSessionIsAskedForStartsNothing) {
  const auto gate = std::make_shared<test_support::Gate>();
  service_.answer("POST /v1/launcher/game-sessions", json_answer(session_json()).held(gate));
  install(kSessionGame);
  // Discards the signals of the setup, so the count below belongs to the play.
  signals();

  auto playing_task = runtime_.handle().spawn(Library::run_action(library_, kSessionGame, LibraryAction::Play));
  // Makes sure the request has reached the service, so the sign-out falls while the session is
  // awaited.
  ASSERT_TRUE(service_.wait_for("POST", "/v1/launcher/game-sessions", 1));
  // The game is marked as playing before its session arrives, which is what makes the second Play
  // do nothing.
  EXPECT_TRUE(playing(kSessionGame));
  // A second Play while the first waits does nothing.
  act(kSessionGame, LibraryAction::Play);
  state_->lock()->stored.reset();
  gate->open();
  ASSERT_TRUE(playing_task.wait());

  EXPECT_FALSE(playing(kSessionGame));
  EXPECT_GE(signals(), 1u);
  EXPECT_FALSE(fs::exists(handoff(kSessionGame)));
  EXPECT_FALSE(fs::exists(report_));
  // One request shows that the second Play did not ask for a session of its own.
  EXPECT_EQ(service_.requests("POST", "/v1/launcher/game-sessions").size(), 1u);
  EXPECT_FALSE(notice(kSessionGame));
}

TEST_F(PlayTest, AStartThatFailsBecomesTheNotice) {
  struct Case {
    std::string name;
    std::string game;
    std::function<void()> arrange;
    std::string notice;
    std::size_t session_requests;
  };
  // The request counts show the order of the steps. A refused launch path stops the play before a
  // session is asked for, so 0. A deleted program is noticed at the start itself, after the
  // session, so 1. The native game needs no session, so 0.
  const Case cases[] = {
      {"refused launch path", kSessionGame,
       [this] { library_->lock()->installed.at(kSessionGame)->release.launch.path = "../outside"; },
       "Ember Tide could not start: Release path ../outside has a . or .. segment", 0},
      {"program deleted", kSessionGame, [this] { fs::remove(program(kSessionGame)); },
       "Ember Tide could not start: No such file or directory (os error 2)", 1},
      {"program not executable", kNative, [this] { fs::permissions(program(kNative), fs::perms(0644)); },
       "Mossfall could not start: Permission denied (os error 13)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installing again puts a fresh state in place, which undoes the launch path changed by the
    // first case.
    install(c.game);
    c.arrange();
    // The service keeps requests from earlier cases, so each case compares the difference.
    const std::size_t before = service_.requests("POST", "/v1/launcher/game-sessions").size();
    signals();
    act(c.game, LibraryAction::Play);
    EXPECT_EQ(notice(c.game), c.notice);
    EXPECT_FALSE(playing(c.game));
    EXPECT_GE(signals(), 1u);
    // Matters most for the deleted program, whose session had already been fetched when the start
    // failed.
    EXPECT_FALSE(fs::exists(handoff(c.game)));
    EXPECT_FALSE(fs::exists(report_));
    EXPECT_EQ(service_.requests("POST", "/v1/launcher/game-sessions").size() - before, c.session_requests);
    EXPECT_TRUE(LibraryLog::get().lines().empty());
  }
}

TEST_F(PlayTest, TheEndOfTheGameClearsItsMarkAndItsHandoff) {
  install(kSessionGame);
  // Long enough for the second Play below to meet a running game, yet the game ends without a
  // signal.
  set_args(kSessionGame, {"--exit-after-ms", "300"});
  act(kSessionGame, LibraryAction::Play);
  EXPECT_TRUE(playing(kSessionGame));
  // While it runs, Play does nothing: one game, one report.
  const auto got = report();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->handoff);
  // With the first report gone, a second game would show itself by writing a new one, which is
  // checked after the end.
  fs::remove(report_);
  act(kSessionGame, LibraryAction::Play);
  signals();

  ASSERT_TRUE(wait_until_ended(kSessionGame));
  EXPECT_FALSE(fs::exists(handoff(kSessionGame)));
  EXPECT_FALSE(fs::exists(report_));
  EXPECT_FALSE(test_support::process_exists(got->pid)) << "reaped";
  // Gives the work that follows the cleared mark a moment to finish before signals and running
  // games are checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_GE(signals(), 1u);
  EXPECT_FALSE(library_->lock()->running.contains(kSessionGame));
}

TEST_F(PlayTest, AProcessLeftInTheVersionFolderKeepsTheGameRunning) {
  install(kNative);
  // The game exits after 300 ms and leaves its child behind, still running from the version
  // folder.
  set_args(kNative, {"--children", "1", "--exit-after-ms", "300"});
  act(kNative, LibraryAction::Play);
  const auto got = report();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->children.size(), 1u);
  // Ends when the game's own process is gone, although its child lives on.
  ASSERT_TRUE(wait_until_ended(kNative));

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The entry in running appears some time after the playing mark goes, so it is polled, with the
  // lock released between rounds.
  while (!library_->lock()->running.contains(kNative) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // Held for the remaining checks, so they look at one and the same state.
  auto locked = library_->lock();
  ASSERT_TRUE(locked->running.contains(kNative));
  EXPECT_FALSE(locked->running.at(kNative)) << "confirmed";
  // Still counts as playing, though the mark that wait_until_ended() watches is cleared: the
  // process left behind is enough. report() remembered that child, so the fixture's end stops it.
  EXPECT_TRUE(Library::is_playing(*locked, kNative));
}

}  // namespace
}  // namespace orvane_launcher::library::testing
