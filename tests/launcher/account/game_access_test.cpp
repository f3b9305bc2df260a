/*
 * Drives AccountState through the question of who may play a game and compares its verdicts,
 * stored account, log lines and outgoing requests with what is expected. Fake HTTP servers stand
 * in for the accounts service, the game's own server and the waitlist server, and a manual clock
 * decides when a check falls due. The usual path is to sign in by writing the account to disk and
 * memory, start a check or a game-server sign-in, wait for the background work, then read both
 * copies back. Much of the coverage is in tables, where each case gets its own servers or its own
 * game key so that requests and stored values can't mix. In most tests the clock stands still, so
 * a repeated call reads the finished verdict and starts no second check.
 */
#include "launcher/account/account_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/launcher/account/account_state_fixture.hpp"

namespace orvane_launcher::account::testing {
namespace {

using launcher_core::Access;
using launcher_core::GameApiSession;
using launcher_core::WaitlistPlace;
using launcher_core::Who;

const std::string kGame = "g1";

// The defaults describe a non-admin launcher session of u1; tests change one argument at a time to
// produce an answer that no longer matches the stored account.
std::string launcher_json(const std::string& subject = "u1", bool admin = false, const std::string& game = "launcher") {
  SessionAnswer answer;
  answer.subject = subject;
  answer.game = game;
  answer.token = std::nullopt;
  answer.admin = admin;
  return answer.json();
}

// Without a token this is the answer about an existing game session; with one it is the answer
// that hands out a new game session.
std::string game_json(const std::string& game, std::optional<std::string> token = std::nullopt) {
  SessionAnswer answer;
  answer.game = game;
  answer.token = std::move(token);
  answer.email = std::nullopt;
  return answer.json();
}

// The game server's session token travels in the set-auth-token header, so the body is an empty
// object.
Answer exchanged(const std::string& token) { return json_answer("{}").header("set-auth-token", token); }

Answer can_play(bool allowed) {
  return json_answer(std::string(R"({"access":{"canPlay":)") + (allowed ? "true" : "false") + "}}");
}

Access admins_rule() {
  Access access;
  access.who = Who::Admins;
  access.locked = "Staff only for now.";
  return access;
}

// game_server_ and waitlist_server_ are members and therefore already exist when the constructor
// body registers their answers.
class GameAccessTest : public AccountStateTest {
 protected:
  GameAccessTest() {
    // The log is one shared object behind AccountLog::get(), so lines from an earlier test would
    // otherwise show up in this test's exact comparisons.
    AccountLog::get().clear();
    state_ = make_state(data_.path(), service_.origin(), manual_account_clock(clock_), {});
    serve_accounts(service_);
    game_server_.answer("POST /api/auth/orvane/exchange", exchanged("gt-new"));
    game_server_.answer("GET /v1/me", can_play(true));
  }

  // The accounts service of every check: the launcher token "t-old" is u1's launcher
  // session, a game session "gs-{game}" is u1's session for that game, and an assertion
  // is granted.
  static void serve_accounts(FakeService& service, const std::string& launcher_answer = launcher_json()) {
    // The answer is captured by value because the handler outlives this call and the argument it
    // was given.
    service.set("GET /v1/session", [launcher_answer](const RecordedRequest& request) {
      const std::string bearer = request.header("authorization").value_or("");
      if (bearer == "Bearer t-old") return json_answer(launcher_answer);
      // "Bearer gs-" is 10 characters long, so "Bearer gs-g1" yields the game "g1" and the answer
      // names the same game the session was made for.
      if (bearer.rfind("Bearer gs-", 0) == 0) return json_answer(game_json(bearer.substr(10)));
      return failure(401, "invalid_session");
    });
    service.answer("POST /v1/game-assertions", json_answer(R"({"assertion":"as-1"})"));
  }

