/*
 * Runs the account jobs that talk to the accounts service: password sign-in, the reset
 * confirmation, and sign-up over a guest session. A test scripts answers on a fake service, then
 * runs a job to its end, or spawns it and holds the answer at a gate to act in the middle. The
 * result is compared with the state in memory, account.json, the requests the service recorded and
 * the count of change callbacks. Sessions may be ended after a job has returned, so tests wait for
 * those requests, and sleep briefly where no further one may come.
 */
#include "launcher/account/account_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/launcher/account/account_state_fixture.hpp"
#include "tests/support/failing_folder_sync.hpp"
#include "tests/support/tcp_table.hpp"

namespace orvane_launcher::account::testing {
namespace {

// Several causes share this sentence: a 500, a session of another game, a missing or empty token,
// and a resend or verify with no guest session. The text cannot tell them apart, so tests also
// look at requests and stored state. It is a std::string because tl::unexpected takes its error
// type from the argument, and that must match the job's error type for the comparison to compile.
const std::string kMalformedText = "Can't reach Orvane accounts right now. Try again soon.";

// The address goes into the JSON as it is, without escaping, so it must hold no quote or
// backslash.
std::string code_sent_json(const std::string& email = "ada@example.com") {
  return R"({"email":")" + email + R"(","resendAfterSeconds":60})";
}

// The token is pasted in unescaped too. Tests use a different token for each guest session they
// need to tell apart, and recognise it later in the bearer header.
std::string guest_json(const std::string& token) {
  return R"({"subject":"guest","game":"launcher","isAnonymous":true,"sessionToken":")" + token + "\"}";
}

// A data folder whose parent is a regular file: nothing can be made below it, root or not.
std::filesystem::path unwritable_folder(const test_support::TempDir& dir) {
  // Looking up a path through a regular file fails with ENOTDIR. That is not a permission check,
  // so it also holds for root, which would pass over a read-only folder's mode bits.
  dir.write("plain-file", "not a folder");
  return dir / "plain-file" / "data";
}

class AccountJobsTest : public AccountStateTest {
 protected:
  // Copies the token out while the lock is held. The lock is a temporary that goes at the end of
  // the statement, so don't call this while the test itself holds the lock.
  std::optional<std::string> guest_token() { return state_->lock()->guest_token; }
};

// ---------------------------------------------------------------------------------------
// Sign-in and the reset confirmation

TEST_F(AccountJobsTest, SignInSendsTheTrimmedAddressAndThePasswordAsTyped) {
  service_.answer("POST /v1/sign-in", json_answer(SessionAnswer{}.json()));

  auto result = run(state_->sign_in(" \t\u00a0ada@example.com\u2003 \n", "  pass word  "));

  ASSERT_TRUE(result) << result.error();
  const auto requests = service_.requests("POST", "/v1/sign-in");
  ASSERT_EQ(requests.size(), 1u);
  // The whole body is compared as text, so the order of the fields is pinned along with their
  // values.
  EXPECT_EQ(requests[0].body, R"({"game":"launcher","email":"ada@example.com","password":"  pass word  "})");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  EXPECT_EQ(stored_now()->token, "t-new");
  // Memory and file are checked apart: the running launcher uses the first, and the next start has
  // nothing but the second.
  EXPECT_EQ(read_stored(data_.read("account.json"))->token, "t-new");
  EXPECT_EQ(state_->panel_snapshot().status, PanelStatus::signed_in("ada@example.com"));
  EXPECT_EQ(changed_, 1);
}

TEST_F(AccountJobsTest, SignInFailureTable) {
  // This session has a token of its own, t-game, so the refusal can come from nothing but the game
  // name.
  SessionAnswer other_game;
  other_game.game = "ember-tide";
  other_game.token = "t-game";
  SessionAnswer without_token;
  without_token.token = std::nullopt;
  SessionAnswer empty_token;
  empty_token.token = "";
  struct Case {
    const char* name;
    Answer answer;
    std::string text;
    std::vector<std::string> ended;  // DELETE /v1/session bearers
  };
  const std::vector<Case> cases = {
      {"wrong password", failure(401, "invalid_credentials"), "That email address or password isn't right.", {}},
      {"rate limited", failure(429, "rate_limited"), "Too many tries. Wait a little, then try again.", {}},
      {"server error", Answer::status(500, "oops"), kMalformedText, {}},
      {"another game: nothing changes, that session included", json_answer(other_game.json()), kMalformedText, {}},
      {"no session token", json_answer(without_token.json()), kMalformedText, {}},
      {"empty session token", json_answer(empty_token.json()), kMalformedText, {}},
  };
  // Both jobs get the same answer on their own route, since a sign-in and a reset confirmation are
  // expected to treat a session answer, good or bad, alike.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A service and folder per row keep recorded requests and files from leaking into the next
    // row. The state still runs on the fixture's runtime.
    FakeService service;
    test_support::TempDir data;
    service.answer("POST /v1/sign-in", c.answer);
    service.answer("POST /v1/password-reset/confirm", c.answer);
    auto state = make_state(data.path(), service.origin());

    // The second job starts on the state the first one left, so the checks below cover both:
    // neither may have signed in or written the file.
    auto signed_in = run(state->sign_in("ada@example.com", "password1"));
    auto confirmed = run(state->confirm_reset("ada@example.com", "123456", "password2"));

    EXPECT_EQ(signed_in, tl::unexpected(c.text));
    EXPECT_EQ(confirmed, tl::unexpected(c.text));
    EXPECT_FALSE(state->is_signed_in());
    EXPECT_FALSE(std::filesystem::exists(data / "account.json"));
    std::vector<std::string> ended;
    for (const auto& token : c.ended) {
      ended.push_back(token);
      ended.push_back(token);  // once for each of the two jobs
    }
    if (!ended.empty()) {
      ASSERT_TRUE(service.wait_for("DELETE", "/v1/session", ended.size()));
    }
    // There is no event to wait for when a request must not come, so an unwanted one gets a moment
    // to arrive before the list is compared.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(service.bearers("DELETE", "/v1/session"), ended);
  }
}

