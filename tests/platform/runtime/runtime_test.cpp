#include "platform/runtime/runtime.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/time.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;

// Reads what the process writes to stderr while it lives.
class StderrPipe {
 public:
  StderrPipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end_ = fds[0];
    saved_ = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    reader_ = std::thread([this] {
      char buffer[512];
      for (;;) {
        const ssize_t n = read(read_end_, buffer, sizeof buffer);
        if (n <= 0) return;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
        grew_.notify_all();
      }
    });
  }
  ~StderrPipe() {
    dup2(saved_, 2);  // closes the last write end, so the reader ends
    close(saved_);
    reader_.join();
    close(read_end_);
  }
  // Everything read once `needle` shows up, or after a generous wait.
  std::string wait_for(const std::string& needle) {
    std::unique_lock lock(mutex_);
    grew_.wait_for(lock, std::chrono::seconds(10), [&] { return text_.find(needle) != std::string::npos; });
    return text_;
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string text_;
};

Task<int> add(int a, int b) {
  co_await sleep_for(1ms);
  co_return a + b;
}

Task<int> fail_with_programming_error() {
  co_await sleep_for(1ms);
  throw ProgrammingError("a release serializes");
}

Task<void> fail_with_programming_error_detached() { co_await fail_with_programming_error(); }

TEST(Runtime, SpawnsFromAForeignThreadAndJoins) {
  auto runtime = Runtime::create();
  EXPECT_GE(runtime.worker_threads(), 2u);
  const Handle handle = runtime.handle();
  std::future<tl::expected<int, TaskFailure>> from_thread =
      std::async(std::launch::async, [handle] { return handle.spawn(add(2, 3)).wait(); });
  auto result = from_thread.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 5);
}

TEST(Runtime, JoinFromAnotherTaskAndWakerOnReady) {
  auto runtime = Runtime::create(2);
  const Handle handle = runtime.handle();
  auto joined = runtime.block_on([](Handle handle) -> Task<int> {
    auto inner = handle.spawn(add(20, 22));
    auto result = co_await inner.join();
    co_return result.value_or(-1);
  }(handle));
  EXPECT_EQ(joined.value(), 42);

  std::promise<void> woken;
  auto pending = handle.spawn(add(1, 1));
  pending.on_ready([&woken] { woken.set_value(); });
  ASSERT_EQ(woken.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.try_join()->value(), 2);
}

TEST(Runtime, SpawnBlockingRunsOffTheSchedulerAndReportsFailures) {
  auto runtime = Runtime::create(2);
  auto outcome = runtime.block_on([]() -> Task<bool> {
    const auto scheduler_thread = std::this_thread::get_id();
    // Steps are named before the co_await: g++ 12 destroys a lambda or braced
    // temporary inside a co_await expression twice.
    auto which_thread = [] { return std::this_thread::get_id(); };
    auto throwing = []() -> int { throw std::runtime_error("disk gone"); };
    auto nothing_to_do = [] {};
    auto pool_thread = co_await spawn_blocking(std::move(which_thread));
    auto failed = co_await spawn_blocking(std::move(throwing));
    auto nothing = co_await spawn_blocking(std::move(nothing_to_do));
    co_return pool_thread.has_value() && *pool_thread != scheduler_thread && !failed.has_value() &&
        failed.error().reason == "disk gone" && nothing.has_value();
  }());
  EXPECT_TRUE(outcome.value());
}

