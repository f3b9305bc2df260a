// A host name whose lookup does not end, met by each client built on the HTTP client (the
// accounts service's, a game's server's, the release host's) in the built probe: the
// request ends at its own limit, and the next one on the same client is answered at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/no_proxies.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/silent_name_server.hpp"
#include "tests/support/test_ca.hpp"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::Answer;
using test_support::SilentNameServer;

// Far more than any start-up of the probe, and far below what the lookup takes.
constexpr auto kSlack = 5s;

struct Row {
  std::string name;
  // The first request goes to a name that is never answered, the second to `server`.
  std::vector<std::string> argv;
  std::chrono::seconds limit;  // the first request's own
  std::vector<std::string> first;
  std::string second;
};

// The row's program under names that the silent server never answers.
void meets_unanswered_name(const SilentNameServer& names, const Row& row) {
  const auto started = Clock::now();
  // The lookup starts after this, so it cannot end before then.
  const auto lookup_ends = started + SilentNameServer::kLookupTime;
  auto child = names.start(row.argv);
  ASSERT_TRUE(child->started());

  for (const std::string& line : row.first) {
    ASSERT_EQ(child->next_line(lookup_ends), line) << child->error_text();
  }
  const auto first_ended = Clock::now();
  EXPECT_TRUE(names.asked()) << "the name was not looked up through the silent server";
  EXPECT_GE(first_ended - started, row.limit);
  EXPECT_LT(first_ended - started, row.limit + kSlack);

  // Started once the first ended, while its lookup still runs.
  EXPECT_EQ(child->next_line(std::min(first_ended + kSlack, lookup_ends)), row.second) << child->error_text();
}

TEST(UnansweredLookup, EndsTheRequestAtItsLimitAndHoldsNoOtherRequestOfTheClient) {
  test_support::ScriptedServer server;
  server.on("/v1/session", [](const test_support::RecordedRequest&) {
    return Answer::ok(R"({"subject":"s-1"})").header("Content-Type", "application/json");
  });
  server.on("/catalog.json", [](const test_support::RecordedRequest&) { return Answer::ok("a document"); });
  const std::string ca = test_support::test_ca().ca_file.string();
  const std::vector<Row> rows = {
      {"the accounts service, then a game's server",
       {ORVANE_PROBE, "accounts", "https://accounts.unanswered.test", "GET", "/v1/session", "--ca", ca, "--then",
        server.origin()},
       10s,
       {"error accounts service: unreachable", "Can't reach Orvane accounts right now. Try again soon."},
       R"(ok 200 {"subject":"s-1"})"},
      {"the release host, its deadline shortened",
       {ORVANE_PROBE, "fetch-document", "--ca", ca, "--deadline", "2000", "--then", server.url("/catalog.json"),
        "https://releases.unanswered.test/catalog.json"},
       2s,
       {"error 2 releases.unanswered.test took too long to answer"},
       "ok 10"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SilentNameServer names;
    if (names.refusal()) GTEST_SKIP() << *names.refusal();
    meets_unanswered_name(names, row);
  }
}

}  // namespace
}  // namespace platform::http
