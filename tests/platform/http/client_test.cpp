#include "platform/http/client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/support/no_proxies.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/tcp_table.hpp"
#include "tests/support/test_ca.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using test_support::Answer;
using test_support::ScriptedServer;

struct Read {
  std::string body{};
  std::vector<std::size_t> chunk_sizes{};
  std::optional<Error> error{};
};

asio::awaitable<Read> read_body(Response& response, std::chrono::milliseconds pause_before_first = 0ms) {
  Read read;
  if (pause_before_first > 0ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pause_before_first);
    co_await timer.async_wait(asio::use_awaitable);
  }
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) {
      read.error = chunk.error();
      co_return read;
    }
    if (!*chunk) co_return read;
    read.chunk_sizes.push_back((*chunk)->size());
    read.body += **chunk;
  }
}

asio::awaitable<Read> send_and_read(const Client& client, Request request) {
  auto response = co_await client.send(request);
  if (!response) co_return Read{.error = response.error()};
  co_return co_await read_body(*response);
}

asio::awaitable<Read> get_body(const Client& client, std::string url) {
  return send_and_read(client, Request(std::move(url)));
}

// Races the wait against a timer; true when the timer won.
template <class T>
asio::awaitable<bool> times_out(asio::awaitable<T> wait, std::chrono::milliseconds after) {
  asio::steady_timer timer(co_await asio::this_coro::executor, after);
  auto winner = co_await (std::move(wait) || timer.async_wait(asio::use_awaitable));
  co_return winner.index() == 1;
}

// A port on 127.0.0.1 where nothing listens.
// "/hung" never answers, "/stalled" stops after one byte of its body, "/fine" answers "fine".
void serve_waits(ScriptedServer& server) {
  server.on("/hung", [](const test_support::RecordedRequest&) { return Answer::silence(); });
  server.on("/stalled",
            [](const test_support::RecordedRequest&) { return Answer::ok().declared_length(100).piece("x").stall(); });
  server.on("/fine", [](const test_support::RecordedRequest&) { return Answer::ok("fine"); });
}

std::uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The io_context runs on two threads, as the runtime does, so strand mistakes show.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  ~HttpClientTest() override {
    work_.reset();
    // Let the clients' clean-up run, then stop whatever a broken test left waiting.
    for (int i = 0; i < 200 && !io_.stopped(); ++i) std::this_thread::sleep_for(10ms);
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  Client make_client(bool trust_test_ca = true) {
    ClientOptions options{.user_agent = "OrvaneLauncher/test", .connect_timeout = 15s};
    if (trust_test_ca) options.extra_ca_file = test_support::test_ca().ca_file;
    auto client = Client::create(io_.get_executor(), std::move(options));
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish";
      std::abort();
    }
    return future.get();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

TEST_F(HttpClientTest, StreamsStatusHeadersAndChunkedBody) {
  ScriptedServer server;
  server.enqueue(Answer::status(201).chunked().header("X-Trace", "a b").piece("hello ").piece("world", 100ms));
  Client client = make_client();

  auto [status, version, trace, length, read] = run([&]() -> asio::awaitable<
                                                        std::tuple<int, HttpVersion, std::optional<std::string>,
                                                                   std::optional<std::uint64_t>, Read>> {
    auto response = co_await client.send(Request(server.url("/thing")));
    EXPECT_TRUE(response) << response.error().message;
    if (!response) co_return std::tuple{0, HttpVersion::Unknown, std::nullopt, std::nullopt, Read{}};
    std::optional<std::string> trace(response->header("x-TRACE"));
    Read read = co_await read_body(*response);
    co_return std::tuple{response->status(), response->version(), trace, response->content_length(), read};
  }());

  EXPECT_EQ(status, 201);
  EXPECT_EQ(version, HttpVersion::Http1_1);
  EXPECT_EQ(trace, "a b");
  EXPECT_EQ(length, std::nullopt);  // chunked: no declared length
  EXPECT_FALSE(read.error);
  EXPECT_EQ(read.body, "hello world");
  EXPECT_GE(read.chunk_sizes.size(), 2u);  // the pause shows as separate chunks
}

TEST_F(HttpClientTest, SendsTheRequestAsGivenAndNothingElse) {
  ScriptedServer server;
  server.otherwise([](const test_support::RecordedRequest&) { return Answer::ok("{}"); });
  Client client = make_client();

  struct Case {
    Request request;
    std::optional<std::string> content_type;
  };
  Request json("POST", server.url("/v1/sign-in"));
  json.headers = {{"accept", "application/json"}, {"content-type", "application/json"}, {"authorization", "Bearer t"}};
  json.body = std::string(3000, 'x');  // large enough that a client might wait for 100-continue
  Request untyped("POST", server.url("/v1/form"));
  untyped.body = "a=b";
  std::vector<Case> cases = {
      {json, "application/json"},
      {untyped, std::nullopt},  // not the form type libcurl would add
      {Request("DELETE", server.url("/v1/session")), std::nullopt},
  };
  for (const Case& test : cases) {
    Read read = run([&]() -> asio::awaitable<Read> {
      auto response = co_await client.send(test.request);
      if (!response) co_return Read{.error = response.error()};
      co_return co_await read_body(*response);
    }());
    EXPECT_EQ(read.body, "{}");
  }

  ASSERT_TRUE(server.wait_for_requests(cases.size()));
  auto requests = server.requests();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& sent = cases[i].request;
    const auto& got = requests[i];
    SCOPED_TRACE(sent.method + " " + got.target);
    EXPECT_EQ(got.method, sent.method);
    EXPECT_EQ(got.body, sent.body.value_or(""));
    EXPECT_EQ(got.header("user-agent"), "OrvaneLauncher/test");
    EXPECT_EQ(got.header("content-type"), cases[i].content_type);
    EXPECT_EQ(got.header("accept-encoding"), std::nullopt);
    EXPECT_EQ(got.header("expect"), std::nullopt);
    for (const Header& header : sent.headers) EXPECT_EQ(got.header(header.name), header.value);
  }
}

TEST_F(HttpClientTest, NegotiatesHttp2WithNginx) {
  test_support::ReleaseHost host;
  host.put("objects/ab/file", "file content");
  Client client = make_client();

  auto [version, length, read] =
      run([&]() -> asio::awaitable<std::tuple<HttpVersion, std::optional<std::uint64_t>, Read>> {
        auto response = co_await client.send(Request(host.url("objects/ab/file")));
        EXPECT_TRUE(response) << response.error().message;
        if (!response) co_return std::tuple{HttpVersion::Unknown, std::nullopt, Read{}};
        Read read = co_await read_body(*response);
        co_return std::tuple{response->version(), response->content_length(), read};
      }());

  EXPECT_EQ(version, HttpVersion::Http2);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(read.body, "file content");
}

