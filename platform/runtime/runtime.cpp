#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/run_on.hpp"

namespace platform::runtime {

std::string describe_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

namespace detail {

struct HandleState {
  std::mutex mutex;
  std::vector<Executor> workers;  // empty once the runtime stops
  std::size_t next = 0;

  // The worker for the next task or object from outside, in turn.
  std::optional<Executor> pick() {
    std::lock_guard lock(mutex);
    if (workers.empty()) return std::nullopt;
    next = (next + 1) % workers.size();
    return workers[next];
  }
};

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

BlockingPool::BlockingPool(boost::asio::execution_context& context, const BlockingPool& shared)
    : boost::asio::execution_context::service(context), state_(shared.state_) {}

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

unsigned BlockingPool::stop_within(std::chrono::milliseconds grace) {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
  state_->ended.wait_for(lock, grace, [&] { return state_->threads == 0; });
  return state_->threads;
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
  boost::asio::co_spawn(task_strand(executor), std::move(task),
                        [name = std::move(name)](std::exception_ptr error) {
                          if (error) detail::log_task_failure(name, describe_failure(error));
                        });
}

Handle::Handle(std::shared_ptr<detail::HandleState> state) : state_(std::move(state)) {}

bool Handle::spawn_detached(Task<void> task, std::string name) const {
  const std::optional<Executor> worker = state_->pick();
  if (!worker) return false;
  runtime::spawn_detached(*worker, std::move(task), std::move(name));
  return true;
}

std::optional<Executor> Handle::executor() const { return state_->pick(); }

namespace {

// A worker's scheduler, which the runtime shuts down itself when it stops.
class WorkerContext final : public boost::asio::io_context {
 public:
  // One thread runs it, so work it makes for itself stays on that thread.
  WorkerContext() : boost::asio::io_context(1) {}
  using boost::asio::io_context::shutdown;
};

// Dropping a task on one worker can hand work to another that is already shut down
// (a sender dropped, the last handle on a connection pool let go). So every worker is
// shut down again, each round dropping what the one before handed over, before any
// worker's scheduler is destroyed.
constexpr int kShutdownRounds = 8;

}  // namespace

// Each worker runs a scheduler of its own. A task stays on the worker that started
// it, and what it wakes there runs on that thread when the current step is done;
// a shared queue would wake an idle thread for each step, and that wake-up costs
// more than the step. Tasks and objects from outside go to the workers in turn.
struct Runtime::Impl {
  struct Worker {
    WorkerContext context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
  };

  std::vector<std::unique_ptr<Worker>> workers;
  std::shared_ptr<detail::HandleState> handle_state = std::make_shared<detail::HandleState>();

  explicit Impl(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) workers.push_back(std::make_unique<Worker>());
    // One blocking pool, found from any worker's executor.
    auto& pool = boost::asio::make_service<detail::BlockingPool>(workers.front()->context);
    for (std::size_t i = 1; i < workers.size(); ++i)
      boost::asio::make_service<detail::BlockingPool>(workers[i]->context, pool);
  }

  // Stop spawning, stop the workers and the pool, then drop what is left: parked
  // tasks and queued handlers.
  ~Impl() {
    if (tasks_dropped) return;
    stop_workers();
    pool().stop();
    drop_tasks();
  }

  unsigned shut_down(std::chrono::milliseconds grace) {
    if (tasks_dropped) return 0;
    stop_workers();
    // A step still running may yet wake a task: nothing is dropped under it.
    if (const unsigned running = pool().stop_within(grace); running > 0) return running;
    drop_tasks();
    return 0;
  }

  detail::BlockingPool& pool() { return boost::asio::use_service<detail::BlockingPool>(workers.front()->context); }

  void stop_workers() {
    {
      std::lock_guard lock(handle_state->mutex);
      handle_state->workers.clear();
    }
    for (auto& worker : workers) {
      worker->work.reset();
      worker->context.stop();
    }
    for (auto& worker : workers) {
      if (worker->thread.joinable()) worker->thread.join();
    }
  }

  // After the pool has stopped, so no blocking step outlives what it uses.
  void drop_tasks() {
    for (int round = 0; round < kShutdownRounds; ++round) {
      for (auto& worker : workers) worker->context.shutdown();
    }
    tasks_dropped = true;
  }

  bool tasks_dropped = false;

  void start() {
    std::lock_guard lock(handle_state->mutex);
    for (auto& worker : workers) {
      worker->thread = std::thread([raw = worker.get()] { run_worker(raw->context); });
      handle_state->workers.push_back(worker->context.get_executor());
    }
  }

  static void run_worker(boost::asio::io_context& context) {
    // A handler that throws must not end the thread, let alone the process.
    for (;;) {
      try {
        context.run();
        return;
      } catch (...) {
        detail::log_task_failure("a runtime handler", describe_failure(std::current_exception()));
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
    impl->start();
    return Runtime(std::move(impl));
  } catch (const std::exception&) {
    throw ProgrammingError("an async runtime");
  }
}

Handle Runtime::handle() const { return Handle(impl_->handle_state); }

unsigned Runtime::worker_threads() const { return static_cast<unsigned>(impl_->workers.size()); }

unsigned Runtime::shut_down(std::chrono::milliseconds grace) { return impl_->shut_down(grace); }

}  // namespace platform::runtime
