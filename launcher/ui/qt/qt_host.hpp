#pragma once

#include <functional>

#include "launcher/ui_host.hpp"
#include "toolkit/app.hpp"

// The window's host: runs ui::start in a toolkit::Application over Qt on the main thread,
// and quits on SIGINT, SIGTERM or SIGHUP read from start-up's signalfd.
namespace orvane_launcher::ui {

inline constexpr const char* kApplicationId = "com.orvane.launcher";

class QtHost final : public UiHost {
 public:
  QtHost() = default;
  // `after_start` runs right after ui::start, in the loop's first turn (the probe watches
  // the window's frames from there).
  explicit QtHost(std::function<void(toolkit::App&)> after_start) : after_start_(std::move(after_start)) {}

  int run(StartInputs inputs) override;

 private:
  std::function<void(toolkit::App&)> after_start_;
};

}  // namespace orvane_launcher::ui
