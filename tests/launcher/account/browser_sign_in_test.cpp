/*
 * Exercises the launcher's browser sign-in from outside, against a local account service whose
 * answers each test scripts. A start posts a PKCE challenge and a loopback port, the service names
 * a flow and a page, and a background task then asks for the result until a session, a refusal,
 * the time limit or a cancel ends the flow. The test plays the browser by calling the loopback
 * port itself, and reads back the exact bodies the service recorded. Because the task runs beside
 * the test, the usual order is to wait for the request, wait until the task sleeps again, and only
 * then move the manual clock. A smaller fixture at the end of the polling tests repeats the
 * interval rule on real timers.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sodium.h>

#include "core/base/hash.hpp"
#include "launcher/account/account_state.hpp"
#include "tests/launcher/account/account_state_fixture.hpp"
#include "tests/support/raw_socket.hpp"

namespace orvane_launcher::account::testing {
namespace {

// The sentences are compared word for word with what a start returns or the flow leaves in the
// state, so a change of wording in the launcher must be made here too.
const std::string kCantReach = "Can't reach Orvane accounts right now. Try again soon.";
const std::string kRanOut = "That sign-in ran out. Start it again.";
const std::string kProof1 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";  // 43 characters
// Also a well-formed proof of 43 characters, different from the first so that a test can tell
// which return a request carries.
const std::string kProof2 = "ZYXWVUTSRQPONMLKJIHGFEDCBA_-zyxwvutsrqponml";

// S256 of a PKCE verifier, worked out here on its own.
std::string s256(const std::string& verifier) {
  const auto digest = launcher_core::hash::sha256(verifier);
  // The macro counts the terminating zero: 32 bytes give 43 characters without padding, so the
  // array holds 44 and can be returned as a C string.
  char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, digest.data(), digest.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

// Checks the helper against the example pair of RFC 7636 first, since other tests trust it to tie
// a verifier to the challenge sent earlier.
TEST(CodeChallengeTest, TheTestsOwnS256MatchesTheWorkedExample) {
  EXPECT_EQ(s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Polls on the real clock, even in tests whose flow runs on the manual one, because it waits for
// other threads to catch up. The condition is tried before the time is looked at, so one that
// already holds passes without sleeping; after ten seconds of failures it gives up.
bool eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What the browser does at the end of the provider's pages: a GET of the return address.
// Gives the answer's status line.
std::string visit(std::uint16_t port, const std::string& flow, const std::string& proof) {
  const std::string request = "GET /orvane-return?flow=" + flow + "&proof=" + proof +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  auto answer = test_support::raw_exchange(port, request);
  // No answer at all becomes a word that can't be mistaken for a status line, so callers compare
  // one string in both cases.
  if (!answer) return "refused";
  // If there is no line end, find gives npos and substr keeps the whole answer, which then shows
  // up in the failed comparison.
  return answer->substr(0, answer->find("\r\n"));
}

// Tells whether a flow's listener is gone by trying to connect. Any failure to connect counts as
// refused; a connection that does open is closed again without sending a request.
bool refuses(std::uint16_t port) {
  const int fd = test_support::connect_loopback(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

// Nothing is escaped here: the flow and url must already be fit for a JSON string. A caller that
// wants one backslash in the address has to pass two.
std::string flow_json(const std::string& flow, const std::string& url, std::uint64_t poll_seconds) {
  return R"({"flow":")" + flow + R"(","url":")" + url + R"(","pollSeconds":)" + std::to_string(poll_seconds) + "}";
}

// Reads a body of a fixed shape piece by piece.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}
  // Moves forward only on a match. After a mismatch the position is unchanged, so a reader can try
  // another ending from the same place.
  bool literal(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }
  // The text up to `end`, which stays.
  std::string until(char end) {
    // When `end` is missing, find gives npos and the minimum takes all that is left; the reader's
    // next literal then fails instead of running past the end.
    const std::size_t at = std::min(rest_.find(end), rest_.size());
    std::string taken(rest_.substr(0, at));
    rest_.remove_prefix(at);
    return taken;
  }
  bool done() const { return rest_.empty(); }

 private:
  // Only a view: the body passed in must outlive the cursor.
  std::string_view rest_;
};

// 43 characters of the URL-safe Base64 alphabet, as verifiers, challenges and proofs are.
bool is_token(const std::string& text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
           // The cast matters because isalnum is undefined for negative values, which a plain char
           // from a malformed body can have.
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

// The provider sign-in request's body, read back by its exact bytes.
struct SignInBody {
  std::string provider;
  std::string challenge;
  std::uint16_t port = 0;
};
// Accepts a single spelling: these keys in this order, with no spaces and nothing after the end.
// Any other body gives nullopt, so an added or reordered field in the launcher's request makes the
// tests fail.
std::optional<SignInBody> read_sign_in_body(const std::string& body) {
  Cursor cursor(body);
  SignInBody read;
  if (!cursor.literal(R"({"game":"launcher","provider":")")) return std::nullopt;
  read.provider = cursor.until('"');
  if (!cursor.literal(R"(","codeChallenge":")")) return std::nullopt;
  read.challenge = cursor.until('"');
  if (!is_token(read.challenge)) return std::nullopt;
  if (!cursor.literal(R"(","via":"browser","return":{"kind":"loopback","port":)")) return std::nullopt;
  // Stops before the first brace. For a body ending in "port":50123}} this takes 50123 and leaves
  // both braces for the check below.
  const std::string port = cursor.until('}');
  const bool digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The cheap checks come first so that stoul only sees one to five digits and can't throw. 65535
  // passes, 65536 is too large, and 080 falls to the leading zero, which also rules out port 0.
  if (port.empty() || port.size() > 5 || port[0] == '0' || !digits || std::stoul(port) > 65535) return std::nullopt;
  read.port = static_cast<std::uint16_t>(std::stoul(port));
  if (!cursor.literal("}}") || !cursor.done()) return std::nullopt;
  return read;
}

// A result or cancel request's body: the verifier, then the proof when one is held.
struct VerifierBody {
  std::string verifier;
  std::optional<std::string> proof;
  // Compares the proof as well as the verifier, so two equal bodies mean the same request was
  // asked again unchanged.
  bool operator==(const VerifierBody&) const = default;
};
std::optional<VerifierBody> read_verifier_body(const std::string& body) {
  Cursor cursor(body);
  VerifierBody read;
  if (!cursor.literal(R"({"codeVerifier":")")) return std::nullopt;
  read.verifier = cursor.until('"');
  if (!is_token(read.verifier)) return std::nullopt;
  // Tries the short ending first. When a proof follows, the text goes on with a comma, this
  // literal fails without moving, and the longer form is read from the same quote.
  if (cursor.literal(R"("})")) return cursor.done() ? std::optional(read) : std::nullopt;
  if (!cursor.literal(R"(","returnProof":")")) return std::nullopt;
  read.proof = cursor.until('"');
  if (!is_token(*read.proof) || !cursor.literal(R"("})") || !cursor.done()) return std::nullopt;
  return read;
}

// Adds to the account fixture a state that signs in through the browser, plus helpers that script
// the service per flow. The fixture keeps one reference to the state and each running flow task
// another, which is how the tests see that a task has ended.
class BrowserSignInTest : public AccountStateTest {
 protected:
  BrowserSignInTest() : BrowserSignInTest(manual_account_clock(clock_)) {}
  explicit BrowserSignInTest(platform::runtime::TaskClock clock) {
    // Stands in for the system browser by noting the address. It may be called off the test's
    // thread, hence the lock, and it captures the fixture, which is one more reason why no flow
    // task may outlive it.
    auto open_url = [this](const std::string& url) {
      std::lock_guard guard(mutex_);
      opened_.push_back(url);
    };
    browser_ = make_state(data_.path(), service_.origin(), std::move(clock), std::move(open_url));
  }
  ~BrowserSignInTest() override {
    // No flow task may sleep on the test's clock once the runtime stops.
    browser_->cancel_browser_sign_in();
    EXPECT_TRUE(flow_task_ended());
  }

  // The page is on the service's own origin because a start refuses a page anywhere else.
  std::string page(const std::string& flow) const { return service_.origin() + "/provider/start?flow=" + flow; }
  std::string result_path(const std::string& flow) const { return "/v1/provider-flows/" + flow + "/result"; }
  std::string cancel_path(const std::string& flow) const { return "/v1/provider-flows/" + flow + "/cancel"; }

  // A later call replaces the answer for the same route, so tests with several cases call it once
  // per case with a new flow name. The new name also gives each case its own result path, where
  // the request count begins at zero.
  void serve_flow(const std::string& flow, std::uint64_t poll_seconds = 5) {
    service_.answer("POST /v1/provider-sign-in", json_answer(flow_json(flow, page(flow), poll_seconds)));
  }
  void serve_result(const std::string& flow, const Answer& answer) {
    service_.answer("POST " + result_path(flow), answer);
  }
  // 202 with this body is the service's way of saying that the user hasn't finished yet.
  void serve_pending(const std::string& flow) { serve_result(flow, json_answer(R"({"pending":true})", 202)); }

  tl::expected<void, std::string> start(Provider provider = Provider::Google) {
    return run(browser_->start_browser_sign_in(provider));
  }
  // An ASSERT in these two ends only the helper: callers wrap them in ASSERT_NO_FATAL_FAILURE.
  // Starts a flow and waits until its task waits for the first event.
  void start_waiting(Provider provider = Provider::Google) {
    ASSERT_TRUE(start(provider));
    ASSERT_TRUE(browser_->lock()->browser);
    // Checks the newest request here, so that a body with an unexpected shape is printed at once
    // instead of appearing later as port 0.
    const auto requests = service_.requests("POST", "/v1/provider-sign-in");
    ASSERT_FALSE(requests.empty());
    ASSERT_TRUE(read_sign_in_body(requests.back().body)) << requests.back().body;
    // A sleep counts from the moment it begins, so moving the clock before both have begun would
    // shift every deadline the test goes on to check.
    ASSERT_TRUE(clock_.wait_for_sleepers(2));  // the deadline and the next poll
  }
  // Moves the clock to a poll and waits until the task waits again.
  void poll_once(std::chrono::milliseconds step, const std::string& flow, std::size_t polls_after) {
    clock_.advance(step);
    ASSERT_TRUE(service_.wait_for("POST", result_path(flow), polls_after));
    ASSERT_TRUE(clock_.wait_for_sleepers(2));
  }

  std::vector<std::string> opened() const {
    std::lock_guard guard(mutex_);
    return opened_;
  }
  // Gives an empty body with port 0 when the request is missing or unreadable. The index counts
  // all starts of the test, so a loop that starts several flows must ask for the last one.
  SignInBody sign_in_body(std::size_t index = 0) const {
    const auto requests = service_.requests("POST", "/v1/provider-sign-in");
    if (requests.size() <= index) return {};
    return read_sign_in_body(requests[index].body).value_or(SignInBody{});
  }
  // An unreadable body stays in the list as nullopt, which keeps positions in step with the
  // requests. Callers assert an entry before they look into it.
  std::vector<std::optional<VerifierBody>> bodies(const std::string& path) const {
    std::vector<std::optional<VerifierBody>> read;
    for (const auto& request : service_.requests("POST", path)) read.push_back(read_verifier_body(request.body));
    return read;
  }
  std::optional<std::string> flow_error() const { return browser_->lock()->flow_error; }
  // The flow's task holds the state until it has ended.
  bool flow_task_ended(long other_owners = 0) const {
    // The 1 is the fixture's own reference. Pass `other_owners` when another flow is meant to keep
    // running: with 1, this waits for a count of two.
    return eventually([&] { return browser_.use_count() == 1 + other_owners; });
  }
  std::optional<Stored> stored_in_browser_state() const { return browser_->lock()->stored; }

  std::shared_ptr<AccountState> browser_;
  // Guards what other threads write into the fixture: the opened addresses and, in the derived
  // fixture, the request times. It is mutable so that const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// ---------------------------------------------------------------------------------------
// End to end

TEST_F(BrowserSignInTest, TheBrowserComesBackAndTheSessionIsSaved) {
  serve_flow("Flow42");
  // Atomic because the handler runs when the service takes a request, not in the test's own flow
  // of control.
  std::atomic<int> with_proof{0};
  service_.set("POST " + result_path("Flow42"), [&](const RecordedRequest& request) {
    const auto body = read_verifier_body(request.body);
    // A request without the returned proof never gets the session, so the test can pass only if
    // the launcher passes the proof on.
    if (!body || body->proof != kProof1) return json_answer("{}", 202);
    if (with_proof++ == 0) return json_answer(R"({"pending":true})", 202);
    return json_answer(SessionAnswer{}.json());
  });

  ASSERT_NO_FATAL_FAILURE(start_waiting(Provider::Google));
  EXPECT_EQ(opened(), std::vector<std::string>{page("Flow42")});
  const SignInBody sent = sign_in_body();
  EXPECT_EQ(sent.provider, "google");
  {
    auto locked = browser_->lock();
    EXPECT_EQ(locked->browser->flow, "Flow42");
    EXPECT_EQ(locked->browser->url, page("Flow42"));
    EXPECT_EQ(locked->browser->port, sent.port);
  }
  EXPECT_EQ(browser_->panel_snapshot().flow_provider, Provider::Google);

  EXPECT_EQ(visit(sent.port, "Flow42", kProof1), "HTTP/1.1 200 OK");
  ASSERT_TRUE(service_.wait_for("POST", result_path("Flow42"), 1));  // asked at once: still pending
  ASSERT_TRUE(clock_.wait_for_sleepers(2));
  clock_.advance(5s);
  ASSERT_TRUE(flow_task_ended());

  const auto results = bodies(result_path("Flow42"));
  // Exactly two: the one the return caused and the one at the next poll.
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(results[0]->proof, kProof1);
  EXPECT_EQ(results[1], results[0]);
  // The verifier shown at the end must hash to the challenge sent at the start, which is what ties
  // the two requests together.
  EXPECT_EQ(s256(results[0]->verifier), sent.challenge);

  auto saved = read_stored(data_.read("account.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->token, "t-new");
  EXPECT_EQ(saved->issuer, service_.origin());
  EXPECT_EQ(saved->label, "ada@example.com");
  EXPECT_EQ(stored_in_browser_state(), *saved);
  EXPECT_EQ(browser_->lock()->browser, std::nullopt);
  EXPECT_EQ(flow_error(), std::nullopt);
  // The listener may close a little after the task lets go of the state, so this is waited for and
  // not checked once.
  EXPECT_TRUE(eventually([&] { return refuses(sent.port); }));
  // A flow that succeeded is neither cancelled at the service nor is its new session ended.
  EXPECT_TRUE(service_.requests("POST", cancel_path("Flow42")).empty());
  EXPECT_TRUE(service_.requests("DELETE", "/v1/session").empty());
}

// ---------------------------------------------------------------------------------------
// Polling

TEST_F(BrowserSignInTest, ThePollIntervalIsHeldBetweenOneAndTenSeconds) {
  struct Case {
    std::uint64_t poll_seconds;
    std::chrono::seconds interval;
  };
  // One value below the range, one above and one inside: 0 becomes 1 s, 30 becomes 10 s and 5
  // stays 5 s.
  for (const Case& c : {Case{0, 1s}, Case{30, 10s}, Case{5, 5s}}) {
    SCOPED_TRACE(c.poll_seconds);
    const std::string flow = "f" + std::to_string(c.poll_seconds);
    serve_flow(flow, c.poll_seconds);
    serve_pending(flow);
    ASSERT_NO_FATAL_FAILURE(start_waiting());
    const auto began = clock_.now();
    // The earlier of the two sleeps is the poll, since the flow's own limit lies 600 seconds after
    // the start.
    EXPECT_EQ(clock_.next_deadline(), began + c.interval);
    ASSERT_NO_FATAL_FAILURE(poll_once(c.interval, flow, 1));
    EXPECT_EQ(clock_.next_deadline(), began + 2 * c.interval);
    ASSERT_NO_FATAL_FAILURE(poll_once(c.interval, flow, 2));
    browser_->cancel_browser_sign_in();
    ASSERT_TRUE(flow_task_ended());
  }
}

TEST_F(BrowserSignInTest, AFlowThatStaysPendingRunsOutAfterSixHundredSeconds) {
  serve_flow("f1", 10);
  serve_pending("f1");
  ASSERT_NO_FATAL_FAILURE(start_waiting());
  // One jump over what would have been 59 polls of ten seconds. The next poll then falls at 609 s,
  // behind the limit at 600 s, so the last second can only end the flow.
  ASSERT_NO_FATAL_FAILURE(poll_once(599s, "f1", 1));
  EXPECT_EQ(service_.requests("POST", result_path("f1")).size(), 1u);  // missed polls are not made up
  EXPECT_TRUE(browser_->lock()->browser);

  clock_.advance(1s);
  ASSERT_TRUE(flow_task_ended());
  EXPECT_EQ(flow_error(), kRanOut);
  EXPECT_EQ(browser_->lock()->browser, std::nullopt);
  // The flow is over by then, and the launcher sends no cancel for it.
  EXPECT_TRUE(service_.requests("POST", cancel_path("f1")).empty());
}

// Sorts the answers to a result request into two kinds. Server errors, 429, a broken transfer and
// a success that can't be read leave the flow running without a message; the 400 answers end it
// with a sentence for the user.
TEST_F(BrowserSignInTest, ResultAnswersThatKeepPollingAndThoseThatEndTheFlow) {
  SessionAnswer no_token;
  no_token.token = std::nullopt;
  struct Case {
    const char* name;
    Answer answer;
    // For rows that end the flow, this is the exact sentence expected in the state.
    std::optional<std::string> ends_with;  // none: the flow goes on
  };
  // The "unreachable" row declares 100 bytes but sends two, so the transfer breaks off after the
  // head. The rows with a doubled key do carry a token, yet must not sign anyone in.
  const std::vector<Case> cases = {
      {"500", Answer::status(500, "<html>down</html>"), std::nullopt},
      {"500 with a code", failure(500, "internal"), std::nullopt},
      {"429", Answer::status(429), std::nullopt},
      {"unreachable", Answer::ok("{}").declared_length(100), std::nullopt},
      {"a session without its token", json_answer(no_token.json()), std::nullopt},
      // A key given twice makes the session unreadable, as in every other answer.
      {"a subject given twice",
       json_answer(R"({"subject":"first","subject":"second","game":"launcher","isAnonymous":false,)"
                   R"("sessionToken":"t-new"})"),
       std::nullopt},
      {"a session token given twice",
       json_answer(R"({"subject":"u1","game":"launcher","isAnonymous":false,"sessionToken":"t-1",)"
                   R"("sessionToken":"t-2"})"),
       std::nullopt},
      {"not JSON", json_answer("<html></html>"), std::nullopt},
      {"invalid_flow", failure(400, "invalid_flow"), kRanOut},
      {"provider_failed", failure(400, "provider_failed"), "The sign-in wasn't confirmed. Try again."},
      {"provider_cancelled", failure(400, "provider_cancelled"), "Sign-in was cancelled."},
      {"400 without a code", Answer::status(400), "Something went wrong. Try again."},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string flow = "f" + std::to_string(index++);
    serve_flow(flow);
    serve_result(flow, c.answer);
    ASSERT_NO_FATAL_FAILURE(start_waiting());
    clock_.advance(5s);
    ASSERT_TRUE(service_.wait_for("POST", result_path(flow), 1));
    if (c.ends_with) {
      // The task must stop by itself here; nothing in this branch cancels it.
      ASSERT_TRUE(flow_task_ended());
      EXPECT_EQ(flow_error(), c.ends_with);
      EXPECT_EQ(browser_->lock()->browser, std::nullopt);
      EXPECT_TRUE(service_.requests("POST", cancel_path(flow)).empty());
      continue;
    }
    ASSERT_TRUE(clock_.wait_for_sleepers(2));
    // A passing failure isn't shown to the user: no error is set and the panel still names the
    // provider.
    EXPECT_EQ(flow_error(), std::nullopt);
    EXPECT_EQ(browser_->panel_snapshot().flow_provider, Provider::Google);
    // The count of two proves that the flow really goes on, not merely that it hasn't reported an
    // end yet.
    ASSERT_NO_FATAL_FAILURE(poll_once(5s, flow, 2));  // and asks again at the next poll
    browser_->cancel_browser_sign_in();
    ASSERT_TRUE(flow_task_ended());
  }
  EXPECT_FALSE(stored_in_browser_state());
  EXPECT_FALSE(account_file_exists());
}

// The service reads a result request that came on the connection the provider sign-in
// left open and closes it without an answer. The request is not sent again: the flow
// takes it as unreachable and asks a whole poll interval later.
TEST_F(BrowserSignInTest, AResultRequestWhoseKeptAliveConnectionDropsIsAskedAgainAWholeIntervalLater) {
  int index = 0;
  for (const Answer::Close drop : {Answer::Close::Clean, Answer::Close::Reset}) {
    SCOPED_TRACE(drop == Answer::Close::Clean ? "closed" : "reset");
    const std::string flow = "f" + std::to_string(index++);
    serve_flow(flow);
    // Shared with the handler because the handler stays registered at the service after this round
    // of the loop has ended.
    auto asked = std::make_shared<std::atomic<int>>(0);
    service_.set("POST " + result_path(flow), [asked, drop](const RecordedRequest&) {
      if ((*asked)++ == 0) return Answer::hang_up().then_close(drop);
      return json_answer(R"({"pending":true})", 202);
    });
    ASSERT_NO_FATAL_FAILURE(start_waiting());
    const auto began = clock_.now();

    clock_.advance(5s);
    ASSERT_TRUE(service_.wait_for("POST", result_path(flow), 1));
    ASSERT_TRUE(clock_.wait_for_sleepers(2));
    EXPECT_EQ(service_.requests("POST", result_path(flow)).size(), 1u);
    // The connection drops at 5 s and counts as an answer, so the next request is due at 5 + 5 =
    // 10 s.
    EXPECT_EQ(clock_.next_deadline(), began + 10s);
    EXPECT_EQ(flow_error(), std::nullopt);
    ASSERT_NO_FATAL_FAILURE(poll_once(5s, flow, 2));

    const auto results = service_.requests("POST", result_path(flow));
    ASSERT_EQ(results.size(), 2u);
    // Makes sure the case is the intended one: the first result request must have reused the
    // sign-in's connection, and the second must have come on a new one.
    EXPECT_EQ(results[0].connection, service_.requests("POST", "/v1/provider-sign-in").back().connection);
    EXPECT_NE(results[1].connection, results[0].connection);
    EXPECT_EQ(results[1].body, results[0].body);
    browser_->cancel_browser_sign_in();
    ASSERT_TRUE(flow_task_ended());
  }
}

// Five requests at 5, 6, 11, 12 and 17 seconds. The returns at 6 s and 12 s each bring a proof,
// which the poll five seconds later repeats, so the proofs run none, first, first, second, second.
TEST_F(BrowserSignInTest, AReturnedProofIsSentWithEveryLaterPollUntilAnotherReplacesIt) {
  serve_flow("f1");
  serve_pending("f1");
  ASSERT_NO_FATAL_FAILURE(start_waiting());
  const std::uint16_t port = sign_in_body().port;

  ASSERT_NO_FATAL_FAILURE(poll_once(5s, "f1", 1));
  clock_.advance(1s);  // the last request is old enough: the return asks at once
  ASSERT_EQ(visit(port, "f1", kProof1), "HTTP/1.1 200 OK");
  ASSERT_TRUE(service_.wait_for("POST", result_path("f1"), 2));
  ASSERT_TRUE(clock_.wait_for_sleepers(2));
  ASSERT_NO_FATAL_FAILURE(poll_once(5s, "f1", 3));
  clock_.advance(1s);
  ASSERT_EQ(visit(port, "f1", kProof2), "HTTP/1.1 200 OK");
  ASSERT_TRUE(service_.wait_for("POST", result_path("f1"), 4));
  ASSERT_TRUE(clock_.wait_for_sleepers(2));
  ASSERT_NO_FATAL_FAILURE(poll_once(5s, "f1", 5));

  const auto sent = bodies(result_path("f1"));
  ASSERT_EQ(sent.size(), 5u);
  std::vector<std::optional<std::string>> proofs;
  for (const auto& body : sent) {
    ASSERT_TRUE(body);
    EXPECT_EQ(body->verifier, sent[0]->verifier);
    proofs.push_back(body->proof);
  }
  EXPECT_EQ(proofs, (std::vector<std::optional<std::string>>{std::nullopt, kProof1, kProof1, kProof2, kProof2}));
}

// Each return the task takes starts its two sleeps again.
bool returns_taken(const test_support::ManualClock& clock, std::uint64_t sleeps_before, std::uint64_t returns) {
  return eventually([&] { return clock.sleeps_begun() >= sleeps_before + 2 * returns; }) && clock.wait_for_sleepers(2);
}

// A return for this flow asks at once and the next poll waits a whole interval after its
// answer; one for another flow leaves the timer running, however often it comes.
TEST_F(BrowserSignInTest, AReturnOfThisFlowStartsThePollTimerAgainAndOneOfAnotherFlowDoesNot) {
  serve_flow("f1");
  serve_pending("f1");
  ASSERT_NO_FATAL_FAILURE(start_waiting());
  const auto began = clock_.now();
  const std::uint16_t port = sign_in_body().port;
  // Sends the other flow's return with the second proof. It is answered with 200 like a real one,
  // so only the timer and the later requests can show that it was ignored.
  auto other_flow_returns = [&] {
    const std::uint64_t before = clock_.sleeps_begun();
    ASSERT_EQ(visit(port, "f9", kProof2), "HTTP/1.1 200 OK");
    ASSERT_TRUE(returns_taken(clock_, before, 1));
  };

  clock_.advance(3s);
  ASSERT_NO_FATAL_FAILURE(other_flow_returns());
  // Though both sleeps were begun again at 3 s, the poll is still due at 5 s. A flow that
  // restarted the whole interval would give 8 s and could be held off forever by stray returns.
  EXPECT_EQ(clock_.next_deadline(), began + 5s);
  clock_.advance(1s);
  ASSERT_EQ(visit(port, "f1", kProof1), "HTTP/1.1 200 OK");
  ASSERT_TRUE(service_.wait_for("POST", result_path("f1"), 1));
  // The return came at 4 s, so the next poll is due at 4 + 5 = 9 s. The request reaches the
  // service before its answer reaches the task, so the new deadline has to be waited for.
  EXPECT_TRUE(eventually([&] { return clock_.sleepers() == 2 && clock_.next_deadline() == began + 9s; }));

  clock_.advance(2s);
  ASSERT_NO_FATAL_FAILURE(other_flow_returns());
  EXPECT_EQ(clock_.next_deadline(), began + 9s);
  ASSERT_NO_FATAL_FAILURE(poll_once(3s, "f1", 2));
  EXPECT_EQ(clock_.next_deadline(), began + 14s);
  const auto sent = bodies(result_path("f1"));
  ASSERT_EQ(sent.size(), 2u);  // the other flow's returns asked nothing
  ASSERT_TRUE(sent[0] && sent[1]);
  // The second proof came only with the other flow's name, so it must not have replaced this one.
  EXPECT_EQ(sent[0]->proof, kProof1);
  EXPECT_EQ(sent[1]->proof, kProof1);
}

// The next poll waits a whole interval from the answer, however long the request took:
// the clock moves on while the service holds its answer.
TEST_F(BrowserSignInTest, TheNextPollWaitsAWholeIntervalFromTheAnswer) {
  struct Case {
    const char* name;
    bool asked_by_a_return;  // else by the poll
    Answer answer;
  };
  const std::vector<Case> cases = {
      {"a pending poll", false, json_answer(R"({"pending":true})", 202)},
      {"a poll the service is too busy for", false, Answer::status(500, "<html>down</html>")},
      {"a pending return", true, json_answer(R"({"pending":true})", 202)},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string flow = "f" + std::to_string(index++);
    auto gate = std::make_shared<test_support::Gate>();
    serve_flow(flow);
    serve_result(flow, Answer(c.answer).held(gate));
    ASSERT_NO_FATAL_FAILURE(start_waiting());
    const auto began = clock_.now();
    // The service has recorded one start per case so far, so the last index belongs to this flow.
    const std::uint16_t port = sign_in_body(service_.requests("POST", "/v1/provider-sign-in").size() - 1).port;

    const auto asks_after = c.asked_by_a_return ? 2s : 5s;
    clock_.advance(asks_after);
    if (c.asked_by_a_return) {
      ASSERT_EQ(visit(port, flow, kProof1), "HTTP/1.1 200 OK");
    }
    ASSERT_TRUE(service_.wait_for("POST", result_path(flow), 1));
    // Must come after the service has the request and before the gate opens, otherwise the three
    // seconds would not fall within the request.
    clock_.advance(3s);  // the answer takes three seconds
    gate->open();
    ASSERT_TRUE(clock_.wait_for_sleepers(2));
    // The interval isn't made up for by a second request straight after the late answer.
    EXPECT_EQ(service_.requests("POST", result_path(flow)).size(), 1u);
    EXPECT_EQ(clock_.next_deadline(), began + asks_after + 3s + 5s);
    ASSERT_NO_FATAL_FAILURE(poll_once(5s, flow, 2));
    EXPECT_EQ(service_.requests("POST", result_path(flow)).size(), 2u);
    EXPECT_EQ(clock_.next_deadline(), began + asks_after + 3s + 10s);
    browser_->cancel_browser_sign_in();
    ASSERT_TRUE(flow_task_ended());
  }
}

// A return just after a poll asks as soon as half a second has passed since that poll,
// not at the next poll, and the next poll waits a whole interval from its answer.
TEST_F(BrowserSignInTest, AReturnJustAfterAPollAsksOnceTheSpacingAllows) {
  struct Case {
    std::uint64_t poll_seconds;
    std::chrono::milliseconds after_poll;
    std::chrono::milliseconds asks_after;  // from the return
  };
  for (const Case& c : {Case{10, 460ms, 40ms}, Case{10, 100ms, 400ms}, Case{1, 250ms, 250ms}}) {
    SCOPED_TRACE(::testing::Message() << c.poll_seconds << " s, " << c.after_poll.count() << " ms");
    // Two rows share the same poll interval, so the delay is needed in the name to keep their
    // request counts apart.
    const std::string flow = "f" + std::to_string(c.poll_seconds) + "x" + std::to_string(c.after_poll.count());
    const std::chrono::seconds interval(c.poll_seconds);
    serve_flow(flow, c.poll_seconds);
    serve_pending(flow);
    ASSERT_NO_FATAL_FAILURE(start_waiting());
    const auto began = clock_.now();
    const std::uint16_t port = sign_in_body(service_.requests("POST", "/v1/provider-sign-in").size() - 1).port;

    ASSERT_NO_FATAL_FAILURE(poll_once(interval, flow, 1));
    clock_.advance(c.after_poll);
    const std::uint64_t before = clock_.sleeps_begun();
    ASSERT_EQ(visit(port, flow, kProof1), "HTTP/1.1 200 OK");
    ASSERT_TRUE(returns_taken(clock_, before, 1));
    // The return has been taken but only noted: the request is held back until the spacing has
    // passed.
    EXPECT_EQ(service_.requests("POST", result_path(flow)).size(), 1u);
    EXPECT_EQ(clock_.next_deadline(), began + interval + c.after_poll + c.asks_after);

    clock_.advance(c.asks_after);
    ASSERT_TRUE(service_.wait_for("POST", result_path(flow), 2));
    ASSERT_TRUE(clock_.wait_for_sleepers(2));
    const auto next_poll = began + interval + c.after_poll + c.asks_after + interval;
    EXPECT_EQ(clock_.next_deadline(), next_poll);
    // The clock's own unit may be finer than the milliseconds poll_once takes, hence the explicit
    // cast. The value equals the interval, as the clock now stands at the last answer.
    const auto to_poll = std::chrono::duration_cast<std::chrono::milliseconds>(next_poll - clock_.now());
    ASSERT_NO_FATAL_FAILURE(poll_once(to_poll, flow, 3));
    EXPECT_EQ(clock_.next_deadline(), next_poll + interval);

    const auto sent = bodies(result_path(flow));
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_TRUE(sent[0] && sent[1] && sent[2]);
    EXPECT_EQ(sent[0]->proof, std::nullopt);
    EXPECT_EQ(sent[1]->proof, kProof1);
    EXPECT_EQ(sent[2]->proof, kProof1);
    browser_->cancel_browser_sign_in();
    ASSERT_TRUE(flow_task_ended());
  }
}

// A burst of returns asks once, half a second after the last request, with the latest
// proof; a return half a second or more after the last request asks at once.
TEST_F(BrowserSignInTest, ABurstOfReturnsAsksOnceTheSpacingAllows) {
  serve_flow("f1");
  serve_pending("f1");
  ASSERT_NO_FATAL_FAILURE(start_waiting());
  const auto began = clock_.now();
  const std::uint16_t port = sign_in_body().port;

  ASSERT_EQ(visit(port, "f1", kProof1), "HTTP/1.1 200 OK");
  ASSERT_TRUE(service_.wait_for("POST", result_path("f1"), 1));  // at once
  ASSERT_TRUE(clock_.wait_for_sleepers(2));
  std::uint64_t before = clock_.sleeps_begun();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(visit(port, "f1", kProof2), "HTTP/1.1 200 OK");
  // All six must have been taken before the count is read, or a request still to come would go
  // unnoticed.
  ASSERT_TRUE(returns_taken(clock_, before, 6));
  EXPECT_EQ(service_.requests("POST", result_path("f1")).size(), 1u);
  EXPECT_EQ(clock_.next_deadline(), began + 500ms);

  // One millisecond short of the spacing: another return here must neither ask early nor push the
  // held request further back.
  clock_.advance(499ms);
  before = clock_.sleeps_begun();
  ASSERT_EQ(visit(port, "f1", kProof2), "HTTP/1.1 200 OK");
  ASSERT_TRUE(returns_taken(clock_, before, 1));
  EXPECT_EQ(service_.requests("POST", result_path("f1")).size(), 1u);

  ASSERT_NO_FATAL_FAILURE(poll_once(1ms, "f1", 2));  // the held returns ask
  EXPECT_EQ(clock_.next_deadline(), began + 5500ms);
  ASSERT_NO_FATAL_FAILURE(poll_once(5s, "f1", 3));  // the poll, a whole interval after that answer
  clock_.advance(500ms);
  ASSERT_EQ(visit(port, "f1", kProof1), "HTTP/1.1 200 OK");  // half a second later: at once
  ASSERT_TRUE(service_.wait_for("POST", result_path("f1"), 4));
  ASSERT_TRUE(clock_.wait_for_sleepers(2));

  const auto sent = bodies(result_path("f1"));
  ASSERT_EQ(sent.size(), 4u);
  std::vector<std::optional<std::string>> proofs;
  for (const auto& body : sent) {
    ASSERT_TRUE(body);
    proofs.push_back(body->proof);
  }
  EXPECT_EQ(proofs, (std::vector<std::optional<std::string>>{kProof1, kProof2, kProof2, kProof1}));
}

// On the system's clock and timers, against a service whose answers take their time.
class BrowserSignInOnRealTimersTest : public BrowserSignInTest {
 protected:
  using SteadyClock = std::chrono::steady_clock;
  BrowserSignInOnRealTimersTest() : BrowserSignInTest(platform::runtime::TaskClock{}) {}

  // Answers the first `slow` result requests of `flow` with 202, each body `takes` after
  // its head, and later ones at once; notes when each request came.
  void serve_slow_pending(const std::string& flow, std::size_t slow, std::chrono::milliseconds takes) {
    service_.set("POST " + result_path(flow), [this, slow, takes](const RecordedRequest&) {
      std::size_t index = 0;
      {
        std::lock_guard guard(mutex_);
        index = asked_at_.size();
        asked_at_.push_back(SteadyClock::now());
      }
      const auto pause = index < slow ? takes : 0ms;
      return Answer::status(202).header("Content-Type", "application/json").piece(R"({"pending":true})", pause);
    });
  }
  // Waits, at most a minute, until `count` result requests came; gives when they came.
  std::optional<std::vector<SteadyClock::time_point>> asked_at(std::size_t count) const {
    const auto limit = SteadyClock::now() + 60s;
    for (;;) {
      {
        std::lock_guard guard(mutex_);
        if (asked_at_.size() >= count) return asked_at_;
      }
      if (SteadyClock::now() > limit) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  void forget_asked() {
    std::lock_guard guard(mutex_);
    asked_at_.clear();
  }

 private:
  std::vector<SteadyClock::time_point> asked_at_;
};

// Plain numbers of seconds make the bounds easy to write and a failed comparison easy to read.
double seconds(std::chrono::steady_clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Whatever a request took and whatever a return asked, the service gets a whole poll
// interval from each answer to the next request. Load can only make the gaps longer; the
// upper bounds leave seconds for it.
TEST_F(BrowserSignInOnRealTimersTest, EachAnswerIsFollowedByAWholePollIntervalBeforeTheNextRequest) {
  struct Case {
    const char* name;
    std::uint64_t poll_seconds;
    std::chrono::milliseconds answers_take;
    std::optional<std::chrono::milliseconds> returns_after;  // from the start, for this flow
    std::size_t requests;
  };
  // With slow answers the requests fall near 5, 13 and 21 seconds, since each answer takes three
  // seconds and the interval counts from its end. With the return they fall near 3 and 13 seconds;
  // a timer left running would have asked at 10 s, only seven after the return.
  const std::vector<Case> cases = {
      {"answers that take 3 s", 5, 3000ms, std::nullopt, 3},
      {"a return 3 s in", 10, 0ms, 3000ms, 2},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string flow = "f" + std::to_string(index++);
    const std::chrono::seconds interval(c.poll_seconds);
    serve_flow(flow, c.poll_seconds);
    // The last request's answer is not waited for: it may come at once.
    serve_slow_pending(flow, c.requests - 1, c.answers_take);
    forget_asked();
    // Taken before the start, so the measured wait can't come out shorter than the real one.
    const auto before_start = SteadyClock::now();
    ASSERT_TRUE(start());
    const std::uint16_t port = browser_->lock()->browser->port;

    std::optional<SteadyClock::time_point> returned;
    if (c.returns_after) {
      std::this_thread::sleep_until(before_start + *c.returns_after);
      returned = SteadyClock::now();
      ASSERT_EQ(visit(port, flow, kProof1), "HTTP/1.1 200 OK");
    }
    const auto asked = asked_at(c.requests);
    ASSERT_TRUE(asked);
    if (returned) {
      // Without the return the first request would come about seven seconds after this moment, so
      // a limit of four tells the two apart and still leaves room for a slow machine.
      EXPECT_LT(seconds((*asked)[0] - *returned), 4.0) << "the return asks at once";
    } else {
      EXPECT_GE(seconds((*asked)[0] - before_start), seconds(interval));
    }
    for (std::size_t i = 1; i < c.requests; ++i) {
      SCOPED_TRACE(i);
      // The answer reached the flow no sooner than this.
      const auto answered = (*asked)[i - 1] + c.answers_take;
      EXPECT_GE(seconds((*asked)[i] - answered), seconds(interval));
      EXPECT_LT(seconds((*asked)[i] - answered), seconds(interval) + 5.0);
    }
    browser_->cancel_browser_sign_in();
    ASSERT_TRUE(flow_task_ended());

    const auto sent = bodies(result_path(flow));
    // At least, not exactly: one more poll may have gone out before the cancel.
    ASSERT_GE(sent.size(), c.requests);
    for (std::size_t i = 0; i < c.requests; ++i) {
      ASSERT_TRUE(sent[i]);
      // The return came before the first request, so every one of them must carry its proof.
      EXPECT_EQ(sent[i]->proof, returned ? std::optional(kProof1) : std::nullopt);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Cancellation and replacement

TEST_F(BrowserSignInTest, CancellingARunningFlowTellsThePanelAtOnceAndTheServiceAfter) {
  serve_flow("f1");
  serve_pending("f1");
  auto gate = std::make_shared<test_support::Gate>();  // the task cannot end before the panel is checked
  service_.answer("POST " + cancel_path("f1"), json_answer("{}").held(gate));
  ASSERT_NO_FATAL_FAILURE(start_waiting());
  const SignInBody sent = sign_in_body();
  // Put there by hand to show that a cancel by the user neither sets nor clears the message.
  browser_->lock()->flow_error = "left alone";
  const int changed_before = changed_;

  browser_->cancel_browser_sign_in();
  // Read right after the call with no waiting: the panel is told within the cancel itself, exactly
  // once, and doesn't depend on the service's answer.
  EXPECT_EQ(changed_, changed_before + 1);
  EXPECT_EQ(browser_->panel_snapshot().flow_provider, std::nullopt);

  ASSERT_TRUE(service_.wait_for("POST", cancel_path("f1"), 1));
  // The task waits for the cancel's answer, and listens until then.
  EXPECT_EQ(browser_.use_count(), 2);
  EXPECT_FALSE(refuses(sent.port));
  gate->open();
  ASSERT_TRUE(flow_task_ended());
  const auto cancels = bodies(cancel_path("f1"));
  ASSERT_EQ(cancels.size(), 1u);
  ASSERT_TRUE(cancels[0]);
  EXPECT_EQ(cancels[0]->proof, std::nullopt);
  // The cancel proves itself with the same verifier as a result request would; no proof goes along
  // because no browser came back.
  EXPECT_EQ(s256(cancels[0]->verifier), sent.challenge);
  EXPECT_EQ(flow_error(), "left alone");
  EXPECT_TRUE(service_.requests("POST", result_path("f1")).empty());
  EXPECT_TRUE(eventually([&] { return refuses(sent.port); }));
}

TEST_F(BrowserSignInTest, ACancelWhileTheFlowIsBeingStartedGivesItUp) {
  auto gate = std::make_shared<test_support::Gate>();
  service_.answer("POST /v1/provider-sign-in", json_answer(flow_json("f1", page("f1"), 5)).held(gate));
  // Spawned and not run to its end, because the test has to cancel while the start still waits for
  // the held answer.
  auto starting = runtime_.handle().spawn(browser_->start_browser_sign_in(Provider::Apple), "start");
  ASSERT_TRUE(service_.wait_for("POST", "/v1/provider-sign-in", 1));
  browser_->cancel_browser_sign_in();
  gate->open();

  auto started = starting.wait();
  // Two results lie inside each other: the outer one says that the spawned task finished, the
  // inner one is the start's own. Giving up on the user's wish counts as success, so no sentence
  // is returned.
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started);
  EXPECT_EQ(browser_->lock()->browser, std::nullopt);
  EXPECT_TRUE(opened().empty());
  // The flow's name becomes known only with the late answer, so the service can be told to drop
  // the flow only then.
  ASSERT_TRUE(service_.wait_for("POST", cancel_path("f1"), 1));
  const auto cancels = bodies(cancel_path("f1"));
  ASSERT_TRUE(cancels[0]);
  EXPECT_EQ(s256(cancels[0]->verifier), sign_in_body().challenge);
  EXPECT_TRUE(eventually([&] { return refuses(sign_in_body().port); }));
  EXPECT_EQ(browser_.use_count(), 1);  // no flow task
}

TEST_F(BrowserSignInTest, ASecondStartCancelsTheFirstAndRegistersOnlyItself) {
  std::atomic<int> flows{0};
  service_.set("POST /v1/provider-sign-in", [&](const RecordedRequest&) {
    // Each start gets a name of its own, f1 and then f2, so the cancel and result paths show which
    // flow a request was for.
    const std::string flow = "f" + std::to_string(++flows);
    return json_answer(flow_json(flow, page(flow), 5));
  });
  serve_pending("f1");
  serve_pending("f2");

  ASSERT_NO_FATAL_FAILURE(start_waiting(Provider::Google));
  ASSERT_TRUE(start(Provider::Apple));
  ASSERT_TRUE(service_.wait_for("POST", cancel_path("f1"), 1));
  ASSERT_TRUE(flow_task_ended(1));  // only the second flow's task still holds the state

  const SignInBody first = sign_in_body(0);
  const SignInBody second = sign_in_body(1);
  EXPECT_EQ(second.provider, "apple");
  EXPECT_NE(first.port, second.port);
  EXPECT_NE(first.challenge, second.challenge);
  {
    auto locked = browser_->lock();
    ASSERT_TRUE(locked->browser);
    EXPECT_EQ(locked->browser->flow, "f2");
    EXPECT_EQ(locked->browser->provider, Provider::Apple);
    EXPECT_EQ(locked->browser->port, second.port);
    // Being replaced by a newer sign-in isn't an error the user should read about.
    EXPECT_EQ(locked->flow_error, std::nullopt);
  }
  EXPECT_EQ(opened(), (std::vector<std::string>{page("f1"), page("f2")}));
  EXPECT_TRUE(eventually([&] { return refuses(first.port); }));
  // The second flow must still work after the first one's cleanup: its listener answers and its
  // return leads to a request.
  EXPECT_EQ(visit(second.port, "f2", kProof1), "HTTP/1.1 200 OK");
  ASSERT_TRUE(service_.wait_for("POST", result_path("f2"), 1));
  EXPECT_TRUE(service_.requests("POST", cancel_path("f2")).empty());
}

// ---------------------------------------------------------------------------------------
// Refusals and sessions that are not kept

TEST_F(BrowserSignInTest, AStartThatCannotUseTheAnswerReturnsItsSentence) {
  struct Case {
    const char* name;
    std::function<Answer()> answer;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"a hyphen in the flow id", [&] { return json_answer(flow_json("f-1", page("f1"), 5)); }, kCantReach},
      {"an empty flow id", [&] { return json_answer(flow_json("", page("f1"), 5)); }, kCantReach},
      {"a page on another host", [&] { return json_answer(flow_json("f1", "https://elsewhere.example/p", 5)); },
       kCantReach},
      {"a page on another port", [&] { return json_answer(flow_json("f1", "https://127.0.0.1:1/p", 5)); }, kCantReach},
      {"a page over plain http",
       [&] {
         // Cutting the five letters of "https" leaves the colon, the slashes and the host, so this
         // address differs from a good one in its scheme alone.
         const std::string http = "http" + service_.origin().substr(5);
         return json_answer(flow_json("f1", http + "/p", 5));
       },
       kCantReach},
      {"no address", [&] { return json_answer(flow_json("f1", "provider page", 5)); }, kCantReach},
      // The URL Standard reads "\" as "/", a lenient URI reader (Qt's) reads a user info up to the "@".
      {"a page that other readers take to another host",
       [&] { return json_answer(flow_json("f1", service_.origin() + "\\\\@evil.test/phish", 5)); }, kCantReach},
      {"a user info with an \"@\" of its own",
       [&] {
         return json_answer(flow_json("f1", "https://u@evil.test@" + service_.origin().substr(8) + "/p", 5));
       },
       kCantReach},
      {"a character that is not one of a URI",
       [&] { return json_answer(flow_json("f1", service_.origin() + "/p|q", 5)); }, kCantReach},
      {"provider_unavailable", [] { return failure(400, "provider_unavailable"); },
       "That way of signing in isn't available right now."},
      {"the service is down", [] { return Answer::status(503, "<html/>"); }, kCantReach},
  };
  std::size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.answer("POST /v1/provider-sign-in", c.answer());
    EXPECT_EQ(start(), tl::unexpected(c.sentence));
    EXPECT_EQ(browser_->lock()->browser, std::nullopt);
    EXPECT_EQ(browser_.use_count(), 1);  // no flow task
    const std::uint16_t port = sign_in_body(index).port;
    // An unreadable body would give port 0, and the next check would then pass without having
    // looked at the real listener.
    ASSERT_NE(port, 0);
    // A refused start must also take down the listener it opened before asking the service.
    EXPECT_TRUE(eventually([&] { return refuses(port); }));
    ++index;
  }
  EXPECT_TRUE(opened().empty());
}

// The page is kept and opened as the check read it, not as the service spelled it.
TEST_F(BrowserSignInTest, ThePageIsOpenedAndKeptInItsSerializedForm) {
  std::string spelled = page("f1");
  spelled.replace(0, 5, "HTTPS");
  // The address now begins with HTTPS and has a "." step in its path. Serializing lowers the
  // scheme and drops the step, which gives back exactly the plain page address.
  spelled.replace(spelled.find("/provider/"), 10, "/provider/./");
  service_.answer("POST /v1/provider-sign-in", json_answer(flow_json("f1", spelled, 5)));
  serve_pending("f1");
  ASSERT_NO_FATAL_FAILURE(start_waiting());
  EXPECT_EQ(opened(), std::vector<std::string>{page("f1")});
  EXPECT_EQ(browser_->lock()->browser->url, page("f1"));  // "Open the page again" opens this
}

// A valid session that names a game other than the launcher. It ends the flow with an error, isn't
// stored, and its token isn't used to end it either.
TEST_F(BrowserSignInTest, ASessionForAnotherGameIsRefusedAndLeftAlone) {
  SessionAnswer other_game;
  other_game.game = "ember-tide";
  other_game.token = "t-game";
  serve_flow("f1");
  serve_result("f1", json_answer(other_game.json()));
  ASSERT_NO_FATAL_FAILURE(start_waiting());
  clock_.advance(5s);
  ASSERT_TRUE(flow_task_ended());

  EXPECT_EQ(flow_error(), kCantReach);
  EXPECT_FALSE(stored_in_browser_state());
  EXPECT_FALSE(account_file_exists());
  // That something doesn't happen can't be waited for, so a short real pause gives a stray request
  // the time to arrive.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(service_.requests("DELETE", "/v1/session").empty());
}

TEST_F(BrowserSignInTest, ASessionThatArrivesAfterTheCancelIsEnded) {
  auto gate = std::make_shared<test_support::Gate>();
  serve_flow("f1");
  serve_result("f1", json_answer(SessionAnswer{}.json()).held(gate));
  ASSERT_NO_FATAL_FAILURE(start_waiting());
  clock_.advance(5s);
  // The request must have reached the service before the cancel, or the flow could end without a
  // session ever being on its way.
  ASSERT_TRUE(service_.wait_for("POST", result_path("f1"), 1));
  browser_->cancel_browser_sign_in();
  gate->open();
  ASSERT_TRUE(flow_task_ended());

  EXPECT_FALSE(stored_in_browser_state());
  EXPECT_FALSE(account_file_exists());
  EXPECT_EQ(flow_error(), std::nullopt);
  // The user no longer wants this session and nothing keeps its token, so the launcher ends it at
  // the service with that same token.
  ASSERT_TRUE(service_.wait_for("DELETE", "/v1/session", 1));
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("t-new")});
}

TEST_F(BrowserSignInTest, ASessionThatCannotBeSavedIsEndedOnce) {
  // Writing a file below account.json turns that name into a folder, so saving the account there
  // fails.
  data_.write("account.json/inside", "a folder where the file should be");
  serve_flow("f1");
  serve_result("f1", json_answer(SessionAnswer{}.json()));
  ASSERT_NO_FATAL_FAILURE(start_waiting());
  clock_.advance(5s);
  ASSERT_TRUE(flow_task_ended());

  EXPECT_EQ(flow_error(), "The launcher couldn't save your sign-in on this computer.");
  EXPECT_FALSE(stored_in_browser_state());
  ASSERT_TRUE(service_.wait_for("DELETE", "/v1/session", 1));
  // The first request has arrived; the pause lets a second one show up, and the list below must
  // still hold exactly one.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("t-new")});
}

}  // namespace
}  // namespace orvane_launcher::account::testing
