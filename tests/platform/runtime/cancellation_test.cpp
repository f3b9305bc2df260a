/*
 * Cancellation tokens are fired before, during and after waits here, and the tests check what
 * coroutines, timers, blocking steps and hooks see of it. Copies of a token share one state, so a
 * plain thread cancels its own copy while the runtime's tasks wait on another. Races are set
 * against sleeps of an hour, so a race that waited for its loser would show up as a hang.
 */
#include "platform/runtime/cancellation.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/programming_error.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;

// Fires the token from a plain thread once the runtime side is waiting.
class ForeignFirer {
 public:
  // The delay makes it likely that the waiters are parked first, but no test depends on it: a wait
  // that starts after the cancel completes at once.
  explicit ForeignFirer(CancellationToken token, std::chrono::milliseconds delay)
      : thread_([token, delay] {
          std::this_thread::sleep_for(delay);
          token.cancel();
        }) {}
  // The join means the cancel has returned once the firer's scope ends, so checks placed after
  // that scope cannot run too early.
  ~ForeignFirer() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(CancellationToken, ForeignThreadWakesWaitingCoroutines) {
  auto runtime = Runtime::create(2);
  CancellationToken token;
  auto first = runtime.handle().spawn(token.wait());
  auto second = runtime.handle().spawn(token.wait());
  {
    ForeignFirer firer(token, 10ms);
    EXPECT_TRUE(first.wait().has_value());
    EXPECT_TRUE(second.wait().has_value());
  }
  EXPECT_TRUE(token.is_cancelled());
  // Waiting on a fired token completes at once; firing again changes nothing.
  token.cancel();
  EXPECT_TRUE(runtime.block_on(token.wait()).has_value());
}

TEST(CancellationToken, RacesAgainstTimers) {
  auto runtime = Runtime::create(2);

  CancellationToken fired_later;
  ForeignFirer firer(fired_later, 10ms);
  auto cancelled = runtime.block_on(until_cancelled(fired_later, sleep_for(1h)));
  // The outer result says whether the task ended without throwing; the inner one holds the value
  // or the reason for the interruption.
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->error(), Interrupted::cancelled);

  CancellationToken quiet;
  auto timed_out = runtime.block_on(with_timeout(5ms, quiet, sleep_for(1h)));
  ASSERT_TRUE(timed_out.has_value());
  EXPECT_EQ(timed_out->error(), Interrupted::timed_out);

  auto finished = runtime.block_on(with_timeout(1h, quiet, []() -> Task<int> { co_return 7; }()));
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->value(), 7);
}

// Every lost race must leave the token usable and must not hold up the winner;
// a loser that ignored its cancellation would hang this loop.
TEST(CancellationToken, LostRacesAreCleanedUp) {
  auto runtime = Runtime::create(2);
  CancellationToken token;
  auto outcome = runtime.block_on([](CancellationToken token) -> Task<int> {
    int timeouts = 0;
    for (int i = 0; i < 500; ++i) {
      // Nothing fires the token during the loop, so the timer has to win each round and the count
      // must reach exactly 500.
      auto result = co_await with_timeout(0ms, token.wait());
      if (!result) ++timeouts;
    }
    co_return timeouts;
  }(token));
  EXPECT_EQ(outcome.value(), 500);
  // The same token must still wake a new wait after 500 abandoned ones.
  ForeignFirer firer(token, 0ms);
  EXPECT_TRUE(runtime.block_on(token.wait()).has_value());
}

TEST(CancellationToken, BlockingStepObservesTheToken) {
  auto runtime = Runtime::create(2);
  CancellationToken token;
  ForeignFirer firer(token, 20ms);
  // A running step has to poll the token itself. The 30 second limit turns a cancel that never
  // shows into a false result instead of a hang.
  auto reads = runtime.block_on(spawn_blocking([token] {
    int reads = 0;
    const auto give_up = Clock::now() + 30s;
    while (!token.is_cancelled() && Clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);  // one "read"
      ++reads;
    }
    return token.is_cancelled();
  }));
  ASSERT_TRUE(reads.has_value());
  ASSERT_TRUE(reads->has_value());
  // The first star opens the result of block_on, the second that of spawn_blocking, which leaves
  // the step's bool.
  EXPECT_TRUE(**reads);
}

TEST(CancellationToken, HooksRunOnceUnlessDroppedFirst) {
  struct Case {
    const char* name;
    bool cancel_before_hook;
    bool drop_before_cancel;
    int calls;
  };
  const Case cases[] = {
      {"hooked, then cancelled", false, false, 1},
      {"already cancelled: called at once", true, false, 1},
      {"dropped before the cancel", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CancellationToken token;
    std::atomic<int> calls = 0;
    if (c.cancel_before_hook) token.cancel();
    auto hook = token.on_cancel([&calls] { ++calls; });
    if (c.drop_before_cancel) hook.reset();
    // Two cancels show that a hook does not run again. In the second case the hook already ran
    // inside on_cancel, so the count stays at 1 through both.
    token.cancel();
    token.cancel();
    EXPECT_EQ(calls.load(), c.calls);
  }

  // A hook dropped while another thread fires the token: the drop waits for a call
  // under way, so nothing it refers to is touched afterwards.
  for (int round = 0; round < 200; ++round) {
    CancellationToken token;
    // The counter lives on the heap so that freeing it below turns a late hook call into a use
    // after free, which a sanitizer can report.
    auto calls = std::make_unique<std::atomic<int>>(0);
    auto hook = token.on_cancel([counter = calls.get()] { ++*counter; });
    std::thread firer([token] { token.cancel(); });
    // This must come before the counter is freed. Either thread may win, so both 0 and 1 calls are
    // right.
    hook.reset();
    const int seen = calls->load();
    calls.reset();
    firer.join();
    EXPECT_LE(seen, 1);
  }
}

TEST(FirstOf, AWinnerThatThrowsRethrowsAtOnce) {
  auto runtime = Runtime::create(2);
  auto result = runtime.block_on([]() -> Task<void> {
    auto boom = []() -> Task<int> {
      co_await sleep_for(1ms);
      throw ProgrammingError("the system has randomness");
    };
    // The hour-long sleep is the loser: the exception has to cancel it and reach block_on, where
    // its text becomes the failure's reason.
    co_await first_of(boom(), sleep_for(1h));
  }());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, "the system has randomness");
}

}  // namespace
}  // namespace platform::runtime