// The service reads the sign-in that came on the connection discovery left open and
// closes it without an answer: it may have signed in all the same, so the sign-in is not
// sent again, and nothing is stored. The same when it had sent a TLS session ticket or
// key update on that connection while it lay idle: the sign-in then goes out on a new
// connection, once.
TEST_F(AccountJobsTest, ASignInWhoseKeptAliveConnectionDropsIsSentOnceAndStoresNothing) {
  // The drop is how the first sign-in's connection ends. The unasked bytes, when set, follow the
  // discovery answer on the connection that stays open.
  struct Case {
    const char* name;
    Answer::Close drop;
    std::optional<Answer::Unasked> unasked;
  };
  const std::vector<Case> cases = {
      {"closed", Answer::Close::Clean, std::nullopt},
      {"reset", Answer::Close::Reset, std::nullopt},
      {"a session ticket, then closed", Answer::Close::Clean, Answer::Unasked::SessionTicket},
      {"a key update, then reset", Answer::Close::Reset, Answer::Unasked::KeyUpdate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    test_support::TempDir data;
    // Counted in the service's handler while the test's thread waits for the job, hence atomic.
    std::atomic<int> asked{0};
    service.set("GET /.well-known/orvane-accounts.json", [&](const RecordedRequest&) {
      Answer answer = json_answer(test_support::accounts::discovery_json());
      if (c.unasked) answer.then_unasked(*c.unasked);
      return answer;
    });
    service.set("POST /v1/sign-in", [&](const RecordedRequest&) {
      // A second sign-in would get a good answer. A job that sent it again would therefore succeed
      // and store t-new, which the checks below would catch, rather than fail twice and look
      // right.
      if (asked++ == 0) return Answer::hang_up().then_close(c.drop);
      return json_answer(SessionAnswer{}.json());
    });
    auto state = make_state(data.path(), service.origin());
    // Discovery goes first because its connection is the one the sign-in may then reuse.
    ASSERT_TRUE(run(state->retry_discovery()));
    if (c.unasked) {
      // The sign-in must not start before the unasked bytes have arrived. Otherwise it could still
      // go out on the old connection, and the comparison of connections below would depend on
      // timing.
      ASSERT_TRUE(test_support::wait_for_unread_bytes_to(service.port()));
    }

    EXPECT_EQ(run(state->sign_in("ada@example.com", "password1")), tl::unexpected(kMalformedText));

    const auto discovered = service.requests("GET", "/.well-known/orvane-accounts.json");
    const auto sign_ins = service.requests("POST", "/v1/sign-in");
    ASSERT_EQ(discovered.size(), 1u);
    ASSERT_EQ(sign_ins.size(), 1u);
    // In the "closed" row nothing came unasked, so the right side is true and both requests must
    // share one connection. In the session ticket row it is false, and the connections must
    // differ.
    EXPECT_EQ(sign_ins[0].connection == discovered[0].connection, !c.unasked);
    EXPECT_FALSE(state->is_signed_in());
    EXPECT_FALSE(std::filesystem::exists(data / "account.json"));
  }
}

TEST_F(AccountJobsTest, ASignInOverAnotherAccountEndsTheOldSessionsAfterSaving) {
  Stored old = stored_account("t-old");
  old.game_api["g1"] = {service_.origin(), "gs-1"};
  // Has no request of its own below: the one game-server sign-out expected carries gs-1, from
  // game_api.
  old.games["g1"] = "game-session";
  sign_in_directly(old);
  state_->lock()->notice = std::string(kSignedOutNotice);
  service_.answer("POST /v1/sign-in", json_answer(SessionAnswer{}.json()));

  ASSERT_TRUE(run(state_->sign_in("ada@example.com", "password1")));

  // Saved by the time the job returns, so no wait is needed here. The two session ends may still
  // be under way, and are waited for.
  EXPECT_EQ(read_stored(data_.read("account.json"))->token, "t-new");
  EXPECT_EQ(state_->panel_snapshot().notice, std::nullopt);
  ASSERT_TRUE(service_.wait_for("DELETE", "/v1/session", 1));
  ASSERT_TRUE(service_.wait_for("POST", "/api/auth/sign-out", 1));
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("t-old")});
  EXPECT_EQ(service_.bearers("POST", "/api/auth/sign-out"), std::vector<std::string>{bearer("gs-1")});
}

