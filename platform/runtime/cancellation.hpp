#pragma once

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

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::runtime
