/*
 * Runs the accounts client against a scripted HTTPS server and compares what it sends and what it
 * makes of the answers. The fixture holds a runtime, a server and a client; a test queues answers,
 * runs a call to its end and then looks at the recorded requests. Many calls are reduced to an
 * Outcome, a status or an AccountsError, so that operations with different results fit in one
 * table. An answer has to be queued before the call that is to get it, and the request count shows
 * whether the client sent more than it should.
 */
#include "core/accounts_client/accounts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/tcp_table.hpp"
#include "tests/support/test_ca.hpp"

namespace launcher_core::accounts {
namespace {

using namespace std::chrono_literals;
using test_support::Answer;
using test_support::ScriptedServer;

// The 3 s limit bounds a call that gets no answer. The extra CA file is what makes the client
// accept the scripted server; without it the same server is unreachable, as a later test shows.
AccountsSettings test_settings() {
  AccountsSettings settings;
  settings.request_timeout = 3s;
  settings.extra_ca_file = test_support::test_ca().ca_file;
  return settings;
}

// A runtime, one scripted server and an Accounts against it. The members are destroyed
// in reverse order, so the client goes before the runtime it runs on.
class AccountsTest : public ::testing::Test {
 protected:
  // Throws instead of asserting, because the ASSERT macros cannot be used in a function that
  // returns a value; GoogleTest reports the exception as a failure of the test.
  Accounts make_accounts(const std::string& base, AccountsSettings settings = test_settings()) {
    auto made = Accounts::create(*runtime_.handle().executor(), base, "OrvaneLauncher/0.1.140", std::move(settings));
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
  }

  // Blocks the test's thread until the task is done. Two kinds of failure stay apart: a task that
  // did not run to its end throws here, while an AccountsError stays inside the returned T for the
  // test to compare.
  template <class T>
  T run(platform::runtime::Task<T> task) {
    auto result = runtime_.block_on(std::move(task));
    if (!result) throw std::runtime_error(result.error().reason);
    return std::move(*result);
  }

  // The EXPECT notes a wrong count but lets the test go on, so the empty list needs a throw of its
  // own before back() is called on it. With several requests the last one is returned.
  test_support::RecordedRequest only_request() const {
    EXPECT_EQ(server_.request_count(), 1u);
    auto requests = server_.requests();
    if (requests.empty()) throw std::runtime_error("no request arrived");
    return requests.back();
  }