// account.json is in place once renamed: a folder sync failing after that keeps the sign-in.
TEST_F(AccountJobsTest, ASignInWhoseFolderSyncFailsIsKept) {
  sign_in_directly(stored_account("t-old"));
  service_.answer("POST /v1/sign-in", json_answer(SessionAnswer{}.json()));
  AccountLog::get().clear();
  // Set up after the old account was written and the log cleared, so the failures and the warning
  // counted below come from the sign-in.
  test_support::FailingFolderSync failing;

  auto result = run(state_->sign_in("ada@example.com", "password1"));

  ASSERT_TRUE(result) << result.error();
  // Shows that the failing sync was really reached; without this the test would also pass if the
  // sign-in never synced the folder.
  EXPECT_GE(failing.failures(), 1);
  EXPECT_EQ(stored_now()->token, "t-new");
  EXPECT_EQ(read_stored(data_.read("account.json"))->token, "t-new");
  EXPECT_EQ(changed_, 1);
  const std::vector<std::string> log = AccountLog::get().lines();
  ASSERT_EQ(log.size(), 1u);
  // rfind with position 0 can match at the start alone, so this is a "starts with" check that
  // leaves the rest of the message free.
  EXPECT_EQ(log[0].rfind("warning syncing the folder of ", 0), 0u) << log[0];
  // Only the replaced account's session is ended, never the new one.
  ASSERT_TRUE(service_.wait_for("DELETE", "/v1/session", 1));
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("t-old")});
}

TEST_F(AccountJobsTest, ASignInThatCannotBeSavedEndsTheNewSessionAndKeepsTheOldAccount) {
  auto state = make_state(unwritable_folder(data_), service_.origin());
  // Put in memory directly: sign_in_directly would write to data_ and fill state_, not this state
  // and its folder.
  state->lock()->stored = stored_account("t-old");
  service_.answer("POST /v1/sign-in", json_answer(SessionAnswer{}.json()));

  auto result = run(state->sign_in("ada@example.com", "password1"));

  EXPECT_EQ(result, tl::unexpected(std::string(kNotSavedText)));
  EXPECT_EQ(state->lock()->stored->token, "t-old");
  ASSERT_TRUE(service_.wait_for("DELETE", "/v1/session", 1));
  std::this_thread::sleep_for(50ms);
  // The service had already made the session behind t-new. With the account unsaved nothing would
  // hold that token any more, so the job ends it, while t-old stays in use and must not appear
  // here.
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("t-new")});
  EXPECT_EQ(changed_, 0);
}

