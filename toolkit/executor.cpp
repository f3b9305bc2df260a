/*
 * Runs UI work: detached coroutine tasks, a coroutine sleep built on scheduler timers, and a
 * scheduler stepped by hand on a virtual clock. An exception leaving a detached task ends up in
 * task_failed, which hands it to a hook or the log. A sleep parks its completion handler in state
 * shared with the timer callback and resumes by posting. Teardown has two steps, first the
 * execution context's services, then the queue and timers, and the second needs the derived
 * scheduler still alive.
 */
#include "toolkit/executor.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"

namespace toolkit {

// Makes these two protected members of execution_context callable, so that the services can be
// torn down before the context itself is destroyed.
struct UiScheduler::Context : boost::asio::execution_context {
  using boost::asio::execution_context::destroy;
  using boost::asio::execution_context::shutdown;
};

UiScheduler::UiScheduler() : context_(std::make_unique<Context>()) {}

UiScheduler::~UiScheduler() = default;

boost::asio::execution_context& UiScheduler::context() { return *context_; }

void UiScheduler::shut_down() {
  if (!context_) return;
  context_->shutdown();
  context_->destroy();
}

void UiScheduler::drop_queued() {
  for (;;) {
    // The closures are destroyed here, after take_queued has released its lock, so a destructor
    // that posts doesn't deadlock. What it posts is picked up by the next round.
    auto queued = take_queued();
    if (queued.empty()) return;
    queued.clear();
  }
}

void UiScheduler::task_failed(std::exception_ptr error, const std::string& name) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::ProgrammingError&) {
    // With no hook set, a ProgrammingError is only logged, like any other exception.
    if (on_programming_error) {
      on_programming_error(error);
      return;
    }
    platform::log::get("toolkit")->error("{} failed: {}", name, platform::runtime::describe_failure(error));
  } catch (...) {
    platform::log::get("toolkit")->error("{} failed: {}", name, platform::runtime::describe_failure(error));
  }
}

void spawn_detached(UiExecutor executor, Task<void> task, std::string name) {
  UiScheduler* scheduler = &executor.scheduler();
  boost::asio::co_spawn(executor, std::move(task), [scheduler, name = std::move(name)](std::exception_ptr error) {
    if (error) scheduler->task_failed(error, name);
  });
}

namespace {

struct SleepState {
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  // Engaged until the sleep ends. Whichever of timer and cancellation comes first takes the
  // handler, and the other finds it empty and does nothing.
  std::optional<Handler> handler;
  UiScheduler::TimerId timer = 0;
};

}  // namespace

Task<void> sleep_for(Duration duration) {
  auto executor = co_await boost::asio::this_coro::executor;
  const auto* ui = executor.target<UiExecutor>();
  if (!ui) throw platform::ProgrammingError("toolkit::sleep_for runs on the UI executor");
  UiScheduler& scheduler = ui->scheduler();
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [&scheduler, duration](auto handler) {
        // Read before the handler is moved into the state, since the slot is looked up through it.
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto state = std::make_shared<SleepState>();
        state->handler.emplace(std::move(handler));
        auto finish = [&scheduler](const std::shared_ptr<SleepState>& state, boost::system::error_code code) {
          if (!state->handler) return;
          // The handler is move-only while std::function needs a copyable target, hence the
          // shared_ptr.
          auto h = std::make_shared<SleepState::Handler>(std::move(*state->handler));
          state->handler.reset();
          // Posting keeps the coroutine from resuming inside the timer callback or the
          // cancellation signal's emit.
          scheduler.post([h, code]() mutable { std::move(*h)(code); });
        };
        // The timer owns the sleep. The slot only looks: the handler may own the slot,
        // and a slot owning the sleep would keep both alive once the timer is dropped.
        state->timer = scheduler.start_timer(duration, [state, finish] { finish(state, {}); });
        if (slot.is_connected()) {
          slot.assign([watched = std::weak_ptr<SleepState>(state), &scheduler, finish](boost::asio::cancellation_type) {
            const auto state = watched.lock();
            if (!state || !state->handler) return;
            // Cancelling gives up the timer's reference to the state; the local `state` keeps the
            // handler alive for finish.
            scheduler.cancel_timer(state->timer);
            finish(state, boost::asio::error::operation_aborted);
          });
        }
      },
      boost::asio::use_awaitable);
}

ManualScheduler::ManualScheduler() : now_(Clock::time_point(std::chrono::hours(1))) {}

ManualScheduler::~ManualScheduler() {
  // Dropping parked work can still post, so the queue is emptied second.
  shut_down();
  drop_queued();
}

std::deque<std::function<void()>> ManualScheduler::take_queued() {
  std::lock_guard lock(mutex_);
  std::deque<std::function<void()>> queued;
  queued.swap(queue_);
  for (auto& [key, callback] : timers_) queued.push_back(std::move(callback));
  timers_.clear();
  return queued;
}

void ManualScheduler::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
}

UiScheduler::TimerId ManualScheduler::start_timer(Duration delay, std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  const TimerId id = next_id_++;
  // Ids grow, so timers with equal deadlines sort, and fire, in the order they were started.
  timers_.emplace(std::make_pair(now_ + delay, id), std::move(callback));
  return id;
}

void ManualScheduler::cancel_timer(TimerId id) {
  std::lock_guard lock(mutex_);
  // The map is ordered by deadline, so an id has to be searched for. One that has already fired
  // matches nothing.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

Clock::time_point ManualScheduler::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t ManualScheduler::run_until_idle() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so the task may post or start timers itself.
    task();
    ++ran;
  }
}

void ManualScheduler::advance(Duration step) {
  run_until_idle();
  Clock::time_point target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + step;
  }
  for (;;) {
    // Looks up the earliest timer afresh each round, so timers started by callbacks also fire if
    // due by `target`. With a step of 10 ms, a timer at 4 ms that starts another of 4 ms sees that
    // one fire at 8 ms; a further 4 ms lands at 12 and stays pending.
    std::function<void()> due;
    {
      std::lock_guard lock(mutex_);
      if (timers_.empty() || timers_.begin()->first.first > target) {
        now_ = target;
        break;
      }
      auto it = timers_.begin();
      // A callback reads its own deadline as the time; max keeps a deadline already past from
      // turning the clock back.
      now_ = std::max(now_, it->first.first);
      due = std::move(it->second);
      timers_.erase(it);
    }
    due();
    run_until_idle();
  }
  run_until_idle();
}

std::size_t ManualScheduler::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

std::optional<Clock::time_point> ManualScheduler::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

}  // namespace toolkit
