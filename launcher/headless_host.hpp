#pragma once

#include "launcher/ui_host.hpp"

// The UI host while there is no window: serves the three channels on the main
// thread as the window would with none open, and quits on SIGINT, SIGTERM or
// SIGHUP.
namespace orvane_launcher::ui {

inline constexpr std::chrono::milliseconds kChangeCoalescing{100};

class HeadlessHost final : public UiHost {
 public:
  int run(StartInputs inputs) override;
};

}  // namespace orvane_launcher::ui
