// How long after the browser's return the browser sign-in asks the accounts service for
// its result, on the system's clock and timers. A scripted accounts service answers the
// provider sign-in with pollSeconds 10 and every result request with 202; each return
// comes a little after a poll, where a return waits longest. Prints one line per return
// and the worst delay.
//
//   browser-return [RETURNS]   (10; about 10 s each)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/accounts_client/accounts.hpp"
#include "launcher/account/account_state.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/fake_accounts.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::accounts::json_answer;

constexpr const char* kFlow = "Bench1";

struct ResultRequest {
  Clock::time_point at;
  std::string body;
};

class ResultLog {
 public:
  void add(std::string body) {
    std::lock_guard guard(mutex_);
    requests_.push_back({Clock::now(), std::move(body)});
  }
  // Waits for the request at `index`, at most 30 s.
  std::optional<ResultRequest> wait_for(std::size_t index) const {
    const auto limit = Clock::now() + 30s;
    while (Clock::now() < limit) {
      {
        std::lock_guard guard(mutex_);
        if (requests_.size() > index) return requests_[index];
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ResultRequest> requests_;
};

// 43 characters of the URL-safe alphabet, one proof per return.
std::string proof_for(int index) { return std::string(41, 'p') + static_cast<char>('A' + index / 26) + static_cast<char>('a' + index % 26); }

long ms(Clock::duration duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int returns = argc > 1 ? std::atoi(argv[1]) : 10;
  if (returns < 1 || returns > 100) {
    std::fprintf(stderr, "usage: browser-return [RETURNS]\n");
    return 2;
  }

  platform::runtime::Runtime runtime = platform::runtime::Runtime::create(2);
  test_support::accounts::FakeService service;
  test_support::TempDir data;
  ResultLog log;
  const std::string page = service.origin() + "/provider/start?flow=" + kFlow;
  service.answer("POST /v1/provider-sign-in",
                 json_answer(std::string(R"({"flow":")") + kFlow + R"(","url":")" + page + R"(","pollSeconds":10})"));
  service.set(std::string("POST /v1/provider-flows/") + kFlow + "/result",
              [&log](const test_support::RecordedRequest& request) {
                log.add(request.body);
                return json_answer(R"({"pending":true})", 202);
              });

  auto accounts = launcher_core::accounts::Accounts::create(*runtime.handle().executor(), service.origin(),
                                                            "OrvaneLauncher/0.1.140",
                                                            test_support::accounts::test_settings());
  if (!accounts) {
    std::fprintf(stderr, "accounts client: %s\n", accounts.error().c_str());
    return 1;
  }
  auto state = orvane_launcher::account::AccountState::create(runtime.handle(), std::move(*accounts), data.path(),
                                                              [] {}, [](const std::string&) {});
  auto started = runtime.block_on(state->start_browser_sign_in(orvane_launcher::account::Provider::Google));
  if (!started || !*started) {
    std::fprintf(stderr, "the sign-in did not start\n");
    return 1;
  }
  std::uint16_t port = 0;
  {
    auto locked = state->lock();
    if (locked->browser) port = locked->browser->port;
  }

  long worst = 0;
  std::size_t poll_index = 0;  // the next poll among the result requests
  for (int i = 0; i < returns; ++i) {
    const auto poll = log.wait_for(poll_index);
    if (!poll) {
      std::fprintf(stderr, "no poll came\n");
      return 1;
    }
    // From 20 ms to about 0.5 s after the poll, as a player finishing in the browser might.
    const auto after_poll = std::chrono::milliseconds(20 + (i * 53) % 480);
    std::this_thread::sleep_until(poll->at + after_poll);
    const std::string proof = proof_for(i);
    const auto returned = Clock::now();
    const auto answer = test_support::raw_exchange(
        port, "GET /orvane-return?flow=" + std::string(kFlow) + "&proof=" + proof + " HTTP/1.1\r\n\r\n");
    if (!answer || !answer->starts_with("HTTP/1.1 200 OK")) {
      std::fprintf(stderr, "the return was not answered with the page\n");
      return 1;
    }
    std::optional<ResultRequest> asked;
    std::size_t index = poll_index + 1;
    for (;; ++index) {
      asked = log.wait_for(index);
      if (!asked || asked->body.find(proof) != std::string::npos) break;
    }
    if (!asked) {
      std::fprintf(stderr, "no result request carried return %d\n", i + 1);
      return 1;
    }
    const long delay = ms(asked->at - returned);
    worst = std::max(worst, delay);
    std::printf("return %2d: %3ld ms after a poll; result request %4ld ms after the return\n", i + 1,
                ms(returned - poll->at), delay);
    std::fflush(stdout);
    poll_index = index + 1;
  }
  std::printf("worst of %d: %ld ms\n", returns, worst);
  state->cancel_browser_sign_in();
  while (state.use_count() > 1) std::this_thread::sleep_for(10ms);
  return 0;
}
