/*
 * Runs the interface inside a Qt application until its loop ends, turning signals read from a
 * descriptor into an ordinary quit.
 */
#include "launcher/ui/qt/qt_host.hpp"

#include <sys/signalfd.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

#include "launcher/main.hpp"
#include "launcher/ui/assets.hpp"
#include "launcher/ui/start.hpp"
#include "toolkit/qt/application.hpp"
#include "toolkit/qt/descriptor_watch.hpp"

namespace orvane_launcher::ui {

int QtHost::run(StartInputs inputs) {
  // Qt reads no option of ours: the launcher's own arguments were handled by start-up.
  static char program_name[] = "orvane-launcher";
  // Qt refers to argc and argv for as long as the application lives, hence the static storage.
  static char* qt_argv[] = {program_name, nullptr};
  static int qt_argc = 1;
  toolkit::Application app(qt_argc, qt_argv, {kApplicationId, std::string(main::kProductName)});

  std::optional<toolkit::DescriptorWatch> quit_watch;
  // A negative descriptor means there is no signal source, and no watch is set up.
  if (inputs.quit_signals >= 0) {
    const int fd = inputs.quit_signals;
    quit_watch.emplace(app, fd, [fd, &app] {
      signalfd_siginfo info{};
      // Reading takes the pending signal off the descriptor, which would otherwise stay readable.
      [[maybe_unused]] const auto got = ::read(fd, &info, sizeof info);
      app.quit();
    });
  }

  return app.run([this, &inputs](toolkit::App& a) {
    a.set_asset_source(std::make_shared<Assets>());
    start(std::move(inputs), a);
    if (after_start_) after_start_(a);
  });
}

}  // namespace orvane_launcher::ui
