#pragma once

#include <string_view>

namespace orvane_launcher {

// The launcher's own version; launcher/CMakeLists.txt checks that project(VERSION) agrees.
inline constexpr std::string_view LAUNCHER_VERSION = "0.1.140";

// The user agent of this version. The launcher builds its own from the version it
// runs as (a test may name another); the probe sends this one.
inline constexpr std::string_view USER_AGENT = "OrvaneLauncher/0.1.140";

static_assert(USER_AGENT.substr(USER_AGENT.find('/') + 1) == LAUNCHER_VERSION,
              "the user agent names the launcher's version");

}  // namespace orvane_launcher