  // The order matters for construction as well: the initializer of accounts_ uses both the runtime
  // and the server, so they have to be declared above it.
  platform::runtime::Runtime runtime_ = platform::runtime::Runtime::create(2);
  ScriptedServer server_;
  Accounts accounts_ = make_accounts(server_.origin());
};

// ---------------------------------------------------------------------------------------
// Errors and sentences

TEST(AccountsErrorTest, LogTexts) {
  EXPECT_EQ(AccountsError::unreachable().text(), "accounts service: unreachable");
  EXPECT_EQ(AccountsError::malformed().text(), "accounts service: malformed answer");
  EXPECT_EQ(AccountsError::failure(401, "invalid_session").text(), "accounts service: 401 invalid_session");
  // An empty code still leaves the blank after the status, so this text ends in a space.
  EXPECT_EQ(AccountsError::failure(400, "").text(), "accounts service: 400 ");
}

// A known code decides before the status does: "rate_limited" gets the same sentence with 503 as
// with 429. Without a known code, 429 and the 5xx rows fall back to the sentence about not
// reaching the service, and the other statuses, from 302 to 499, to the general one.
TEST(UserMessageTest, Table) {
  const std::string cant_reach = "Can't reach Orvane accounts right now. Try again soon.";
  const std::string went_wrong = "Something went wrong. Try again.";
  struct Case {
    AccountsError error;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {AccountsError::unreachable(), cant_reach},
      {AccountsError::malformed(), cant_reach},
      {AccountsError::failure(404, "not_found"), "Signing in to the launcher isn't available yet."},
      {AccountsError::failure(400, "unknown_game"), "Signing in to the launcher isn't available yet."},
      {AccountsError::failure(409, "email_taken"), "Another account already uses that email address."},
      {AccountsError::failure(400, "invalid_code"), "That code isn't right, or it has expired."},
      {AccountsError::failure(429, "rate_limited"), "Too many tries. Wait a little, then try again."},
      {AccountsError::failure(503, "rate_limited"), "Too many tries. Wait a little, then try again."},
      {AccountsError::failure(400, "invalid_flow"), "That sign-in ran out. Start it again."},
      {AccountsError::failure(400, "invalid_email"), "That isn't an email address Orvane accounts can use."},
      {AccountsError::failure(400, "provider_failed"), "The sign-in wasn't confirmed. Try again."},
      {AccountsError::failure(401, "invalid_session"), "You were signed out. Sign in again."},
      {AccountsError::failure(400, "invalid_password"), "A password is 8 to 128 characters."},
      {AccountsError::failure(409, "already_registered"), "This account already has an email address."},
      {AccountsError::failure(400, "provider_cancelled"), "Sign-in was cancelled."},
      {AccountsError::failure(401, "invalid_credentials"), "That email address or password isn't right."},
      {AccountsError::failure(503, "provider_unavailable"), "That way of signing in isn't available right now."},
      // Codes compare byte for byte.
      {AccountsError::failure(401, "Invalid_session"), went_wrong},
      {AccountsError::failure(401, "invalid_session "), went_wrong},
      // Codes without a sentence go by status.
      {AccountsError::failure(429, ""), cant_reach},
      {AccountsError::failure(500, "boom"), cant_reach},
      {AccountsError::failure(599, ""), cant_reach},
      {AccountsError::failure(400, ""), went_wrong},
      {AccountsError::failure(302, ""), went_wrong},
      {AccountsError::failure(428, "teapot"), went_wrong},
      {AccountsError::failure(499, ""), went_wrong},
  };
  // The error's log text is added to the message because the sentence alone does not tell which
  // row failed.
  for (const Case& c : cases) EXPECT_EQ(user_message(c.error), c.sentence) << c.error.text();
}

// 43 characters are what 32 bytes take in base64url without padding: 256 bits fill 42 characters
// of 6 bits and leave 4 bits for one more. With "-" and "_" in place of "+" and "/", such a token
// needs no escaping in a URL.
TEST(RandomTokenTest, UrlSafeWithoutPaddingAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string token = random_token();
    ASSERT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(token);
  }
  // A set drops repeats, so 64 entries mean that no two of the 64 tokens were equal.
  EXPECT_EQ(seen.size(), 64u);
}

// ---------------------------------------------------------------------------------------
// Addresses

TEST_F(AccountsTest, OriginLeavesOutTheDefaultPortAndThePath) {
  // origin() needs no connection, so hosts that do not exist will do here. 443 is left out as the
  // default port of https, while 8443 stays.
  EXPECT_EQ(make_accounts("https://accounts.example:443/some/path?q#f").origin(), "https://accounts.example");
  EXPECT_EQ(make_accounts("https://accounts.example:8443/some/path").origin(), "https://accounts.example:8443");
  EXPECT_EQ(make_accounts("http://127.0.0.1:80/").origin(), "http://127.0.0.1");
  EXPECT_EQ(make_accounts("HTTPS://Accounts.Example/").origin(), "https://accounts.example");
  // An address without a host still has a scheme and is accepted; its origin is opaque and so
  // reads "null".
  EXPECT_EQ(make_accounts("data:text/plain,x").origin(), "null");
}

TEST_F(AccountsTest, AnAddressThatIsNotAbsoluteIsRefusedWithTheParsersMessage) {
  // The first three have no scheme and would need a base to resolve against. The last has one, but
  // a blank in its host makes the parser refuse it.
  for (const std::string text : {"", "/v1/session", "accounts.example", "https://exa mple.com/"}) {
    auto made = Accounts::create(*runtime_.handle().executor(), text, "OrvaneLauncher/0.1.140");
    ASSERT_FALSE(made.has_value()) << text;
    EXPECT_TRUE(made.error().starts_with(text + ": ")) << made.error();
    // The 2 is the length of the ": " in the prefix, so a longer message means that a reason
    // follows. For the empty address this rules out a message that is nothing but ": ".
    EXPECT_GT(made.error().size(), text.size() + 2) << made.error();

    // with_base() has to refuse the same texts with the same words as create(), so the two ways to
    // an address cannot drift apart.
    auto other = accounts_.with_base(text);
    ASSERT_FALSE(other.has_value()) << text;
    EXPECT_EQ(other.error(), made.error());
  }
}

TEST_F(AccountsTest, AUserAgentThatIsNoHeaderValueIsTheClientsError) {
  // A line break would end the header and let the rest pass as a second one, so the client has to
  // be refused at creation, before there is any request.
  auto made = Accounts::create(*runtime_.handle().executor(), server_.origin(), "Orvane\r\nX: y");
  ASSERT_FALSE(made.has_value());
  EXPECT_FALSE(made.error().empty());
}

// ---------------------------------------------------------------------------------------
// The request routine: statuses, error bodies and the answer cap

// What one call came to, in a form a table can hold.
struct Outcome {
  std::optional<std::uint16_t> status;  // set on success
  std::optional<AccountsError> error;   // set on failure

  // The two factories set exactly one of the optionals. Printing relies on that: without a status
  // it dereferences the error unchecked.
  static Outcome ok(std::uint16_t status) { return Outcome{status, std::nullopt}; }
  static Outcome failed(AccountsError error) { return Outcome{std::nullopt, std::move(error)}; }
  bool operator==(const Outcome&) const = default;
};

// GoogleTest uses this to print both sides of a failed comparison, which would otherwise show up
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  if (outcome.status) return out << "ok " << *outcome.status;
  return out << "error " << outcome.error->text();
}

// The client and the path are taken by value because the coroutine frame keeps value parameters,
// while a reference could dangle once the caller's object is gone. On success the body is dropped
// and the real status kept.
platform::runtime::Task<Outcome> outcome_of(Accounts accounts, Method method, std::string path) {
  auto answer = co_await accounts.request_value(method, std::move(path), std::nullopt, std::nullopt);
  if (!answer) co_return Outcome::failed(answer.error());
  co_return Outcome::ok(answer->status);
}

// A typed result is not asked for its status, so a success is written as 200 whatever the server
// sent. A row answered with 202 further down therefore expects Outcome::ok(200). Where the true
// status matters, outcome_of() is the one to use.
template <class T>
Outcome outcome_from(const tl::expected<T, AccountsError>& result, std::uint16_t status = 200) {
  if (!result) return Outcome::failed(result.error());
  return Outcome::ok(status);
}

// A JSON text of exactly `size` bytes: one string.
std::string json_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

