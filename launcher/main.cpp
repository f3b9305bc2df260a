#include "launcher/main.hpp"

#include <utility>

namespace orvane_launcher::main {

namespace rt = platform::runtime;

rt::Task<void> load_library(std::shared_ptr<library::Library> library) {
  auto loading = library::Library::load(library);
  co_await std::move(loading);
  for (;;) {
    // Counted from the end of the last refresh, not on a fixed schedule.
    const auto& clock = library->clock();
    auto pause = clock.sleep_until(clock.now() + library::Library::kRefreshInterval);
    co_await std::move(pause);
    const library::RefreshHandle refresh = library->refresh();
    co_await refresh.wait();
  }
}

}  // namespace orvane_launcher::main
