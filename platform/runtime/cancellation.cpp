/*
 * Implements a one-way cancel flag whose copies share one State. Coroutines park a waiter in it
 * and callbacks register a hook, both under the State mutex that cancel() also takes to set the
 * flag. Whichever comes first, a registration is either found by cancel() in its list or sees the
 * flag set and is served on the spot.
 */
#include "platform/runtime/cancellation.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime/detail/parking.hpp"

namespace platform::runtime {

namespace {

// One on_cancel call's function; its mutex keeps a drop from racing a call.
struct Hook {
  std::mutex mutex;
  std::function<void()> fn;

  void fire() {
    std::lock_guard lock(mutex);
    // The exchange empties fn before the call, so a second fire() finds nothing to run.
    if (fn) std::exchange(fn, nullptr)();
  }
};

// What on_cancel hands out: dropping it disarms the hook.
struct HookHandle {
  explicit HookHandle(std::shared_ptr<Hook> hook) : hook(std::move(hook)) {}
  HookHandle(const HookHandle&) = delete;
  HookHandle& operator=(const HookHandle&) = delete;
  ~HookHandle() {
    std::lock_guard lock(hook->mutex);
    hook->fn = nullptr;
  }

  std::shared_ptr<Hook> hook;
};

}  // namespace

struct CancellationToken::State {
  std::mutex mutex;
  std::atomic<bool> cancelled = false;
  std::vector<std::shared_ptr<detail::Waiter<std::monostate>>> waiters;
  // Weak, so the handle given to the caller decides how long a hook lives.
  std::vector<std::weak_ptr<Hook>> hooks;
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
  std::vector<std::weak_ptr<Hook>> hooks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true)) return;
    // Taken out under the lock but run after it, so a callback never runs with the token's mutex
    // held.
    waiters.swap(state_->waiters);
    hooks.swap(state_->hooks);
  }
  for (auto& waiter : waiters) waiter->complete({}, std::monostate{});
  for (auto& weak : hooks) {
    // The locked pointer keeps the hook and its mutex alive through the call, even if the handle
    // is dropped meanwhile.
    if (auto hook = weak.lock()) hook->fire();
  }
}

std::shared_ptr<void> CancellationToken::on_cancel(std::function<void()> fn) const {
  auto hook = std::make_shared<Hook>();
  hook->fn = std::move(fn);
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      // Hooks dropped since stay behind until the next one comes.
      std::erase_if(state_->hooks, [](const std::weak_ptr<Hook>& h) { return h.expired(); });
      state_->hooks.push_back(hook);
      return std::make_shared<HookHandle>(std::move(hook));
    }
  }
  hook->fire();
  // Converted to shared_ptr<void>, the pointer still runs ~HookHandle when the last copy goes.
  return std::make_shared<HookHandle>(std::move(hook));
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

Task<void> CancellationToken::wait() const { return wait_for(state_); }

}  // namespace platform::runtime