  Access game_rule(std::optional<std::string> waitlist_api = std::nullopt) const {
    Access access;
    access.who = Who::Game;
    access.api = game_server_.origin();
    access.locked = "Not yet.";
    // A rule without this address has no waitlist at all; only the waitlist tests pass one.
    if (waitlist_api) access.waitlist = launcher_core::Waitlist{*waitlist_api, "https://example.com/waitlist"};
    return access;
  }
  // u1 signed in with a game session for `game` that the service accepts.
  Stored account_for(const std::string& game) const {
    Stored stored = stored_account("t-old");
    // The token has to keep the form "gs-" plus the game, since serve_accounts recognises game
    // sessions by that prefix and reads the game from the rest.
    stored.games[game] = "gs-" + game;
    return stored;
  }
  void sign_in(AccountState& state, const std::filesystem::path& data_dir, const Stored& stored) {
    // ASSERT_TRUE leaves only this helper when the write fails: the test goes on, but memory is
    // left without the account.
    ASSERT_TRUE(write_stored(data_dir, stored));
    // Memory must hold the same account as the file, because the tests compare both copies after
    // the state has changed them.
    state.lock()->stored = stored;
  }
  void sign_in_to_game(std::shared_ptr<AccountState> state, const std::string& api) {
    // Blocks until the sign-in has finished, so callers can look at its results without waiting
    // for sleepers on the clock.
    run(AccountState::sign_in_to_game_api(std::move(state), kGame, api));
  }
  std::optional<Stored> in_file(const test_support::TempDir& data) const {
    // A file that can't be read as an account becomes nullopt here, which callers must test or
    // accept a failure on access.
    auto stored = read_stored(data.read("account.json"));
    if (!stored) return std::nullopt;
    return std::move(*stored);
  }

  FakeService game_server_;
  FakeService waitlist_server_;
};

// ---------------------------------------------------------------------------------------
// Verdicts and when checks start

TEST_F(GameAccessTest, SignedOutEveryRuledGameIsLockedAndNothingIsChecked) {
  EXPECT_EQ(state_->check_game_access("a1", admins_rule()), GameAccess::Locked);
  EXPECT_EQ(state_->check_game_access(kGame, game_rule()), GameAccess::Locked);
  auto locked = state_->lock();
  // No start time may be recorded while signed out, or the first check after a sign-in would have
  // to wait out a 300 s period that never did any work.
  EXPECT_TRUE(locked->access_check_times.empty());
  EXPECT_TRUE(locked->access_checks_running.empty());
}

// One check per key: two admins-only games share the launcher-session check and its
// 300 s period, a game that decides who plays has its own.
TEST_F(GameAccessTest, ChecksRunOncePerKeyAndFallDueAfter300Seconds) {
  // No stored game session: only the launcher session is checked, and held.
  sign_in(*state_, data_.path(), stored_account("t-old"));
  // Holding the session answer keeps the admin check running during the next four calls; without
  // the gate it could finish early and a2 would already read Open.
  auto gate = std::make_shared<test_support::Gate>();
  service_.answer("GET /v1/session", json_answer(launcher_json("u1", true)).held(gate));
  game_server_.answer("GET /v1/me", can_play(false));
  // The account holds no session for g1, so the game check first has to obtain one here before it
  // can ask for an assertion.
  service_.answer("POST /v1/launcher/game-sessions", json_answer(game_json(kGame, "gs-g1")));
  const auto started = clock_.now();

  EXPECT_EQ(state_->check_game_access("a1", admins_rule()), GameAccess::Checking);
  EXPECT_EQ(state_->check_game_access("a2", admins_rule()), GameAccess::Checking);
  EXPECT_EQ(state_->check_game_access(kGame, game_rule()), GameAccess::Checking);
  EXPECT_EQ(state_->check_game_access(kGame, game_rule()), GameAccess::Checking);
  // Four calls leave two running checks: a1 and a2 fall together under kAdminCheckKey, and the two
  // calls for g1 under the game's own key.
  EXPECT_EQ(state_->lock()->access_checks_running, (std::set<std::string>{kAdminCheckKey, kGame}));
  ASSERT_TRUE(service_.wait_for("GET", "/v1/session", 1));
  gate->open();
  // A finished check leaves a sleeper on the manual clock, so two sleepers mean that both checks
  // have stored their results.
  ASSERT_TRUE(clock_.wait_for_sleepers(2));

  EXPECT_EQ(state_->check_game_access("a1", admins_rule()), GameAccess::Open);
  EXPECT_EQ(state_->check_game_access("a2", admins_rule()), GameAccess::Open);
  EXPECT_EQ(state_->check_game_access(kGame, game_rule()), GameAccess::Locked);
  // The counts show that the repeated calls joined the running checks and that the calls after
  // them used the stored results.
  EXPECT_EQ(service_.requests("GET", "/v1/session").size(), 1u);
  EXPECT_EQ(service_.requests("POST", "/v1/launcher/game-sessions").size(), 1u);
  EXPECT_EQ(game_server_.requests("POST", "/api/auth/orvane/exchange").size(), 1u);
  auto file = in_file(data_);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->admin, true);
  EXPECT_EQ(file->allowed.at(kGame), false);
  EXPECT_GT(changed_, 0);

