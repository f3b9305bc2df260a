#pragma once

#include <memory>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/runtime/task.hpp"

namespace platform::runtime {

namespace detail {

// The caller's cancellation, relayed to a task on another strand. Touched only on
// that strand; `finished` keeps a late relay away from the task's freed state.
struct CancelRelay {
  boost::asio::cancellation_signal signal;
  bool finished = false;
};

template <class T>
Task<T> run_relayed(std::shared_ptr<CancelRelay> relay, Task<T> task) {
  struct MarkFinished {
    CancelRelay& relay;
    ~MarkFinished() { relay.finished = true; }
  } mark{*relay};
  co_return co_await std::move(task);
}

}  // namespace detail

// A strand of its own for a task on `executor`. Its hand-offs (the strand's next turn,
// a dispatch that finds it busy) stay on the worker at hand: waking another for each
// costs more than the step.
inline boost::asio::strand<boost::asio::any_io_executor> task_strand(const boost::asio::any_io_executor& executor) {
  return boost::asio::make_strand(
      boost::asio::any_io_executor(boost::asio::prefer(executor, boost::asio::execution::relationship.continuation)));
}

// Runs `task` on `strand` and gives its result; a cancellation of the caller's wait
// reaches the task on its strand.
//
// Awaiting co_spawn(strand, task, use_awaitable) directly is not safe in Asio 1.81:
// its cancellation handler posts a pointer to a signal that a task finishing in the
// meantime has already freed. Here the relay is shared and emits only while the task
// still runs.
template <class T>
Task<T> run_on(boost::asio::strand<boost::asio::any_io_executor> strand, Task<T> task) {
  auto relay = std::make_shared<detail::CancelRelay>();
  auto caller = co_await boost::asio::this_coro::cancellation_state;
  if (auto slot = caller.slot(); slot.is_connected()) {
    slot.assign([relay, strand](boost::asio::cancellation_type type) {
      boost::asio::post(strand, [relay, type] {
        if (!relay->finished) relay->signal.emit(type);
      });
    });
  }
  auto running = boost::asio::co_spawn(strand, detail::run_relayed(relay, std::move(task)),
                                       boost::asio::bind_cancellation_slot(relay->signal.slot(),
                                                                           boost::asio::use_awaitable));
  co_return co_await std::move(running);
}

}  // namespace platform::runtime
