/*
 * Drives a loopback HTTP server over real TCP connections and checks three things: the exact bytes
 * a request gets back, which requests hand over a flow and its proof, and how connections share a
 * limited number of places. The fixture binds a server on a two-thread runtime, and the tests act
 * as browsers or as idle holders through blocking sockets. Accepted returns wait in the server's
 * channel until stop_and_take_all stops the server and drains them sorted by flow, so a test
 * usually checks the answer first and the hand-over last. The final test calls the target parser
 * directly, without a server.
 */
#include "core/accounts_client/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"
#include "tests/support/port_holders.hpp"
#include "tests/support/raw_socket.hpp"

namespace launcher_core::accounts {
namespace {

using namespace std::chrono_literals;

// 26 small letters, 10 capitals, '-', '_' and 5 digits make up the length. Bad proofs are derived
// from this one by dropping, adding or replacing a character, so its length and its alphabet both
// matter to the tests.
const std::string kProof = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";  // 43 characters

// Compared byte for byte with what the server sends, so a change to the served page has to be made
// here as well.
const std::string kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\"><title>Orvane Launcher</title></head><body "
    "style=\"font:18px system-ui,sans-serif;background:#0e1014;color:#ece9e4;max-width:28em;margin:20vh "
    "auto;padding:0 1em\"><h1 style=\"font-size:1.4em\">Back to the Orvane Launcher</h1><p>You can close this "
    "tab and go back to the launcher.</p></body></html>";

// The order of the headers is part of the comparison. Content-Length counts the bytes of the body
// alone, for example 9 for "Not found".
std::string expected_answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Cache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Connection: close\r\n"
         "\r\n" +
         body;
}

// Constants in one source file are initialised from top to bottom, so this must stay below kPage.
const std::string kPageAnswer = expected_answer("200 OK", kPage);
const std::string kNotFoundAnswer = expected_answer("404 Not Found", "Not found");

// A missing answer is recorded as a failure before it becomes an empty string. A connection closed
// without an answer also gives "", so without that check a test expecting "" would pass when there
// was no connection at all.
std::string exchange(std::uint16_t port, const std::string& request) {
  auto answer = test_support::raw_exchange(port, request);
  EXPECT_TRUE(answer) << "connect: " << errno;
  return answer.value_or(std::string());
}

// The target goes into the request line unescaped, which lets tests send dot segments, percent
// escapes and fragments exactly as written.
std::string get(const std::string& target, const std::string& version = "HTTP/1.1") {
  return "GET " + target + " " + version + "\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// Ends only once receive() comes back empty, so the server has to be stopped first or this keeps
// waiting for another return. The channel is held by reference and must outlive the coroutine.
platform::runtime::Task<std::vector<LoopbackReturn>> take_all(LoopbackReturns& returns) {
  std::vector<LoopbackReturn> taken;
  while (auto back = co_await returns.receive()) taken.push_back(std::move(*back));
  co_return taken;
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  // An ASSERT that fails here leaves only this function, not the test that called it. Tests that
  // loop over cases call it once per round, after stop_and_take_all has ended the round before.
  void start(LoopbackLimits limits = {}) {
    auto bound = bind_loopback(*runtime_.handle().executor(), limits);
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    // Replaces and destroys the server of an earlier round, so port() and the return channel
    // belong to the latest start.
    server_.emplace(std::move(*bound));
    ASSERT_NE(server_->port, 0);
  }

  // Stops listening, waits for the last connection task to end, then takes every return.
  std::vector<LoopbackReturn> stop_and_take_all() {
    server_->task.stop();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polled against a deadline, so a connection task that hangs becomes a failed expectation
    // instead of a test that never ends.
    while (!server_->returns.senders_gone() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(server_->returns.senders_gone()) << "a connection task never ended";
    // The result is wrapped twice, and both layers must hold a value before the list is moved out.
    // On failure the caller gets an empty list in addition to the recorded failure.
    auto taken = runtime_.block_on(platform::runtime::with_timeout(10s, take_all(server_->returns)));
    EXPECT_TRUE(taken.has_value() && taken->has_value()) << "the return channel never closed";
    if (!taken || !*taken) return {};
    std::vector<LoopbackReturn> returns = std::move(**taken);
    // Connections may finish in a different order from the one they were opened in, so returns are
    // ordered by flow. Expected lists must be written in byte order: "abC" comes before "abc123"
    // because 'C' (0x43) is less than 'c' (0x63).
    std::sort(returns.begin(), returns.end(), [](const auto& a, const auto& b) { return a.flow < b.flow; });
    return returns;
  }

  std::uint16_t port() const { return server_->port; }

  // Declared before server_ and therefore destroyed after it: the server runs on this runtime's
  // executor.
  platform::runtime::Runtime runtime_ = platform::runtime::Runtime::create(2);
  std::optional<LoopbackServer> server_;
};

TEST_F(LoopbackServerTest, AnswersEachRequestAndHandsOverOnlyValidReturns) {
  struct Case {
    std::string request;
    std::string answer;
  };
  // Starts with '&' so that it can follow a flow parameter directly.
  const std::string query = "&proof=" + kProof;
  // In the first group "ab%43" is decoded to "abC", the dot segments are resolved before the path
  // is compared, and the first of two flow or proof parameters counts. In the second group a wrong
  // method, a missing version or a bad flow or proof still gets the page and only prevents the
  // hand-over. The 129-letter flow is one over the longest accepted.
  const Case cases[] = {
      {get("/orvane-return?flow=abc123" + query), kPageAnswer},
      {get("/orvane-return?flow=http10" + query, "HTTP/1.0"), kPageAnswer},
      {get("/x/../orvane-return?flow=dotted" + query), kPageAnswer},
      {get("/orvane-return?flow=ab%43" + query), kPageAnswer},
      {get("/orvane-return?flow=first&flow=second" + query + "&proof=x"), kPageAnswer},
      {get("/orvane-return?proof=" + kProof + "&&extra=1&flow=reordered#fragment"), kPageAnswer},
      {"GET /orvane-return?flow=bareends" + query + " HTTP/1.1\nHost: 127.0.0.1\n\n", kPageAnswer},
      {get("/orvane-return?flow=withbody" + query).append("body bytes are ignored"), kPageAnswer},
      // The page, but nothing to hand over.
      {get("/orvane-return"), kPageAnswer},
      {"POST /orvane-return?flow=posted" + query + " HTTP/1.1\r\n\r\n", kPageAnswer},
      {"GET /orvane-return?flow=noversion" + query + "\r\n\r\n", kPageAnswer},
      {get("/orvane-return?flow=short&proof=" + kProof.substr(1)), kPageAnswer},
      {get("/orvane-return?flow=long&proof=" + kProof + "x"), kPageAnswer},
      {get("/orvane-return?flow=plus&proof=" + kProof.substr(1) + "+"), kPageAnswer},
      {get("/orvane-return?flow=slash&proof=" + kProof.substr(1) + "/"), kPageAnswer},
      {get("/orvane-return?flow=" + std::string(129, 'f') + query), kPageAnswer},
      {get("/orvane-return?flow=a%20b" + query), kPageAnswer},
      {get("/orvane-return?flow=" + query), kPageAnswer},
      {get("/orvane-return?proof=" + kProof), kPageAnswer},
      // Not found.
      {get("/favicon.ico"), kNotFoundAnswer},
      {get("/orvane-return/?flow=trailing" + query), kNotFoundAnswer},
      {get("/Orvane-Return?flow=letters" + query), kNotFoundAnswer},
      {"GET  /orvane-return?flow=twospaces" + query + " HTTP/1.1\r\n\r\n", kNotFoundAnswer},
      {"GET\r\n\r\n", kNotFoundAnswer},
  };
  start();
  for (const Case& c : cases) EXPECT_EQ(exchange(port(), c.request), c.answer) << c.request;

  // Nothing is taken from the channel until the end, and these eight returns are as many as it
  // keeps. Another valid row in the table would need returns to be taken in between.
  const std::vector<LoopbackReturn> expected = {
      {"abC", kProof},   {"abc123", kProof}, {"bareends", kProof}, {"dotted", kProof},
      {"first", kProof}, {"http10", kProof}, {"reordered", kProof}, {"withbody", kProof},
  };
  EXPECT_EQ(stop_and_take_all(), expected);
}

TEST_F(LoopbackServerTest, ClosesWithoutAnswerWhenTheHeadEndsTooLateOrNever) {
  start();
  const std::string line = "GET /orvane-return?flow=limit&proof=" + kProof + " HTTP/1.1\r\n";
  // Pads a header so that the whole head, blank line included, has exactly `size` bytes. For 8192
  // the request line takes 90 and "X-Pad: " 7, so 8091 letters are added and the last 4 bytes end
  // the head. `size` must be at least 101, or the unsigned subtraction wraps around.
  const auto head_of_size = [&](std::size_t size) {
    std::string head = line + "X-Pad: ";
    head.append(size - head.size() - 4, 'p');
    return head + "\r\n\r\n";
  };
  // 8192 bytes is the largest head accepted, counting the blank line that ends it.
  EXPECT_EQ(exchange(port(), head_of_size(8192)), kPageAnswer);
  // 9000 bytes in all, yet answered: the limit applies to the head, and this one ends at byte
  // 8100.
  EXPECT_EQ(exchange(port(), head_of_size(8100) + std::string(900, 'b')), kPageAnswer);
  EXPECT_EQ(exchange(port(), head_of_size(8193)), "");
  // No blank line ever comes, so the server has to give up by size and not wait for the end of the
  // head.
  EXPECT_EQ(exchange(port(), line + std::string(9000, 'p')), "");

  // Only the two heads within the limit handed their return over.
  EXPECT_EQ(stop_and_take_all(), (std::vector<LoopbackReturn>{{"limit", kProof}, {"limit", kProof}}));
}

TEST_F(LoopbackServerTest, ClosesAConnectionThatStaysSilentPastTheLimit) {
  start(LoopbackLimits{.connection = 200ms});
  const int silent = test_support::connect_loopback(port());
  ASSERT_GE(silent, 0);
  const int partial = test_support::connect_loopback(port());
  ASSERT_GE(partial, 0);
  // Flow and proof are valid, but a single line end does not finish the head. The return must not
  // be handed over, which the empty list at the end checks.
  const std::string unfinished = "GET /orvane-return?flow=slow&proof=" + kProof + " HTTP/1.1\r\n";
  ::send(partial, unfinished.data(), unfinished.size(), MSG_NOSIGNAL);

  // Reading to the end returns only when the server closes the connection, so it is the 200 ms
  // limit that lets the test go on.
  EXPECT_EQ(test_support::read_to_end(silent), "");
  EXPECT_EQ(test_support::read_to_end(partial), "");
  ::close(silent);
  ::close(partial);
  // Connections still work after the others timed out.
  EXPECT_EQ(exchange(port(), get("/favicon.ico")), kNotFoundAnswer);
  EXPECT_EQ(stop_and_take_all(), std::vector<LoopbackReturn>{});
}

// A browser may connect well before it sends its request (a slow machine, a connection
// opened ahead): any pause within the connection's limit still gets the page and hands the
// return over. The longest pause leaves a second of the limit for a loaded machine.
TEST_F(LoopbackServerTest, AnswersABrowserThatPausesBeforeItsRequest) {
  struct Case {
    std::string flow;
    std::chrono::milliseconds pause;
  };
  const std::vector<Case> cases = {{"pause1200", 1200ms}, {"pause2000", 2000ms}, {"pause4000", 4000ms}};
  start();
  // All at once, so the table takes as long as its longest pause.
  std::vector<std::string> answers(cases.size());
  // Holds the pauses as measured, since sleep_for may take longer than asked. A failure message
  // then shows whether a loaded machine used up the limit.
  std::vector<std::chrono::milliseconds> paused(cases.size());
  std::vector<std::thread> browsers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each thread writes only to its own element of answers and paused. Both were sized beforehand
    // and do not grow, so no lock is needed. `i` is copied because the loop changes it while the
    // threads run.
    browsers.emplace_back([&, i] {
      const int fd = test_support::connect_loopback(port());
      // Leaving early keeps answers[i] empty, so the comparison after the joins fails for this
      // case too.
      if (fd < 0) {
        ADD_FAILURE() << cases[i].flow << ": connect: " << errno;
        return;
      }
      const auto connected = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(cases[i].pause);
      const std::string request = get("/orvane-return?flow=" + cases[i].flow + "&proof=" + kProof);
      paused[i] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connected);
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      answers[i] = test_support::read_to_end(fd);
      ::close(fd);
    });
  }
  for (std::thread& browser : browsers) browser.join();

  // The cases are already in flow order, so this list matches the sorted one without being sorted
  // itself.
  std::vector<LoopbackReturn> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i], kPageAnswer) << cases[i].flow << " sent its request " << paused[i].count()
                                       << " ms after connecting";
    expected.push_back({cases[i].flow, kProof});
  }
  EXPECT_EQ(stop_and_take_all(), expected);
}