// On HTTP/2 libcurl sends a refused stream again, and an idle connection carries frames
// that make one its server ended hard to tell: an at-most-once request keeps to HTTP/1.1.
TEST_F(HttpClientTest, AnAtMostOnceRequestKeepsToHttp11) {
  test_support::ReleaseHost host;
  host.put("objects/ab/file", "file content");
  Client client = make_client();
  auto version_of = [&](bool at_most_once) {
    return run([&]() -> asio::awaitable<HttpVersion> {
      Request request(host.url("objects/ab/file"));
      request.at_most_once = at_most_once;
      auto response = co_await client.send(request);
      if (!response) co_return HttpVersion::Unknown;
      co_await read_body(*response);
      co_return response->version();
    }());
  };

  EXPECT_EQ(version_of(false), HttpVersion::Http2);
  EXPECT_EQ(version_of(true), HttpVersion::Http1_1);  // not on the HTTP/2 connection open
}

TEST_F(HttpClientTest, ReportsFailuresByKind) {
  ScriptedServer server;
  server.otherwise([](const test_support::RecordedRequest&) { return Answer::silence(); });
  Client trusting = make_client();
  Client untrusting = make_client(false);

  struct Case {
    std::string name;
    const Client& client;
    Request request;
    ErrorKind kind;
  };
  Request hung(server.url("/"));
  hung.timeout = 300ms;
  Request injected(server.url("/"));
  injected.headers = {{"x", "a\r\nevil: 1"}};
  std::vector<Case> cases = {
      {"server certificate from an unknown CA", untrusting, Request(server.url("/")), ErrorKind::Tls},
      {"nothing listening", trusting, Request("https://127.0.0.1:" + std::to_string(closed_port()) + "/"),
       ErrorKind::ConnectFailed},
      {"no answer within the request's time-out", trusting, hung, ErrorKind::TimedOut},
      {"line break in a header value", trusting, injected, ErrorKind::Other},
      {"scheme other than http and https", trusting, Request("file:///etc/passwd"), ErrorKind::Other},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto result = run([&]() -> asio::awaitable<std::optional<Error>> {
      auto response = co_await test.client.send(test.request);
      if (response) co_return std::nullopt;
      co_return response.error();
    }());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, test.kind) << result->message;
    EXPECT_FALSE(result->message.empty());
  }
}

TEST_F(HttpClientTest, RefusesToBuildWithBadSettings) {
  EXPECT_FALSE(Client::create(io_.get_executor(), {.user_agent = "Orvane\r\nX-Evil: 1"}));
  EXPECT_FALSE(Client::create(io_.get_executor(), {.user_agent = "a", .extra_ca_file = "/nonexistent/ca.pem"}));
}

TEST_F(HttpClientTest, ReturnsARedirectAsItIs) {
  ScriptedServer server;
  server.enqueue(Answer::redirect(302, "/elsewhere"));
  server.on("/elsewhere", [](const test_support::RecordedRequest&) { return Answer::ok("followed"); });
  Client client = make_client();

  auto [status, location] = run([&]() -> asio::awaitable<std::tuple<int, std::optional<std::string>>> {
    auto response = co_await client.send(Request(server.url("/start")));
    if (!response) co_return std::tuple{0, std::nullopt};
    co_await read_body(*response);
    co_return std::tuple{response->status(), std::optional<std::string>(response->header("location"))};
  }());

  EXPECT_EQ(status, 302);
  EXPECT_EQ(location, "/elsewhere");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpClientTest, CancelsAHungSendAndAStalledChunk) {
  ScriptedServer server;
  serve_waits(server);
  Client client = make_client();

  EXPECT_TRUE(run(times_out(client.send(Request(server.url("/hung"))), 300ms)));

  auto [first, stalled] = run([&]() -> asio::awaitable<std::tuple<std::string, bool>> {
    auto response = co_await client.send(Request(server.url("/stalled")));
    if (!response) co_return std::tuple{std::string(), false};
    auto chunk = co_await response->next_chunk();
    std::string first = chunk && *chunk ? **chunk : std::string();
    co_return std::tuple{first, co_await times_out(response->next_chunk(), 300ms)};
  }());
  EXPECT_EQ(first, "x");
  EXPECT_TRUE(stalled);

  // Both abandoned requests are gone; the client carries on.
  EXPECT_EQ(run(get_body(client, server.url("/fine"))).body, "fine");
}

TEST_F(HttpClientTest, ReusesTheClientAfterAResponseIsDroppedMidBody) {
  ScriptedServer server;
  server.on("/big", [](const test_support::RecordedRequest&) {
    return Answer::ok().declared_length(1'000'000).piece(std::string(1000, 'a')).stall();
  });
  server.on("/fine", [](const test_support::RecordedRequest&) { return Answer::ok("fine"); });
  test_support::ReleaseHost host;
  host.put("objects/big", std::string(4'000'000, 'b'));
  host.put("objects/small", "small");
  Client client = make_client();

  auto drop_mid_body = [&](std::string url) -> asio::awaitable<bool> {
    auto response = co_await client.send(Request(std::move(url)));
    if (!response) co_return false;
    auto chunk = co_await response->next_chunk();
    co_return chunk && *chunk && !(*chunk)->empty();
  };
  // HTTP/1.1: the connection goes with the response.
  EXPECT_TRUE(run(drop_mid_body(server.url("/big"))));
  EXPECT_EQ(run(get_body(client, server.url("/fine"))).body, "fine");
  // HTTP/2: the stream is reset, the connection stays.
  EXPECT_TRUE(run(drop_mid_body(host.url("objects/big"))));
  EXPECT_EQ(run(get_body(client, host.url("objects/small"))).body, "small");
}

