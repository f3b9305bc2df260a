#pragma once

#include <chrono>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace platform::runtime {

// A coroutine on the runtime. Await it, or hand it to spawn / spawn_detached.
//
// g++ 12 destroys a lambda or a braced temporary that appears inside a
// co_await expression twice (`co_await spawn_blocking([path] {...})`,
// `co_await f(Request{...})`). Name such values first and move them in:
//   auto step = [path] { ... };
//   auto result = co_await spawn_blocking(std::move(step));
template <class T = void>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// A spawned task or blocking step that did not produce its result: it threw,
// or the runtime stopped first. `reason` is for logs; callers that show a text
// use their own ("background task failed").
struct TaskFailure {
  std::string reason;
};

}  // namespace platform::runtime
