/*
 * One task's result is shared among many waiters, and the tests check that it runs once, outlives
 * its waiters and hands on its failure. The task is parked on a token, so each test decides when
 * it may finish: waiters are added, timed out or dropped first, and then the token is fired.
 */
#include "platform/runtime/shared_future.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;

// The count goes up only after the token fires, and it is shared with the test so that it can be
// read after the future is gone.
Task<std::vector<int>> values_after(CancellationToken go, std::shared_ptr<std::atomic<int>> runs) {
  co_await go.wait();
  ++*runs;
  co_return std::vector<int>{1, 2, 3};
}

TEST(SharedFuture, EveryWaiterGetsACopyOfTheOneResult) {
  auto runtime = Runtime::create(2);
  CancellationToken go;
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto shared = SharedFuture<std::vector<int>>::spawn(runtime.handle(), values_after(go, runs), "values");
  std::vector<JoinHandle<SharedFuture<std::vector<int>>::Result>> waiters;
  for (int i = 0; i < 20; ++i) waiters.push_back(runtime.handle().spawn(shared.wait()));
  // This cannot race with the task, which is still held by the token.
  EXPECT_FALSE(shared.is_ready());
  go.cancel();
  for (auto& waiter : waiters) {
    auto result = waiter.wait();
    // The first check is for the waiter's own task, the second for the shared result it carried
    // back.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, (std::vector<int>{1, 2, 3}));
  }
  // A late waiter gets it at once.
  EXPECT_EQ(*runtime.block_on(shared.wait()).value(), (std::vector<int>{1, 2, 3}));
  // Twenty-one waits, twenty early and one late, were served by a single run.
  EXPECT_EQ(runs->load(), 1);
  auto copy = shared;
  EXPECT_TRUE(copy == shared);
}

TEST(SharedFuture, RunsOnWhenEveryCopyIsDroppedOrAWaiterLosesARace) {
  auto runtime = Runtime::create(2);
  CancellationToken go;
  auto runs = std::make_shared<std::atomic<int>>(0);
  {
    auto shared = SharedFuture<std::vector<int>>::spawn(runtime.handle(), values_after(go, runs), "values");
    auto lost = runtime.block_on(with_timeout(10ms, shared.wait()));
    ASSERT_TRUE(lost);
    EXPECT_FALSE(lost->has_value());  // timed out: only this wait ended
  }
  // No copy of the future is left here, so only a task that runs on by itself can raise the count.
  go.cancel();
  for (int i = 0; i < 1000 && runs->load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(runs->load(), 1);
}

Task<int> failing() {
  throw std::runtime_error("broken");
  // Never reached, but it makes this function a coroutine; without it the throw would happen at
  // the call, before there is a task to fail.
  co_return 0;
}

TEST(SharedFuture, AFailureReachesEveryWaiter) {
  auto runtime = Runtime::create(2);
  auto shared = SharedFuture<int>::spawn(runtime.handle(), failing(), "failing");
  auto result = shared.wait_blocking();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().reason, "broken");
  // The star opens the waiting task's success; inside is the same stored failure, given to a
  // second waiter.
  EXPECT_FALSE(*runtime.block_on(shared.wait()));
}

}  // namespace
}  // namespace platform::runtime