TEST_F(AccountJobsTest, PasswordResetSendsTrimmedAddressAndCode) {
  // The service answers with another spelling than the one sent, which shows that the job hands
  // back the service's address and not the typed one.
  service_.answer("POST /v1/password-reset", json_answer(code_sent_json("Ada@Example.com")));
  service_.answer("POST /v1/password-reset/confirm", json_answer(SessionAnswer{}.json()));

  auto sent = run(state_->reset_password("  ada@example.com "));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->email, "Ada@Example.com");
  // Address and code are trimmed, as the body below shows, but the new password keeps its outer
  // spaces, as at sign-in.
  auto confirmed = run(state_->confirm_reset(" Ada@Example.com ", " 123456\t", " new password "));
  ASSERT_TRUE(confirmed) << confirmed.error();

  EXPECT_EQ(service_.requests("POST", "/v1/password-reset")[0].body,
            R"({"game":"launcher","email":"ada@example.com"})");
  EXPECT_EQ(service_.requests("POST", "/v1/password-reset/confirm")[0].body,
            R"({"game":"launcher","email":"Ada@Example.com","code":"123456","password":" new password "})");
  EXPECT_EQ(stored_now()->token, "t-new");
}

TEST_F(AccountJobsTest, APasswordResetThatFailsGivesTheUsersSentence) {
  service_.answer("POST /v1/password-reset", failure(400, "invalid_email"));
  EXPECT_EQ(run(state_->reset_password("")), tl::unexpected(std::string("That isn't an email address Orvane accounts can use.")));
}

// ---------------------------------------------------------------------------------------
// Sign-up and the guest session

TEST_F(AccountJobsTest, ASecondCreateAccountReusesTheGuestSession) {
  service_.answer("POST /v1/guest-sessions", json_answer(guest_json("g-1")));
  service_.answer("POST /v1/account/sign-up", failure(409, "email_taken"));

  auto first = run(state_->sign_up(" ada@example.com ", " secret pw "));
  EXPECT_EQ(first, tl::unexpected(std::string("Another account already uses that email address.")));
  // A refused address says nothing against the guest session, so it stays pending for the next
  // try.
  EXPECT_EQ(guest_token(), "g-1");

  service_.answer("POST /v1/account/sign-up", json_answer(code_sent_json()));
  auto second = run(state_->sign_up("ada2@example.com", "secret pw"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->email, "ada@example.com");

  EXPECT_EQ(service_.requests("POST", "/v1/guest-sessions").size(), 1u);
  EXPECT_EQ(service_.requests("POST", "/v1/guest-sessions")[0].body, R"({"game":"launcher"})");
  const auto sign_ups = service_.requests("POST", "/v1/account/sign-up");
  ASSERT_EQ(sign_ups.size(), 2u);
  EXPECT_EQ(sign_ups[0].body, R"({"email":"ada@example.com","password":" secret pw "})");
  for (const auto& request : sign_ups) EXPECT_EQ(request.header("authorization"), bearer("g-1"));
  // A sign-up that succeeds has merely sent a code. The account is stored once verify_code
  // succeeds.
  EXPECT_FALSE(state_->is_signed_in());
}

TEST_F(AccountJobsTest, AGuestSessionAnswerWithoutATokenIsRefused) {
  service_.answer("POST /v1/guest-sessions",
                  json_answer(R"({"subject":"guest","game":"launcher","isAnonymous":true})"));
  EXPECT_EQ(run(state_->sign_up("ada@example.com", "secret pw")), tl::unexpected(kMalformedText));
  EXPECT_EQ(guest_token(), std::nullopt);
  // Without a guest token the sign-up has no bearer to send, so the job must stop before that
  // request.
  EXPECT_TRUE(service_.requests("POST", "/v1/account/sign-up").empty());
}

// The panel goes back while the guest session is made: the late guest session is ended
// and never becomes pending. The lock is free all the while.
TEST_F(AccountJobsTest, AbandoningWhileTheGuestSessionIsMadeEndsIt) {
  auto gate = std::make_shared<test_support::Gate>();
  service_.answer("POST /v1/guest-sessions", json_answer(guest_json("g-late")).held(gate));

  // Spawned rather than run: run would block this thread until the job ends, and the job cannot
  // end before the gate opens.
  auto job = runtime_.handle().spawn(state_->sign_up("ada@example.com", "secret pw"), "sign-up");
  ASSERT_TRUE(service_.wait_for("POST", "/v1/guest-sessions", 1));
  // Abandoning takes the account lock. On a thread of its own, a job that held the lock during its
  // network wait makes the timed wait below fail instead of hanging the test. The future of a
  // packaged_task, unlike one from std::async, does not block when it is destroyed.
  std::packaged_task<void()> abandon([this] {
    state_->abandon_sign_up();
    (void)state_->panel_snapshot();
  });
  auto done = abandon.get_future();
  std::thread(std::move(abandon)).detach();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  gate->open();

  auto result = job.wait();
  ASSERT_TRUE(result);
  // There was no token to clear when the panel went back, but abandon_sign_up had counted
  // signup_generation up, and the job must not go on with g-late.
  EXPECT_EQ(*result, tl::unexpected(std::string(kStartAgainText)));
  EXPECT_EQ(guest_token(), std::nullopt);
  EXPECT_TRUE(service_.requests("POST", "/v1/account/sign-up").empty());
  ASSERT_TRUE(service_.wait_for("DELETE", "/v1/session", 1));
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("g-late")});
}

