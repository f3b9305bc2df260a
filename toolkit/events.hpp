#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/geometry.hpp"
#include "toolkit/keystroke.hpp"

namespace toolkit {

class Window;

enum class MouseButton : std::uint8_t { left, right, middle, other };

struct MouseDownEvent {
  MouseButton button = MouseButton::left;
  Point position;
  Modifiers modifiers = {};
  int click_count = 1;
};
struct MouseUpEvent {
  MouseButton button = MouseButton::left;
  Point position;
  Modifiers modifiers = {};
};
struct MouseMoveEvent {
  Point position;
  std::optional<MouseButton> pressed = {};  // a button held while moving
  Modifiers modifiers = {};
};
// `delta` in logical pixels; positive y means the wheel turned away from the user
// (towards the top of the content), positive x towards its left.
struct ScrollWheelEvent {
  Point position;
  Point delta;
  Modifiers modifiers = {};
};
// A press and a release on the same element, or Enter or Space on a focused one (`keyboard`).
struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
  bool keyboard = false;
};
struct KeyDownEvent {
  Keystroke keystroke;
  std::string text;  // what the key types, UTF-8; empty for keys that type nothing
  bool repeat = false;
};

enum class Phase : std::uint8_t { capture, bubble };

// Given to every listener: the window, the phase, whether the event lies over the
// listening element (capture listeners hear events anywhere in the window), and a way
// to stop the event going further.
class EventContext {
 public:
  EventContext(Window& window, Phase phase, bool over) : window_(window), phase_(phase), over_(over) {}
  Window& window() const { return window_; }
  Phase phase() const { return phase_; }
  bool over() const { return over_; }
  void stop_propagation() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  void set_over(bool over) { over_ = over; }
  void set_phase(Phase phase) { phase_ = phase; }

 private:
  Window& window_;
  Phase phase_;
  bool over_;
  bool stopped_ = false;
};

// Cancels on destruction (unless detached). Move-only.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }
  // Keeps the subscription for as long as the emitter lives.
  void detach() { cancel_ = nullptr; }

 private:
  std::function<void()> cancel_;
};

// A view's events to its subscribers. A subscriber added or removed while an event is
// delivered takes effect from the next event; a removed one hears nothing more.
template <class E>
class EventEmitter {
 public:
  using Callback = std::function<void(const E&)>;

  Subscription subscribe(Callback callback) {
    auto entry = std::make_shared<Entry>(Entry{std::move(callback), true});
    subscribers_->push_back(entry);
    return Subscription([list = std::weak_ptr<List>(subscribers_), weak = std::weak_ptr<Entry>(entry)] {
      auto locked = list.lock();
      auto e = weak.lock();
      if (!locked || !e) return;
      e->live = false;
      std::erase(*locked, e);
    });
  }

  void emit(const E& event) {
    auto copy = *subscribers_;
    for (auto& entry : copy) {
      if (entry->live) entry->callback(event);
    }
  }

  std::size_t subscriber_count() const { return subscribers_->size(); }

 private:
  struct Entry {
    Callback callback;
    bool live;
  };
  using List = std::vector<std::shared_ptr<Entry>>;
  std::shared_ptr<List> subscribers_ = std::make_shared<List>();
};

}  // namespace toolkit
