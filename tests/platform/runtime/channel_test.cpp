/*
 * Values are passed between plain threads, polling callers and coroutines, through a channel with
 * many senders and through a one-shot that carries a single value. The tests follow a message from
 * send to receive and check the wakers on the way, then drop one end and check what the other
 * sees. Dropping the last sender is what ends a receive loop, so where each sender is moved or
 * copied decides whether a test finishes.
 */
#include "platform/runtime/channel.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManySendersOneDrainingReceiver) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  std::atomic<int> wakes = 0;
  receiver.set_waker([&wakes] { ++wakes; });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread sends through its own copy. The test keeps the original, which is why the
    // channel is still open at the end.
    threads.emplace_back([t, sender = sender] () mutable {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(sender.send({t, i}));
    });
  }
  // For each thread, the number its next message must carry; a lost, repeated or reordered message
  // breaks the match.
  std::vector<int> next(kThreads, 0);
  int received = 0;
  const auto give_up = Clock::now() + 30s;
  while (received < kThreads * kEach && Clock::now() < give_up) {
    while (auto message = receiver.try_receive()) {
      // Each sender's messages arrive in its order.
      EXPECT_EQ(message->second, next[message->first]);
      next[message->first] = message->second + 1;
      ++received;
    }
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_FALSE(receiver.try_receive().has_value());
  // The very first send finds the queue empty, so one wake is certain; how many more follow
  // depends on how often the receiver drains it.
  EXPECT_GE(wakes.load(), 1);
  EXPECT_FALSE(receiver.is_closed());
}

TEST(Channel, WakerFiresWhenASendFindsItEmpty) {
  auto [sender, receiver] = make_channel<int>();
  std::vector<std::thread::id> woken_on;
  receiver.set_waker([&woken_on] { woken_on.push_back(std::this_thread::get_id()); });
  // The waker runs on the sending thread, inside send. The join lets the test read the vector
  // without a lock.
  std::thread([&sender] {
    sender.send(1);
    sender.send(2);  // not empty any more: no second wake
  }).join();
  ASSERT_EQ(woken_on.size(), 1u);
  EXPECT_NE(woken_on[0], std::this_thread::get_id());
  EXPECT_EQ(receiver.try_receive(), 1);
  EXPECT_EQ(receiver.try_receive(), 2);
  // Both messages are taken by now, so this send finds the queue empty again and causes the second
  // wake.
  sender.send(3);
  EXPECT_EQ(woken_on.size(), 2u);

  // A waker set while messages wait is called at once.
  int late = 0;
  // The 3 is still queued, so the new waker runs inside this call; it also replaces the old one.
  receiver.set_waker([&late] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Channel, SendAfterTheReceiverIsDroppedIsDropped) {
  auto channel = make_channel<std::shared_ptr<int>>();
  auto sender = channel.sender;
  auto kept = std::make_shared<int>(1);
  std::weak_ptr<int> queued = kept;
  // The move leaves the queue with the only strong reference, so the weak pointer shows when the
  // queued message is destroyed.
  EXPECT_TRUE(sender.send(std::move(kept)));
  { auto gone = std::move(channel.receiver); }
  EXPECT_TRUE(queued.expired());  // what was queued went with the receiver

  auto refused = std::make_shared<int>(2);
  std::weak_ptr<int> watch = refused;
  // A refused send still consumes its message: the value is destroyed, not left with the caller.
  std::thread([&] { EXPECT_FALSE(sender.send(std::move(refused))); }).join();
  EXPECT_TRUE(watch.expired());
}

TEST(Channel, CoroutineReceiverSeesMessagesThenTheEnd) {
  auto runtime = Runtime::create(2);
  auto [sender, receiver] = make_channel<int>();
  // The receiver is a parameter, so it lives in the coroutine's frame; a capture would go with the
  // temporary lambda while the task still runs.
  auto sum = runtime.handle().spawn([](ChannelReceiver<int> receiver) -> Task<int> {
    // A receive that loses a race must not swallow the next message.
    // On a slow machine the first message may already be there; then it counts.
    auto early = co_await with_timeout(1ms, receiver.receive());
    // A timeout leaves the outer result empty of a value and adds 0; a message that came early is
    // added here, so the sum is the same either way.
    int total = early ? early->value_or(0) : 0;
    while (auto value = co_await receiver.receive()) total += *value;
    co_return total;
  }(std::move(receiver)));
  std::this_thread::sleep_for(20ms);
  // Moving the sender, not copying it, matters: one left in the test would keep the channel open
  // and the receive loop would never end.
  std::thread([sender = std::move(sender)]() mutable {
    for (int i = 1; i <= 100; ++i) sender.send(i);
  }).join();  // the last sender goes with the thread's lambda
  auto result = sum.wait();
  ASSERT_TRUE(result.has_value());
  // 1 + 2 + ... + 100 = 5050; had the timed-out receive swallowed the first message, the sum would
  // be 5049.
  EXPECT_EQ(*result, 5050);
}

TEST(OneShot, DeliversOnceOrReportsClosed) {
  auto runtime = Runtime::create(2);

  auto answered = make_one_shot<bool>();
  auto reply = runtime.handle().spawn([](OneShotReceiver<bool> receiver) -> Task<bool> {
    auto value = co_await receiver.receive();
    // A closed one-shot would give false, so the true seen below proves that the value arrived and
    // that the second send did not replace it.
    co_return value.value_or(false);
  }(std::move(answered.receiver)));
  std::thread([sender = std::move(answered.sender)]() mutable {
    EXPECT_TRUE(sender.send(true));
    EXPECT_FALSE(sender.send(false));
  }).join();
  EXPECT_TRUE(reply.wait().value());

  // A sender dropped unsent closes the receiver, awaited or polled.
  auto dropped = make_one_shot<int>();
  auto closed = runtime.handle().spawn([](OneShotReceiver<int> receiver) -> Task<bool> {
    auto value = co_await receiver.receive();
    co_return !value.has_value();
  }(std::move(dropped.receiver)));
  // Gives the task time to park, so that the drop usually has to wake a waiting receiver.
  std::this_thread::sleep_for(5ms);
  { auto gone = std::move(dropped.sender); }
  EXPECT_TRUE(closed.wait().value());

  auto polled = make_one_shot<int>();
  bool woken = false;
  // The callback also fires on closing, and runs within the drop, since the flag is checked right
  // after it.
  polled.receiver.on_ready([&woken] { woken = true; });
  EXPECT_FALSE(polled.receiver.try_receive().has_value());
  { auto gone = std::move(polled.sender); }
  EXPECT_TRUE(woken);
  auto result = polled.receiver.try_receive();
  ASSERT_TRUE(result.has_value());
  // An empty outer optional means nothing has been decided yet; a filled outer one with an empty
  // inner one means closed.
  EXPECT_FALSE(result->has_value());

  // Sending to a dropped receiver fails.
  auto orphan = make_one_shot<int>();
  { auto gone = std::move(orphan.receiver); }
  EXPECT_FALSE(orphan.sender.send(1));
}

}  // namespace
}  // namespace platform::runtime
