#include "platform/runtime/cancellation.hpp"

#include <atomic>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/runtime/detail/parking.hpp"

namespace platform::runtime {

struct CancellationToken::State {
  std::mutex mutex;
  std::atomic<bool> cancelled = false;
  std::vector<std::shared_ptr<detail::Waiter<std::monostate>>> waiters;
};

namespace {

Task<void> wait_for(std::shared_ptr<CancellationToken::State> state) {
  auto attach = [state](std::shared_ptr<detail::Waiter<std::monostate>> waiter) {
    std::lock_guard lock(state->mutex);
    if (state->cancelled.load()) {
      waiter->complete({}, std::monostate{});
      return;
    }
    // Waiters that lost a race stay behind until the next wait.
    std::erase_if(state->waiters, [](const auto& w) { return !w->pending(); });
    state->waiters.push_back(std::move(waiter));
  };
  co_await detail::park<std::monostate>(std::move(attach));
}

}  // namespace

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::vector<std::shared_ptr<detail::Waiter<std::monostate>>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true)) return;
    waiters.swap(state_->waiters);
  }
  for (auto& waiter : waiters) waiter->complete({}, std::monostate{});
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

Task<void> CancellationToken::wait() const { return wait_for(state_); }

}  // namespace platform::runtime
