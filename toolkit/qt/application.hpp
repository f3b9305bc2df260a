#pragma once

#include <functional>
#include <memory>
#include <string>

#include "toolkit/app.hpp"

namespace toolkit {

namespace qt {
struct Holder;
}

// The application name for X11 (WM_CLASS class, QCoreApplication::setApplicationName) and
// Wayland (app_id, QGuiApplication::setDesktopFileName).
struct ApplicationInfo {
  std::string app_id;
  std::string display_name;
};

namespace qt::detail {
// Constructed before App, so App can be given the platform.
struct HolderBase {
  HolderBase(int& argc, char** argv, const ApplicationInfo& info);
  ~HolderBase();
  std::unique_ptr<Holder> holder;
  Platform& platform();
};
}  // namespace qt::detail

// toolkit::App over QGuiApplication (no widgets). One per process, on the main thread.
// Quitting on the last window closed is off (setQuitOnLastWindowClosed(false)): the
// application's window-closed hooks decide. The on-quit hooks run on aboutToQuit.
class Application : private qt::detail::HolderBase, public App {
 public:
  Application(int& argc, char** argv, const ApplicationInfo& info);
  ~Application() override;

  // Runs the event loop and calls `start` on its first turn. When a callback threw a
  // ProgrammingError, the loop quit and it is rethrown here; otherwise the loop's exit code.
  int run(const std::function<void(App&)>& start);

  // Runs the loop until `done` holds or `timeout_ms` pass (tests); true when it held.
  bool process_until(const std::function<bool()>& done, int timeout_ms = 5000);
};

}  // namespace toolkit