TEST_F(HttpClientTest, HoldsTheTransferBackForASlowReader) {
  test_support::ReleaseHost host;
  const std::string content(8'000'000, 'c');
  host.put("objects/big", content);
  ScriptedServer server;
  server.enqueue(Answer::ok(content));
  Client client = make_client();

  for (const std::string& url : {host.url("objects/big"), server.url("/big")}) {
    SCOPED_TRACE(url);
    Read read = run([&]() -> asio::awaitable<Read> {
      auto response = co_await client.send(Request(url));
      if (!response) co_return Read{.error = response.error()};
      // Meanwhile the whole body could arrive; only a bounded part may be held for us.
      co_return co_await read_body(*response, 300ms);
    }());
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.body.size(), content.size());
    EXPECT_EQ(read.body, content);
    // At most the held-back mark plus one read of libcurl's.
    for (std::size_t size : read.chunk_sizes) EXPECT_LE(size, 2'000'000u);
  }
}

// Bytes that tell their offset and their stream apart, so a piece handed twice,
// dropped or moved shows in the comparison.
std::string patterned(std::size_t size, char stream) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251 + stream) & 0xff);
  return bytes;
}

TEST_F(HttpClientTest, SpareChunksHandedBackNeverRepeatOrReorderTheBody) {
  test_support::ReleaseHost host;
  const std::string first = patterned(6'000'000, 'a');
  const std::string second = patterned(5'000'001, 'b');
  host.put("objects/first", first);
  host.put("objects/second", second);
  ScriptedServer server;
  const std::string paused = patterned(300'000, 'c');
  server.on("/paused", [&](const test_support::RecordedRequest&) {
    return Answer::ok()
        .declared_length(paused.size())
        .piece(paused.substr(0, 100'000), 800ms)
        .piece(paused.substr(100'000, 100'000), 800ms)
        .piece(paused.substr(200'000), 800ms);
  });
  Client client = make_client();

  // Two streams on one HTTP/2 connection, read in turns; each chunk, once appended,
  // goes back as the spare of the other stream's next read.
  auto [read_first, read_second] = run([&]() -> asio::awaitable<std::tuple<Read, Read>> {
    auto a = co_await client.send(Request(host.url("objects/first")));
    auto b = co_await client.send(Request(host.url("objects/second")));
    if (!a || !b) co_return std::tuple{Read{.error = Error{}}, Read{.error = Error{}}};
    Read reads[2];
    Response* responses[2] = {&*a, &*b};
    bool ended[2] = {false, false};
    std::string spare;
    for (int turn = 0; !ended[0] || !ended[1]; ++turn) {
      const int which = turn % 2;
      if (ended[which]) continue;
      auto chunk = co_await responses[which]->next_chunk(std::move(spare));
      spare = std::string();
      if (!chunk) {
        reads[which].error = chunk.error();
        ended[which] = true;
      } else if (!*chunk) {
        ended[which] = true;
      } else {
        reads[which].body += **chunk;
        spare = std::move(**chunk);
      }
    }
    co_return std::tuple{std::move(reads[0]), std::move(reads[1])};
  }());
  EXPECT_FALSE(read_first.error);
  EXPECT_FALSE(read_second.error);
  EXPECT_TRUE(read_first.body == first);
  EXPECT_TRUE(read_second.body == second);

  // Waits cancelled while the body pauses, each handed a spare: what arrives later
  // comes once, in order.
  Read read_paused = run([&]() -> asio::awaitable<Read> {
    auto response = co_await client.send(Request(server.url("/paused")));
    if (!response) co_return Read{.error = response.error()};
    Read read;
    std::string spare(1'000'000, 'x');
    // A few short waits right after the head and after each piece, long before the next
    // piece is sent, so no wait that gives up races a piece arriving.
    int cancelled_waits = 0;
    for (;;) {
      tl::expected<std::optional<std::string>, Error> chunk;
      if (cancelled_waits < 3) {
        ++cancelled_waits;
        asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
        auto raced = co_await (response->next_chunk(std::move(spare)) || timer.async_wait(asio::use_awaitable));
        spare = std::string(1'000'000, 'y');
        if (raced.index() == 1) continue;
        chunk = std::move(std::get<0>(raced));
      } else {
        chunk = co_await response->next_chunk(std::move(spare));
        spare = std::string();
      }
      cancelled_waits = 0;
      if (!chunk) {
        read.error = chunk.error();
        co_return read;
      }
      if (!*chunk) co_return read;
      read.chunk_sizes.push_back((*chunk)->size());
      read.body += **chunk;
    }
  }());
  EXPECT_FALSE(read_paused.error);
  EXPECT_TRUE(read_paused.body == paused);
}

// Body memory passes from ended requests to later ones: a request dropped mid-body,
// and every spare and last chunk handed back, must never bring another body's bytes.
TEST_F(HttpClientTest, BodyMemoryPassedToLaterRequestsNeverMixesTheirBodies) {
  test_support::ReleaseHost host;
  constexpr int kCount = 8;
  std::vector<std::string> bodies;
  for (int i = 0; i < kCount; ++i) {
    bodies.push_back(patterned(2'500'000 + 1'000 * i, static_cast<char>('a' + i)));
    host.put("objects/" + std::to_string(i), bodies.back());
  }
  Client client = make_client();

  auto reads = run([&]() -> asio::awaitable<std::vector<Read>> {
    std::vector<Read> reads(kCount);
    std::string spare;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < kCount; ++i) {
        auto response = co_await client.send(Request(host.url("objects/" + std::to_string(i))));
        if (!response) {
          reads[i].error = response.error();
          continue;
        }
        // In the first round every other request is dropped after its first chunk.
        const bool dropped = round == 0 && i % 2 == 1;
        Read read;
        for (;;) {
          auto chunk = co_await response->next_chunk(std::move(spare));
          spare = std::string();
          if (!chunk) {
            read.error = chunk.error();
            break;
          }
          if (!*chunk) break;
          read.body += **chunk;
          spare = std::move(**chunk);
          if (dropped) break;
        }
        if (!dropped) reads[i] = std::move(read);
      }
    }
    co_return reads;
  }());

  for (int i = 0; i < kCount; ++i) {
    EXPECT_FALSE(reads[i].error) << i << ": " << reads[i].error.value_or(Error{}).message;
    EXPECT_TRUE(reads[i].body == bodies[i]) << i << ": " << reads[i].body.size() << " bytes";
  }
}

// Bytes that come a few at a time wait briefly for more before they are handed on:
// waits cancelled while they wait, over HTTP/2 and HTTP/1.1, never lose, repeat or
// reorder a byte, and a few bytes followed by silence are handed on long before the
// wait's limit.
TEST_F(HttpClientTest, GatheredBytesComeOnceInOrderAndNeverWaitForTheLimit) {
  test_support::ReleaseHost host;
  const std::string large = patterned(3'000'000, 'g');
  host.put("objects/large", large);
  ScriptedServer server;
  const std::string trickled = patterned(120'000, 't');
  server.on("/trickle", [&](const test_support::RecordedRequest&) {
    Answer answer = Answer::ok().declared_length(trickled.size());
    for (std::size_t at = 0; at < trickled.size(); at += 3'000) answer.piece(trickled.substr(at, 3'000), 3ms);
    return answer;
  });
  server.on("/then-silence", [](const test_support::RecordedRequest&) {
    return Answer::ok().declared_length(100).piece("few", 300ms).stall();
  });
  Client client = make_client();

  struct Case {
    std::string url;
    const std::string* body;
  };
  for (const Case& c : {Case{host.url("objects/large"), &large}, Case{server.url("/trickle"), &trickled}}) {
    SCOPED_TRACE(c.url);
    Read read = run([&]() -> asio::awaitable<Read> {
      auto response = co_await client.send(Request(c.url));
      if (!response) co_return Read{.error = response.error()};
      Read read;
      std::string spare;
      for (int turn = 0;; ++turn) {
        // Every third wait gives up at once, often while bytes are being gathered.
        tl::expected<std::optional<std::string>, Error> chunk;
        if (turn % 3 == 0) {
          asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
          auto raced = co_await (response->next_chunk(std::move(spare), 5s) || timer.async_wait(asio::use_awaitable));
          spare = std::string();
          if (raced.index() == 1) continue;
          chunk = std::move(std::get<0>(raced));
        } else {
          chunk = co_await response->next_chunk(std::move(spare), 5s);
          spare = std::string();
        }
        if (!chunk) {
          read.error = chunk.error();
          co_return read;
        }
        if (!*chunk) co_return read;
        read.body += **chunk;
        spare = std::move(**chunk);
      }
    }());
    EXPECT_FALSE(read.error) << read.error.value_or(Error{}).message;
    EXPECT_TRUE(read.body == *c.body) << read.body.size() << " bytes";
  }

  const bool few_came_early = run([&]() -> asio::awaitable<bool> {
    auto response = co_await client.send(Request(server.url("/then-silence")));
    if (!response) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, 2s);
    auto raced = co_await (response->next_chunk(std::string(), 10s) || timer.async_wait(asio::use_awaitable));
    if (raced.index() != 0) co_return false;
    const auto& chunk = std::get<0>(raced);
    co_return chunk && *chunk && **chunk == "few";
  }());
  EXPECT_TRUE(few_came_early);
}

TEST_F(HttpClientTest, RunsManyRequestsAtOnce) {
  test_support::ReleaseHost host;
  ScriptedServer server;
  server.otherwise([](const test_support::RecordedRequest& request) { return Answer::ok(request.path()); });
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i) host.put("objects/" + std::to_string(i), std::string(10'000 + i, 'a' + i % 26));
  Client client = make_client();

  std::vector<std::future<Read>> reads;
  for (int i = 0; i < kCount; ++i) {
    reads.push_back(asio::co_spawn(io_, get_body(client, host.url("objects/" + std::to_string(i))), asio::use_future));
    reads.push_back(asio::co_spawn(io_, get_body(client, server.url("/" + std::to_string(i))), asio::use_future));
  }
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(reads[2 * i].wait_for(20s), std::future_status::ready);
    ASSERT_EQ(reads[2 * i + 1].wait_for(20s), std::future_status::ready);
    Read from_nginx = reads[2 * i].get();
    Read from_scripted = reads[2 * i + 1].get();
    EXPECT_EQ(from_nginx.body, std::string(10'000 + i, 'a' + i % 26)) << from_nginx.error.value_or(Error{}).message;
    EXPECT_EQ(from_scripted.body, "/" + std::to_string(i)) << from_scripted.error.value_or(Error{}).message;
  }
}

// The pool is made at the first request, yet copies taken before it still share it.
TEST_F(HttpClientTest, CopiesMadeBeforeTheFirstRequestShareOneConnection) {
  ScriptedServer server;
  server.otherwise([](const test_support::RecordedRequest& request) { return Answer::ok(request.path()); });
  const Client first = make_client();
  const Client second = first;
  const Client third = second;

  EXPECT_EQ(run(get_body(second, server.url("/a"))).body, "/a");
  EXPECT_EQ(run(get_body(first, server.url("/b"))).body, "/b");
  EXPECT_EQ(run(get_body(third, server.url("/c"))).body, "/c");
  EXPECT_EQ(server.connection_count(), 1u);
}

// The states of this process's TCP connections to `port` on 127.0.0.1.
std::vector<std::string> states_to(std::uint16_t port) {
  std::vector<std::string> states;
  for (const test_support::TcpConnection& connection : test_support::connections_to(port))
    states.push_back(connection.state);
  return states;
}

// Those still established.
std::size_t established_to(std::uint16_t port) {
  const auto states = states_to(port);
  return static_cast<std::size_t>(std::count(states.begin(), states.end(), "01"));
}

// A burst runs every request at once, each on its own HTTP/1.1 connection; once it is
// over, the pool keeps only a few of them open for reuse, not one for each request.
TEST_F(HttpClientTest, KeepsFewIdleConnectionsAfterABurst) {
  ScriptedServer server;
  auto gate = std::make_shared<test_support::Gate>();
  server.otherwise([gate](const test_support::RecordedRequest& request) {
    return Answer::ok(request.path()).held(gate);
  });
  Client client = make_client();
  constexpr int kCount = 12;
  std::vector<std::future<Read>> reads;
  for (int i = 0; i < kCount; ++i) {
    reads.push_back(asio::co_spawn(io_, get_body(client, server.url("/" + std::to_string(i))), asio::use_future));
  }
  // All of them reach the server before any answer goes.
  ASSERT_TRUE(server.wait_for_requests(kCount));
  EXPECT_EQ(server.connection_count(), static_cast<std::size_t>(kCount));
  gate->open();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(reads[i].wait_for(20s), std::future_status::ready);
    EXPECT_EQ(reads[i].get().body, "/" + std::to_string(i));
  }
  for (int i = 0; i < 200 && established_to(server.port()) > 4; ++i) std::this_thread::sleep_for(10ms);
  const std::size_t open = established_to(server.port());
  EXPECT_GE(open, 1u);
  EXPECT_LE(open, 4u);
  // A kept one serves the next request.
  EXPECT_EQ(run(get_body(client, server.url("/again"))).body, "/again");
  EXPECT_EQ(server.connection_count(), static_cast<std::size_t>(kCount));
}

// The server reads a request that came on a kept-alive connection and closes it without
// an answer. libcurl by itself sends the request again on a new connection, as downloads
// rely on; an at-most-once request goes out once and fails.
TEST_F(HttpClientTest, AnAtMostOnceRequestIsNotSentAgainWhenItsReusedConnectionDrops) {
  struct Case {
    const char* name;
    std::string method;
    std::optional<std::string> body;
    bool at_most_once;
    Answer::Close drop;
  };
  const std::vector<Case> cases = {
      {"a plain GET, closed", "GET", std::nullopt, false, Answer::Close::Clean},
      {"a plain GET, reset", "GET", std::nullopt, false, Answer::Close::Reset},
      {"an at-most-once GET, closed", "GET", std::nullopt, true, Answer::Close::Clean},
      {"an at-most-once GET, reset", "GET", std::nullopt, true, Answer::Close::Reset},
      {"an at-most-once POST with a body, closed", "POST", R"({"a":1})", true, Answer::Close::Clean},
      {"an at-most-once POST with a body, reset", "POST", R"({"a":1})", true, Answer::Close::Reset},
      {"an at-most-once DELETE, closed", "DELETE", std::nullopt, true, Answer::Close::Clean},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.on("/first", [](const test_support::RecordedRequest&) { return Answer::ok("first"); });
    std::atomic<int> drops{0};
    server.on("/drop", [&](const test_support::RecordedRequest&) {
      if (drops++ == 0) return Answer::hang_up().then_close(c.drop);
      return Answer::ok("again");
    });
    Client client = make_client();
    ASSERT_EQ(run(get_body(client, server.url("/first"))).body, "first");

    Request request(c.method, server.url("/drop"));
    request.body = c.body;
    request.at_most_once = c.at_most_once;
    // Once the send is over libcurl has settled whether it sends again: nothing comes later.
    const Read read = run(send_and_read(client, request));

    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, requests[0].connection) << "it went out on the kept-alive connection";
    EXPECT_EQ(requests[1].method, c.method);
    EXPECT_EQ(requests[1].body, c.body.value_or(""));
    if (c.at_most_once) {
      EXPECT_EQ(requests.size(), 2u);
      ASSERT_TRUE(read.error);
      EXPECT_EQ(read.error->kind, ErrorKind::Other) << read.error->message;
      EXPECT_EQ(drops, 1);
    } else {
      EXPECT_EQ(read.body, "again") << read.error.value_or(Error{}).message;
      ASSERT_EQ(requests.size(), 3u);
      EXPECT_NE(requests[2].connection, requests[1].connection);
      EXPECT_EQ(requests[2].raw, requests[1].raw);
    }
    // The client carries on.
    Request next("POST", server.url("/first"));
    next.body = "{}";
    next.at_most_once = true;
    const Read after = run(send_and_read(client, next));
    EXPECT_EQ(after.body, "first") << after.error.value_or(Error{}).message;
  }
}

// An at-most-once request takes a kept-alive connection as any request does. When the
// server ended the connection while it lay idle, libcurl still takes it, and finds out
// only once the request went out; nothing could have read it there, so the request
// then goes out on a new connection and gets its answer.
TEST_F(HttpClientTest, AnAtMostOnceRequestReusesAConnectionAndReplacesOneTheServerEnded) {
  using States = std::vector<std::string>;
  auto all = [](const States& states, const char* state) {
    return !states.empty() && std::all_of(states.begin(), states.end(), [&](const std::string& s) { return s == state; });
  };
  auto unread = [](std::uint16_t port) {
    const auto connections = test_support::connections_to(port);
    return connections.size() == 1 && connections[0].state == "01" && connections[0].unread > 0;
  };
  struct Case {
    const char* name;
    Answer::Close close;
    std::optional<Answer::Unasked> unasked;
    // Whether the client's end of the connection shows how the server left it.
    std::function<bool(std::uint16_t port)> seen;
    bool reused;
  };
  const std::vector<Case> cases = {
      {"kept alive", Answer::Close::KeepAlive, std::nullopt,
       [&](std::uint16_t port) { return all(states_to(port), "01"); }, true},
      // A TLS close_notify and then the end of the stream.
      {"closed", Answer::Close::Clean, std::nullopt, [&](std::uint16_t port) { return all(states_to(port), "08"); },
       false},
      {"reset", Answer::Close::Reset, std::nullopt, [](std::uint16_t port) { return states_to(port).empty(); }, false},
      // Records that say nothing of whether the server would read a request.
      {"a session ticket waiting", Answer::Close::KeepAlive, Answer::Unasked::SessionTicket, unread, false},
      {"a key update waiting", Answer::Close::KeepAlive, Answer::Unasked::KeyUpdate, unread, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // Announced as kept alive, whatever the server then does.
    server.on("/first", [&](const test_support::RecordedRequest&) {
      Answer answer = Answer::ok("first").header("Connection", "keep-alive").then_close(c.close);
      if (c.unasked) answer.then_unasked(*c.unasked);
      return answer;
    });
    server.on("/once", [](const test_support::RecordedRequest&) { return Answer::ok("once"); });
    Client client = make_client();
    ASSERT_EQ(run(get_body(client, server.url("/first"))).body, "first");
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!c.seen(server.port())) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the connection never showed how the server left it";
      std::this_thread::sleep_for(5ms);
    }

    Request request("POST", server.url("/once"));
    request.body = "{}";
    request.at_most_once = true;
    const Read read = run(send_and_read(client, request));

    EXPECT_EQ(read.body, "once") << read.error.value_or(Error{}).message;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection == requests[0].connection, c.reused);
  }
}

// The server answers on a kept-alive connection, sends a TLS record that carries no
// answer on it while it lies idle, then reads the next request and closes without an
// answer. The request may have been acted on: it reaches the server once, and fails.
TEST_F(HttpClientTest, AnAtMostOnceRequestGoesOutOnceWhateverItsIdleConnectionReceived) {
  struct Case {
    const char* name;
    Answer::Unasked unasked;
    Answer::Close drop;
  };
  const std::vector<Case> cases = {
      {"a session ticket, then closed", Answer::Unasked::SessionTicket, Answer::Close::Clean},
      {"a session ticket, then reset", Answer::Unasked::SessionTicket, Answer::Close::Reset},
      {"a key update, then closed", Answer::Unasked::KeyUpdate, Answer::Close::Clean},
      {"a key update, then reset", Answer::Unasked::KeyUpdate, Answer::Close::Reset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.on("/first", [&](const test_support::RecordedRequest&) {
      return Answer::ok("first").then_unasked(c.unasked);
    });
    std::atomic<int> posts{0};
    server.on("/v1/sign-in", [&](const test_support::RecordedRequest&) {
      if (posts++ == 0) return Answer::hang_up().then_close(c.drop);
      return Answer::ok("again");
    });
    Client client = make_client();
    ASSERT_EQ(run(get_body(client, server.url("/first"))).body, "first");
    ASSERT_TRUE(test_support::wait_for_unread_bytes_to(server.port())) << "the record never reached the client";

    Request request("POST", server.url("/v1/sign-in"));
    request.body = R"({"email":"a@b.example"})";
    request.at_most_once = true;
    const Read read = run(send_and_read(client, request));

    ASSERT_TRUE(read.error) << read.body;
    EXPECT_EQ(read.error->kind, ErrorKind::Other) << read.error->message;
    EXPECT_EQ(posts, 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, *request.body);
    // The client carries on.
    EXPECT_EQ(run(get_body(client, server.url("/first"))).body, "first");
  }
}

// What a server says on a kept-alive connection while it lies idle answers no request:
// a 408 as it gives up on the connection, a TLS close_notify as it closes it. libcurl
// 7.88 by itself takes such a connection as alive (a byte waits on it) and would read the
// 408 as the answer to the next request. A plain GET goes out on a new connection
// instead and gets its own answer; a quiet connection still serves it.
TEST_F(HttpClientTest, AGetAfterAnIdleConnectionHeardSomethingGetsItsOwnAnswer) {
  struct Case {
    const char* name;
    std::function<Answer(Answer)> then;  // what follows the first answer on its connection
    const char* heard_in;                // the state the client's end shows once it heard it; none when quiet
    bool reused;
  };
  const std::vector<Case> cases = {
      {"quiet", [](Answer answer) { return answer; }, nullptr, true},
      {"a 408, then kept open",
       [](Answer answer) { return answer.then_unasked(Answer::Unasked::RequestTimeout); }, "01", false},
      {"a 408, then closed",
       [](Answer answer) { return answer.then_unasked(Answer::Unasked::RequestTimeout, Answer::Close::Clean); },
       "08", false},
      {"a close_notify, then closed",
       [](Answer answer) { return answer.header("Connection", "keep-alive").then_close(Answer::Close::Clean); },
       "08", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.on("/first", [&](const test_support::RecordedRequest&) { return c.then(Answer::ok("first")); });
    server.on("/second", [](const test_support::RecordedRequest&) { return Answer::ok("second"); });
    Client client = make_client();
    ASSERT_EQ(run(get_body(client, server.url("/first"))).body, "first");
    if (c.heard_in != nullptr) {
      ASSERT_TRUE(test_support::wait_for_unread_bytes_to(server.port(), c.heard_in))
          << "the connection never showed what it heard";
    }

    auto response = run(client.send(Request(server.url("/second"))));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), 200);
    const Read read = run(read_body(*response));
    EXPECT_EQ(read.body, "second") << read.error.value_or(Error{}).message;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path(), "/second");
    EXPECT_EQ(requests[1].connection == requests[0].connection, c.reused);
  }
}

// The server says something on a kept-alive connection while it lies idle, a 408 or a TLS
// session ticket, and then resets it. libcurl 7.88 still takes the connection as alive (a
// byte waits on it), though nothing written there can leave: the request goes out on a new
// connection, once, and gets its own answer, an at-most-once one too.
TEST_F(HttpClientTest, ARequestAfterItsIdleConnectionHeardSomethingAndWasResetGoesOutOnANewOne) {
  struct Case {
    const char* name;
    Answer::Unasked heard;
    std::string method;
    std::optional<std::string> body;
    bool at_most_once;
  };
  const std::vector<Case> cases = {
      {"a 408, then reset; an at-most-once POST", Answer::Unasked::RequestTimeout, "POST", R"({"a":1})", true},
      {"a 408, then reset; a plain GET", Answer::Unasked::RequestTimeout, "GET", std::nullopt, false},
      {"a session ticket, then reset; an at-most-once POST", Answer::Unasked::SessionTicket, "POST", R"({"a":1})",
       true},
      {"a session ticket, then reset; a plain GET", Answer::Unasked::SessionTicket, "GET", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    auto idle = std::make_shared<test_support::Gate>();
    server.on("/first", [&](const test_support::RecordedRequest&) {
      return Answer::ok("first").then_unasked(c.heard, Answer::Close::Reset).unasked_held(idle);
    });
    server.on("/second", [](const test_support::RecordedRequest&) { return Answer::ok("second"); });
    Client client = make_client();
    ASSERT_EQ(run(get_body(client, server.url("/first"))).body, "first");
    // Said once the client is done with the answer. The reset follows it, so once the
    // reset took the client's end off the table, both have reached it.
    idle->open();
    ASSERT_TRUE(test_support::wait_for_no_connection_to(server.port())) << "the reset never reached the client";

    Request request(c.method, server.url("/second"));
    request.body = c.body;
    request.at_most_once = c.at_most_once;
    const Read read = run(send_and_read(client, request));

    EXPECT_EQ(read.body, "second") << read.error.value_or(Error{}).message;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, c.method);
    EXPECT_EQ(requests[1].body, c.body.value_or(""));
    EXPECT_NE(requests[1].connection, requests[0].connection);
    EXPECT_EQ(server.connection_count(), 2u);
  }
}

// Two kept-alive connections to one server lie idle; the server sends a 408 on one and
// resets it. Neither is taken for the other: the quiet one still serves a request, the
// reset one none, and each at-most-once request goes out once and gets its answer.
TEST_F(HttpClientTest, AQuietConnectionBesideOneThatWasResetStillServesItsHost) {
  ScriptedServer server;
  auto both = std::make_shared<test_support::Gate>();
  auto idle = std::make_shared<test_support::Gate>();
  server.on("/reset", [&](const test_support::RecordedRequest&) {
    return Answer::ok("reset")
        .held(both)
        .then_unasked(Answer::Unasked::RequestTimeout, Answer::Close::Reset)
        .unasked_held(idle);
  });
  server.on("/quiet", [&](const test_support::RecordedRequest&) { return Answer::ok("quiet").held(both); });
  auto later = std::make_shared<test_support::Gate>();
  server.otherwise([&](const test_support::RecordedRequest& request) { return Answer::ok(request.path()).held(later); });
  Client client = make_client();
  auto post = [&](std::string path) {
    Request request("POST", server.url(path));
    request.body = "{}";
    request.at_most_once = true;
    return send_and_read(client, std::move(request));
  };
  // Two at once, their answers held until the server has seen both (`seen` in all): neither
  // can wait for the other's connection.
  auto two_at_once = [&](const std::string& first, const std::string& second, test_support::Gate& held,
                         std::size_t seen) -> std::optional<std::pair<Read, Read>> {
    auto one = asio::co_spawn(io_, post(first), asio::use_future);
    auto other = asio::co_spawn(io_, post(second), asio::use_future);
    const bool in = server.wait_for_requests(seen);
    held.open();
    if (!in || one.wait_for(20s) != std::future_status::ready || other.wait_for(20s) != std::future_status::ready)
      return std::nullopt;
    return std::pair(one.get(), other.get());
  };
  const auto first = two_at_once("/reset", "/quiet", *both, 2);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->first.body, "reset");
  ASSERT_EQ(first->second.body, "quiet");
  idle->open();
  for (const auto limit = std::chrono::steady_clock::now() + 10s; states_to(server.port()).size() != 1;) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the reset never reached the client";
    std::this_thread::sleep_for(5ms);
  }

  // Each takes one of the idle connections, or a new one.
  const auto second = two_at_once("/a", "/b", *later, 4);
  ASSERT_TRUE(second.has_value());
  const auto& [read_a, read_b] = *second;
  EXPECT_EQ(read_a.body, "/a") << read_a.error.value_or(Error{}).message;
  EXPECT_EQ(read_b.body, "/b") << read_b.error.value_or(Error{}).message;

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  std::map<std::string, std::size_t> connection_of;
  for (const auto& request : requests) connection_of[request.path()] = request.connection;
  EXPECT_NE(connection_of["/a"], connection_of["/reset"]);
  EXPECT_NE(connection_of["/b"], connection_of["/reset"]);
  EXPECT_TRUE(connection_of["/a"] == connection_of["/quiet"] || connection_of["/b"] == connection_of["/quiet"])
      << "the quiet connection served one of them";
  EXPECT_EQ(server.connection_count(), 3u);
}

