/*
 * Starts the launcher with the Qt host and default services, returning run's result as the exit
 * status.
 */
#include <memory>
#include <string>
#include <vector>

#include "launcher/main.hpp"
#include "launcher/ui/qt/qt_host.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return orvane_launcher::main::run(args, std::make_unique<orvane_launcher::ui::QtHost>(),
                                    orvane_launcher::main::Services{});
}
