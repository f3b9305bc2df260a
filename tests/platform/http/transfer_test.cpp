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
#include "tests/support/scoped_environment.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/test_ca.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::Answer;
using test_support::ScriptedServer;

// A port on a loopback address that counts the connections it accepts and closes each
// at once: a proxy that forwards nothing, or a server whose only answer is being reached.
class CountingPort {
 public:
  // Nothing when the address cannot be listened on (no IPv6 loopback, say).
  static std::unique_ptr<CountingPort> listen(const std::string& address) {
    const bool v6 = address.find(':') != std::string::npos;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
      auto& in = reinterpret_cast<sockaddr_in6&>(storage);
      in.sin6_family = AF_INET6;
      if (inet_pton(AF_INET6, address.c_str(), &in.sin6_addr) != 1) return nullptr;
      length = sizeof in;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(storage);
      in.sin_family = AF_INET;
      if (inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) return nullptr;
      length = sizeof in;
    }
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
      close(fd);
      return nullptr;
    }
    const std::uint16_t port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                        : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    return std::unique_ptr<CountingPort>(new CountingPort(fd, port));
  }

  ~CountingPort() {
    shutdown(fd_, SHUT_RDWR);  // ends the accept under way
    thread_.join();
    close(fd_);
  }

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  CountingPort(int fd, std::uint16_t port) : fd_(fd), port_(port) {
    thread_ = std::thread([this] {
      for (;;) {
        const int connection = accept(fd_, nullptr, nullptr);
        if (connection < 0) {
          if (errno == EINTR) continue;
          return;
        }
        ++connections_;  // counted before the client can see the close
        close(connection);
      }
    });
  }

  int fd_;
  std::uint16_t port_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The proxy variables libcurl reads.
const std::vector<std::string> kProxyVariables = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                                  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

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

// Whatever proxy the environment names, a request to the machine itself goes straight
// there, as browsers send it; every other name still goes to the proxy.
class ProxyTest : public TransferTest {
 protected:
  struct Target {
    std::string host;
    CountingPort* reached;  // nothing: only the proxy may see it, unless `direct`
    // A name of the machine that this machine's resolver may not know: it goes to no
    // proxy, wherever it then leads.
    bool direct = false;
  };

  void expect_routes(const std::vector<Target>& targets) {
    auto proxy = CountingPort::listen("127.0.0.1");
    ASSERT_TRUE(proxy);
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy->port());
    Client client = make_client();
    struct Setting {
      std::string variable;
      std::string scheme;  // of the requests the variable applies to
    };
    const std::vector<Setting> settings = {
        {"http_proxy", "http"}, {"https_proxy", "https"}, {"HTTPS_PROXY", "https"},
        {"all_proxy", "https"}, {"all_proxy", "http"},    {"ALL_PROXY", "http"},
    };
    for (const Setting& setting : settings) {
      const test_support::ScopedEnvironment environment(kProxyVariables, {{setting.variable, proxy_url}});
      for (const Target& target : targets) {
        SCOPED_TRACE(setting.variable + " " + setting.scheme + "://" + target.host);
        const int proxied = proxy->connections();
        const int direct = target.reached ? target.reached->connections() : 0;
        const std::uint16_t port = target.reached ? target.reached->port() : 443;
        const std::string outcome =
            send(client, Request(setting.scheme + "://" + target.host + ":" + std::to_string(port) + "/v1/health"));
        EXPECT_TRUE(outcome.starts_with("error: ")) << outcome;  // neither port answers
        if (target.reached) {
          EXPECT_EQ(proxy->connections(), proxied);
          EXPECT_EQ(target.reached->connections(), direct + 1);
        } else if (target.direct) {
          EXPECT_EQ(proxy->connections(), proxied);
        } else {
          EXPECT_EQ(proxy->connections(), proxied + 1);
        }
      }
    }
  }
};

TEST_F(ProxyTest, IPv4LoopbackAndLocalhostInEverySpellingGoDirectAndOtherNamesToTheProxy) {
  auto v4 = CountingPort::listen("127.0.0.1");
  auto v4_other = CountingPort::listen("127.0.0.2");
  ASSERT_TRUE(v4 && v4_other);
  expect_routes({
      {"127.0.0.1", v4.get()},
      {"localhost", v4.get()},
      {"LocalHost", v4.get()},
      {"127.1", v4.get()},
      {"2130706433", v4.get()},
      {"0x7f.0.0.1", v4.get()},
      {"127.0.0.2", v4_other.get()},
      {"[::ffff:127.0.0.1]", v4.get()},
      // Names under localhost, which libcurl resolves to loopback itself.
      {"game.localhost", v4.get()},
      {"a.b.LocalHost", v4.get()},
      // The fully qualified spellings, with their final dot, go to the system's resolver.
      {"localhost.", nullptr, true},
      {"127.0.0.1.", nullptr, true},
      {"LOCALHOST.", nullptr, true},
      {"game.localhost.", nullptr, true},
      {"orvane.test", nullptr},  // never resolved here: the proxy is asked for it
      {"notlocalhost", nullptr},
      {"localhost.orvane.test", nullptr},
      {"localhost..", nullptr},
  });
}

TEST_F(ProxyTest, IPv6LoopbackGoesDirect) {
  auto v6 = CountingPort::listen("::1");
  if (!v6) GTEST_SKIP() << "no IPv6 loopback here";
  expect_routes({{"[::1]", v6.get()}, {"[0:0:0:0:0:0:0:1]", v6.get()}, {"orvane.test", nullptr}});
}

}  // namespace
}  // namespace platform::http