TEST(Runtime, DetachedProgrammingErrorEndsOnlyItsTask) {
  log::init({}, log::Style::never);
  auto runtime = Runtime::create(2);
  const Handle handle = runtime.handle();

  std::atomic<int> ticks = 0;
  CancellationToken stop;
  handle.spawn_detached([](std::atomic<int>& ticks, CancellationToken stop) -> Task<void> {
    while (!stop.is_cancelled()) {
      ++ticks;
      co_await sleep_for(1ms);
    }
  }(ticks, stop), "ticker");

  std::string logged;
  tl::expected<int, TaskFailure> joined;
  {
    StderrPipe stderr_pipe;
    handle.spawn_detached(fail_with_programming_error_detached(), "doomed");
    joined = handle.spawn(fail_with_programming_error(), "joined").wait();
    // The two failures are logged from different threads, in either order.
    stderr_pipe.wait_for("doomed failed: a release serializes");
    logged = stderr_pipe.wait_for("joined failed: a release serializes");
  }

  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().reason, "a release serializes");
  EXPECT_NE(logged.find("ERROR platform::runtime] doomed failed: a release serializes"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("joined failed: a release serializes"), std::string::npos) << logged;

  // The runtime still serves: the ticker goes on and new tasks run.
  const int before = ticks.load();
  EXPECT_EQ(handle.spawn(add(1, 2)).wait().value(), 3);
  const auto deadline = Clock::now() + 10s;
  while (ticks.load() == before && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GT(ticks.load(), before);
  stop.cancel();
}

// A task parked on a token that only it holds can never be woken; stopping the
// runtime must still destroy it rather than leak it.
TEST(Runtime, DroppingTheRuntimeEndsParkedTasks) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  std::promise<void> parked;
  JoinHandle<void> pending = [&] {
    auto runtime = Runtime::create(2);
    auto join = runtime.handle().spawn([](std::shared_ptr<int> alive, std::promise<void>& parked) -> Task<void> {
      CancellationToken never;
      parked.set_value();
      co_await never.wait();
      ++*alive;
    }(std::move(alive), parked));
    parked.get_future().wait();
    std::this_thread::sleep_for(5ms);
    return join;
  }();
  EXPECT_TRUE(watch.expired());
  auto result = pending.wait();
  EXPECT_FALSE(result.has_value());
}

// What one task saw of the threads it ran on.
struct Seen {
  std::thread::id started;
  std::thread::id child;
  std::thread::id after_blocking_step;
};

Task<std::thread::id> current_thread() { co_return std::this_thread::get_id(); }

