#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace toolkit::qt {

// A program that opens web addresses, with the arguments that go before the address.
struct BrowserCommand {
  std::filesystem::path program;
  std::vector<std::string> leading;
};

// The program this desktop opens a web address with, chosen as Qt 6.4 chooses it and each
// found on PATH as Qt finds it: xdg-open (in a Flatpak or Snap sandbox the sandbox's own,
// which asks the desktop portal); the program DEFAULT_BROWSER, else BROWSER, names; the
// desktop's own opener (kde-open5 or `kfmclient exec` under KDE, gnome-open under GNOME);
// then google-chrome, firefox, mozilla, opera. None when there is none. The environment is
// read anew at each call.
std::optional<BrowserCommand> find_web_browser();

}  // namespace toolkit::qt
