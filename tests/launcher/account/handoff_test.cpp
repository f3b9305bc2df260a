/*
 * Covers the file through which a game receives its session: its JSON text, its removal, and the
 * conditions under which `session_args` writes it. The first two are tested on free functions, the
 * rest through an account state and a fake service. There `session_args` requests a game session,
 * writes it to Handoff under the data folder and returns one argument naming that file, or an
 * empty list when a step does not succeed. Most of these tests use real time; the timeout test
 * moves a manual clock.
 */
#include "launcher/account/handoff.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/documents/schema.hpp"
#include "launcher/account/account_state.hpp"
#include "tests/launcher/account/account_state_fixture.hpp"
#include "tests/support/failing_folder_sync.hpp"

namespace orvane_launcher::account::testing {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;

// One of the build's session games (ORVANE_SESSION_GAMES).
const std::string kSessionGame = "ember-tide";
const std::string kNew = "POST /v1/launcher/game-sessions";

// The defaults match the subject of stored_account(), so an unchanged answer leads to a handoff.
std::string game_json(const std::string& subject = "u1", const std::string& token = "gs-1") {
  SessionAnswer answer;
  answer.subject = subject;
  answer.game = kSessionGame;
  answer.token = token;
  answer.email = std::nullopt;
  return answer.json();
}

TEST(HandoffJsonTest, IsCompactWithTheKeysInOrderAndJsonEscapes) {
  const SessionHandoff handoff{"https://accounts.example:8443", "g1", "u\"1\\/é", std::string("t\b\t\n\f\r\x01\x1f\x7f", 9)};
  EXPECT_EQ(handoff_json(handoff),
            R"({"issuer":"https://accounts.example:8443","game":"g1","subject":"u\"1\\/é",)"
            R"("sessionToken":"t\b\t\n\f\r\u0001\u001f)" "\x7f" R"("})");
}

TEST(HandoffPathTest, RemovingIgnoresEveryFailure) {
  test_support::TempDir data;
  data.write("Handoff/g1.json", "{}");
  remove_handoff(data.path(), "g1");
  EXPECT_FALSE(fs::exists(data / "Handoff" / "g1.json"));
  remove_handoff(data.path(), "g1");                // missing
  remove_handoff(data / "nowhere", "g1");           // no folder
  // The file inside makes the folder non-empty, so its survival shows that removal is not
  // recursive.
  data.write("Handoff/g2.json/inside", "x");        // a folder in its place stays
  remove_handoff(data.path(), "g2");
  EXPECT_TRUE(fs::exists(data / "Handoff" / "g2.json" / "inside"));
}

class SessionArgsTest : public AccountStateTest {
 protected:
  SessionArgsTest() {
    // Precondition of the tests below: for a game without accounts, the ones that expect no
    // argument would pass for the wrong reason.
    EXPECT_TRUE(launcher_core::schema::uses_accounts(kSessionGame));
    AccountLog::get().clear();
    service_.answer(kNew, json_answer(game_json()));
    // The session wait runs on real time here (the fixture's fixed clock would end it at once).
    state_ = real_time_state(data_.path());
  }
  // Takes the folder as a parameter because some tests keep their data outside data_.
  std::shared_ptr<AccountState> real_time_state(const fs::path& data) {
    return make_state(data, service_.origin(), platform::runtime::TaskClock{}, [](const std::string&) {});
  }
  std::vector<std::string> args_for(const std::string& game) { return run(state_->session_args(game)); }
  fs::path handoff() const { return handoff_path(data_.path(), kSessionGame); }
};

TEST_F(SessionArgsTest, ASessionGameGetsItsHandoffFile) {
  sign_in_directly(stored_account());
  const auto args = args_for(kSessionGame);
  EXPECT_EQ(args, std::vector<std::string>{"--orvane-launcher-session=" + handoff().string()});
  EXPECT_EQ(data_.read(handoff()), R"({"issuer":")" + service_.origin() + R"(","game":")" + kSessionGame +
                                       R"(","subject":"u1","sessionToken":"gs-1"})");
  // The file holds a session token, so file and folder are open to their owner alone.
  EXPECT_EQ(mode_of(handoff()), 0600u);
  EXPECT_EQ(mode_of(data_ / "Handoff"), 0700u);
  // A single name in the folder also shows that no temporary file was left behind.
  EXPECT_EQ(test_support::names_in(data_ / "Handoff"), std::vector<std::string>{kSessionGame + ".json"});
  EXPECT_TRUE(AccountLog::get().lines().empty());
}

// The handoff file is in place once renamed: a folder sync failing after that still hands it.
TEST_F(SessionArgsTest, AHandoffWhoseFolderSyncFailsIsStillHanded) {
  sign_in_directly(stored_account());
  AccountLog::get().clear();
  // Created after the sign-in, so that the failures counted are those of session_args; it stays in
  // force until the test ends.
  test_support::FailingFolderSync failing;

  const auto args = args_for(kSessionGame);

  EXPECT_EQ(args, std::vector<std::string>{"--orvane-launcher-session=" + handoff().string()});
  EXPECT_EQ(data_.read(handoff()), R"({"issuer":")" + service_.origin() + R"(","game":")" + kSessionGame +
                                       R"(","subject":"u1","sessionToken":"gs-1"})");
  // account.json, which keeps the game session, and the handoff file.
  const std::string eio = launcher_core::IoError::from_errno(EIO).text();
  EXPECT_EQ(failing.failures(), 2);
  EXPECT_EQ(AccountLog::get().lines(),
            (std::vector<std::string>{"warning syncing the folder of " + (data_ / "account.json").string() + ": " + eio,
                                      "warning syncing the folder of " + handoff().string() + ": " + eio}));
}