// Counts the entries of /proc/self/fd, which include the descriptor opened to read that directory.
// Each call adds the same one, so it cancels out when two counts are compared.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Another local process holding connections open, each having sent `first` (perhaps
// nothing) and nothing more: the port is no secret to it.
class IdleConnections {
 public:
  // The connections are opened in a forked child, so their client ends use up the child's
  // descriptors and not those the test counts in its own process. Returns once the child has
  // reported through `ready`; if a pipe can't be made, no child is started and ready() stays
  // false.
  IdleConnections(std::uint16_t port, int count, const std::string& first = {}) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold_, O_CLOEXEC) != 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is filled in before the fork, and `first` comes along in the child's copy of
    // memory, so the child has nothing left to prepare.
    child_ = ::fork();
    if (child_ == 0) {
      // Only system calls here: the test's other threads did not come along.
      ::close(ready[0]);
      ::close(hold_[1]);
      // Stays 1 only while each connect and send succeeds. One failure makes the parent see
      // ready() as false.
      char opened = 1;
      for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) opened = 0;
        if (opened && !first.empty() &&
            ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(first.size())) {
          opened = 0;
        }
      }
      if (::write(ready[1], &opened, 1) != 1) ::_exit(1);
      char ignored;
      // Blocks until the parent closes its write end, which makes read return 0. This works only
      // because the child closed its own copy of that end above; otherwise the pipe would never
      // report its end.
      while (::read(hold_[0], &ignored, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold_[0]);
    char opened = 0;
    // A child that ends without reporting gives a read of 0 bytes instead of a hang, because the
    // parent has already closed its copy of the write end.
    ready_ = child_ > 0 && ::read(ready[0], &opened, 1) == 1 && opened == 1;
    ::close(ready[0]);
  }
  ~IdleConnections() { close_all(); }

  bool ready() const { return ready_; }
  // The child leaves, and its connections close with it.
  void close_all() {
    // Makes a second call harmless: the destructor calls this again after a test has already done
    // so. The pipe must be closed before waitpid, since the child leaves only when the pipe ends.
    if (child_ <= 0) return;
    ::close(hold_[1]);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  int hold_[2] = {-1, -1};
  pid_t child_ = -1;
  bool ready_ = false;
};