TEST_F(AccountsTest, StatusAndCapTable) {
  // One byte apart: the largest body that is accepted and the smallest that is refused. Both are
  // valid JSON strings, so a refusal can come only from the size.
  const std::string at_limit = json_of_size(kAnswerLimit);
  const std::string over_limit = json_of_size(kAnswerLimit + 1);
  struct Case {
    std::string name;
    Answer answer;
    Outcome expected;
  };
  std::vector<Case> cases;
  // Both sizes are sent with a declared length, up to the close of the connection, and in chunks.
  // The last two announce no total, so the client has to count the bytes as they arrive.
  cases.push_back({"65,536 bytes with a length", Answer::ok(at_limit), Outcome::ok(200)});
  cases.push_back({"65,536 bytes without a length", Answer::ok(at_limit).until_close(), Outcome::ok(200)});
  // The pieces hold 40,000 and 25,536 bytes. Neither reaches the limit, so it is their sum that is
  // measured.
  cases.push_back({"65,536 bytes chunked",
                   Answer::ok().chunked().piece(at_limit.substr(0, 40000)).piece(at_limit.substr(40000)),
                   Outcome::ok(200)});
  cases.push_back({"a length of 65,537", Answer::ok(over_limit), Outcome::failed(AccountsError::malformed())});
  // With no body sent, the declared length is all there is to refuse. A client that waited for the
  // bytes would run into its timeout and report Unreachable instead.
  cases.push_back({"a length of 65,537 and no body sent", Answer::ok().declared_length(kAnswerLimit + 1).stall(),
                   Outcome::failed(AccountsError::malformed())});
  cases.push_back({"65,537 bytes without a length", Answer::ok(over_limit).until_close(),
                   Outcome::failed(AccountsError::malformed())});
  // The first piece fills the limit exactly and the second brings the one byte too many.
  cases.push_back({"65,537 bytes chunked",
                   Answer::ok().chunked().piece(over_limit.substr(0, 65536)).piece(over_limit.substr(65536)),
                   Outcome::failed(AccountsError::malformed())});
  // The limit holds for error answers too and comes before their status: within it, a 404 would be
  // a failure with that status and a 503 without a readable code would be Unreachable.
  cases.push_back({"404 of 65,537 bytes", Answer::status(404, over_limit).until_close(),
                   Outcome::failed(AccountsError::malformed())});
  cases.push_back({"503 with a length of 65,537", Answer::status(503, over_limit),
                   Outcome::failed(AccountsError::malformed())});
  cases.push_back({"204", Answer::status(204), Outcome::ok(204)});
  cases.push_back({"503 with HTML", Answer::status(503, "<html>busy</html>"),
                   Outcome::failed(AccountsError::unreachable())});
  // Without a readable code a 500 counts as unreachable, while 429 and 400 keep their status next
  // to an empty code.
  cases.push_back({"500 empty", Answer::status(500), Outcome::failed(AccountsError::unreachable())});
  cases.push_back({"429 empty", Answer::status(429), Outcome::failed(AccountsError::failure(429, ""))});
  cases.push_back({"400 empty", Answer::status(400), Outcome::failed(AccountsError::failure(400, ""))});
  // A redirect is reported as a failure with its own status. The request count after the loop
  // shows that the second address was never asked for.
  cases.push_back({"302 not followed", Answer::redirect(302, "/elsewhere").body("<a>moved</a>"),
                   Outcome::failed(AccountsError::failure(302, ""))});
  // The head promises 100 bytes and 4 arrive. What broke is the transfer and not the JSON, so this
  // is Unreachable, although the text would not parse either.
  cases.push_back({"a body that breaks off", Answer::ok("{\"a\"").declared_length(100),
                   Outcome::failed(AccountsError::unreachable())});
  cases.push_back({"a reset connection", Answer::ok("{}").declared_length(100).then_close(Answer::Close::Reset),
                   Outcome::failed(AccountsError::unreachable())});

  // Each answer is queued just before its call, and the call has ended before the next is queued.
  // That way each row meets its own answer although they share one server.
  for (Case& c : cases) {
    server_.enqueue(std::move(c.answer));
    EXPECT_EQ(run(outcome_of(accounts_, Method::Get, "/v1/session")), c.expected) << c.name;
  }
  // Not one redirect was followed.
  EXPECT_EQ(server_.request_count(), cases.size());
}

TEST_F(AccountsTest, NoAnswerInTimeIsUnreachable) {
  AccountsSettings quick = test_settings();
  // 300 ms keep the two waits below short. The settings go to a client of its own, so accounts_
  // keeps its 3 s.
  quick.request_timeout = 300ms;
  Accounts impatient = make_accounts(server_.origin(), quick);

  server_.enqueue(Answer::silence());
  EXPECT_EQ(run(outcome_of(impatient, Method::Get, "/v1/session")), Outcome::failed(AccountsError::unreachable()));
  // The whole request counts: a head in time and a body that never ends.
  server_.enqueue(Answer::ok().declared_length(100).piece("{").stall());
  EXPECT_EQ(run(outcome_of(impatient, Method::Get, "/v1/session")), Outcome::failed(AccountsError::unreachable()));
}

TEST_F(AccountsTest, NoConnectionOrAnUntrustedServerIsUnreachable) {
  // The inner server is destroyed at the end of the block, which leaves an address of the right
  // form with nobody listening on its port.
  std::string closed_origin;
  {
    ScriptedServer gone;
    closed_origin = gone.origin();
  }
  EXPECT_EQ(run(outcome_of(make_accounts(closed_origin), Method::Get, "/v1/session")),
            Outcome::failed(AccountsError::unreachable()));

  // Here the server is up and has an answer ready, but the client does not know the test CA. The
  // failure therefore has to come from the certificate check, before the answer is read.
  AccountsSettings system_trust_only = test_settings();
  system_trust_only.extra_ca_file.reset();
  server_.enqueue(Answer::ok("{}"));
  EXPECT_EQ(run(outcome_of(make_accounts(server_.origin(), system_trust_only), Method::Get, "/v1/session")),
            Outcome::failed(AccountsError::unreachable()));
}

TEST_F(AccountsTest, APathReplacesTheBasesPathQueryAndFragment) {
  // The base's path is no prefix, not even with a slash at its end: a path that starts with "/"
  // replaces all of it.
  Accounts nested = make_accounts(server_.url("/base/path/?q=1#f"));
  server_.enqueue(Answer::status(204));
  EXPECT_EQ(run(outcome_of(nested, Method::Get, "/v1/session")), Outcome::ok(204));
  EXPECT_EQ(only_request().target, "/v1/session");
}