  clock_.advance(299s);
  state_->check_game_access("a2", admins_rule());
  // The period counts from the start of the last check, not its end. At 299 s the call starts
  // nothing, so the recorded time is unchanged.
  EXPECT_EQ(state_->lock()->access_check_times.at(kAdminCheckKey), started);
  clock_.advance(1s);
  state_->check_game_access("a2", admins_rule());
  // One second later exactly 300 s have passed; the new check records its own start at once,
  // before any answer arrives.
  EXPECT_EQ(state_->lock()->access_check_times.at(kAdminCheckKey), started + 300s);
  // The request is sent in the background, so the test waits for it instead of counting
  // immediately.
  EXPECT_TRUE(service_.wait_for("GET", "/v1/session", 2));
}

// Seeds the start time and the running mark directly, then makes one call per case and reads from
// the verdict and the recorded time whether a check started.
TEST_F(GameAccessTest, DueTable) {
  struct Case {
    std::string name;
    // Negative values lie in the past. Age is cut to whole seconds, so -299999ms counts as 299 s
    // and is not yet due, while -300000ms is.
    std::optional<std::chrono::milliseconds> since;  // the last check's start, relative to now
    bool running;
    bool due;
  };
  const std::vector<Case> cases = {
      {"never checked", std::nullopt, false, true},
      {"299 s ago", -299000ms, false, false},
      {"299.999 s ago: whole seconds count", -299999ms, false, false},
      {"300 s ago", -300000ms, false, true},
      {"a time later than now", 5000ms, false, false},
      {"due, but the last check still runs", -300000ms, true, false},
  };
  sign_in(*state_, data_.path(), stored_account("t-old"));
  const auto now = clock_.now();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A separate key per case (d0, d1 and so on) keeps the times and running marks of earlier
    // cases out of the later ones.
    const std::string game = "d" + std::to_string(i);
    {
      // The inner scope releases the lock before check_game_access is called on the same state.
      auto locked = state_->lock();
      if (c.since) locked->access_check_times[game] = now + *c.since;
      if (c.running) locked->access_checks_running.insert(game);
    }

    const GameAccess verdict = state_->check_game_access(game, game_rule());

    // The condition groups as (due or running). A check that still runs reads Checking even though
    // none is started; with neither, nothing is stored for the game and it reads Locked.
    EXPECT_EQ(verdict, c.due || c.running ? GameAccess::Checking : GameAccess::Locked);
    auto locked = state_->lock();
    // A started check overwrites the time with now; otherwise the seeded value must survive, also
    // for the overdue check that still runs. Only the first case lacks a seed, and it is due, so
    // the empty optional is not read.
    EXPECT_EQ(locked->access_check_times.at(game), c.due ? now : now + *c.since);
  }
}

// ---------------------------------------------------------------------------------------
// The launcher-session check of admins-only games