// Enough descriptors for `count` more in this process (and the children it forks).
bool raise_descriptor_limit(std::size_t count) {
  // Raises only the soft limit, and gives up when the hard limit is too low. With 20 descriptors
  // open and 1500 asked for, it wants 20 + 1500 + 64 = 1584. The new limit stays in force for the
  // rest of the process.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t wanted = static_cast<rlim_t>(open_descriptors() + count + 64);
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST_F(LoopbackServerTest, IdleConnectionsCannotFillTheDescriptorTableOrKeepTheBrowserOut) {
  constexpr int kIdle = 1500;
  if (!raise_descriptor_limit(kIdle)) GTEST_SKIP() << "no room for " << kIdle << " descriptors";
  struct Case {
    const char* name;
    std::string first;  // what each idle connection sends before it falls silent
  };
  for (const Case& c : {Case{"silent", ""}, Case{"one_byte", "G"}, Case{"part_of_a_head", "GET /orvane-return?flow=x"}}) {
    SCOPED_TRACE(c.name);
    // Past the whole-connection limit that idle connections would otherwise hold.
    start(LoopbackLimits{.connection = 60s});
    // Taken after start, so the server's own descriptors are in the baseline and only later ones
    // count against the bound.
    const std::size_t before = open_descriptors();
    std::atomic<std::size_t> most = before;
    std::atomic<bool> watching = true;
    // Samples about once a millisecond while the connections pour in, because the peak may be over
    // by the time the browser has its answer.
    std::thread counting([&] {
      while (watching) {
        most = std::max(most.load(), open_descriptors());
        std::this_thread::sleep_for(1ms);
      }
    });
    IdleConnections idle(port(), kIdle, c.first);
    ASSERT_TRUE(idle.ready());

    // One visit, as a browser makes it: each idle connection makes room for a newer one,
    // and the browser's is the newest.
    const auto began = std::chrono::steady_clock::now();
    const std::string answer = exchange(port(), get("/orvane-return?flow=browser&proof=" + kProof));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    watching = false;
    counting.join();
    EXPECT_EQ(answer, kPageAnswer);
    // The idle ones make room no faster than their grace allows, about 1.2 s for these;
    // generous for sanitizers on a loaded machine.
    EXPECT_LT(waited, 5s);
    // start changed only the connection limit, so at_once still has its default here. The extra 8
    // leaves room for the test's own descriptors, such as the holding pipe and the browser's
    // socket.
    EXPECT_LE(most.load(), before + LoopbackLimits{}.at_once + 8);
    RecordProperty(std::string("page_after_ms_") + c.name, static_cast<int>(waited.count()));

    // These connections may last 60 s, while stop_and_take_all waits 10 s for connection tasks to
    // end, so they are closed first.
    idle.close_all();
    EXPECT_EQ(stop_and_take_all(), (std::vector<LoopbackReturn>{{"browser", kProof}}));
  }
}

// At the bound the oldest connection still reading its head makes room, whatever it has
// sent; the others keep their places and are answered once they end their heads.
TEST_F(LoopbackServerTest, AtTheBoundTheOldestConnectionStillReadingMakesRoom) {
  start(LoopbackLimits{.connection = 60s, .at_once = 3});
  // Ends one line but not the head. Two connections send it, yet "started" is expected only once
  // at the end, because the first of them is closed before it completes its request.
  const std::string head = "GET /orvane-return?flow=started&proof=" + kProof + " HTTP/1.1\r\n";
  const int oldest = test_support::connect_loopback(port());
  ASSERT_GE(oldest, 0);
  ASSERT_EQ(::send(oldest, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const int silent = test_support::connect_loopback(port());
  const int started = test_support::connect_loopback(port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(started, 0);
  ASSERT_EQ(::send(started, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));

  // The fourth connection for three places. The oldest has to go although it has sent more than
  // the silent one, so age decides and not progress.
  EXPECT_EQ(exchange(port(), get("/orvane-return?flow=browser&proof=" + kProof)), kPageAnswer);
  EXPECT_EQ(test_support::read_to_end(oldest), "") << "closed to make room";

  // The line end sent earlier and this one together form the blank line that completes the head.
  ASSERT_EQ(::send(started, "\r\n", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(test_support::read_to_end(started), kPageAnswer);
  const std::string late = get("/orvane-return?flow=late&proof=" + kProof);
  ASSERT_EQ(::send(silent, late.data(), late.size(), MSG_NOSIGNAL), static_cast<ssize_t>(late.size()));
  EXPECT_EQ(test_support::read_to_end(silent), kPageAnswer);
  for (const int fd : {oldest, silent, started}) ::close(fd);

  EXPECT_EQ(stop_and_take_all(),
            (std::vector<LoopbackReturn>{{"browser", kProof}, {"late", kProof}, {"started", kProof}}));
}

// A request whose head has come whole is answered even when a newer connection takes its
// place before it was read: with one place and no grace, each of a quick run of requests
// evicts the one before it.
TEST_F(LoopbackServerTest, AWholeRequestIsAnsweredWhenANewerConnectionTakesItsPlace) {
  start(LoopbackLimits{.connection = 60s, .at_once = 1, .grace = 0s});
  // Carries no flow, so it gets the page and hands nothing over. Twenty real returns would be more
  // than the channel keeps.
  const std::string request = get("/orvane-return");
  std::vector<int> sent;
  // All twenty are sent before any answer is read, so each newer connection arrives while the
  // earlier ones may still be unread.
  for (int i = 0; i < 20; ++i) {
    sent.push_back(test_support::connect_loopback(port()));
    ASSERT_GE(sent.back(), 0);
    ASSERT_EQ(::send(sent.back(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  for (const int fd : sent) {
    EXPECT_EQ(test_support::read_to_end(fd), kPageAnswer);
    ::close(fd);
  }
  EXPECT_EQ(stop_and_take_all(), std::vector<LoopbackReturn>{});
}

// A connection keeps its place for its grace: a newer one waits instead of pushing it out
// before its request has come, and enters once the place is left.
TEST_F(LoopbackServerTest, ANewConnectionWaitsUntilTheOldestHasHadItsGrace) {
  // Both limits are far longer than the test, so the only way the second connection can get the
  // place is that the first is answered and leaves.
  start(LoopbackLimits{.connection = 60s, .at_once = 1, .grace = 60s});
  const int first = test_support::connect_loopback(port());
  ASSERT_GE(first, 0);
  // Succeeds although the only place is taken, because the kernel completes the TCP handshake for
  // a listening socket by itself.
  const int second = test_support::connect_loopback(port());
  ASSERT_GE(second, 0);
  const std::string second_request = get("/orvane-return?flow=second&proof=" + kProof);
  ASSERT_EQ(::send(second, second_request.data(), second_request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(second_request.size()));
  // Time for the listener to take the second connection; without the grace the first
  // would be closed for it meanwhile.
  std::this_thread::sleep_for(200ms);

  const std::string first_request = get("/orvane-return?flow=first&proof=" + kProof);
  ASSERT_EQ(::send(first, first_request.data(), first_request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(first_request.size()));
  EXPECT_EQ(test_support::read_to_end(first), kPageAnswer);
  EXPECT_EQ(test_support::read_to_end(second), kPageAnswer);
  ::close(first);
  ::close(second);
  EXPECT_EQ(stop_and_take_all(), (std::vector<LoopbackReturn>{{"first", kProof}, {"second", kProof}}));
}

TEST_F(LoopbackServerTest, HoldersThatReopenCannotKeepTheBrowserOut) {
  struct Case {
    const char* name;
    std::size_t holders;
    LoopbackLimits limits;
  };
  const Case cases[] = {
      {"40", 40, {}},
      {"40_over_16_places", 40, {.at_once = 16}},
      {"200", 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.limits);
    std::vector<long> waits_ms;
    {
      // As hard as they can: each sends one byte and reopens as soon as it is closed.
      test_support::PortHolders holders(port(), c.holders, "G", true);
      // Every holder has opened once, and the server has closed some of them already
      // where they outnumber the places.
      const std::size_t going = c.holders < c.limits.at_once ? c.holders : 2 * c.holders;
      const auto limit = std::chrono::steady_clock::now() + 10s;
      while (holders.opened() < going && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_GE(holders.opened(), going) << "the holders never got going";

      for (int i = 0; i < 10; ++i) {
        // A flow of its own for each visit shows that the return taken below belongs to this visit
        // and not to an earlier one.
        const LoopbackReturn sent{"browser" + std::to_string(i), kProof};
        const auto began = std::chrono::steady_clock::now();
        const std::string answer = exchange(port(), get("/orvane-return?flow=" + sent.flow + "&proof=" + kProof));
        const auto waited = std::chrono::steady_clock::now() - began;
        waits_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        EXPECT_EQ(answer, kPageAnswer) << sent.flow;
        // Well under a second in a plain build; generous for sanitizers on a loaded machine.
        EXPECT_LT(waited, 5s) << sent.flow;

        // Taken after every visit, because ten returns are sent and the channel keeps eight. It
        // also leaves nothing for stop_and_take_all to find at the end.
        std::optional<LoopbackReturn> taken;
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Polled, so the test does not depend on the return being in the channel as soon as the
        // page has arrived. At the deadline `taken` is still empty and the comparison below fails.
        while (!(taken = server_->returns.try_receive()) && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(taken, sent);
      }
      RecordProperty(std::string("holders_opened_") + c.name, static_cast<int>(holders.opened()));
    }
    std::string waits;
    for (const long ms : waits_ms) waits += (waits.empty() ? "" : " ") + std::to_string(ms);
    RecordProperty(std::string("return_page_after_ms_") + c.name, waits);
    EXPECT_EQ(stop_and_take_all(), std::vector<LoopbackReturn>{});
  }
}

TEST_F(LoopbackServerTest, KeepsEightReturnsUntilTheFlowTakesThem) {
  start();
  std::vector<LoopbackReturn> sent;
  // Nine flows, 'a' to 'i', one more than the channel keeps. The ninth browser still gets its
  // page.
  for (char flow = 'a'; flow < 'a' + 9; ++flow) {
    sent.push_back({std::string(1, flow), kProof});
    EXPECT_EQ(exchange(port(), get("/orvane-return?flow=" + sent.back().flow + "&proof=" + kProof)), kPageAnswer);
  }

  const std::vector<LoopbackReturn> kept = stop_and_take_all();
  EXPECT_EQ(kept.size(), 8u);
  // Which of the nine is lost is left open; each one kept only has to be one that was sent.
  for (const LoopbackReturn& back : kept) {
    EXPECT_NE(std::find(sent.begin(), sent.end(), back), sent.end()) << back.flow;
  }
}

TEST_F(LoopbackServerTest, RefusesConnectionsOnceStopped) {
  start();
  const std::uint16_t stopped_port = port();
  LoopbackTask task = std::move(server_->task);
  task.stop();
  // Waits for the task to end before connecting, so the result does not depend on how quickly
  // stop() takes effect.
  ASSERT_TRUE(runtime_.block_on(task.join()).has_value());

  EXPECT_EQ(test_support::connect_loopback(stopped_port), -1);
  // Reads the errno left by the failed connect, so no other call belongs between these two checks.
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(ReturnTarget, ReadsTheFlowAndProofOfTheReturnPath) {
  const std::string proof = "&proof=" + kProof;
  EXPECT_EQ(return_target("/orvane-return?flow=abc123" + proof), (LoopbackReturn{"abc123", kProof}));
  // 128 characters is the longest flow accepted; the request table above covers 129.
  EXPECT_EQ(return_target("/orvane-return?flow=" + std::string(128, 'Z') + proof),
            (LoopbackReturn{std::string(128, 'Z'), kProof}));
  // The dot segments resolve step by step: "/a/./b" is "/a/b", the two ".." lead back to "/", and
  // "/orvane-return" remains.
  EXPECT_EQ(return_target("/a/./b/../../orvane-return?flow=x" + proof), (LoopbackReturn{"x", kProof}));
  // "%6F" is 'o': parameter names are decoded before they are compared, just as values are.
  EXPECT_EQ(return_target("/orvane-return?fl%6Fw=x" + proof), (LoopbackReturn{"x", kProof}));
  // The fragment is cut off first, so a flow inside it is neither read nor added to the proof.
  EXPECT_EQ(return_target("/orvane-return?flow=x" + proof + "#flow=y"), (LoopbackReturn{"x", kProof}));

  EXPECT_EQ(return_target(""), std::nullopt);
  EXPECT_EQ(return_target("/orvane-return"), std::nullopt);
  EXPECT_EQ(return_target("/orvane-return?"), std::nullopt);
  EXPECT_EQ(return_target("/orvane-return?flow=x"), std::nullopt);
  // "%3D" decodes to '=', which gives the right length of 43 but a character that a proof may not
  // contain.
  EXPECT_EQ(return_target("/orvane-return?flow=x&proof=" + kProof.substr(0, 42) + "%3D"), std::nullopt);
  // Decodes to the three UTF-8 bytes of the euro sign, which a flow may not contain.
  EXPECT_EQ(return_target("/orvane-return?flow=%E2%82%AC" + proof), std::nullopt);
  // An escaped '?' does not begin a query. It stays part of the path, which then no longer
  // matches.
  EXPECT_EQ(return_target("/orvane-return%3Fflow=x" + proof), std::nullopt);
}

}  // namespace
}  // namespace launcher_core::accounts