TEST_F(AccountsTest, APathThatLeavesTheServerIsMalformedAndNothingIsSent) {
  // Three ways for a path to become another address: a host after "//", a full URL, and the
  // server's own host and port under plain http. For the last, substr(6) cuts "https:" off the
  // server's URL and leaves the "//" and what follows.
  for (const std::string& path : std::vector<std::string>{"//elsewhere.example/v1/session", "https://elsewhere.example/v1/session",
                                 "http:" + server_.url("/x").substr(6)}) {
    EXPECT_EQ(run(outcome_of(accounts_, Method::Get, path)), Outcome::failed(AccountsError::malformed())) << path;
  }
  // No request at all shows that the calls were refused for their address and not because of
  // something a server answered.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(AccountsTest, ErrorBodiesAndTwoHundredBodies) {
  struct Case {
    std::string name;
    Answer answer;
    Outcome expected;
  };
  // An error body that cannot be read as a Failure counts as one with an empty code, and then the
  // status decides: 400 stays a failure and 503 becomes Unreachable. A success body gets no such
  // leniency: text that is not exactly one JSON value is Malformed.
  std::vector<Case> cases;
  cases.push_back({"401 invalid_session", Answer::status(401, R"({"error":{"code":"invalid_session"}})"),
                   Outcome::failed(AccountsError::failure(401, "invalid_session"))});
  cases.push_back({"503 with a Failure", Answer::status(503, R"({"error":{"code":"rate_limited"}})"),
                   Outcome::failed(AccountsError::failure(503, "rate_limited"))});
  cases.push_back({"further keys inside and beside",
                   Answer::status(400, R"({"id":7,"error":{"message":"no","code":"invalid_code","x":[1]},"y":{}})"),
                   Outcome::failed(AccountsError::failure(400, "invalid_code"))});
  // A record may also come as an array of its fields in order: the outer array stands for the
  // object with "error", the inner one for the object with "code".
  cases.push_back({"the array form", Answer::status(409, R"([["email_taken"]])"),
                   Outcome::failed(AccountsError::failure(409, "email_taken"))});
  cases.push_back({"white space after", Answer::status(400, "{\"error\":{\"code\":\"invalid_email\"}} \r\n\t"),
                   Outcome::failed(AccountsError::failure(400, "invalid_email"))});
  cases.push_back({"error without code", Answer::status(400, R"({"error":{"message":"invalid_code"}})"),
                   Outcome::failed(AccountsError::failure(400, ""))});
  cases.push_back({"a number as code", Answer::status(400, R"({"error":{"code":17}})"),
                   Outcome::failed(AccountsError::failure(400, ""))});
  // Neither the first nor the last value wins; the repeated key makes the whole Failure
  // unreadable.
  cases.push_back({"code given twice", Answer::status(400, R"({"error":{"code":"a","code":"b"}})"),
                   Outcome::failed(AccountsError::failure(400, ""))});
  cases.push_back({"text after the Failure", Answer::status(400, R"({"error":{"code":"invalid_code"}} x)"),
                   Outcome::failed(AccountsError::failure(400, ""))});
  // The byte FF occurs nowhere in valid UTF-8, so the code is given up instead of being passed on
  // broken.
  cases.push_back({"a code that is no UTF-8", Answer::status(400, "{\"error\":{\"code\":\"\xff\"}}"),
                   Outcome::failed(AccountsError::failure(400, ""))});
  cases.push_back({"503 with a Failure without code", Answer::status(503, R"({"error":{}})"),
                   Outcome::failed(AccountsError::unreachable())});
  cases.push_back({"200 with text after the value", Answer::ok("{} x"), Outcome::failed(AccountsError::malformed())});
  cases.push_back({"200 with HTML", Answer::ok("<html></html>"), Outcome::failed(AccountsError::malformed())});
  cases.push_back({"200 with white space after", Answer::ok("{\"a\":1}\n\n"), Outcome::ok(200)});
  // An empty body is accepted with a success status here. Whether a record was due is settled by
  // the single operation, as the row with a 204 for a Session shows further down.
  cases.push_back({"201 empty", Answer::status(201), Outcome::ok(201)});
  for (Case& c : cases) {
    server_.enqueue(std::move(c.answer));
    EXPECT_EQ(run(outcome_of(accounts_, Method::Get, "/v1/session")), c.expected) << c.name;
  }
}

TEST_F(AccountsTest, RequestValueGivesStatusHeadersAndTheValueInOrder) {
  // The header is sent with capitals and looked up in lower case, so the lookup has to ignore
  // case. The keys come as "z", "a", "n", so a container that sorted them would give back another
  // text.
  server_.enqueue(Answer::status(202, R"({"z":1,"a":[true,null,"x"],"n":-2.5})").header("Set-Auth-Token", "gs-1"));
  auto answer = run(accounts_.request_value(Method::Post, "/v1/provider-flows/f/result", std::nullopt,
                                            platform::json::Value::object()));
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(answer->status, 202);
  EXPECT_EQ(answer->header("set-auth-token"), "gs-1");
  EXPECT_EQ(compact_json(answer->value), R"({"z":1,"a":[true,null,"x"],"n":-2.5})");

  server_.enqueue(Answer::status(204));
  // A 204 has no body, yet the answer still carries a value, which is JSON null.
  auto empty = run(accounts_.request_value(Method::Delete, "/v1/session", "t", std::nullopt));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->status, 204);
  EXPECT_TRUE(empty->value.is_null());
}