// Two downloads share one HTTP/2 connection; the first one's reader falls behind, so its
// bytes wait unread on the connection when the second one's request goes out there. Those
// bytes are the first download's: the connection carries it and is not idle.
TEST_F(HttpClientTest, BytesOfAStreamUnderWayNeverShutTheConnectionANewStreamJoins) {
  test_support::ReleaseHost host;
  std::string first(16 * 1024 * 1024, 'f');
  std::string second(4 * 1024 * 1024, 's');
  for (std::size_t at = 0; at < first.size(); at += 4096) first[at] = static_cast<char>('0' + at / 4096 % 10);
  host.put("objects/first", first);
  host.put("objects/second", second);
  Client client = make_client();

  auto behind = run(client.send(Request(host.url("objects/first"))));
  ASSERT_TRUE(behind) << behind.error().message;
  ASSERT_EQ(behind->version(), HttpVersion::Http2);
  ASSERT_TRUE(test_support::wait_for_unread_bytes_to(host.port())) << "the first body never waited unread";
  auto joining = run(client.send(Request(host.url("objects/second"))));
  ASSERT_TRUE(joining) << joining.error().message;
  EXPECT_EQ(test_support::connections_to(host.port()).size(), 1u) << "the second stream joined the first's connection";

  const Read joined = run(read_body(*joining));
  EXPECT_EQ(joined.body.size(), second.size()) << joined.error.value_or(Error{}).message;
  EXPECT_TRUE(joined.body == second);
  const Read caught_up = run(read_body(*behind));
  EXPECT_EQ(caught_up.body.size(), first.size()) << caught_up.error.value_or(Error{}).message;
  EXPECT_TRUE(caught_up.body == first);
}

