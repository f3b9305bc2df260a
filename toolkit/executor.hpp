#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include "platform/runtime/failure.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"

namespace toolkit {

using platform::runtime::Task;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// The UI thread's queue and timers. The Qt one posts queued calls into Qt's event loop and
// sleeps on QTimer; ManualScheduler runs what a test tells it to, on a virtual clock.
// It owns the execution_context of the UI executor, so everything parked on the UI
// thread (one-shots, channels, joins) belongs to it and is dropped with it.
class UiScheduler {
 public:
  using TimerId = std::uint64_t;

  UiScheduler();
  virtual ~UiScheduler();
  UiScheduler(const UiScheduler&) = delete;
  UiScheduler& operator=(const UiScheduler&) = delete;

  // Safe from any thread; `task` runs later on the UI thread, in posting order.
  virtual void post(std::function<void()> task) = 0;
  // UI thread only. `callback` runs once after `delay` unless cancelled first.
  virtual TimerId start_timer(Duration delay, std::function<void()> callback) = 0;
  virtual void cancel_timer(TimerId id) = 0;
  virtual Clock::time_point now() const { return Clock::now(); }

  boost::asio::execution_context& context();

  // Where a UI task's ProgrammingError goes (the application quits and rethrows it).
  // Other exceptions end only their task and are logged.
  std::function<void(std::exception_ptr)> on_programming_error;
  void task_failed(std::exception_ptr error, const std::string& name);

 protected:
  // Derived schedulers call this first in their destructor: it drops everything parked.
  void shut_down();
  // And this last: it drops what is still queued, unrun, and what dropping it queued,
  // until nothing is left. A dropped coroutine queues the end of its frame.
  void drop_queued();
  // What is queued now, tasks and timers' callbacks, handed over.
  virtual std::deque<std::function<void()>> take_queued() = 0;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// An Asio executor for the UI thread: `execute` posts to the scheduler, never runs inline.
class UiExecutor {
 public:
  explicit UiExecutor(UiScheduler& scheduler) noexcept : scheduler_(&scheduler) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return scheduler_->context();
  }
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  UiExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F f) const {
    auto shared = std::make_shared<F>(std::move(f));
    scheduler_->post([shared] { (*shared)(); });
  }

  UiScheduler& scheduler() const noexcept { return *scheduler_; }
  friend bool operator==(const UiExecutor& a, const UiExecutor& b) noexcept { return a.scheduler_ == b.scheduler_; }
  friend bool operator!=(const UiExecutor& a, const UiExecutor& b) noexcept { return a.scheduler_ != b.scheduler_; }

 private:
  UiScheduler* scheduler_;
};

// Starts a coroutine on the UI thread, detached. A ProgrammingError it throws quits the
// application (UiScheduler::on_programming_error); any other exception ends the task, logged.
void spawn_detached(UiExecutor executor, Task<void> task, std::string name = "ui task");

namespace detail {
template <class T>
Task<void> run_ui_joined(Task<T> task, platform::runtime::OneShotSender<tl::expected<T, platform::runtime::TaskFailure>> sender);
}

// As spawn_detached, with a handle whose join() a UI or runtime coroutine awaits.
template <class T>
platform::runtime::JoinHandle<T> spawn(UiExecutor executor, Task<T> task, std::string name = "ui task") {
  auto [sender, receiver] = platform::runtime::make_one_shot<tl::expected<T, platform::runtime::TaskFailure>>();
  spawn_detached(executor, detail::run_ui_joined(std::move(task), std::move(sender)), std::move(name));
  return platform::runtime::JoinHandle<T>(std::move(receiver));
}

// Sleeps on the UI scheduler's timer; only from a coroutine on a UI executor (else a
// ProgrammingError). Losing a race (first_of) cancels it like a runtime timer.
Task<void> sleep_for(Duration duration);

// A UI scheduler for tests: nothing runs until the test says so; time moves only by advance().
class ManualScheduler final : public UiScheduler {
 public:
  ManualScheduler();
  ~ManualScheduler() override;

  void post(std::function<void()> task) override;
  TimerId start_timer(Duration delay, std::function<void()> callback) override;
  void cancel_timer(TimerId id) override;
  Clock::time_point now() const override;

  // Runs posted tasks (and what they post) until none is left; returns how many ran.
  std::size_t run_until_idle();
  // Moves the clock on, firing due timers in deadline order, each followed by run_until_idle().
  void advance(Duration step);
  std::size_t pending_timers() const;
  std::optional<Clock::time_point> next_deadline() const;

 private:
  std::deque<std::function<void()>> take_queued() override;

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  Clock::time_point now_;
  TimerId next_id_ = 1;
  std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> timers_;
};

namespace detail {
template <class T>
Task<void> run_ui_joined(Task<T> task, platform::runtime::OneShotSender<tl::expected<T, platform::runtime::TaskFailure>> sender) {
  using Result = tl::expected<T, platform::runtime::TaskFailure>;
  std::optional<Result> result;
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.emplace();
    } else {
      result.emplace(co_await std::move(task));
    }
  } catch (...) {
    failure = std::current_exception();
    result.emplace(tl::unexpected(platform::runtime::TaskFailure{platform::runtime::describe_failure(failure)}));
  }
  sender.send(std::move(*result));
  if (failure) std::rethrow_exception(failure);  // the spawn's handler decides what it means
}
}  // namespace detail

}  // namespace toolkit