// The provider result's value keeps a repeated key, so the Session read from it fails
// as the same body does where a Session is read from the bytes.
TEST_F(AccountsTest, AProviderResultWithARepeatedKeyIsNoSession) {
  // The two raw literals join into one text in which "subject" appears twice with different
  // values.
  const std::string twice = R"({"subject":"first","subject":"second","game":"launcher","isAnonymous":false,)"
                            R"("sessionToken":"t-1"})";
  server_.enqueue(Answer::ok(twice));
  auto result = run(accounts_.provider_result("f1", "verifier-1", std::nullopt));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->status, 200);
  // Getting the very same text back proves that parsing kept both subjects. The repeat is reported
  // only once a Session is read from the value.
  EXPECT_EQ(compact_json(result->value), twice);
  auto session = read_value_answer<Session>(result->value);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().message, "duplicate field `subject`");

  // sign_in() reads its Session itself, so here the same body ends as Malformed and the field's
  // name is not handed on.
  server_.enqueue(Answer::ok(twice));
  EXPECT_EQ(run(accounts_.sign_in("a@b.example", "password1")), tl::unexpected(AccountsError::malformed()));

  // Without the repeat the same value reads.
  server_.enqueue(Answer::ok(R"({"subject":"first","game":"launcher","isAnonymous":false,"sessionToken":"t-1"})"));
  auto once = run(accounts_.provider_result("f1", "verifier-1", std::nullopt));
  ASSERT_TRUE(once.has_value());
  auto read = read_value_answer<Session>(once->value);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->subject, "first");
  EXPECT_EQ(read->session_token, "t-1");
}

// ---------------------------------------------------------------------------------------
// The operations: exact requests

struct Expected {
  std::string method;
  std::string target;
  // The whole header value, with "Bearer " in front. None means that the header has to be missing.
  std::optional<std::string> bearer;
  std::optional<std::string> body;  // none: no body and no content type
};

using Operation = std::function<platform::runtime::Task<Outcome>(Accounts)>;

// Brings operations with different result types into one table by reducing each to an Outcome. The
// returned lambda is a coroutine: its parameter is kept in the coroutine frame, but the captured
// call stays in the lambda object. An Operation therefore has to outlive the task it made, and the
// tests ensure that by holding the table while run() blocks.
template <class Call>
Operation operation(Call call) {
  return [call](Accounts accounts) -> platform::runtime::Task<Outcome> {
    auto result = co_await call(accounts);
    co_return outcome_from(result);
  };
}

// Rows with different requests share these bodies. They read as their records, so a failing row
// points at the request and not at the answer.
const std::string kSessionBody = R"({"subject":"u1","game":"launcher","isAnonymous":false,"sessionToken":"s1"})";
const std::string kCodeSentBody = R"({"email":"a@b.example","resendAfterSeconds":30})";

struct OperationCase {
  std::string name;
  Operation call;
  std::string answer;  // a 200 answer's body it reads
  Expected expected;
};

// Every operation of the client: the accounts service's, a game server's and a waitlist's.
std::vector<OperationCase> every_operation() {
  // Email addresses and codes lose the white space at both ends, including tab, newline and the
  // wide space U+3000, while a password goes out untouched, blanks and all. The password with a
  // quote and a backslash shows the JSON escaping. A missing proof leaves its key out instead of
  // sending null. Bodies are compared as text, so the order of the keys counts too.
  return {
      {"discovery", operation([](Accounts a) { return a.discovery(); }), R"({"issuer":"https://a.example"})",
       {"GET", "/.well-known/orvane-accounts.json", std::nullopt, std::nullopt}},
      {"sign_in", operation([](Accounts a) { return a.sign_in(" \t a@b.example\u3000\n", " pass word "); }),
       kSessionBody,
       {"POST", "/v1/sign-in", std::nullopt,
        R"({"game":"launcher","email":"a@b.example","password":" pass word "})"}},
      {"guest_session", operation([](Accounts a) { return a.guest_session(); }), kSessionBody,
       {"POST", "/v1/guest-sessions", std::nullopt, R"({"game":"launcher"})"}},
      {"sign_up", operation([](Accounts a) { return a.sign_up("guest-1", " a@b.example ", "p\"w\\"); }),
       kCodeSentBody,
       {"POST", "/v1/account/sign-up", "Bearer guest-1", R"({"email":"a@b.example","password":"p\"w\\"})"}},
      {"resend_code", operation([](Accounts a) { return a.resend_code("guest-1"); }), kCodeSentBody,
       {"POST", "/v1/account/resend-code", "Bearer guest-1", std::nullopt}},
      {"verify_code", operation([](Accounts a) { return a.verify_code("guest-1", " 123456 "); }), kSessionBody,
       {"POST", "/v1/account/verify", "Bearer guest-1", R"({"code":"123456"})"}},
      {"reset_password", operation([](Accounts a) { return a.reset_password("a@b.example "); }), kCodeSentBody,
       {"POST", "/v1/password-reset", std::nullopt, R"({"game":"launcher","email":"a@b.example"})"}},
      {"confirm_reset", operation([](Accounts a) { return a.confirm_reset(" a@b.example", "654321 ", "new pw"); }),
       kSessionBody,
       {"POST", "/v1/password-reset/confirm", std::nullopt,
        R"({"game":"launcher","email":"a@b.example","code":"654321","password":"new pw"})"}},
      {"provider_sign_in", operation([](Accounts a) { return a.provider_sign_in("google", "chal-1", 49152); }),
       R"({"flow":"f1","url":"https://p.example/x","pollSeconds":2})",
       {"POST", "/v1/provider-sign-in", std::nullopt,
        R"({"game":"launcher","provider":"google","codeChallenge":"chal-1","via":"browser","return":{"kind":"loopback","port":49152}})"}},
      {"provider_result with a proof",
       operation([](Accounts a) { return a.provider_result("f1", "verifier-1", std::string_view("proof-1")); }),
       "{}", {"POST", "/v1/provider-flows/f1/result", std::nullopt, R"({"codeVerifier":"verifier-1","returnProof":"proof-1"})"}},
      {"provider_result without a proof",
       operation([](Accounts a) { return a.provider_result("f1", "verifier-1", std::nullopt); }), "{}",
       {"POST", "/v1/provider-flows/f1/result", std::nullopt, R"({"codeVerifier":"verifier-1"})"}},
      {"cancel_provider_flow", operation([](Accounts a) { return a.cancel_provider_flow("f1", "verifier-1"); }), "",
       {"POST", "/v1/provider-flows/f1/cancel", std::nullopt, R"({"codeVerifier":"verifier-1"})"}},
      {"session", operation([](Accounts a) { return a.session("launcher-1"); }), kSessionBody,
       {"GET", "/v1/session", "Bearer launcher-1", std::nullopt}},
      {"end_session", operation([](Accounts a) { return a.end_session("launcher-1"); }), "",
       {"DELETE", "/v1/session", "Bearer launcher-1", std::nullopt}},
      {"game_session", operation([](Accounts a) { return a.game_session("launcher-1", "ember-tide"); }), kSessionBody,
       {"POST", "/v1/launcher/game-sessions", "Bearer launcher-1", R"({"game":"ember-tide"})"}},
      {"game_assertion", operation([](Accounts a) { return a.game_assertion("game-1", "ember-tide"); }),
       R"({"assertion":"as-1"})",
       {"POST", "/v1/game-assertions", "Bearer game-1", R"({"audience":"ember-tide"})"}},
      {"exchange", operation([](Accounts a) { return a.exchange("as-1"); }), "",
       {"POST", "/api/auth/orvane/exchange", std::nullopt, R"({"assertion":"as-1"})"}},
      {"me", operation([](Accounts a) { return a.me("gs-1"); }), R"({"access":{"canPlay":true}})",
       {"GET", "/v1/me", "Bearer gs-1", std::nullopt}},
      {"sign_out", operation([](Accounts a) { return a.sign_out("gs-1"); }), "{}",
       {"POST", "/api/auth/sign-out", "Bearer gs-1", "{}"}},
      {"waitlist",
       operation([](Accounts a) { return a.with_base(a.origin() + "/games/ember-tide/waitlist")->waitlist("game-1"); }),
       R"({"status":"off"})", {"GET", "/games/ember-tide/waitlist", "Bearer game-1", std::nullopt}},
  };
}

