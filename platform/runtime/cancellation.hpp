#pragma once

#include <functional>
#include <memory>

#include "platform/runtime/task.hpp"

namespace platform::runtime {

// A shared cancel flag. Copies share one token; any thread may fire it.
// Coroutines await wait() (alone or in a race); blocking steps poll
// is_cancelled() between reads.
class CancellationToken {
 public:
  CancellationToken();  // a fresh token, not cancelled

  // Idempotent. From a thread outside the runtime this only posts to the
  // executors of the waiting coroutines.
  void cancel() const;
  bool is_cancelled() const;

  // Completes once the token is cancelled, at once when it already is.
  Task<void> wait() const;

  // Calls `fn` once, on the thread that cancels the token (at once, here, when it
  // already is cancelled), unless the returned hook was dropped first. Dropping the
  // hook waits for a call under way. For waits that last many rounds, where a
  // wait() per round would cost a task each time; `fn` must be brief and must not
  // cancel or drop hooks itself (posting to an executor is what it is for).
  [[nodiscard]] std::shared_ptr<void> on_cancel(std::function<void()> fn) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::runtime
