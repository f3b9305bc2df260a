/*
 * Suspends the awaiting coroutine on a steady timer bound to its own executor; a relative sleep
 * fixes its deadline when called, not when awaited.
 */
#include "platform/runtime/time.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::runtime {

Task<void> sleep_until(Clock::time_point deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

Task<void> sleep_for(Duration duration) { return sleep_until(Clock::now() + duration); }

}  // namespace platform::runtime