TEST_F(AccountsTest, EveryOperationSendsItsExactRequest) {
  const std::vector<OperationCase> cases = every_operation();

  for (const OperationCase& c : cases) {
    server_.enqueue(Answer::ok(c.answer));
    EXPECT_EQ(run(c.call(accounts_)), Outcome::ok(200)) << c.name;
    // The call has ended by now, so the last recorded request is the one this row caused.
    const auto request = server_.requests().back();
    EXPECT_EQ(request.method, c.expected.method) << c.name;
    EXPECT_EQ(request.target, c.expected.target) << c.name;
    EXPECT_EQ(request.header("accept"), "application/json") << c.name;
    EXPECT_EQ(request.header("user-agent"), "OrvaneLauncher/0.1.140") << c.name;
    // Both sides are optionals, so a row without a bearer demands that the header is absent and
    // not merely empty.
    EXPECT_EQ(request.header("authorization"), c.expected.bearer) << c.name;
    if (c.expected.body) {
      EXPECT_EQ(request.body, *c.expected.body) << c.name;
      EXPECT_EQ(request.header("content-type"), "application/json") << c.name;
    } else {
      EXPECT_EQ(request.body, "") << c.name;
      EXPECT_EQ(request.header("content-type"), std::nullopt) << c.name;
      // A request without a body may carry a length of 0 or leave the header out; both pass.
      EXPECT_EQ(request.header("content-length").value_or("0"), "0") << c.name;
    }
  }
  // One request for each row: no operation asks the server for anything else along the way.
  EXPECT_EQ(server_.request_count(), cases.size());
}

// The server reads the request that came on the connection an earlier request left open,
// and closes it without an answer. The server may have acted on it: no operation is sent
// again, each is Unreachable.
TEST_F(AccountsTest, NoOperationIsSentAgainWhenItsKeptAliveConnectionDropsWithoutAnAnswer) {
  // An orderly close and a reset reach the client as different errors, and neither of them is a
  // reason to try again.
  for (const Answer::Close drop : {Answer::Close::Clean, Answer::Close::Reset}) {
    for (const OperationCase& c : every_operation()) {
      // Puts the operation and the kind of close into each failure message of this round, since
      // the checks below do not name them.
      SCOPED_TRACE(c.name + (drop == Answer::Close::Clean ? ", closed" : ", reset"));
      // A new server for each round, because the third answer is left over when all goes well; on
      // a shared server the next round would receive it.
      ScriptedServer server;
      Accounts accounts = make_accounts(server.origin());
      server.enqueue(Answer::ok(R"({"issuer":"x"})"));  // the discovery that opens the connection
      server.enqueue(Answer::hang_up().then_close(drop));
      server.enqueue(Answer::ok(c.answer));  // what a second copy would get
      // Uses up the first answer and leaves its connection open. If this failed, the operation
      // would meet the wrong answer, so the round stops here.
      ASSERT_TRUE(run(accounts.discovery()));

      // A client that sent the operation again would get the third answer and succeed, so a repeat
      // shows both in this result and in the count of two below.
      EXPECT_EQ(run(c.call(accounts)), Outcome::failed(AccountsError::unreachable()));
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].target, c.expected.target);
      EXPECT_EQ(requests[1].body, c.expected.body.value_or(""));
      // Shows that the operation really went over the connection that the discovery had opened. On
      // a new connection the round would say nothing about reuse.
      EXPECT_EQ(requests[1].connection, requests[0].connection);
    }
  }
}

