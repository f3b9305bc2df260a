#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/detail/parking.hpp"
#include "platform/runtime/task.hpp"

namespace platform::runtime {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_gone = false;
  std::shared_ptr<Waiter<T>> waiter;
  std::function<void()> waker;
};

}  // namespace detail

// Unbounded, many senders, one receiver. Sending never blocks.
template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { release(); }

  // False when the receiver is gone; the value is then dropped. Safe from any
  // thread. May call the receiver's waker on this thread.
  bool send(T value) {
    if (!state_) return false;
    std::optional<T> message(std::move(value));
    std::function<void()> waker;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      auto waiter = std::move(state_->waiter);
      if (waiter && waiter->complete({}, std::move(message))) return true;
      const bool was_empty = state_->queue.empty();
      state_->queue.push_back(std::move(*message));
      if (was_empty) waker = state_->waker;
    }
    if (waker) waker();
    return true;
  }

 private:
  void release() {
    if (!state_) return;
    auto state = std::move(state_);
    std::function<void()> waker;
    {
      std::lock_guard lock(state->mutex);
      if (--state->senders > 0) return;
      if (auto waiter = std::move(state->waiter)) waiter->complete({}, std::nullopt);
      waker = state->waker;
    }
    if (waker) waker();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ~ChannelReceiver() {
    if (!state_) return;
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->waker = nullptr;
    dropped.swap(state_->queue);
  }

  // Without waiting; nothing when the queue is empty.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }

  // True once every sender is gone and nothing is left to receive.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

  // `waker` is called on the sending thread whenever a send finds the queue
  // empty, when the last sender goes, and at once when messages are already
  // waiting. It must be cheap and thread-safe (post elsewhere, then drain with
  // try_receive).
  void set_waker(std::function<void()> waker) {
    bool call_now = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->waker = waker;
      call_now = !state_->queue.empty() || state_->senders == 0;
    }
    if (call_now && waker) waker();
  }

  // From a runtime coroutine: the next message, or nothing once every sender
  // is gone and the queue is drained.
  Task<std::optional<T>> receive() { return receive_from(state_); }

 private:
  static Task<std::optional<T>> receive_from(std::shared_ptr<detail::ChannelState<T>> state) {
    auto attach = [state](std::shared_ptr<detail::Waiter<T>> waiter) {
      std::lock_guard lock(state->mutex);
      if (!state->queue.empty()) {
        std::optional<T> value(std::move(state->queue.front()));
        state->queue.pop_front();
        waiter->complete({}, std::move(value));
      } else if (state->senders == 0) {
        waiter->complete({}, std::nullopt);
      } else {
        state->waiter = std::move(waiter);
      }
    };
    co_return co_await detail::park<T>(std::move(attach));
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
  ChannelSender<T> sender;
  ChannelReceiver<T> receiver;
};

template <class T>
Channel<T> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return Channel<T>{ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace platform::runtime
