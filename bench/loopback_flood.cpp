// How long a real browser return waits for its page while a local process floods the
// loopback return server's port, on the system's timers. Each round binds a fresh server,
// lets the holders open their connections (each sends nothing or one byte, then falls
// silent; "reopen" ones connect again as soon as the server closes them), then times one
// return from its connect to the end of the page, and checks that it reached the channel.
// Prints one line per case: the time of each round and the worst.
//
//   loopback-flood [ROUNDS]   (5; 200 and 400 holders, silent and one byte, held and reopened)
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/accounts_client/loopback_server.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/port_holders.hpp"
#include "tests/support/raw_socket.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using launcher_core::accounts::LoopbackReturn;

const std::string kProof = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";  // 43 characters

struct Case {
  std::size_t holders;
  const char* first_name;
  std::string first;
  bool reopen;
};

long ms(Clock::duration duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

// One round: the time to the return's page, or none when it did not get the page or its
// return never reached the channel.
std::optional<Clock::duration> round_trip(platform::runtime::Runtime& runtime, const Case& c, int round) {
  auto server = launcher_core::accounts::bind_loopback(*runtime.handle().executor());
  if (!server) {
    std::fprintf(stderr, "bind: %s\n", server.error().message().c_str());
    return std::nullopt;
  }
  test_support::PortHolders holders(server->port, c.holders, c.first, c.reopen);
  // Every holder has connected; reopening ones have been closed and come back once more.
  const std::size_t going = c.reopen ? 2 * c.holders : c.holders;
  const auto limit = Clock::now() + 10s;
  while (holders.opened() < going && Clock::now() < limit) std::this_thread::sleep_for(1ms);
  if (holders.opened() < going) {
    std::fprintf(stderr, "the holders never got going\n");
    return std::nullopt;
  }

  const LoopbackReturn sent{"browser" + std::to_string(round), kProof};
  const auto began = Clock::now();
  const auto answer = test_support::raw_exchange(
      server->port, "GET /orvane-return?flow=" + sent.flow + "&proof=" + kProof + " HTTP/1.1\r\n\r\n");
  const auto waited = Clock::now() - began;
  if (!answer || !answer->starts_with("HTTP/1.1 200 OK")) {
    std::fprintf(stderr, "the return was not answered with the page\n");
    return std::nullopt;
  }
  std::optional<LoopbackReturn> taken;
  const auto until = Clock::now() + 10s;
  while (!(taken = server->returns.try_receive()) && Clock::now() < until) std::this_thread::sleep_for(1ms);
  if (taken != sent) {
    std::fprintf(stderr, "the return never reached the channel\n");
    return std::nullopt;
  }
  return waited;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (rounds < 1 || rounds > 100) {
    std::fprintf(stderr, "usage: loopback-flood [ROUNDS]\n");
    return 2;
  }
  platform::runtime::Runtime runtime = platform::runtime::Runtime::create(2);
  std::vector<Case> cases;
  for (const std::size_t holders : {200u, 400u}) {
    for (const bool reopen : {false, true}) {
      cases.push_back({holders, "silent", "", reopen});
      cases.push_back({holders, "one-byte", "G", reopen});
    }
  }
  for (const Case& c : cases) {
    std::printf("%3zu %-8s holders, %-8s page after ms:", c.holders, c.first_name, c.reopen ? "reopened" : "held");
    long worst = 0;
    for (int round = 0; round < rounds; ++round) {
      const auto waited = round_trip(runtime, c, round);
      if (!waited) return 1;
      worst = std::max(worst, ms(*waited));
      std::printf(" %ld", ms(*waited));
      std::fflush(stdout);
    }
    std::printf("; worst %ld\n", worst);
  }
  return 0;
}
