#include <memory>
#include <string>
#include <vector>

#include "launcher/headless_host.hpp"
#include "launcher/main.hpp"

// Until the window exists, the launcher runs headless.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return orvane_launcher::main::run(args, std::make_unique<orvane_launcher::ui::HeadlessHost>(),
                                    orvane_launcher::main::Services{});
}