// The request's own time-out starts when it goes out: a slow TLS handshake counts
// against the connect time-out alone, and what comes after sending, up to the last
// body byte, against the request's.
TEST_F(HttpClientTest, TheRequestTimeOutCountsFromSendingToTheLastByte) {
  constexpr auto kHandshake = 2500ms;
  constexpr auto kRequestTimeout = 3000ms;
  struct Case {
    const char* name;
    std::chrono::milliseconds handshake;
    Answer answer;
    std::optional<ErrorKind> failure;
  };
  const std::vector<Case> cases = {
      {"a slow handshake, then the last byte well within the time-out", kHandshake,
       Answer::ok().piece("late", 1500ms), std::nullopt},
      {"a slow handshake, then the body stops", kHandshake, Answer::ok().declared_length(10).piece("x").stall(),
       ErrorKind::TimedOut},
      {"no answer at all", 0ms, Answer::silence(), ErrorKind::TimedOut},
  };
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::vector<Client> clients;
  clients.reserve(cases.size());  // each send holds on to its client
  std::vector<std::future<Read>> reads;
  for (const Case& c : cases) {
    auto& server = *servers.emplace_back(std::make_unique<ScriptedServer>());
    server.delay_handshakes(c.handshake);
    server.enqueue(c.answer);
    ClientOptions options{.user_agent = "OrvaneLauncher/test", .connect_timeout = 5s};
    options.extra_ca_file = test_support::test_ca().ca_file;
    auto client = Client::create(io_.get_executor(), std::move(options));
    ASSERT_TRUE(client) << client.error();
    Request request("POST", server.url("/v1/sign-in"));
    request.body = "{}";
    request.timeout = kRequestTimeout;
    request.at_most_once = true;
    reads.push_back(asio::co_spawn(io_, send_and_read(clients.emplace_back(std::move(*client)), request),
                                   asio::use_future));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(reads[i].wait_for(20s), std::future_status::ready);
    const Read read = reads[i].get();
    if (!cases[i].failure) {
      EXPECT_EQ(read.body, "late") << read.error.value_or(Error{}).message;
      continue;
    }
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->kind, *cases[i].failure) << read.error->message;
  }
}