TEST_F(GameAccessTest, LauncherSessionCheckTable) {
  // An answer for another subject or game removes the account silently, and 401 invalid_session
  // removes it with a notice. An unreachable service proves nothing about the session, so the
  // account stays and the admin flag remains unset, which reads as Locked.
  struct Case {
    std::string name;
    Answer answer;
    GameAccess verdict;
    std::optional<bool> admin;  // stored afterwards, when still signed in
    bool removed;
    std::optional<std::string> notice;
    bool ended;  // the launcher session ended at the service: never by this check
  };
  const std::vector<Case> cases = {
      {"admin", json_answer(launcher_json("u1", true)), GameAccess::Open, true, false, std::nullopt, false},
      {"not admin", json_answer(launcher_json("u1", false)), GameAccess::Locked, false, false, std::nullopt, false},
      {"another subject", json_answer(launcher_json("u9", true)), GameAccess::Locked, std::nullopt, true,
       std::nullopt, false},
      {"another game", json_answer(launcher_json("u1", true, "g1")), GameAccess::Locked, std::nullopt, true,
       std::nullopt, false},
      {"401 invalid_session", failure(401, "invalid_session"), GameAccess::Locked, std::nullopt, true,
       std::string(kSignedOutNotice), false},
      {"unreachable", Answer::status(503), GameAccess::Locked, std::nullopt, false, std::nullopt, false},
  };
  std::size_t removed = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    FakeService service;
    test_support::TempDir data;
    auto state = make_state(data.path(), service.origin(), manual_account_clock(clock_), {});
    service.answer("GET /v1/session", c.answer);
    Stored account = stored_account("t-old");
    // The number in the token ties a later sign-out at the shared game server to its case, for
    // example gt-2 for "another subject".
    account.game_api[kGame] = GameApiSession{game_server_.origin(), "gt-" + std::to_string(i)};
    sign_in(*state, data.path(), account);

    EXPECT_EQ(state->check_game_access("a1", admins_rule()), GameAccess::Checking);
    // All cases share one clock that doesn't move, so the sleepers of earlier cases remain and
    // case i has to wait for i + 1 of them.
    ASSERT_TRUE(clock_.wait_for_sleepers(i + 1));

    EXPECT_EQ(state->check_game_access("a1", admins_rule()), c.verdict);
    EXPECT_EQ(!state->is_signed_in(), c.removed);
    EXPECT_EQ(state->panel_snapshot().notice, c.notice);
    if (c.removed) {
      EXPECT_FALSE(std::filesystem::exists(data / "account.json"));
      // Its game servers are told whatever the reason.
      ++removed;
      // The game server is shared as well, so sign-outs add up over the cases: "another subject"
      // expects the first, "another game" the second and the 401 the third.
      ASSERT_TRUE(game_server_.wait_for("POST", "/api/auth/sign-out", removed));
      EXPECT_EQ(game_server_.bearers("POST", "/api/auth/sign-out").back(), bearer("gt-" + std::to_string(i)));
    } else {
      EXPECT_EQ(state->lock()->stored->admin, c.admin);
      EXPECT_EQ(in_file(data)->admin, c.admin);
    }
    std::vector<std::string> ended;
    if (c.ended) ended.push_back(bearer("t-old"));
    ASSERT_TRUE(service.wait_for("DELETE", "/v1/session", ended.size()));
    // The absence of a request can't be waited for, so a short pause gives an unwanted DELETE time
    // to arrive before the list is compared.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(service.bearers("DELETE", "/v1/session"), ended);
  }
}

// ---------------------------------------------------------------------------------------
// Sign-in to a game's server

