#include "platform/runtime/run_on.hpp"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/redirect_error.hpp>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;
using Strand = boost::asio::strand<boost::asio::any_io_executor>;

Task<int> answer_at_once() { co_return 7; }

Task<int> answer_after_a_yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return 7;
}

// Stands in for a wait on another strand that ends only when cancelled.
Task<bool> wait_until_cancelled() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
  boost::system::error_code error;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
  co_return error == boost::asio::error::operation_aborted;
}

TEST(RunOn, GivesTheResultFromTheOtherStrand) {
  auto runtime = Runtime::create(2);
  Strand other = boost::asio::make_strand(*runtime.handle().executor());
  auto result = runtime.block_on(run_on(other, answer_at_once()));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 7);
}

TEST(RunOn, ALostRaceCancelsTheTaskOnItsStrand) {
  auto runtime = Runtime::create(2);
  Strand other = boost::asio::make_strand(*runtime.handle().executor());
  auto race = [other]() -> Task<bool> {
    auto racing = first_of(run_on(other, wait_until_cancelled()), sleep_for(5ms));
    auto outcome = co_await std::move(racing);
    co_return outcome.index() == 1;
  };
  auto result = runtime.block_on(race());
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
}

// A task that ends on its own strand at the moment the caller's race cancels it: the
// relayed cancellation must not reach the finished task. Many rounds, so that some
// land in the window; run it under the sanitizers to see a late relay at once.
TEST(RunOn, ACancellationThatArrivesAsTheTaskEndsIsHarmless) {
  auto runtime = Runtime::create(4);
  Strand other = boost::asio::make_strand(*runtime.handle().executor());
  auto rounds = [other]() -> Task<int> {
    int finished_first = 0;
    for (int round = 0; round < 3000; ++round) {
      auto racing = first_of(run_on(other, answer_after_a_yield()), answer_after_a_yield());
      auto outcome = co_await std::move(racing);
      if (outcome.index() == 0) ++finished_first;
    }
    co_return finished_first;
  };
  auto result = runtime.block_on(rounds());
  ASSERT_TRUE(result);
}

}  // namespace
}  // namespace platform::runtime
