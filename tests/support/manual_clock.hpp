#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/runtime/task.hpp"

namespace test_support {

// A monotonic clock that only the test moves. Coroutines sleep on it through
// sleep_until(); advance() wakes every sleeper whose deadline has come. A sleeper
// that loses a race (first_of) is cancelled like a real timer.
//
//   ManualClock clock;
//   state options: now = [&] { return clock.now(); }, sleep_until = [&](auto t) { return clock.sleep_until(t); }
//   ASSERT_TRUE(clock.wait_for_sleepers(1));
//   clock.advance(5s);
class ManualClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1))) : now_(start) {}
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  TimePoint now() const {
    std::lock_guard guard(mutex_);
    return now_;
  }

  // Moves the clock on and wakes the sleepers that are due.
  void advance(std::chrono::steady_clock::duration step) {
    std::vector<std::shared_ptr<boost::asio::steady_timer>> due;
    {
      std::lock_guard guard(mutex_);
      now_ += step;
      for (auto it = sleepers_.begin(); it != sleepers_.end();) {
        if (it->second.deadline <= now_) {
          if (auto timer = it->second.timer.lock()) due.push_back(std::move(timer));
          it = sleepers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // An expiry in the past completes a wait, also one that has not started yet.
    for (auto& timer : due) {
      boost::asio::post(timer->get_executor(), [timer] { timer->expires_at(boost::asio::steady_timer::time_point::min()); });
    }
  }

  std::size_t sleepers() const {
    std::lock_guard guard(mutex_);
    return sleepers_.size();
  }

  // Waits (in real time, at most 10 s) until at least `count` coroutines sleep.
  bool wait_for_sleepers(std::size_t count) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sleepers() < count) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // How many sleeps have begun so far: a task that sleeps on each turn of its loop
  // has come round it once more when this grows.
  std::uint64_t sleeps_begun() const {
    std::lock_guard guard(mutex_);
    return next_id_;
  }

  // The earliest deadline a coroutine sleeps towards, or none.
  std::optional<TimePoint> next_deadline() const {
    std::lock_guard guard(mutex_);
    std::optional<TimePoint> next;
    for (const auto& [id, sleeper] : sleepers_) {
      if (!next || sleeper.deadline < *next) next = sleeper.deadline;
    }
    return next;
  }

  platform::runtime::Task<void> sleep_until(TimePoint deadline) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto timer = std::make_shared<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max());
    std::uint64_t id = 0;
    {
      std::lock_guard guard(mutex_);
      if (now_ >= deadline) co_return;
      id = next_id_++;
      sleepers_.emplace(id, Sleeper{deadline, timer});
    }
    boost::system::error_code error;
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
    {
      std::lock_guard guard(mutex_);
      sleepers_.erase(id);
      if (now_ >= deadline) co_return;
    }
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }

 private:
  struct Sleeper {
    TimePoint deadline;
    // Owned by the sleeping coroutine: a timer must not outlive the runtime it runs on,
    // and this clock outlives it.
    std::weak_ptr<boost::asio::steady_timer> timer;
  };

  mutable std::mutex mutex_;
  TimePoint now_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Sleeper> sleepers_;
};

}  // namespace test_support