TEST_F(SessionArgsTest, NothingIsHandedOrAskedForOtherGamesOrWhenSignedOut) {
  // Has to come before the sign-in below, as the state starts without an account.
  EXPECT_TRUE(args_for(kSessionGame).empty());  // signed out
  sign_in_directly(stored_account());
  EXPECT_TRUE(args_for("g1").empty());  // not a session game
  // A longer name that begins with a session game's name does not count as one.
  EXPECT_TRUE(args_for(kSessionGame + "x").empty());
  EXPECT_TRUE(service_.requests("POST", "/v1/launcher/game-sessions").empty());
  EXPECT_FALSE(fs::exists(data_ / "Handoff"));
}

// The handoff is not written and the game gets no argument; what is logged.
TEST_F(SessionArgsTest, WithoutAHandoffTheGameGetsNoArgument) {
  struct Case {
    std::string name;
    // Runs after the default setup of the case, so it can replace the service's answer or occupy a
    // path.
    std::function<void(const test_support::TempDir&)> arrange;
    std::vector<std::string> log;
  };
  const std::string prefix = "error handing " + kSessionGame + " its session: ";
  const Case cases[] = {
      {"Handoff is a plain file", [](const test_support::TempDir& data) { data.write("Handoff", "x"); },
       {prefix + "Not a directory (os error 20)"}},
      {"another account signed in meanwhile",
       [this](const test_support::TempDir&) {
         // The handler runs while the request is open, so the account turns from u1 to u2 between
         // asking and writing. The answer still names u1 and is dropped. state_ is looked up at
         // that moment, when it already holds this case's state.
         service_.set(kNew, [this](const RecordedRequest&) {
           state_->lock()->stored->subject = "u2";
           return json_answer(game_json());
         });
       },
       {}},
      {"the session names another subject",
       [this](const test_support::TempDir&) { service_.answer(kNew, json_answer(game_json("u2"))); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir data;
    state_ = real_time_state(data.path());
    ASSERT_TRUE(write_stored(data.path(), stored_account()));
    state_->lock()->stored = stored_account();
    // Restores the usual answer, since an earlier case may have replaced it on the shared service.
    service_.answer(kNew, json_answer(game_json()));
    c.arrange(data);
    AccountLog::get().clear();

    EXPECT_TRUE(run(state_->session_args(kSessionGame)).empty());
    EXPECT_FALSE(fs::exists(handoff_path(data.path(), kSessionGame)));
    EXPECT_EQ(AccountLog::get().lines(), c.log);
  }
}

// A data folder whose path is not UTF-8 could only be named by a U+FFFD path that names no
// file: nothing is written for it.
TEST_F(SessionArgsTest, AHandoffPathThatIsNotUtf8IsNotWritten) {
  // The byte 0xff cannot occur in valid UTF-8, so this path has no exact text form for the
  // argument.
  const fs::path data = data_ / "data\xff";
  ASSERT_TRUE(fs::create_directory(data));
  state_ = real_time_state(data);
  state_->lock()->stored = stored_account();

  EXPECT_TRUE(run(state_->session_args(kSessionGame)).empty());
  // The refusal comes before the Handoff folder is created.
  EXPECT_FALSE(fs::exists(data / "Handoff"));
  EXPECT_EQ(AccountLog::get().lines(),
            std::vector<std::string>{"error handing " + kSessionGame + " its session: the handoff path is not valid UTF-8"});
}

// The session is waited for 5 s on the account clock; a late one is dropped without a word.
TEST_F(SessionArgsTest, ASilentServiceIsGivenUpAfterFiveSeconds) {
  const auto gate = std::make_shared<test_support::Gate>();
  service_.answer(kNew, json_answer(game_json()).held(gate));
  state_ = make_state(data_.path(), service_.origin(), manual_account_clock(clock_), [](const std::string&) {});
  state_->lock()->stored = stored_account();

  auto args = runtime_.handle().spawn(state_->session_args(kSessionGame));
  ASSERT_TRUE(service_.wait_for("POST", "/v1/launcher/game-sessions", 1));
  // The wait has to be registered before the clock moves; a deadline set after the advance would
  // lie further ahead and not be reached.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // With a wait of 5 s this stops at 4,999 ms, where the call must still be pending; the last
  // millisecond below ends it.
  clock_.advance(kSessionWait - 1ms);
  EXPECT_FALSE(args.try_join());
  clock_.advance(1ms);
  auto given = args.wait();
  // Opened after the result is in, so the answer cannot be what ended the wait.
  gate->open();
  ASSERT_TRUE(given);
  EXPECT_TRUE(given->empty());
  EXPECT_FALSE(fs::exists(data_ / "Handoff"));
  EXPECT_TRUE(AccountLog::get().lines().empty());
}

}  // namespace
}  // namespace orvane_launcher::account::testing