TEST_F(GameAccessTest, ExchangeTokenTable) {
  // A token is accepted with up to 1,024 bytes, each printable ASCII or a tab. An empty or missing
  // header is refused like a malformed one.
  struct Case {
    std::string name;
    std::optional<std::string> header;  // none: no set-auth-token field
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"1,024 bytes", std::string(1024, 'a'), true},
      {"1,025 bytes", std::string(1025, 'a'), false},
      {"a tab inside", std::string("gt\tx"), true},
      {"a control character", std::string("gt\x01x"), false},
      {"DEL", std::string("gt\x7fx"), false},
      {"a byte above 126", std::string("gt\xc3\xa9x"), false},
      {"empty", std::string(), false},
      {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService game;
    test_support::TempDir data;
    auto state = make_state(data.path(), service_.origin(), manual_account_clock(clock_), {});
    // An empty header value and an absent header are separate cases, so the header is added only
    // when the case has one.
    game.answer("POST /api/auth/orvane/exchange", c.header ? exchanged(*c.header) : json_answer("{}"));
    game.answer("GET /v1/me", can_play(true));
    sign_in(*state, data.path(), account_for(kGame));
    AccountLog::get().clear();

    sign_in_to_game(state, game.origin());

    const auto now = state->lock()->stored;
    const auto file = in_file(data);
    ASSERT_TRUE(file);
    if (c.accepted) {
      // An accepted token is stored with the origin it belongs to, in memory and on disk, and is
      // then used to ask /v1/me, whose canPlay ends up in allowed.
      const GameApiSession expected{game.origin(), *c.header};
      EXPECT_EQ(now->game_api.at(kGame), expected);
      EXPECT_EQ(file->game_api.at(kGame), expected);
      EXPECT_EQ(game.bearers("GET", "/v1/me"), std::vector<std::string>{bearer(*c.header)});
      EXPECT_EQ(now->allowed.at(kGame), true);
      EXPECT_TRUE(AccountLog::get().lines().empty());
    } else {
      EXPECT_TRUE(now->game_api.empty());
      EXPECT_TRUE(file->game_api.empty());
      // A refused token must not be tried: the sign-in stops before /v1/me and leaves a single
      // warning.
      EXPECT_TRUE(game.requests("GET", "/v1/me").empty());
      EXPECT_EQ(AccountLog::get().lines(),
                std::vector<std::string>{"warning signing in to g1's server: accounts service: malformed answer"});
    }
  }
}

