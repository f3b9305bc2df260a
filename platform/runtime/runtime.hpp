#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "platform/runtime/detail/failure.hpp"
#include "platform/runtime/failure.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/task.hpp"

namespace platform::runtime {

// The awaitable result of a spawned task. Dropping it detaches the task.
template <class T>
class JoinHandle {
 public:
  using Result = tl::expected<T, TaskFailure>;

  explicit JoinHandle(OneShotReceiver<Result> receiver) : receiver_(std::move(receiver)) {}

  // From a runtime coroutine.
  Task<Result> join() { return join_from(std::move(receiver_)); }
  // Without waiting: nothing while the task runs.
  std::optional<Result> try_join() {
    auto received = receiver_.try_receive();
    if (!received) return std::nullopt;
    return unwrap(std::move(*received));
  }
  // Blocks the calling thread; never call it on a runtime thread.
  Result wait() { return unwrap(receiver_.wait()); }
  // Called on the finishing thread once the result is there (see OneShotReceiver).
  void on_ready(std::function<void()> waker) { receiver_.on_ready(std::move(waker)); }

 private:
  static Result unwrap(Received<Result> received) {
    if (!received) return tl::unexpected(TaskFailure{"the runtime stopped before the task finished"});
    return std::move(*received);
  }
  static Task<Result> join_from(OneShotReceiver<Result> receiver) {
    co_return unwrap(co_await receiver.receive());
  }

  OneShotReceiver<Result> receiver_;
};

// Starts `task` on its own strand of `executor` (a task never runs on two
// threads at once, races inside it included) and never awaits it. Whatever it
// throws, a ProgrammingError included, ends only the task and is logged at
// error level with `name`.
void spawn_detached(const Executor& executor, Task<void> task, std::string name);

namespace detail {

// Awaits `task`, turning whatever it throws into a logged TaskFailure.
template <class T>
Task<tl::expected<T, TaskFailure>> await_caught(Task<T> task, const std::string& name) {
  using Result = tl::expected<T, TaskFailure>;
  std::optional<Result> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.emplace();
    } else {
      result.emplace(co_await std::move(task));
    }
  } catch (...) {
    const std::string reason = describe_failure(std::current_exception());
    log_task_failure(name, reason);
    result.emplace(tl::unexpected(TaskFailure{reason}));
  }
  co_return std::move(*result);
}

template <class T>
Task<void> run_joined(Task<T> task, OneShotSender<tl::expected<T, TaskFailure>> sender, std::string name) {
  sender.send(co_await await_caught(std::move(task), name));
}

}  // namespace detail

// As spawn_detached, but the result (or the failure) can be awaited.
template <class T>
JoinHandle<T> spawn(const Executor& executor, Task<T> task, std::string name) {
  auto [sender, receiver] = make_one_shot<tl::expected<T, TaskFailure>>();
  spawn_detached(executor, detail::run_joined(std::move(task), std::move(sender), name), name);
  return JoinHandle<T>(std::move(receiver));
}

namespace detail {
struct HandleState;
}

// Spawns onto a runtime from any thread (the UI thread included). Cheap to
// copy; once the runtime has stopped, spawned tasks are dropped unstarted and
// their JoinHandles give TaskFailure.
class Handle {
 public:
  explicit Handle(std::shared_ptr<detail::HandleState> state);

  // Returns false when the runtime has stopped (the task is dropped).
  bool spawn_detached(Task<void> task, std::string name) const;

  template <class T>
  JoinHandle<T> spawn(Task<T> task, std::string name = "task") const {
    auto [sender, receiver] = make_one_shot<tl::expected<T, TaskFailure>>();
    auto joined = detail::run_joined(std::move(task), std::move(sender), name);
    spawn_detached(std::move(joined), std::move(name));
    return JoinHandle<T>(std::move(receiver));
  }

  // A worker's executor, for objects that need one (sockets, timers); each call
  // gives the next worker in turn. Nothing when the runtime has stopped.
  std::optional<Executor> executor() const;

 private:
  std::shared_ptr<detail::HandleState> state_;
};

// The workers (each a thread running a scheduler of its own) and the blocking pool.
// Destroying it stops both: running steps finish, every other task is dropped
// where it waits. Destroy it from a thread outside the runtime.
class Runtime {
 public:
  // worker_threads 0 means one per hardware thread, at least 2. Stops with the
  // programming error "an async runtime" when the threads cannot start.
  static Runtime create(unsigned worker_threads = 0);

  Runtime(Runtime&&) noexcept;
  Runtime& operator=(Runtime&&) noexcept;
  ~Runtime();

  Handle handle() const;
  unsigned worker_threads() const;

  // Stops as destroying does, but waits at most `grace` for blocking steps still
  // running; gives the number that did not end. While that is not 0 they run on,
  // and destroying the runtime still waits for them: the caller ends the process.
  unsigned shut_down(std::chrono::milliseconds grace);

  // Runs a task to its end from outside the runtime (start-up, tools, tests).
  template <class T>
  tl::expected<T, TaskFailure> block_on(Task<T> task, std::string name = "task") {
    return handle().spawn(std::move(task), std::move(name)).wait();
  }

 private:
  struct Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::runtime
