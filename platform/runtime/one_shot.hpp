#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <tl/expected.hpp>

#include "platform/runtime/detail/parking.hpp"
#include "platform/runtime/task.hpp"

namespace platform::runtime {

// The sending side went away without sending.
struct Closed {};

template <class T>
using Received = tl::expected<T, Closed>;

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped without sending
  bool receiver_gone = false;
  std::shared_ptr<Waiter<T>> waiter;
  std::function<void()> waker;

  // Called with the lock held; hands the result to a parked receiver if any.
  void deliver_locked() {
    arrived.notify_all();
    if (!waiter) return;
    if (value) {
      // A waiter that lost a race takes nothing; the value stays for later.
      if (waiter->complete({}, std::move(value))) value.reset();
      waiter.reset();
    } else if (sender_done) {
      waiter->complete({}, std::nullopt);
      waiter.reset();
    }
  }
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneShotSender() { close(); }

  // Sends once; false when the receiver is gone or a value was already sent.
  // Safe from any thread; never blocks.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::function<void()> waker;
    {
      std::lock_guard lock(state->mutex);
      if (state->sender_done || state->receiver_gone) return false;
      state->value.emplace(std::move(value));
      state->sender_done = true;
      state->deliver_locked();
      waker = state->waker;
    }
    if (waker) waker();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::function<void()> waker;
    {
      std::lock_guard lock(state->mutex);
      if (state->sender_done) return;
      state->sender_done = true;
      state->deliver_locked();
      waker = state->waker;
    }
    if (waker) waker();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // From a runtime coroutine. The value, or Closed when the sender was dropped
  // unsent (or the value was already taken).
  Task<Received<T>> receive() { return receive_from(state_); }

  // Without waiting: nothing yet, the value, or Closed.
  std::optional<Received<T>> try_receive() {
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  // Blocks the calling thread. Never call it on a runtime thread.
  Received<T> wait() {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait(lock, [&] { return state_->value || state_->sender_done; });
    return *take_locked();
  }

  // `waker` is called once the result is there (at once when it already is),
  // on the sending thread; it should only schedule a try_receive elsewhere.
  void on_ready(std::function<void()> waker) {
    bool ready = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->waker = waker;
      ready = state_->value || state_->sender_done;
    }
    if (ready && waker) waker();
  }

 private:
  static Task<Received<T>> receive_from(std::shared_ptr<detail::OneShotState<T>> state) {
    auto attach = [state](std::shared_ptr<detail::Waiter<T>> waiter) {
      std::lock_guard lock(state->mutex);
      state->waiter = std::move(waiter);
      state->deliver_locked();
    };
    auto value = co_await detail::park<T>(std::move(attach));
    if (!value) co_return tl::unexpected(Closed{});
    co_return std::move(*value);
  }

  std::optional<Received<T>> take_locked() {
    if (state_->value) {
      Received<T> result(std::move(*state_->value));
      state_->value.reset();
      return result;
    }
    if (state_->sender_done) return Received<T>(tl::unexpected(Closed{}));
    return std::nullopt;
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
struct OneShot {
  OneShotSender<T> sender;
  OneShotReceiver<T> receiver;
};

template <class T>
OneShot<T> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return OneShot<T>{OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace platform::runtime
