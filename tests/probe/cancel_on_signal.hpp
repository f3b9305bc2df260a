#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <initializer_list>
#include <thread>

#include "platform/runtime/cancellation.hpp"

namespace probe {

// Turns the given signals into a cancellation while it lives. Made before any other
// thread, so every thread inherits the blocked signals.
class CancelOnSignal {
 public:
  CancelOnSignal(platform::runtime::CancellationToken token, std::initializer_list<int> signals) {
    sigemptyset(&signals_);
    for (int signal : signals) sigaddset(&signals_, signal);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    watcher_ = std::thread([this, token] {
      const timespec tick{0, 50'000'000};
      while (!done_.load()) {
        if (sigtimedwait(&signals_, nullptr, &tick) > 0) token.cancel();
      }
    });
  }
  ~CancelOnSignal() {
    done_.store(true);
    watcher_.join();
  }
  CancelOnSignal(const CancelOnSignal&) = delete;
  CancelOnSignal& operator=(const CancelOnSignal&) = delete;

 private:
  sigset_t signals_{};
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

}  // namespace probe
