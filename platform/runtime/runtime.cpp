#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"
#include "platform/runtime/blocking.hpp"

namespace platform::runtime {

namespace detail {

struct HandleState {
  std::mutex mutex;
  std::optional<Executor> executor;  // empty once the runtime stops
};

std::string describe_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

void log_task_failure(std::string_view name, std::string_view reason) {
  log::get("platform::runtime")->error("{} failed: {}", name, reason);
}

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable work;   // a step queued, or stopping
  std::condition_variable ended;  // a thread ended
  std::deque<std::unique_ptr<PoolJob>> queue;
  unsigned max_threads = 0;
  std::chrono::milliseconds idle_limit{};
  unsigned threads = 0;
  unsigned idle = 0;
  bool stopping = false;
};

namespace {

// A pool thread: runs queued steps, and ends once idle too long or stopping.
// It holds the state itself, so nothing it touches goes away under it.
void serve_pool(std::shared_ptr<BlockingPool::State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->stopping) break;
    if (!state->queue.empty()) {
      auto job = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      job->run();
      job.reset();
      lock.lock();
      continue;
    }
    ++state->idle;
    const bool woken = state->work.wait_for(lock, state->idle_limit,
                                            [&] { return state->stopping || !state->queue.empty(); });
    --state->idle;
    if (!woken) break;
  }
  --state->threads;
  state->ended.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(boost::asio::execution_context& context, unsigned max_threads,
                           std::chrono::milliseconds idle_limit)
    : boost::asio::execution_context::service(context), state_(std::make_shared<State>()) {
  state_->max_threads = std::max(1u, max_threads);
  state_->idle_limit = idle_limit;
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::post(std::unique_ptr<PoolJob> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return;  // dropped, which answers its awaiter
  state_->queue.push_back(std::move(job));
  // A thread already idle takes it; else a new one, while under the limit.
  if (state_->idle >= state_->queue.size() || state_->threads >= state_->max_threads) {
    // Woken after the unlock, so the woken thread does not block on the lock at once.
    lock.unlock();
    state_->work.notify_one();
    return;
  }
  try {
    std::thread(serve_pool, state_).detach();
    ++state_->threads;
  } catch (const std::system_error&) {
    // No thread to be had: the threads there are take it in turn.
    if (state_->threads == 0) {
      auto dropped = std::move(state_->queue.back());
      state_->queue.pop_back();
      lock.unlock();
      return;  // `dropped` answers its awaiter with a failure
    }
    lock.unlock();
    state_->work.notify_one();
  }
}

void BlockingPool::stop() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

unsigned BlockingPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

void BlockingPool::shutdown() {
  stop();
  std::deque<std::unique_ptr<PoolJob>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->queue);
  }
  // Dropped here, outside the lock, answering their awaiters.
}

BlockingPool* blocking_pool_of(const Executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  if (!boost::asio::has_service<BlockingPool>(context)) return nullptr;
  return &boost::asio::use_service<BlockingPool>(context);
}

}  // namespace detail

void spawn_detached(const Executor& executor, Task<void> task, std::string name) {
  // The task's own hand-offs (its strand's next turn, a dispatch that finds the strand
  // busy) stay on the worker at hand: waking an idle worker for each costs more than
  // the step. Work from other threads (the blocking pool, the UI) still wakes one.
  auto strand = boost::asio::make_strand(
      boost::asio::prefer(executor, boost::asio::execution::relationship.continuation));
  boost::asio::co_spawn(std::move(strand), std::move(task),
                        [name = std::move(name)](std::exception_ptr error) {
                          if (error) detail::log_task_failure(name, detail::describe_failure(error));
                        });
}

Handle::Handle(std::shared_ptr<detail::HandleState> state) : state_(std::move(state)) {}

bool Handle::spawn_detached(Task<void> task, std::string name) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->executor) return false;
  runtime::spawn_detached(*state_->executor, std::move(task), std::move(name));
  return true;
}

std::optional<Executor> Handle::executor() const {
  std::lock_guard lock(state_->mutex);
  return state_->executor;
}

struct Runtime::Impl {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::shared_ptr<detail::HandleState> handle_state = std::make_shared<detail::HandleState>();
  std::vector<std::thread> workers;

  explicit Impl(unsigned threads) : context(static_cast<int>(threads)), work(context.get_executor()) {
    handle_state->executor = context.get_executor();
  }

  // Stop spawning, stop the scheduler and the pool, then let the context's
  // destructor drop what is left: parked tasks and queued handlers.
  ~Impl() {
    {
      std::lock_guard lock(handle_state->mutex);
      handle_state->executor.reset();
    }
    work.reset();
    context.stop();
    for (auto& worker : workers) {
      if (worker.joinable()) worker.join();
    }
    // Before any task is dropped, so no blocking step outlives what it uses.
    boost::asio::use_service<detail::BlockingPool>(context).stop();
  }

  void run_worker() {
    // A handler that throws must not end the thread, let alone the process.
    for (;;) {
      try {
        context.run();
        return;
      } catch (...) {
        detail::log_task_failure("a runtime handler", detail::describe_failure(std::current_exception()));
      }
    }
  }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;
Runtime::~Runtime() = default;

Runtime Runtime::create(unsigned worker_threads) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers = worker_threads > 0 ? worker_threads : std::max(2u, hardware);
  try {
    auto impl = std::make_unique<Impl>(workers);
    boost::asio::make_service<detail::BlockingPool>(impl->context);
    for (unsigned i = 0; i < workers; ++i) impl->workers.emplace_back([raw = impl.get()] { raw->run_worker(); });
    return Runtime(std::move(impl));
  } catch (const std::exception&) {
    throw ProgrammingError("an async runtime");
  }
}

Handle Runtime::handle() const { return Handle(impl_->handle_state); }

unsigned Runtime::worker_threads() const { return static_cast<unsigned>(impl_->workers.size()); }

}  // namespace platform::runtime