// The same after the server sent a TLS record that carries no answer (a session ticket,
// a key update) on the idle connection: that shows nothing of whether it would read
// the operation, which is sent once all the same.
TEST_F(AccountsTest, NoOperationIsSentTwiceAfterItsIdleConnectionGotATlsRecord) {
  for (const Answer::Unasked record : {Answer::Unasked::SessionTicket, Answer::Unasked::KeyUpdate}) {
    for (const OperationCase& c : every_operation()) {
      SCOPED_TRACE(c.name + (record == Answer::Unasked::SessionTicket ? ", a session ticket" : ", a key update"));
      ScriptedServer server;
      Accounts accounts = make_accounts(server.origin());
      server.enqueue(Answer::ok(R"({"issuer":"x"})").then_unasked(record));
      // The operation's request gets no answer at all, so the client cannot know whether it was
      // carried out.
      server.enqueue(Answer::hang_up());
      server.enqueue(Answer::ok(c.answer));  // what a second copy would get
      ASSERT_TRUE(run(accounts.discovery()));
      // Waits until the record's bytes have reached the client's side and lie there unread.
      // Without the wait the operation could go out before they arrive, and the round would only
      // repeat the test above.
      ASSERT_TRUE(test_support::wait_for_unread_bytes_to(server.port()));

      EXPECT_EQ(run(c.call(accounts)), Outcome::failed(AccountsError::unreachable()));
      const auto requests = server.requests();
      // One request would mean that the record kept the operation from being sent, three that it
      // was sent twice.
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].target, c.expected.target);
      EXPECT_EQ(requests[1].body, c.expected.body.value_or(""));
    }
  }
}

TEST_F(AccountsTest, TheWaitlistGoesToTheAddressPathWithoutItsQuery) {
  // The waitlist has no path of its own and takes the one in the base address, unlike the
  // operations that replace it. The query and the fragment do not reach the server.
  auto waitlist = accounts_.with_base(server_.url("/games/ember-tide/waitlist?ref=catalog#top"));
  ASSERT_TRUE(waitlist.has_value());
  server_.enqueue(Answer::ok(R"({"status":"waiting","place":3,"of":10})"));
  auto answer = run(waitlist->waitlist("game-1"));
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  // Written with its namespace because plain Answer means test_support::Answer here: the using
  // declaration in the unnamed namespace hides the client's record of that name.
  EXPECT_EQ(*answer, (accounts::Answer{"waiting", 3, 10}));
  const auto request = only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/games/ember-tide/waitlist");
  EXPECT_EQ(request.header("authorization"), "Bearer game-1");
}

// ---------------------------------------------------------------------------------------
// Answer records

TEST(AnswerRecordsTest, Session) {
  // A null email reads the same as a missing one, and a key the record does not know, such as "x",
  // is skipped together with its nested value.
  auto plain = read_answer<Session>(R"({"subject":"u","game":"launcher","isAnonymous":true,"email":null,"x":[{}]})");
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_EQ(plain->email, std::nullopt);
  EXPECT_TRUE(plain->providers.empty());
  EXPECT_FALSE(plain->admin);
  // isAnonymous has no default, so leaving it out fails just as null does. admin may be missing,
  // as in the first text, but when it is there it must not be null.
  EXPECT_FALSE(read_answer<Session>(R"({"subject":"u","game":"launcher"})").has_value());
  EXPECT_FALSE(read_answer<Session>(R"({"subject":"u","game":"launcher","isAnonymous":null})").has_value());
  EXPECT_FALSE(
      read_answer<Session>(R"({"subject":"u","game":"launcher","isAnonymous":false,"admin":null})").has_value());
}

TEST(AnswerRecordsTest, TheOthers) {
  // The array form again, with the fields in the record's order: email first, then the seconds.
  EXPECT_EQ(read_answer<CodeSent>(R"(["a@b.example",30])"), (CodeSent{"a@b.example", 30}));
  auto no_resend = read_answer<CodeSent>(R"({"email":"a@b.example"})");
  ASSERT_FALSE(no_resend.has_value());
  // The text is 23 characters long, so the position is that of the closing brace, where it becomes
  // certain that the field will not come.
  EXPECT_EQ(no_resend.error().text(), "missing field `resendAfterSeconds` at line 1 column 23");

  auto discovery = read_answer<Discovery>(
      R"({"issuer":"https://a.example","providers":{"google":["launcher","web"]},"email_accounts":true,)"
      R"("provider_return":{"launcher":["loopback"]},"launcher":true,"other":1})");
  ASSERT_TRUE(discovery.has_value()) << discovery.error().text();
  EXPECT_EQ(discovery->providers.at("google"), (std::vector<std::string>{"launcher", "web"}));
  EXPECT_EQ(discovery->provider_return.at("launcher"), std::vector<std::string>{"loopback"});
  EXPECT_TRUE(discovery->email_accounts && discovery->launcher);
  auto bare = read_answer<Discovery>(R"({"issuer":"i"})");
  ASSERT_TRUE(bare.has_value());
  // Nothing but the issuer was given, so the maps read as empty and the flags as false when their
  // keys are missing.
  EXPECT_EQ(*bare, (Discovery{"i", {}, false, {}, false}));

  // The keys stand in another order than the record's fields, which makes no difference by name.
  // The negative pollSeconds after it is refused and does not wrap round to a large number.
  EXPECT_EQ(read_answer<ProviderFlow>(R"({"pollSeconds":2,"url":"u","flow":"f"})"), (ProviderFlow{"f", "u", 2}));
  EXPECT_FALSE(read_answer<ProviderFlow>(R"({"flow":"f","url":"u","pollSeconds":-1})").has_value());
  EXPECT_EQ(read_answer<Grant>(R"(["as"])"), Grant{"as"});
  EXPECT_EQ(read_answer<Me>(R"({"access":{"canPlay":false,"why":"x"}})"), Me{Standing{false}});
  EXPECT_FALSE(read_answer<Me>(R"({"access":{"canPlay":"yes"}})").has_value());
  // A null place reads as none, like the missing "of". A missing status fails in the line after
  // this one.
  EXPECT_EQ(read_answer<accounts::Answer>(R"({"status":"off","place":null})"), (accounts::Answer{"off", std::nullopt, std::nullopt}));
  EXPECT_FALSE(read_answer<accounts::Answer>(R"({"place":1})").has_value());
  EXPECT_EQ(read_failure(R"({"error":{"code":"x"}})"), "x");
  // A text that is no Failure gives none instead of an error, which is how an error answer ends up
  // with an empty code.
  EXPECT_EQ(read_failure(""), std::nullopt);
}

