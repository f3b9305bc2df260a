#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "platform/runtime/detail/failure.hpp"
#include "platform/runtime/detail/parking.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"

namespace platform::runtime {

namespace detail {

template <class T>
struct SharedState {
  using Result = tl::expected<T, TaskFailure>;

  std::mutex mutex;
  std::condition_variable finished;
  std::optional<Result> result;
  std::vector<std::shared_ptr<Waiter<Result>>> waiters;

  // The first result counts; every waiter gets a copy of it.
  void finish(Result value) {
    std::vector<std::shared_ptr<Waiter<Result>>> woken;
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result.emplace(std::move(value));
      woken.swap(waiters);
    }
    finished.notify_all();
    for (auto& waiter : woken) {
      std::optional<Result> copy(*result);
      waiter->complete({}, std::move(copy));
    }
  }
};

// Finishes the state with a failure when the task's frame goes without a result
// (the runtime stopped while it waited).
template <class T>
struct FinishGuard {
  std::shared_ptr<SharedState<T>> state;
  ~FinishGuard() {
    if (state) state->finish(tl::unexpected(TaskFailure{"the runtime stopped before the task finished"}));
  }
};

template <class T>
Task<void> run_shared(Task<T> task, std::shared_ptr<SharedState<T>> state, std::string name) {
  FinishGuard<T> guard{state};
  auto result = co_await await_caught(std::move(task), name);
  guard.state.reset();
  state->finish(std::move(result));
}

}  // namespace detail

// The result of one running task that any number of waiters await; each gets a copy
// of it. Copies share the task. The task runs to its end on the runtime whether or
// not anyone holds a copy or waits; a waiter that loses a race only stops waiting.
//
//   auto scan = SharedFuture<List>::spawn(executor, read_all(), "scan");
//   auto again = scan;                        // the same scan
//   auto list = co_await again.wait();        // expected<List, TaskFailure>
template <class T>
class SharedFuture {
 public:
  using Result = tl::expected<T, TaskFailure>;

  // Starts `task` on its own strand of `executor`.
  static SharedFuture spawn(const Executor& executor, Task<T> task, std::string name) {
    auto state = std::make_shared<detail::SharedState<T>>();
    auto running = detail::run_shared(std::move(task), state, name);
    spawn_detached(executor, std::move(running), std::move(name));
    return SharedFuture(std::move(state));
  }

  // Through a runtime handle, from any thread. When the runtime has stopped the
  // task is dropped unstarted and the future holds a TaskFailure.
  static SharedFuture spawn(const Handle& handle, Task<T> task, std::string name) {
    auto state = std::make_shared<detail::SharedState<T>>();
    auto running = detail::run_shared(std::move(task), state, name);
    if (!handle.spawn_detached(std::move(running), name)) {
      state->finish(tl::unexpected(TaskFailure{"the runtime stopped"}));
    }
    return SharedFuture(std::move(state));
  }

  // From a runtime coroutine: a copy of the result, once there.
  Task<Result> wait() const { return wait_on(state_); }

  // A copy of the result when the task has finished; nothing while it runs.
  std::optional<Result> try_get() const {
    std::lock_guard lock(state_->mutex);
    return state_->result;
  }
  bool is_ready() const { return try_get().has_value(); }

  // Blocks the calling thread; never call it on a runtime thread.
  Result wait_blocking() const {
    std::unique_lock lock(state_->mutex);
    state_->finished.wait(lock, [&] { return state_->result.has_value(); });
    return *state_->result;
  }

  // Copies of one future are equal; two spawns never are.
  friend bool operator==(const SharedFuture& a, const SharedFuture& b) { return a.state_ == b.state_; }

 private:
  explicit SharedFuture(std::shared_ptr<detail::SharedState<T>> state) : state_(std::move(state)) {}

  static Task<Result> wait_on(std::shared_ptr<detail::SharedState<T>> state) {
    auto attach = [state](std::shared_ptr<detail::Waiter<Result>> waiter) {
      std::unique_lock lock(state->mutex);
      if (state->result) {
        std::optional<Result> copy(*state->result);
        lock.unlock();
        waiter->complete({}, std::move(copy));
        return;
      }
      // Waiters that lost a race stay behind until the next one comes.
      std::erase_if(state->waiters, [](const auto& w) { return !w->pending(); });
      state->waiters.push_back(std::move(waiter));
    };
    auto result = co_await detail::park<Result>(std::move(attach));
    if (!result) co_return tl::unexpected(TaskFailure{"the shared task ended without a result"});
    co_return std::move(*result);
  }

  std::shared_ptr<detail::SharedState<T>> state_;
};

}  // namespace platform::runtime
