#pragma once

#include <chrono>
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
#include <tl/expected.hpp>

#include "platform/runtime/detail/failure.hpp"
#include "platform/runtime/failure.hpp"
#include "platform/runtime/detail/parking.hpp"
#include "platform/runtime/task.hpp"

namespace platform::runtime {

namespace detail {

// One step queued on the blocking pool; dropping it unrun answers its awaiter.
class PoolJob {
 public:
  virtual ~PoolJob() = default;
  virtual void run() = 0;
};

// The blocking pool of a runtime, kept as a service of its scheduler so that a
// coroutine finds it from its own executor. It starts a thread whenever a step
// finds none idle, up to `max_threads`, and a thread idle for `idle_limit` ends,
// so a slow step (hashing a large file) never holds up a short one (a /proc scan).
class BlockingPool final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  static constexpr unsigned kMaxThreads = 512;
  static constexpr std::chrono::seconds kIdleLimit{10};

  explicit BlockingPool(boost::asio::execution_context& context, unsigned max_threads = kMaxThreads,
                        std::chrono::milliseconds idle_limit = kIdleLimit);
  // The same pool, found from another context as well.
  BlockingPool(boost::asio::execution_context& context, const BlockingPool& shared);
  ~BlockingPool() override;

  void post(std::unique_ptr<PoolJob> job);
  // Lets running steps finish and ends the threads; queued steps stay until
  // the context goes, which drops them.
  void stop();
  // The same, waiting at most `grace` for the running steps; the number of threads
  // still running one then.
  unsigned stop_within(std::chrono::milliseconds grace);

  // Threads alive now, running or idle.
  unsigned threads() const;

  struct State;

 private:
  void shutdown() override;

  std::shared_ptr<State> state_;
};

BlockingPool* blocking_pool_of(const Executor& executor);

template <class F, class R>
class BlockingJob final : public PoolJob {
 public:
  using Result = tl::expected<R, TaskFailure>;

  BlockingJob(F fn, std::shared_ptr<Waiter<Result>> waiter) : fn_(std::move(fn)), waiter_(std::move(waiter)) {}
  BlockingJob(const BlockingJob&) = delete;
  BlockingJob& operator=(const BlockingJob&) = delete;
  // A job the pool drops unrun still answers its awaiter.
  ~BlockingJob() override {
    if (waiter_) waiter_->complete({}, Result(tl::unexpected(TaskFailure{"the blocking pool stopped"})));
  }

  void run() override {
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

// A step no coroutine waits for. When the pool drops it unrun, `unrun` is called
// instead, so whatever waits on the step hears of it.
template <class Run, class Unrun>
class DetachedJob final : public PoolJob {
 public:
  DetachedJob(Run run, Unrun unrun) : run_(std::move(run)), unrun_(std::move(unrun)) {}
  DetachedJob(const DetachedJob&) = delete;
  DetachedJob& operator=(const DetachedJob&) = delete;
  ~DetachedJob() override {
    if (unrun_) std::invoke(std::move(*unrun_));
  }

  void run() override {
    unrun_.reset();
    try {
      std::invoke(std::move(run_));
    } catch (...) {
      log_task_failure("blocking step", describe_failure(std::current_exception()));
    }
  }

 private:
  Run run_;
  std::optional<Unrun> unrun_;
};

struct NothingToAnswer {
  void operator()() const {}
};

}  // namespace detail

// Runs `fn` on the runtime's blocking pool with no coroutine waiting for it, for
// steps that report through other means: no task and no trip through the caller's
// executor to start it. False when the executor has no pool. A pool that stops
// first destroys `fn` unrun.
template <class F>
bool post_blocking(const Executor& executor, F fn) {
  detail::BlockingPool* pool = detail::blocking_pool_of(executor);
  if (!pool) return false;
  using Job = detail::DetachedJob<F, detail::NothingToAnswer>;
  pool->post(std::make_unique<Job>(std::move(fn), detail::NothingToAnswer{}));
  return true;
}

// The same for a step that must be answered for: when `run` never runs (the executor
// has no pool, or the pool stops first), `unrun` is called instead, on the thread
// that drops the step. Exactly one of the two is called.
template <class Run, class Unrun>
void post_blocking_or(const Executor& executor, Run run, Unrun unrun) {
  detail::BlockingPool* pool = detail::blocking_pool_of(executor);
  if (!pool) {
    std::invoke(std::move(unrun));
    return;
  }
  pool->post(std::make_unique<detail::DetachedJob<Run, Unrun>>(std::move(run), std::move(unrun)));
}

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
  auto attach = [pool, fn = std::move(fn)](std::shared_ptr<detail::Waiter<Result>> waiter) mutable {
    pool->post(std::make_unique<detail::BlockingJob<F, R>>(std::move(fn), std::move(waiter)));
  };
  auto result = co_await detail::park<Result>(std::move(attach));
  if (!result) co_return tl::unexpected(TaskFailure{"the blocking pool stopped"});
  co_return std::move(*result);
}

}  // namespace platform::runtime