TEST_F(HttpClientTest, OutlivesTheClientHandleWithRequestsInFlight) {
  ScriptedServer server;
  server.on("/slow", [](const test_support::RecordedRequest&) {
    return Answer::ok().piece("head").piece("tail", 200ms);
  });
  server.on("/hung", [](const test_support::RecordedRequest&) { return Answer::silence(); });

  std::optional<Client> client = make_client();
  Request hung_request(server.url("/hung"));
  hung_request.timeout = 400ms;
  auto hung = asio::co_spawn(io_, client->send(hung_request), asio::use_future);
  auto read = run([&]() -> asio::awaitable<Read> {
    auto response = co_await client->send(Request(server.url("/slow")));
    client.reset();  // the last handle: the pool stays until the response goes
    if (!response) co_return Read{.error = response.error()};
    co_return co_await read_body(*response);
  }());

  EXPECT_EQ(read.body, "headtail");
  ASSERT_EQ(hung.wait_for(10s), std::future_status::ready);
  auto result = hung.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::TimedOut);
}


// One limit per wait and one token for the whole body, as downloads use them: a wait
// that runs out leaves the bytes that come later for the next one, and once the token
// fires, the wait under way and every later one end.
TEST_F(HttpClientTest, ChunkWaitsEndAtTheirLimitOrTheTokenAndLoseNothing) {
  ScriptedServer server;
  server.on("/slow", [](const test_support::RecordedRequest&) {
    return Answer::ok().declared_length(100).piece("ab").piece("cd", 700ms).stall();
  });
  server.on("/ready", [](const test_support::RecordedRequest&) { return Answer::ok("ready"); });
  Client client = make_client();

  struct Seen {
    std::vector<std::string> chunks{};
    std::vector<ErrorKind> ends{};
    std::chrono::steady_clock::duration timed_out_after{};
  };
  runtime::CancellationToken token;
  const Seen seen = run([&]() -> asio::awaitable<Seen> {
    Seen seen;
    auto response = co_await client.send(Request(server.url("/slow")));
    if (!response) co_return seen;
    response->stop_on(token);
    auto note = [&seen](const tl::expected<std::optional<std::string>, Error>& chunk) {
      if (!chunk) seen.ends.push_back(chunk.error().kind);
      else if (*chunk) seen.chunks.push_back(**chunk);
    };
    note(co_await response->next_chunk(std::string(), 5s));
    const auto began = std::chrono::steady_clock::now();
    note(co_await response->next_chunk(std::string(), 200ms));
    seen.timed_out_after = std::chrono::steady_clock::now() - began;
    note(co_await response->next_chunk(std::string(), 5s));
    // Fired from the loop while the next wait stalls, long before its limit.
    asio::steady_timer fire(co_await asio::this_coro::executor, 200ms);
    fire.async_wait([&token](const boost::system::error_code&) { token.cancel(); });
    note(co_await response->next_chunk(std::string(), 10s));
    note(co_await response->next_chunk(std::string(), 10s));
    co_return seen;
  }());
  EXPECT_EQ(seen.chunks, (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(seen.ends, (std::vector<ErrorKind>{ErrorKind::TimedOut, ErrorKind::Cancelled, ErrorKind::Cancelled}));
  EXPECT_GE(seen.timed_out_after, 200ms);
  EXPECT_LT(seen.timed_out_after, 700ms);

  // A token already fired ends the first wait; the client carries on with other requests.
  auto first = run([&]() -> asio::awaitable<std::optional<ErrorKind>> {
    auto response = co_await client.send(Request(server.url("/ready")));
    if (!response) co_return response.error().kind;
    response->stop_on(token);
    auto chunk = co_await response->next_chunk(std::string(), 5s);
    if (!chunk) co_return chunk.error().kind;
    co_return std::nullopt;
  }());
  EXPECT_EQ(first, ErrorKind::Cancelled);
  EXPECT_EQ(run(get_body(client, server.url("/ready"))).body, "ready");
}

TEST_F(HttpClientTest, SendWaitsEndAtTheirLimitOrTheToken) {
  ScriptedServer server;
  serve_waits(server);
  Client client = make_client();

  struct Case {
    const char* what;
    std::string path;
    std::chrono::milliseconds limit;
    std::optional<std::chrono::milliseconds> cancel_after;  // 0: cancelled before the send
    ErrorKind send_end;
  };
  const std::vector<Case> cases = {
      {"no head within the limit", "/hung", 200ms, std::nullopt, ErrorKind::TimedOut},
      {"the token fires while the head is awaited", "/hung", 10s, 150ms, ErrorKind::Cancelled},
      {"a token fired already", "/fine", 10s, 0ms, ErrorKind::Cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runtime::CancellationToken token;
    if (c.cancel_after == 0ms) token.cancel();
    const auto began = std::chrono::steady_clock::now();
    auto end = run([&]() -> asio::awaitable<std::optional<ErrorKind>> {
      asio::steady_timer fire(co_await asio::this_coro::executor, c.cancel_after.value_or(1h));
      fire.async_wait([&token](const boost::system::error_code& error) {
        if (!error) token.cancel();
      });
      auto response = co_await client.send(Request(server.url(c.path)), c.limit, token);
      fire.cancel();
      if (!response) co_return response.error().kind;
      co_return std::nullopt;
    }());
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(end, c.send_end);
    if (c.send_end == ErrorKind::TimedOut) {
      EXPECT_GE(took, c.limit);
    }
    EXPECT_LT(took, 5s);
  }

  // The send's token also ends the body's waits, and no byte that came is lost.
  runtime::CancellationToken token;
  auto [first, after_cancel] = run([&]() -> asio::awaitable<std::tuple<std::string, std::optional<ErrorKind>>> {
    auto response = co_await client.send(Request(server.url("/stalled")), 5s, token);
    if (!response) co_return std::tuple{std::string(), std::optional<ErrorKind>(response.error().kind)};
    auto chunk = co_await response->next_chunk(std::string(), 5s);
    std::string first = chunk && *chunk ? **chunk : std::string();
    asio::steady_timer fire(co_await asio::this_coro::executor, 100ms);
    fire.async_wait([&token](const boost::system::error_code&) { token.cancel(); });
    auto stopped = co_await response->next_chunk(std::string(), 10s);
    co_return std::tuple{first, stopped ? std::nullopt : std::optional<ErrorKind>(stopped.error().kind)};
  }());
  EXPECT_EQ(first, "x");
  EXPECT_EQ(after_cancel, ErrorKind::Cancelled);

  // The abandoned requests are gone; the client carries on.
  EXPECT_EQ(run(get_body(client, server.url("/fine"))).body, "fine");
}

}  // namespace
}  // namespace platform::http
