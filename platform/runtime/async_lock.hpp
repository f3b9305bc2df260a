#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/detail/parking.hpp"
#include "platform/runtime/task.hpp"

namespace platform::runtime {

// A lock with one holder that a coroutine may hold across its waits. Waiting
// for it suspends the coroutine, never a thread; try_lock never waits, so a
// thread outside the runtime (the UI's) can take it without blocking.
//
//   AsyncLock lock;
//   auto held = co_await lock.lock();       // in a runtime task
//   if (auto held = lock.try_lock()) ...    // anywhere
//
// Waiters get the lock in the order they asked; one that lost a race (a
// cancelled wait) is passed over.
class AsyncLock {
  struct State;

 public:
  // Holds the lock until it is dropped.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    void unlock() {
      if (auto state = std::move(state_)) release(*state);
    }

   private:
    friend class AsyncLock;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncLock() : state_(std::make_shared<State>()) {}
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  Task<Guard> lock() { return lock_in(state_); }

  std::optional<Guard> try_lock() {
    std::lock_guard guard(state_->mutex);
    if (state_->held) return std::nullopt;
    state_->held = true;
    return Guard(state_);
  }

  bool is_locked() const {
    std::lock_guard guard(state_->mutex);
    return state_->held;
  }

 private:
  struct Unit {};
  struct State {
    mutable std::mutex mutex;
    bool held = false;
    std::deque<std::shared_ptr<detail::Waiter<Unit>>> waiters;
  };

  static Task<Guard> lock_in(std::shared_ptr<State> state) {
    auto attach = [state](std::shared_ptr<detail::Waiter<Unit>> waiter) {
      std::lock_guard guard(state->mutex);
      if (!state->held) {
        state->held = true;
        waiter->complete({}, Unit{});
      } else {
        state->waiters.push_back(std::move(waiter));
      }
    };
    // Resumed only with the lock handed over; a lost race throws out of the await.
    co_await detail::park<Unit>(std::move(attach));
    co_return Guard(std::move(state));
  }

  // Hands the lock to the first waiter still waiting, else frees it.
  static void release(State& state) {
    std::lock_guard guard(state.mutex);
    while (!state.waiters.empty()) {
      auto waiter = std::move(state.waiters.front());
      state.waiters.pop_front();
      if (waiter->complete({}, Unit{})) return;
    }
    state.held = false;
  }

  std::shared_ptr<State> state_;
};

}  // namespace platform::runtime
