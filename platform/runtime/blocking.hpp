#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <tl/expected.hpp>

#include "platform/runtime/detail/failure.hpp"
#include "platform/runtime/detail/parking.hpp"
#include "platform/runtime/task.hpp"

namespace platform::runtime {

namespace detail {

// The blocking pool of a runtime, kept as a service of its scheduler so that a
// coroutine finds it from its own executor.
class BlockingPool final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit BlockingPool(boost::asio::execution_context& context, unsigned threads = 4);
  boost::asio::thread_pool::executor_type executor();
  // Lets running steps finish and stops the threads; queued steps are dropped
  // when the context goes.
  void stop();

 private:
  void shutdown() override;

  std::optional<boost::asio::thread_pool> pool_;
};

BlockingPool* blocking_pool_of(const Executor& executor);

template <class F, class R>
class BlockingJob {
 public:
  using Result = tl::expected<R, TaskFailure>;

  BlockingJob(F fn, std::shared_ptr<Waiter<Result>> waiter) : fn_(std::move(fn)), waiter_(std::move(waiter)) {}
  BlockingJob(BlockingJob&&) = default;
  BlockingJob& operator=(BlockingJob&&) = delete;
  // A job the pool drops unrun still answers its awaiter.
  ~BlockingJob() {
    if (waiter_) waiter_->complete({}, Result(tl::unexpected(TaskFailure{"the blocking pool stopped"})));
  }

  void operator()() {
    auto waiter = std::move(waiter_);
    std::optional<Result> result;
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::move(fn_));
        result.emplace();
      } else {
        result.emplace(std::invoke(std::move(fn_)));
      }
    } catch (...) {
      const std::string reason = describe_failure(std::current_exception());
      log_task_failure("blocking step", reason);
      result.emplace(tl::unexpected(TaskFailure{reason}));
    }
    waiter->complete({}, std::move(result));
  }

 private:
  F fn_;
  std::shared_ptr<Waiter<Result>> waiter_;
};

}  // namespace detail

// Runs `fn` on the runtime's blocking pool and resumes the calling coroutine
// with its result. An exception from `fn`, or a pool that stops first, gives
// TaskFailure. When the caller loses a race meanwhile, `fn` still runs to its
// end; cancellation reaches it only through a CancellationToken it checks.
template <class F, class R = std::invoke_result_t<F>>
Task<tl::expected<R, TaskFailure>> spawn_blocking(F fn) {
  using Result = tl::expected<R, TaskFailure>;
  auto executor = co_await boost::asio::this_coro::executor;
  detail::BlockingPool* pool = detail::blocking_pool_of(executor);
  if (!pool) co_return tl::unexpected(TaskFailure{"no blocking pool on this executor"});
  auto attach = [pool_executor = pool->executor(),
                 fn = std::move(fn)](std::shared_ptr<detail::Waiter<Result>> waiter) mutable {
    boost::asio::post(pool_executor, detail::BlockingJob<F, R>(std::move(fn), std::move(waiter)));
  };
  auto result = co_await detail::park<Result>(std::move(attach));
  if (!result) co_return tl::unexpected(TaskFailure{"the blocking pool stopped"});
  co_return std::move(*result);
}

}  // namespace platform::runtime
