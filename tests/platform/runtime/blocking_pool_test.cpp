#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/runtime/blocking.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;

// Holds every step that reaches it until the test opens it.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Four long steps (a repair's file groups hashing) leave the pool free for a short
// one (a /proc scan), however few cores the machine has.
TEST(BlockingPool, AShortStepRunsWhileFourLongOnesHold) {
  auto runtime = Runtime::create(2);
  Gate gate;
  std::vector<JoinHandle<void>> long_steps;
  for (int i = 0; i < 4; ++i) {
    // The gate is an argument: a lambda's captures would be gone before the task runs.
    auto hold = [](Gate& gate) -> Task<void> {
      auto step = [&gate] { gate.pass(); };
      co_await spawn_blocking(std::move(step));
    };
    long_steps.push_back(runtime.handle().spawn(hold(gate), "hash"));
  }
  ASSERT_TRUE(gate.wait_for_waiting(4));
  auto scan = []() -> Task<int> {
    auto step = [] { return 7; };
    auto result = co_await spawn_blocking(std::move(step));
    co_return result.value_or(0);
  };
  auto scanned = runtime.handle().spawn(scan(), "scan");
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!scanned.try_join() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  gate.open();  // in every case, so the runtime can stop
  for (auto& step : long_steps) EXPECT_TRUE(step.wait());
  EXPECT_LT(std::chrono::steady_clock::now(), limit) << "the scan waited behind the hashing";
}

TEST(BlockingPool, GrowsToItsLimitAndLetsIdleThreadsGo) {
  boost::asio::io_context context;
  auto& pool = boost::asio::make_service<detail::BlockingPool>(context, 3, 50ms);
  Gate gate;
  struct Step final : detail::PoolJob {
    Gate& gate;
    std::atomic<int>& done;
    Step(Gate& gate, std::atomic<int>& done) : gate(gate), done(done) {}
    void run() override {
      gate.pass();
      ++done;
    }
  };
  std::atomic<int> done = 0;
  for (int i = 0; i < 5; ++i) pool.post(std::make_unique<Step>(gate, done));
  ASSERT_TRUE(gate.wait_for_waiting(3));
  EXPECT_EQ(pool.threads(), 3u);
  gate.open();
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while ((done < 5 || pool.threads() > 0) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(done, 5);
  EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
}  // namespace platform::runtime
