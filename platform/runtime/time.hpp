#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <tl/expected.hpp>

#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/task.hpp"

namespace platform::runtime {

// Steady-clock sleeps; a race that they lose cancels them.
Task<void> sleep_for(Duration duration);
Task<void> sleep_until(Clock::time_point deadline);

// The clock and timers a task reads where its behaviour depends on time; the defaults are
// the system's. Tests pass a clock of their own that they move by hand.
struct TaskClock {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Completes once `now` has reached `deadline`; a race that it loses cancels it.
  std::function<Task<void>(Clock::time_point deadline)> sleep_until = [](Clock::time_point deadline) {
    return runtime::sleep_until(deadline);
  };
};

namespace detail {

template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
Task<std::optional<Value<T>>> capture(Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(task);
  }
}

}  // namespace detail

// Runs both on the caller's executor and gives the result of the first to
// finish (void reads as std::monostate); the other is cancelled and awaited.
// Unlike awaitable_operators' ||, a winner that throws rethrows here instead
// of silently waiting for the other side.
template <class A, class B>
Task<std::variant<detail::Value<A>, detail::Value<B>>> first_of(Task<A> a, Task<B> b) {
  using Result = std::variant<detail::Value<A>, detail::Value<B>>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto [order, error_a, value_a, error_b, value_b] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(executor, detail::capture(std::move(a)), boost::asio::deferred),
          boost::asio::co_spawn(executor, detail::capture(std::move(b)), boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::deferred);
  if (order[0] == 0) {
    if (error_a) std::rethrow_exception(error_a);
    co_return Result(std::in_place_index<0>, std::move(*value_a));
  }
  if (error_b) std::rethrow_exception(error_b);
  co_return Result(std::in_place_index<1>, std::move(*value_b));
}

enum class Interrupted { timed_out, cancelled };

template <class T>
Task<tl::expected<T, Interrupted>> with_timeout(Duration limit, Task<T> task) {
  auto result = co_await first_of(std::move(task), sleep_for(limit));
  if (result.index() == 1) co_return tl::unexpected(Interrupted::timed_out);
  if constexpr (std::is_void_v<T>) {
    co_return tl::expected<void, Interrupted>{};
  } else {
    co_return std::move(std::get<0>(result));
  }
}

template <class T>
Task<tl::expected<T, Interrupted>> until_cancelled(CancellationToken token, Task<T> task) {
  auto result = co_await first_of(std::move(task), token.wait());
  if (result.index() == 1) co_return tl::unexpected(Interrupted::cancelled);
  if constexpr (std::is_void_v<T>) {
    co_return tl::expected<void, Interrupted>{};
  } else {
    co_return std::move(std::get<0>(result));
  }
}

// The usual network wait: the task, at most `limit`, and the token.
template <class T>
Task<tl::expected<T, Interrupted>> with_timeout(Duration limit, CancellationToken token, Task<T> task) {
  auto result = co_await first_of(with_timeout(limit, std::move(task)), token.wait());
  if (result.index() == 1) co_return tl::unexpected(Interrupted::cancelled);
  co_return std::move(std::get<0>(result));
}

}  // namespace platform::runtime