TEST_F(AccountsTest, AnswersThatDoNotReadAsTheirRecordAreMalformed) {
  struct Case {
    std::string name;
    Operation call;
    Answer answer;
    Outcome expected;
  };
  std::vector<Case> cases;
  // The empty body of a 204 is fine for request_value(), but an operation that owes its caller a
  // Session cannot make one from it.
  cases.push_back({"a 204 where a Session is due", operation([](Accounts a) { return a.session("t"); }),
                   Answer::status(204), Outcome::failed(AccountsError::malformed())});
  cases.push_back({"a Session without isAnonymous", operation([](Accounts a) { return a.session("t"); }),
                   Answer::ok(R"({"subject":"u","game":"launcher"})"), Outcome::failed(AccountsError::malformed())});
  cases.push_back({"CodeSent without resendAfterSeconds", operation([](Accounts a) { return a.resend_code("g"); }),
                   Answer::ok(R"({"email":"a@b.example"})"), Outcome::failed(AccountsError::malformed())});
  // provider_result() hands its JSON on without asking for a certain shape, so an array passes.
  // The expected 200 is what outcome_from() writes for a success, not the status that was
  // received.
  cases.push_back({"a 202 with any JSON",
                   operation([](Accounts a) { return a.provider_result("f", "v", std::nullopt); }),
                   Answer::status(202, "[1,2]"), Outcome::ok(200)});
  cases.push_back({"a 202 that is no JSON",
                   operation([](Accounts a) { return a.provider_result("f", "v", std::nullopt); }),
                   Answer::status(202, "pending"), Outcome::failed(AccountsError::malformed())});
  // The token header is there, yet the body is still checked: HTML fails, while the empty body in
  // the next test passes.
  cases.push_back({"an exchange with HTML", operation([](Accounts a) { return a.exchange("as"); }),
                   Answer::ok("<html></html>").header("set-auth-token", "gs"),
                   Outcome::failed(AccountsError::malformed())});
  // Even where the caller gets nothing from the body, a success has to hold JSON or be empty, so a
  // stray text page does not pass for an ended session.
  cases.push_back({"an ignored answer that is no JSON", operation([](Accounts a) { return a.end_session("t"); }),
                   Answer::ok("bye"), Outcome::failed(AccountsError::malformed())});
  cases.push_back({"a sign-out refused", operation([](Accounts a) { return a.sign_out("gs"); }),
                   Answer::status(401), Outcome::failed(AccountsError::failure(401, ""))});
  for (Case& c : cases) {
    server_.enqueue(std::move(c.answer));
    EXPECT_EQ(run(c.call(accounts_)), c.expected) << c.name;
  }
}

TEST_F(AccountsTest, TheExchangeHandsBackTheAuthTokenHeader) {
  // The token comes in a header, so an empty body is a complete answer here.
  server_.enqueue(Answer::ok("").header("Set-Auth-Token", "gs-9"));
  auto answer = run(accounts_.exchange("as-1"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->header("set-auth-token"), "gs-9");
}

// A game's server address may hold user info; the exchange still goes out without a bearer
// or any other authorization, to the same server and path.
TEST_F(AccountsTest, TheExchangeCarriesNoAuthorizationWhateverTheAddressHolds) {
  // Serves both as the end of the address and as the exact Host header expected, so user info that
  // slipped into that header would be noticed.
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  // A name with a password, a name alone, and both left empty. HTTP libraries commonly turn user
  // info into Basic authorization, so each form is checked for the missing header.
  for (const std::string user_info : {"u:p@", "u@", ":@"}) {
    SCOPED_TRACE(user_info);
    auto game = accounts_.with_base("https://" + user_info + host);
    ASSERT_TRUE(game) << game.error();
    // The server is shared by the three rounds, so the count is taken anew each time and the wait
    // below asks for one request more.
    const std::size_t before = server_.request_count();
    server_.enqueue(Answer::ok("").header("Set-Auth-Token", "gs-9"));
    ASSERT_TRUE(run(game->exchange("as-1")).has_value());
    ASSERT_TRUE(server_.wait_for_requests(before + 1));
    const auto got = server_.requests().back();
    EXPECT_EQ(got.target, "/api/auth/orvane/exchange");
    EXPECT_EQ(got.header("host"), host);
    EXPECT_EQ(got.header("authorization"), std::nullopt);
    EXPECT_EQ(got.body, R"({"assertion":"as-1"})");
  }
}

TEST_F(AccountsTest, ATaskOutlivesTheAccountsItCameFrom) {
  server_.enqueue(Answer::ok(kSessionBody));
  // The client made by with_base() is a temporary that ends with this statement, before run()
  // drives the task, so the task has to own all it needs. The rows of every_operation() rest on
  // the same rule: their lambdas take a client by value and return nothing but its task.
  auto task = accounts_.with_base(server_.origin())->session("t");  // the Accounts is gone here
  auto session = run(std::move(task));
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->session_token, "s1");
}

}  // namespace
}  // namespace launcher_core::accounts