// Holds each arriving thread until `expected` have arrived, or for ten seconds at most.
class Arrivals {
 public:
  explicit Arrivals(unsigned expected) : expected_(expected) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    all_.notify_all();
    all_.wait_for(lock, 10s, [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  unsigned expected_;
  unsigned arrived_ = 0;
};

Task<Seen> note_threads(std::shared_ptr<Arrivals> all_started) {
  Seen seen;
  seen.started = std::this_thread::get_id();
  // Every task holds its worker until all have started, so none can have run on a
  // worker another one took.
  all_started->arrive_and_wait();
  auto child = spawn(co_await boost::asio::this_coro::executor, current_thread(), "child");
  seen.child = (co_await child.join()).value_or(std::thread::id());
  auto step = [] {};
  co_await spawn_blocking(std::move(step));
  seen.after_blocking_step = std::this_thread::get_id();
  co_return seen;
}

TEST(Runtime, TasksFromOutsideGoToEachWorkerAndWhatTheyStartStaysThere) {
  constexpr unsigned kWorkers = 3;
  auto runtime = Runtime::create(kWorkers);
  auto all_started = std::make_shared<Arrivals>(kWorkers);
  std::vector<JoinHandle<Seen>> tasks;
  for (unsigned i = 0; i < kWorkers; ++i) tasks.push_back(runtime.handle().spawn(note_threads(all_started)));
  std::set<std::thread::id> workers;
  for (auto& task : tasks) {
    auto seen = task.wait();
    ASSERT_TRUE(seen.has_value());
    workers.insert(seen->started);
    EXPECT_EQ(seen->child, seen->started);
    EXPECT_EQ(seen->after_blocking_step, seen->started);
  }
  EXPECT_EQ(workers.size(), kWorkers);
  EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
}

// When it goes, posts a step to the other worker that owns the next hop, made there
// with a timer of its own, as a connection pool's last handle hands over the pool and
// its timers. The last hop drops the watch.
struct Bounce {
  Bounce(Executor here, Executor there, int hops, std::shared_ptr<int> watch)
      : here(std::move(here)), there(std::move(there)), hops(hops), watch(std::move(watch)),
        timer(std::make_unique<boost::asio::steady_timer>(this->here)) {}
  ~Bounce() {
    if (hops == 0) return;
    auto next = std::make_unique<Bounce>(there, here, hops - 1, std::move(watch));
    boost::asio::post(boost::asio::make_strand(there), [next = std::move(next)] {});
  }
  Executor here;
  Executor there;
  int hops;
  std::shared_ptr<int> watch;
  std::unique_ptr<boost::asio::steady_timer> timer;
};

// Owns its first argument until it is dropped.
Task<void> hold_until_dropped(std::shared_ptr<Bounce>, std::optional<OneShotSender<int>> sender) {
  CancellationToken never;
  co_await never.wait();
  if (sender) sender->send(1);
}

Task<void> await_other_worker(OneShotReceiver<int> receiver, std::shared_ptr<int> alive) {
  co_await receiver.receive();
  ++*alive;
}

// A task dropped on one worker hands work to another while the runtime stops, which
// hands more back, and so on: whichever order the workers stop in, everything is
// destroyed while the workers' timers and sockets can still be let go, and nothing runs.
TEST(Runtime, DroppingTheRuntimeEndsTasksThatHandWorkToOtherWorkers) {
  for (const bool holder_first : {true, false}) {
    SCOPED_TRACE(holder_first ? "the holder on the first worker" : "the holder on the second worker");
    auto watch = std::make_shared<int>(0);
    auto waiting = std::make_shared<int>(0);
    std::weak_ptr<int> watched = watch, waiter = waiting;
    {
      auto runtime = Runtime::create(2);
      const Executor first = *runtime.handle().executor();
      const Executor second = *runtime.handle().executor();
      ASSERT_TRUE(first != second);
      const Executor holder = holder_first ? first : second;
      const Executor other = holder_first ? second : first;
      auto [sender, receiver] = make_one_shot<int>();
      spawn_detached(other, await_other_worker(std::move(receiver), std::move(waiting)), "waiter");
      auto held = std::make_shared<Bounce>(holder, other, 4, std::move(watch));
      spawn_detached(holder, hold_until_dropped(std::move(held), std::move(sender)), "holder");
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(waiter.expired());
  }
}

TEST(Runtime, HandleOutlivingTheRuntimeRefusesWork) {
  std::optional<Handle> handle;
  {
    auto runtime = Runtime::create(2);
    handle = runtime.handle();
    EXPECT_TRUE(handle->executor().has_value());
  }
  EXPECT_FALSE(handle->executor().has_value());
  EXPECT_FALSE(handle->spawn_detached(sleep_for(1ms), "late"));
  EXPECT_FALSE(handle->spawn(add(1, 1)).wait().has_value());
}

// A quit waits for blocking steps only so long: one still running after the grace is
// counted and left alone (the task that waits for it too), and dropping the runtime
// still works once it has ended. With none running, everything goes at once.
TEST(Runtime, ShutDownWaitsForBlockingStepsOnlyForItsGrace) {
  for (const bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "a step that does not end" : "no step running");
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto runtime = Runtime::create(2);
    auto waiting = runtime.handle().spawn(
        [](std::shared_ptr<int> alive, bool stuck, std::promise<void>& started,
           std::shared_future<void> released) -> Task<void> {
          if (!stuck) {
            started.set_value();
            CancellationToken never;
            co_await never.wait();
          }
          auto step = [&started, released] {
            started.set_value();
            released.wait();
          };
          co_await spawn_blocking(std::move(step));
          ++*alive;
        }(std::move(alive), stuck, started, released),
        "waits");
    started.get_future().wait();
    EXPECT_EQ(runtime.shut_down(stuck ? 50ms : 10s), stuck ? 1u : 0u);
    EXPECT_EQ(watch.expired(), !stuck);
    release.set_value();
    { auto dropped = std::move(runtime); }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(waiting.wait().has_value());
  }
}

}  // namespace
}  // namespace platform::runtime
