/*
 * Checks AsyncLock from plain code, through try_lock, and from coroutines that await lock. The
 * waiting tests share one pattern: the test thread takes the lock first, starts tasks that must
 * queue behind it, then unlocks and waits for their results. The sleeps give the tasks time to
 * reach the lock before it is released.
 */
#include "platform/runtime/async_lock.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;

TEST(AsyncLock, TryLockFailsWhileHeldAndSucceedsOnceReleased) {
  AsyncLock lock;
  auto held = lock.try_lock();
  ASSERT_TRUE(held);
  EXPECT_TRUE(lock.is_locked());
  EXPECT_FALSE(lock.try_lock());
  held->unlock();
  EXPECT_FALSE(lock.is_locked());
  EXPECT_TRUE(lock.try_lock());
}

// A holder keeps the lock across its waits; the next waiter gets it when it lets go.
TEST(AsyncLock, AWaiterGetsTheLockWhenTheHolderLetsGo) {
  auto runtime = Runtime::create(2);
  AsyncLock lock;
  auto outside = lock.try_lock();
  ASSERT_TRUE(outside);
  std::vector<int> order;
  // Guards order, which the tasks write while the test thread reads it.
  std::mutex order_mutex;
  auto record = [&](int step) {
    std::lock_guard guard(order_mutex);
    order.push_back(step);
  };
  // The lambda captures nothing: a coroutine keeps its parameters in its own frame, but not the
  // closure it was called on. The lock is passed by reference and must outlive both tasks.
  auto waiter = [](AsyncLock& lock, std::function<void(int)> record) -> Task<void> {
    auto held = co_await lock.lock();
    record(1);
    co_await sleep_for(20ms);  // held across a wait
    record(2);
  };
  auto first = runtime.handle().spawn(waiter(lock, record), "first");
  auto second = runtime.handle().spawn(waiter(lock, record), "second");
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard guard(order_mutex);
    EXPECT_TRUE(order.empty());
  }
  outside->unlock();
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(second.wait());
  // Had the second task entered during the first one's sleep, the order would begin 1, 1. The list
  // is read without the mutex because both tasks have finished.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));
  EXPECT_FALSE(lock.is_locked());
}

// A waiter that loses a race is passed over: the lock goes to the next one.
TEST(AsyncLock, ACancelledWaiterIsPassedOver) {
  auto runtime = Runtime::create(2);
  AsyncLock lock;
  auto outside = lock.try_lock();
  auto timed_out = [](AsyncLock& lock) -> Task<bool> {
    // The lock stays held outside for the whole 10 ms, so this wait can only time out.
    auto result = co_await with_timeout(10ms, lock.lock());
    co_return result.has_value();
  };
  EXPECT_EQ(runtime.block_on(timed_out(lock)), false);
  auto patient = [](AsyncLock& lock) -> Task<bool> {
    auto held = co_await lock.lock();
    co_return true;
  };
  auto waiting = runtime.handle().spawn(patient(lock), "patient");
  std::this_thread::sleep_for(20ms);
  // If the timed-out waiter were still handed the lock, the patient task would not get its turn.
  outside->unlock();
  EXPECT_EQ(waiting.wait(), true);
  EXPECT_FALSE(lock.is_locked());
}

}  // namespace
}  // namespace platform::runtime