TEST_F(AccountJobsTest, AbandonEndsThePendingGuestSessionAndCountsUp) {
  state_->lock()->guest_token = "g-1";
  state_->abandon_sign_up();
  state_->abandon_sign_up();  // nothing pending the second time
  EXPECT_EQ(guest_token(), std::nullopt);
  // Both calls count, also the one that found nothing pending, so a sign-up whose guest session is
  // still being made is abandoned as well.
  EXPECT_EQ(state_->lock()->signup_generation, 2u);
  ASSERT_TRUE(service_.wait_for("DELETE", "/v1/session", 1));
  std::this_thread::sleep_for(50ms);
  // One request for two calls: the first took the token out of the state, which left the second
  // nothing to end.
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("g-1")});
}

TEST_F(AccountJobsTest, GuestTokenCallsTable) {
  struct Case {
    const char* name;
    std::optional<std::string> pending;
    std::string route;
    std::optional<Answer> answer;  // none: nothing may be sent
    std::string text;              // empty: success
    std::optional<std::string> pending_after;
  };
  // Of the failures, a 401 with the code invalid_session is the one that drops the guest token,
  // because the session is gone and the user must start again. A 401 with another code, a wrong
  // code or an answer for another game leaves g-1 pending, so the step can be tried again.
  const std::vector<Case> cases = {
      {"resend with none pending", std::nullopt, "POST /v1/account/resend-code", std::nullopt, kMalformedText,
       std::nullopt},
      {"verify with none pending", std::nullopt, "POST /v1/account/verify", std::nullopt, kMalformedText,
       std::nullopt},
      {"resend", "g-1", "POST /v1/account/resend-code", json_answer(code_sent_json()), "", "g-1"},
      {"resend expired", "g-1", "POST /v1/account/resend-code", failure(401, "invalid_session"),
       std::string(kStartAgainText), std::nullopt},
      {"resend 401 of another code", "g-1", "POST /v1/account/resend-code", failure(401, "other"),
       "Something went wrong. Try again.", "g-1"},
      {"verify expired", "g-1", "POST /v1/account/verify", failure(401, "invalid_session"),
       std::string(kStartAgainText), std::nullopt},
      {"verify wrong code", "g-1", "POST /v1/account/verify", failure(400, "invalid_code"),
       "That code isn't right, or it has expired.", "g-1"},
      {"verify answer of another game", "g-1", "POST /v1/account/verify",
       json_answer(SessionAnswer{"u1", "ember-tide"}.json()), kMalformedText, "g-1"},
      {"sign-up expired", "g-1", "POST /v1/account/sign-up", failure(401, "invalid_session"),
       std::string(kStartAgainText), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    test_support::TempDir data;
    auto state = make_state(data.path(), service.origin());
    state->lock()->guest_token = c.pending;
    if (c.answer) service.answer(c.route, *c.answer);

    std::string text;
    if (c.route == "POST /v1/account/resend-code") {
      auto result = run(state->resend_code());
      if (!result) text = result.error();
    } else if (c.route == "POST /v1/account/verify") {
      auto result = run(state->verify_code(" 123456 "));
      if (!result) text = result.error();
    } else {
      auto result = run(state->sign_up("ada@example.com", "secret pw"));
      if (!result) text = result.error();
    }

    EXPECT_EQ(text, c.text);
    EXPECT_EQ(state->lock()->guest_token, c.pending_after);
    // Counts requests on every route, so it also shows that sign-up with g-1 pending asked for no
    // new guest session.
    EXPECT_EQ(service.request_count(), c.answer ? 1u : 0u);
    if (c.answer) {
      // Drops the five characters of "POST ": "POST /v1/account/verify" becomes
      // "/v1/account/verify".
      EXPECT_EQ(service.requests("POST", c.route.substr(5))[0].header("authorization"), bearer("g-1"));
    }
    if (c.route == "POST /v1/account/resend-code" && c.answer) {
      const auto request = service.requests("POST", "/v1/account/resend-code")[0];
      // The bearer alone says which sign-up is meant, so a resend carries neither a body nor a
      // content type.
      EXPECT_EQ(request.body, "");
      EXPECT_EQ(request.header("content-type"), std::nullopt);
    }
    if (c.route == "POST /v1/account/verify" && c.answer) {
      EXPECT_EQ(service.requests("POST", "/v1/account/verify")[0].body, R"({"code":"123456"})");
    }
    EXPECT_FALSE(state->is_signed_in());
  }
}

TEST_F(AccountJobsTest, AVerifiedCodeMakesTheGuestSessionTheAccountsSession) {
  state_->lock()->guest_token = "g-1";
  SessionAnswer verified;
  // Differs from the guest token on purpose: the job must store g-1, the token it sent, and not
  // the one in the answer.
  verified.token = "another-token";
  service_.answer("POST /v1/account/verify", json_answer(verified.json()));

  auto result = run(state_->verify_code("123456"));

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(stored_now()->token, "g-1");
  EXPECT_EQ(read_stored(data_.read("account.json"))->token, "g-1");
  EXPECT_EQ(guest_token(), std::nullopt);
  EXPECT_EQ(changed_, 1);
  std::this_thread::sleep_for(50ms);
  // g-1 is now the account's own session. Ending it as a leftover guest session would sign the
  // user out at once.
  EXPECT_TRUE(service_.requests("DELETE", "/v1/session").empty());
}

TEST_F(AccountJobsTest, AbandoningWhileTheCodeIsVerifiedEndsTheGuestSession) {
  state_->lock()->guest_token = "g-1";
  auto gate = std::make_shared<test_support::Gate>();
  service_.answer("POST /v1/account/verify", json_answer(SessionAnswer{}.json()).held(gate));

  auto job = runtime_.handle().spawn(state_->verify_code("123456"), "verify");
  // The abandon has to fall between the request's arrival and its answer, so the test waits for
  // the request and opens the gate afterwards.
  ASSERT_TRUE(service_.wait_for("POST", "/v1/account/verify", 1));
  state_->abandon_sign_up();
  gate->open();

  auto result = job.wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, tl::unexpected(std::string(kStartAgainText)));
  EXPECT_FALSE(state_->is_signed_in());
  EXPECT_FALSE(account_file_exists());
  ASSERT_TRUE(service_.wait_for("DELETE", "/v1/session", 2));  // by the abandon and by the job
  for (const auto& token : service_.bearers("DELETE", "/v1/session")) EXPECT_EQ(token, bearer("g-1"));
}

