#pragma once

#include <cstdlib>

namespace test_support {

// Nothing a test sends may reach beyond loopback, whatever proxy the environment names.
// Including this header turns the proxies off before main runs.
inline const bool proxies_off = [] {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  setenv("no_proxy", "*", 1);
  return true;
}();

}  // namespace test_support
