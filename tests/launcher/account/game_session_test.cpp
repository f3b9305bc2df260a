/*
 * Exercises the way `game_session` chooses between the token stored for a game and a new one from
 * the accounts service. The table test puts an account in memory and in account.json, scripts the
 * check and new-session routes of a fake service, runs the call, then compares its result with
 * memory, file, log and recorded requests. Other tests hold an answer behind a gate, so that the
 * sign-in can change or the caller can give up while a request is open. The log is one shared
 * object, so it has to be cleared before its lines are compared.
 */
#include "launcher/account/account_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/time.hpp"
#include "tests/launcher/account/account_state_fixture.hpp"

namespace orvane_launcher::account::testing {
namespace {

namespace rt = platform::runtime;

const std::string kGame = "g1";
// Route keys are a method, one space and a path. The last test splits them at that space, so the
// form matters.
const std::string kCheck = "GET /v1/session";
const std::string kNew = "POST /v1/launcher/game-sessions";

// A session answer for a game: by default the account's session for kGame.
std::string game_json(std::optional<std::string> token, const std::string& game = kGame,
                      const std::string& subject = "u1") {
  SessionAnswer answer;
  answer.subject = subject;
  answer.game = game;
  // Answers to the check carry no token, while an answer to the new-session request without one
  // counts as malformed.
  answer.token = std::move(token);
  answer.email = std::nullopt;
  return answer.json();
}

// Gives nullopt for a missing account as well as for an account without a token for kGame, so the
// table checks separately whether an account is left.
std::optional<std::string> game_token(const std::optional<Stored>& stored) {
  if (!stored) return std::nullopt;
  auto found = stored->games.find(kGame);
  if (found == stored->games.end()) return std::nullopt;
  return found->second;
}

// Reduces a failed read to nullopt, so that file and memory can go through the same game_token
// comparison.
std::optional<Stored> in_file(const test_support::TempDir& data) {
  auto stored = read_stored(data.read("account.json"));
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

class GameSessionTest : public AccountStateTest {
 protected:
  // Lines logged by earlier tests in the same process would otherwise show up in the comparisons
  // here.
  GameSessionTest() { AccountLog::get().clear(); }

  // Without a game session the games map gets no entry for kGame at all, rather than an empty
  // token.
  Stored account_with(std::optional<std::string> game_session) const {
    Stored stored = stored_account("t-old");
    if (game_session) stored.games[kGame] = *game_session;
    return stored;
  }
};

TEST_F(GameSessionTest, WithoutAnAccountNothingIsAsked) {
  EXPECT_EQ(run(state_->game_session(kGame)), std::nullopt);
  // The count covers requests to any route, so neither the check nor a new session was asked for.
  EXPECT_EQ(service_.request_count(), 0u);
}

// Each case: what is stored, how the service answers the check of the stored token and
// the request for a new one, and what the call gives, keeps, asks, ends and logs.
TEST_F(GameSessionTest, Table) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    // Unset where there is no stored token to check.
    std::optional<Answer> check;
    // Unset where the stored token is expected to stay in use; `requests` is 0 in those cases.
    std::optional<Answer> fresh;
    std::optional<std::string> result;  // the token handed out, for subject u1
    // Can differ from `result`: when the new session names another subject, nothing is handed out
    // but gs-old stays stored.
    std::optional<std::string> kept;    // kGame's token afterwards, in memory and in the file
    std::size_t requests;               // new-session requests
    std::vector<std::string> ended;     // tokens ended at the service
    std::vector<std::string> log;
    // Defaults to true, so that just the case that signs the user out has to spell it out.
    bool signed_in_after = true;
  };
  const Answer fresh = json_answer(game_json("gs-new"));
  // A stored token is given up in two situations: a 401 with the code invalid_session, or a
  // well-formed answer naming another game or subject. A 503, an unreadable body, a 401 expired
  // and a 403 invalid_session leave it in use. For example, with gs-old stored for g1 and a check
  // that answers for g2, one new request is made, gs-new replaces gs-old in memory and file, and
  // no DELETE is sent.
  const std::vector<Case> cases = {
      {"no stored token: a new one is kept", std::nullopt, std::nullopt, fresh, "gs-new", "gs-new", 1, {}, {}},
      {"stored token confirmed", "gs-old", json_answer(game_json(std::nullopt)), std::nullopt, "gs-old", "gs-old", 0,
       {}, {}},
      {"check unreachable: used unconfirmed", "gs-old", Answer::status(503, "<html>down</html>"), std::nullopt,
       "gs-old", "gs-old", 0, {}, {}},
      {"check malformed: used unconfirmed", "gs-old", json_answer("not json"), std::nullopt, "gs-old", "gs-old", 0,
       {}, {}},
      {"check 401 of another code: used unconfirmed", "gs-old", failure(401, "expired"), std::nullopt, "gs-old",
       "gs-old", 0, {}, {}},
      {"check 403 invalid_session: used unconfirmed", "gs-old", failure(403, "invalid_session"), std::nullopt,
       "gs-old", "gs-old", 0, {}, {}},
      {"check 401 invalid_session: one new request", "gs-old", failure(401, "invalid_session"), fresh, "gs-new",
       "gs-new", 1, {}, {}},
      {"check for another game: replaced, not ended", "gs-old", json_answer(game_json(std::nullopt, "g2")), fresh,
       "gs-new", "gs-new", 1, {}, {}},
      {"check for another subject: replaced, not ended", "gs-old",
       json_answer(game_json(std::nullopt, kGame, "u9")), fresh, "gs-new", "gs-new", 1, {}, {}},
      {"the same token again is not ended", "gs-old", json_answer(game_json(std::nullopt, "g2")),
       json_answer(game_json("gs-old")), "gs-old", "gs-old", 1, {}, {}},
      {"answer for another game: malformed, nothing ended", std::nullopt, std::nullopt,
       json_answer(game_json("gs-x", "g2")), std::nullopt, std::nullopt, 1, {},
       {"warning a session for g1: accounts service: malformed answer"}},
      {"answer without a token", std::nullopt, std::nullopt, json_answer(game_json(std::nullopt)), std::nullopt,
       std::nullopt, 1, {}, {"warning a session for g1: accounts service: malformed answer"}},
      {"answer for another subject: ended without a word", "gs-old", failure(401, "invalid_session"),
       json_answer(game_json("gs-x", kGame, "u9")), std::nullopt, "gs-old", 1, {"gs-x"}, {}},
      {"request 401 invalid_session: signed out with the notice", std::nullopt, std::nullopt,
       failure(401, "invalid_session"), std::nullopt, std::nullopt, 1, {}, {}, false},
      {"request 401 of another code", std::nullopt, std::nullopt, failure(401, "expired"), std::nullopt,
       std::nullopt, 1, {}, {"warning a session for g1: accounts service: 401 expired"}},
      {"request unreachable", std::nullopt, std::nullopt, Answer::status(500), std::nullopt, std::nullopt, 1, {},
       {"warning a session for g1: accounts service: unreachable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A service and folder per case keep recorded requests and account.json from carrying over to
    // the next one.
    FakeService service;
    test_support::TempDir data;
    auto state = make_state(data.path(), service.origin());
    if (c.check) service.answer(kCheck, *c.check);
    if (c.fresh) service.answer(kNew, *c.fresh);
    const Stored account = account_with(c.stored);
    // File and memory start out equal, because both are compared with `kept` afterwards, even in
    // cases where nothing is rewritten.
    ASSERT_TRUE(write_stored(data.path(), account));
    state->lock()->stored = account;
    AccountLog::get().clear();

    auto result = run(state->game_session(kGame));

    if (c.result) {
      EXPECT_EQ(result, (GameSession{"u1", *c.result}));
    } else {
      EXPECT_EQ(result, std::nullopt);
    }
    EXPECT_EQ(service.requests("POST", "/v1/launcher/game-sessions").size(), c.requests);
    EXPECT_EQ(AccountLog::get().lines(), c.log);
    // Takes a copy, so the checks below do not keep the temporary from lock() alive.
    auto now = state->lock()->stored;
    EXPECT_EQ(now.has_value(), c.signed_in_after);
    if (c.signed_in_after) {
      EXPECT_EQ(game_token(now), c.kept);
      EXPECT_EQ(game_token(in_file(data)), c.kept);
    } else {
      EXPECT_FALSE(std::filesystem::exists(data / "account.json"));
      EXPECT_EQ(state->panel_snapshot().notice, std::string(kSignedOutNotice));
    }
    std::vector<std::string> ended;
    for (const auto& token : c.ended) ended.push_back(bearer(token));
    ASSERT_TRUE(service.wait_for("DELETE", "/v1/session", ended.size()));
    // Sessions may be ended after the call has returned. The wait above covers the expected
    // DELETEs; this pause gives an unexpected extra one time to arrive and fail the exact
    // comparison.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(service.bearers("DELETE", "/v1/session"), ended);
  }
}

// The sign-in changes while the new session is asked for: it is not kept and is ended.
TEST_F(GameSessionTest, ASignInChangedDuringTheRequestEndsTheNewSession) {
  enum class Change { SignOut, OtherSignIn };
  for (const Change change : {Change::SignOut, Change::OtherSignIn}) {
    SCOPED_TRACE(change == Change::SignOut ? "sign-out" : "another sign-in");
    FakeService service;
    test_support::TempDir data;
    auto state = make_state(data.path(), service.origin());
    auto gate = std::make_shared<test_support::Gate>();
    service.answer(kNew, json_answer(game_json("gs-new")).held(gate));
    const Stored account = account_with(std::nullopt);
    ASSERT_TRUE(write_stored(data.path(), account));
    state->lock()->stored = account;

    // Spawned rather than run, because the test has to go on while the answer is held.
    auto asking = runtime_.handle().spawn(state->game_session(kGame), "game session");
    // Once the request has arrived, the operation has begun under the old sign-in. Changing the
    // account earlier could let the call start from the new state and miss the situation under
    // test.
    ASSERT_TRUE(service.wait_for("POST", "/v1/launcher/game-sessions", 1));
    if (change == Change::SignOut) {
      run(state->sign_out());
    } else {
      Session other;
      other.subject = "u2";
      other.game = "launcher";
      ASSERT_TRUE(state->adopt_session("t-other", other));
    }
    gate->open();
    auto result = asking.wait();
    // The outer value tells whether the task finished, the inner one is what game_session gave.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);

    if (change == Change::SignOut) {
      EXPECT_FALSE(std::filesystem::exists(data / "account.json"));
    } else {
      auto file = read_stored(data.read("account.json"));
      ASSERT_TRUE(file);
      EXPECT_EQ(file->token, "t-other");
      // The u1 game session must not end up under the sign-in of u2.
      EXPECT_TRUE(file->games.empty());
    }
    // The old launcher session and the new game session.
    ASSERT_TRUE(service.wait_for("DELETE", "/v1/session", 2));
    auto ended = service.bearers("DELETE", "/v1/session");
    // Searched for rather than compared as a list, since the test does not fix the order of the
    // two DELETEs.
    EXPECT_NE(std::find(ended.begin(), ended.end(), bearer("gs-new")), ended.end());
  }
}

TEST_F(GameSessionTest, AFailedWriteStillGivesTheNewSession) {
  // Set in memory alone, as the folder created below takes the place of the file.
  state_->lock()->stored = account_with(std::nullopt);
  // A folder in the way of the rename: refused to root as well.
  std::filesystem::create_directory(data_ / "account.json");
  service_.answer(kNew, json_answer(game_json("gs-new")));

  EXPECT_EQ(run(state_->game_session(kGame)), (GameSession{"u1", "gs-new"}));
  EXPECT_EQ(game_token(stored_now()), "gs-new");
  auto lines = AccountLog::get().lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 matches at the start or not at all, so this tests the prefix and leaves
  // the system's error text open.
  EXPECT_EQ(lines[0].rfind("error saving the account: ", 0), 0u) << lines[0];
}

// The caller gives up while the operation waits (the play action does after 5 s): the
// answer that comes later changes nothing.
TEST_F(GameSessionTest, DroppedAtItsWaitLeavesTheStoredAccountAsItWas) {
  struct Case {
    std::string name;
    std::string held;  // the route whose answer is held
  };
  for (const auto& c : std::vector<Case>{{"at the check", kCheck}, {"at the new request", kNew}}) {
    SCOPED_TRACE(c.name);
    FakeService service;
    test_support::TempDir data;
    auto state = make_state(data.path(), service.origin());
    auto gate = std::make_shared<test_support::Gate>();
    // The check refuses gs-old in both cases; otherwise the stored token would be used and the new
    // request never reached.
    Answer check = failure(401, "invalid_session");
    Answer fresh = json_answer(game_json("gs-new"));
    (c.held == kCheck ? check : fresh).held(gate);
    service.answer(kCheck, check);
    service.answer(kNew, fresh);
    const Stored account = account_with("gs-old");
    ASSERT_TRUE(write_stored(data.path(), account));
    state->lock()->stored = account;
    const std::string file_before = data.read("account.json");

    // Yields the index of the task that finishes first: 0 for the game session, 1 for the sleep.
    // The state is a by-value parameter so that the coroutine frame owns it; captures would live
    // in the lambda object instead.
    auto race = [](std::shared_ptr<AccountState> state, test_support::ManualClock& clock) -> rt::Task<std::size_t> {
      auto asking = state->game_session(kGame);
      auto giving_up = clock.sleep_until(clock.now() + 1s);
      auto first = co_await rt::first_of(std::move(asking), std::move(giving_up));
      co_return first.index();
    };
    auto racing = runtime_.handle().spawn(race(state, clock_), "race");
    const auto space = c.held.find(' ');
    // For "GET /v1/session" the space is at index 3, which gives "GET" and "/v1/session".
    ASSERT_TRUE(service.wait_for(c.held.substr(0, space), c.held.substr(space + 1), 1));
    // The held answer cannot arrive yet, so the sleep wins without any real waiting.
    clock_.advance(1s);
    auto winner = racing.wait();
    ASSERT_TRUE(winner);
    EXPECT_EQ(*winner, 1u);
    // Opened after the race is decided, so the answer comes too late for the dropped operation.
    gate->open();

    EXPECT_EQ(state->lock()->stored, account);
    EXPECT_EQ(data.read("account.json"), file_before);
  }
}

}  // namespace
}  // namespace orvane_launcher::account::testing
