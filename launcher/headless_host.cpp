/*
 * Runs the UI thread's loop without a window until a quit signal arrives or poll fails. The three
 * channels share one eventfd as their waker, so a single poll waits for signals, channel traffic
 * and the redraw deadline. Requests and show messages are handled at once, while change signals
 * are gathered for kChangeCoalescing and then lead to a look for a ready update. On the way out a
 * ready update is applied and the wakers are detached.
 */
#include "launcher/headless_host.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <variant>

#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"

namespace orvane_launcher::ui {

namespace {

using Clock = std::chrono::steady_clock;

platform::log::Logger ui_log() { return platform::log::get("orvane_launcher::ui"); }

// The update prompt with no window: each newly ready version is said once.
void offer_ready_update(self_update::SelfUpdate& update) {
  const auto version = update.ready_version();
  if (!version || !update.mark_offered(*version)) return;
  ui_log()->info("launcher update {} is ready: it is put in place when the launcher quits", *version);
}

void answer(UiRequest request) {
  if (auto* ask = std::get_if<UiRequest::Ask>(&request.value)) {
    ask->reply.send(false);  // nobody to ask
    return;
  }
  ui_log()->info("no window: an address was not opened");
}

}  // namespace

void on_quit(const std::shared_ptr<self_update::SelfUpdate>& update) {
  if (!update || !update->ready_version()) return;
  // A failed apply is only logged, so run still returns 0.
  if (auto applied = update->apply(); !applied) ui_log()->error("{}", applied.error());
}

int HeadlessHost::run(StartInputs inputs) {
  // Shared with the wakers, so a sender that still holds one never writes to
  // a descriptor closed (and perhaps reused) under it.
  auto wake_fd = std::make_shared<launcher_core::FileDescriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!*wake_fd) throw platform::ProgrammingError("an eventfd for the UI thread");
  const int wake = wake_fd->get();
  auto waker = [wake_fd] {
    // An eventfd takes an 8-byte number and adds it to its counter, so several wakes before the
    // next read merge into one.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd->get(), &one, sizeof one);
  };
  inputs.changed.set_waker(waker);
  inputs.requests.set_waker(waker);
  inputs.show.set_waker(waker);

  ui_log()->warn("there is no window yet: the launcher runs without one until it is stopped (Ctrl+C)");

  // A change signal waits out its burst until redraw_at; none waits while it is kNoRedraw.
  constexpr auto kNoRedraw = Clock::time_point::max();
  auto redraw_at = kNoRedraw;
  for (;;) {
    int timeout = -1;
    if (redraw_at != kNoRedraw) {
      // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until the
      // deadline. A deadline already past is clamped to 0, since a negative timeout makes poll
      // wait without limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(redraw_at - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left));
    }
    pollfd watched[2] = {{inputs.quit_signals, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(watched, 2, timeout);
    // After EINTR both revents are still 0, so the pass goes on to the channels and the deadline,
    // and the next one computes a fresh timeout.
    if (ready < 0 && errno != EINTR) break;
    if (watched[0].revents & POLLIN) {
      signalfd_siginfo info{};
      [[maybe_unused]] const auto got = ::read(inputs.quit_signals, &info, sizeof info);
      break;
    }
    if (watched[1].revents & POLLIN) {
      // The counter is cleared before the channels are drained. The other way round, a wake
      // arriving between the two would be erased and its message left waiting.
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = ::read(wake, &count, sizeof count);
    }
    while (auto request = inputs.requests.try_receive()) answer(std::move(*request));
    while (inputs.show.try_receive()) ui_log()->info("a second start asked for the window: there is none yet");
    // With a change at 0 ms the look for an update comes at 100 ms; changes at 30 and 80 ms do not
    // move that deadline and are drained when it is reached.
    if (redraw_at == kNoRedraw && inputs.changed.try_receive()) redraw_at = Clock::now() + kChangeCoalescing;
    if (redraw_at != kNoRedraw && Clock::now() >= redraw_at) {
      while (inputs.changed.try_receive()) {
      }
      redraw_at = kNoRedraw;
      if (inputs.update) offer_ready_update(*inputs.update);
    }
  }

  on_quit(inputs.update);
  // No sender may call into a closed eventfd.
  inputs.changed.set_waker({});
  inputs.requests.set_waker({});
  inputs.show.set_waker({});
  return 0;
}

}  // namespace orvane_launcher::ui