// The stored game-server session is asked first; any 401 leads to a new sign-in whose
// session replaces it, another failure (an answer without a standing included) leaves
// everything as it was.
TEST_F(GameAccessTest, StoredGameServerSessionTable) {
  struct Case {
    std::string name;
    Answer refusal;  // /v1/me's answer to the stored session
    bool replaced;
    // A 401 is an expected end of a session and logs nothing; the other failures log one warning
    // each.
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"401 without a code", Answer::status(401), true, {}},
      {"401 of any code", failure(401, "expired"), true, {}},
      {"403", failure(403, "forbidden"), false, {"warning asking g1 who plays: accounts service: 403 forbidden"}},
      {"unreachable", Answer::status(502), false, {"warning asking g1 who plays: accounts service: unreachable"}},
      {"no access", json_answer(R"({"canPlay":true})"), false,
       {"warning asking g1 who plays: accounts service: malformed answer"}},
      {"no canPlay", json_answer(R"({"access":{"allowed":true}})"), false,
       {"warning asking g1 who plays: accounts service: malformed answer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService game;
    FakeService accounts;
    serve_accounts(accounts);
    test_support::TempDir data;
    auto state = make_state(data.path(), accounts.origin(), manual_account_clock(clock_), {});
    const Answer refusal = c.refusal;
    // Only the old token meets the refusal. The token from the exchange gets a normal standing, so
    // a replaced session can complete the sign-in.
    game.set("GET /v1/me", [refusal](const RecordedRequest& request) {
      return request.header("authorization") == "Bearer gt-old" ? refusal : can_play(true);
    });
    game.answer("POST /api/auth/orvane/exchange", exchanged("gt-new"));
    Stored account = account_for(kGame);
    account.game_api[kGame] = GameApiSession{game.origin(), "gt-old"};
    sign_in(*state, data.path(), account);
    AccountLog::get().clear();

    sign_in_to_game(state, game.origin());

    const std::string kept = c.replaced ? "gt-new" : "gt-old";
    EXPECT_EQ(state->lock()->stored->game_api.at(kGame).token, kept);
    EXPECT_EQ(in_file(data)->game_api.at(kGame).token, kept);
    EXPECT_EQ(AccountLog::get().lines(), c.log);
    if (c.replaced) {
      const auto assertions = accounts.requests("POST", "/v1/game-assertions");
      ASSERT_EQ(assertions.size(), 1u);
      // The assertion is requested with the game session as bearer and the game as audience. It
      // then goes to the game server in the body, without an authorization header.
      EXPECT_EQ(assertions[0].header("authorization"), bearer("gs-g1"));
      EXPECT_EQ(assertions[0].body, R"({"audience":"g1"})");
      const auto exchanges = game.requests("POST", "/api/auth/orvane/exchange");
      ASSERT_EQ(exchanges.size(), 1u);
      EXPECT_EQ(exchanges[0].body, R"({"assertion":"as-1"})");
      EXPECT_EQ(exchanges[0].header("authorization"), std::nullopt);
      EXPECT_EQ(state->lock()->stored->allowed.at(kGame), true);
    } else {
      // After a failure other than 401 the sign-in must stop at the stored session and ask for no
      // assertion.
      EXPECT_TRUE(accounts.requests("POST", "/v1/game-assertions").empty());
    }
    // The refused session is dead already: nobody signs it out.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(game.requests("POST", "/api/auth/sign-out").empty());
  }
}

// The catalog moved the game to another server: the session at the old one is dropped
// when the new one replaces it, without signing it out.
TEST_F(GameAccessTest, ASessionAtTheServerTheGameLeftIsDroppedWithoutSigningItOut) {
  FakeService old_server;
  Stored account = account_for(kGame);
  // The stored origin differs from the address passed to the sign-in below, and that difference
  // alone makes the session unusable.
  account.game_api[kGame] = GameApiSession{old_server.origin(), "gt-old"};
  sign_in(*state_, data_.path(), account);

  sign_in_to_game(state_, game_server_.origin());

  const GameApiSession expected{game_server_.origin(), "gt-new"};
  EXPECT_EQ(stored_now()->game_api.at(kGame), expected);
  EXPECT_EQ(in_file(data_)->game_api.at(kGame), expected);
  // The old token must not even be tried, neither at its former server nor as a reason to contact
  // it.
  EXPECT_TRUE(old_server.requests("GET", "/v1/me").empty());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(old_server.requests("POST", "/api/auth/sign-out").empty());
  EXPECT_TRUE(game_server_.requests("POST", "/api/auth/sign-out").empty());
}

TEST_F(GameAccessTest, AnInvalidSessionAtTheAssertionForgetsTheGameSession) {
  sign_in(*state_, data_.path(), account_for(kGame));
  service_.answer("POST /v1/game-assertions", failure(401, "invalid_session"));

  sign_in_to_game(state_, game_server_.origin());

  // The accounts service has declared the game session invalid, so it must leave both memory and
  // file; if it stayed, the next sign-in would present the same dead token. The account itself
  // remains signed in.
  EXPECT_FALSE(stored_now()->games.contains(kGame));
  EXPECT_FALSE(in_file(data_)->games.contains(kGame));
  EXPECT_EQ(AccountLog::get().lines(),
            std::vector<std::string>{"warning an assertion for g1: accounts service: 401 invalid_session"});
  EXPECT_TRUE(stored_now()->game_api.empty());

  // The next sign-in asks for a new game session and uses it.
  service_.answer("POST /v1/launcher/game-sessions", json_answer(game_json(kGame, "gs-fresh")));
  service_.answer("POST /v1/game-assertions", json_answer(R"({"assertion":"as-2"})"));
  sign_in_to_game(state_, game_server_.origin());

  EXPECT_EQ(service_.requests("POST", "/v1/launcher/game-sessions").size(), 1u);
  // The first attempt's request with gs-g1 is in this list too, so only the last entry shows which
  // session the second attempt used.
  EXPECT_EQ(service_.bearers("POST", "/v1/game-assertions").back(), bearer("gs-fresh"));
  EXPECT_EQ(stored_now()->game_api.at(kGame).token, "gt-new");
}

TEST_F(GameAccessTest, AnAssertionThatFailsOtherwiseKeepsTheGameSession) {
  sign_in(*state_, data_.path(), account_for(kGame));
  // A successful status without an "assertion" field counts as malformed. That says nothing
  // against the game session, so it is kept and the exchange is not reached.
  service_.answer("POST /v1/game-assertions", json_answer(R"({"grant":"x"})"));

  sign_in_to_game(state_, game_server_.origin());

  EXPECT_EQ(stored_now()->games.at(kGame), "gs-g1");
  EXPECT_EQ(AccountLog::get().lines(),
            std::vector<std::string>{"warning an assertion for g1: accounts service: malformed answer"});
  EXPECT_TRUE(game_server_.requests("POST", "/api/auth/orvane/exchange").empty());
}

TEST_F(GameAccessTest, ASignOutDuringTheExchangeKeepsNoGameServerSession) {
  sign_in(*state_, data_.path(), account_for(kGame));
  auto gate = std::make_shared<test_support::Gate>();
  game_server_.answer("POST /api/auth/orvane/exchange", exchanged("gt-new").held(gate));

  // Runs in the background because the exchange is held by the gate; waiting for it here would
  // block the test before it could sign out.
  auto signing_in = runtime_.handle().spawn(AccountState::sign_in_to_game_api(state_, kGame, game_server_.origin()),
                                            "game sign-in");
  // The order matters: the exchange must have reached the server before the sign-out, and the gate
  // may open only after it, so that the token arrives when no account is left.
  ASSERT_TRUE(game_server_.wait_for("POST", "/api/auth/orvane/exchange", 1));
  run(state_->sign_out());
  gate->open();
  ASSERT_TRUE(signing_in.wait());

  EXPECT_EQ(stored_now(), std::nullopt);
  EXPECT_FALSE(account_file_exists());
  ASSERT_TRUE(game_server_.wait_for("POST", "/api/auth/sign-out", 1));
  // The server has already created this session but there is no account to store it in, so it is
  // signed out at once and not used for /v1/me.
  EXPECT_EQ(game_server_.bearers("POST", "/api/auth/sign-out"), std::vector<std::string>{bearer("gt-new")});
  EXPECT_TRUE(game_server_.requests("GET", "/v1/me").empty());
}

// ---------------------------------------------------------------------------------------
// Waitlist places

TEST_F(GameAccessTest, WaitlistTable) {
  // A waiting place is valid from 1 up to the length of the line: 3 of 10 and 10 of 10 are stored,
  // while 0 and 11 of 10 are malformed and store nothing. Someone who may play is not looked up in
  // the waitlist.
  struct Case {
    std::string name;
    bool allowed;                // the game server's canPlay
    Answer waitlist;             // the waitlist server's answer
    bool asked;
    std::optional<WaitlistPlace> place;  // stored afterwards
    std::vector<std::string> log;
  };
  const std::string malformed = "accounts service: malformed answer";
  auto waiting = [](std::uint64_t place, std::uint64_t of) { return WaitlistPlace{WaitlistPlace::Waiting{place, of}}; };
  const std::vector<Case> cases = {
      {"waiting 3 of 10", false, json_answer(R"({"status":"waiting","place":3,"of":10})"), true, waiting(3, 10), {}},
      {"last in line", false, json_answer(R"({"status":"waiting","place":10,"of":10})"), true, waiting(10, 10), {}},
      {"place 0", false, json_answer(R"({"status":"waiting","place":0,"of":10})"), true, std::nullopt, {malformed}},
      {"place above the line", false, json_answer(R"({"status":"waiting","place":11,"of":10})"), true,
       std::nullopt, {malformed}},
      {"no length of the line", false, json_answer(R"({"status":"waiting","place":3})"), true, std::nullopt,
       {malformed}},
      {"not joined", false, json_answer(R"({"status":"not_joined"})"), true, WaitlistPlace{WaitlistPlace::NotJoined{}},
       {}},
      {"off", false, json_answer(R"({"status":"off","place":2})"), true, WaitlistPlace{WaitlistPlace::Off{}}, {}},
      {"the stored spelling is no status of the wire", false, json_answer(R"({"status":"notJoined"})"), true,
       std::nullopt, {malformed}},
      {"another status", false, json_answer(R"({"status":"closed"})"), true, std::nullopt, {malformed}},
      {"unreachable", false, Answer::status(503), true, std::nullopt, {"accounts service: unreachable"}},
      {"may play: not asked", true, json_answer(R"({"status":"off"})"), false, std::nullopt, {}},
  };
  sign_in(*state_, data_.path(), stored_account("t-old"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string game = "w" + std::to_string(i);
    {
      auto locked = state_->lock();
      // With both sessions in place the check goes straight to /v1/me and needs no new game
      // session or exchange. The new game key also guarantees that no place from an earlier case
      // is stored.
      locked->stored->games[game] = "gs-" + game;
      locked->stored->game_api[game] = GameApiSession{game_server_.origin(), "gt-" + game};
    }
    const bool allowed = c.allowed;
    game_server_.set("GET /v1/me", [allowed](const RecordedRequest&) { return can_play(allowed); });
    const std::string path = "/places/" + game;
    waitlist_server_.answer("GET " + path, c.waitlist);
    AccountLog::get().clear();

    // The rule's address carries a query, while the request checked below is expected to have the
    // bare path as its target.
    EXPECT_EQ(state_->check_game_access(game, game_rule(waitlist_server_.origin() + path + "?from=launcher")),
              GameAccess::Checking);
    // Sleepers of the earlier cases stay on the unmoved clock, so the count grows by one with each
    // case.
    ASSERT_TRUE(clock_.wait_for_sleepers(i + 1));

    const auto asked = waitlist_server_.requests("GET", path);
    ASSERT_EQ(asked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(asked[0].target, path);
      // The waitlist server gets the accounts service's game session (gs-), not the token of the
      // game's server (gt-).
      EXPECT_EQ(asked[0].header("authorization"), bearer("gs-" + game));
    }
    const auto now = stored_now();
    const auto file = in_file(data_);
    if (c.place) {
      EXPECT_EQ(now->waitlist.at(game), *c.place);
      EXPECT_EQ(file->waitlist.at(game), *c.place);
    } else {
      EXPECT_FALSE(now->waitlist.contains(game));
      EXPECT_FALSE(file->waitlist.contains(game));
    }
    std::vector<std::string> log;
    for (const auto& text : c.log) log.push_back("warning asking " + game + " for the waitlist: " + text);
    EXPECT_EQ(AccountLog::get().lines(), log);
  }
  // The file spells this status notJoined, while the wire uses not_joined. The key w5 comes from
  // the position of "not joined" in the table, so a case inserted before it changes the key; the
  // search also depends on the file's exact indentation.
  EXPECT_NE(data_.read("account.json").find(R"("w5": {
      "status": "notJoined"
    })"),
            std::string::npos)
      << data_.read("account.json");
}

TEST_F(GameAccessTest, WithoutAStandingTheWaitlistIsNotAsked) {
  sign_in(*state_, data_.path(), account_for(kGame));
  // Without an assertion there is no exchange and so no answer from /v1/me. The waitlist is asked
  // only after a clear refusal to play, not when the standing is unknown.
  service_.answer("POST /v1/game-assertions", Answer::status(503));
  waitlist_server_.answer("GET /places/g1", json_answer(R"({"status":"off"})"));

  EXPECT_EQ(state_->check_game_access(kGame, game_rule(waitlist_server_.origin() + "/places/g1")),
            GameAccess::Checking);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));

  // The clock hasn't moved since the check started, so this call starts no other. With no stored
  // permission the game reads Locked.
  EXPECT_EQ(state_->check_game_access(kGame, game_rule(waitlist_server_.origin() + "/places/g1")),
            GameAccess::Locked);
  EXPECT_TRUE(waitlist_server_.requests("GET", "/places/g1").empty());
  EXPECT_TRUE(stored_now()->waitlist.empty());
}

}  // namespace
}  // namespace orvane_launcher::account::testing
