// What a request takes from its address and its environment: where it goes, and nothing
// libcurl would add by itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/http/client.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/test_ca.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::Answer;
using test_support::ScriptedServer;

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  ~TransferTest() override {
    work_.reset();
    for (int i = 0; i < 200 && !io_.stopped(); ++i) std::this_thread::sleep_for(10ms);
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  Client make_client() {
    ClientOptions options{.user_agent = "OrvaneLauncher/test", .connect_timeout = 5s};
    options.extra_ca_file = test_support::test_ca().ca_file;
    auto client = Client::create(io_.get_executor(), std::move(options));
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
  }

  // The request's outcome: its status, or its error's text.
  std::string send(const Client& client, Request request) {
    auto task = [&]() -> asio::awaitable<std::string> {
      auto response = co_await client.send(std::move(request));
      if (!response) co_return "error: " + response.error().message;
      co_return std::to_string(response->status());
    };
    auto future = asio::co_spawn(io_, task(), asio::use_future);
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the request did not end";
      std::abort();
    }
    return future.get();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

TEST_F(TransferTest, UserInfoInAnAddressNeverBecomesAnAuthorization) {
  ScriptedServer server;
  server.otherwise([](const test_support::RecordedRequest&) { return Answer::ok("{}"); });
  Client client = make_client();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  struct Case {
    std::string user_info;
    std::optional<std::string> authorization;  // the header the caller adds
  };
  const std::vector<Case> cases = {
      {"u@", std::nullopt},
      {"u:p@", std::nullopt},
      {"u:@", std::nullopt},
      {":p@", std::nullopt},
      {":@", std::nullopt},
      {"@", std::nullopt},
      {"u%40x:p%3Aq@", std::nullopt},
      {"u;auth=NTLM:p@", std::nullopt},
      {"u:p@", "Bearer t"},
      {"", "Bearer t"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.user_info);
    Request request("POST", "https://" + test.user_info + host + "/v1/games/exchange?x=1");
    request.body = R"({"assertion":"a"})";
    if (test.authorization) request.headers.push_back({"Authorization", *test.authorization});
    const std::size_t before = server.request_count();
    EXPECT_EQ(send(client, std::move(request)), "200");
    ASSERT_TRUE(server.wait_for_requests(before + 1));
    const auto got = server.requests().back();
    EXPECT_EQ(got.target, "/v1/games/exchange?x=1");
    EXPECT_EQ(got.header("host"), host);
    EXPECT_EQ(got.header("authorization"), test.authorization);
    int authorizations = 0;
    for (const auto& [name, value] : got.headers) authorizations += strcasecmp(name.c_str(), "authorization") == 0;
    EXPECT_EQ(authorizations, test.authorization ? 1 : 0);
  }
}

}  // namespace
}  // namespace platform::http