TEST_F(AccountJobsTest, AVerifiedCodeThatCannotBeSavedEndsTheGuestSession) {
  auto state = make_state(unwritable_folder(data_), service_.origin());
  state->lock()->guest_token = "g-1";
  service_.answer("POST /v1/account/verify", json_answer(SessionAnswer{}.json()));

  auto result = run(state->verify_code("123456"));

  EXPECT_EQ(result, tl::unexpected(std::string(kNotSavedText)));
  EXPECT_FALSE(state->is_signed_in());
  // The token is dropped and its session ended, so a failed save leaves neither a half-made
  // account here nor an open session at the service.
  EXPECT_EQ(state->lock()->guest_token, std::nullopt);
  ASSERT_TRUE(service_.wait_for("DELETE", "/v1/session", 1));
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("g-1")});
}

// Two guest-session calls in a row: the first expired, so the second makes a new one.
TEST_F(AccountJobsTest, AfterAnExpiredGuestSessionTheNextSignUpMakesANewOne) {
  // Numbers the guest sessions, so the token tells which one is in use: g-1 for the first made,
  // g-2 for the second.
  int made = 0;
  service_.set("POST /v1/guest-sessions", [&made](const RecordedRequest&) {
    return json_answer(guest_json("g-" + std::to_string(++made)));
  });
  service_.set("POST /v1/account/sign-up", [](const RecordedRequest& request) {
    // g-1 is refused each time it is sent, so the second sign-up can succeed with a new guest
    // session alone.
    if (request.header("authorization") == "Bearer g-1") return failure(401, "invalid_session");
    return json_answer(code_sent_json());
  });

  EXPECT_EQ(run(state_->sign_up("ada@example.com", "secret pw")), tl::unexpected(std::string(kStartAgainText)));
  EXPECT_EQ(guest_token(), std::nullopt);
  EXPECT_TRUE(run(state_->sign_up("ada@example.com", "secret pw")));
  EXPECT_EQ(guest_token(), "g-2");
}

}  // namespace
}  // namespace orvane_launcher::account::testing
