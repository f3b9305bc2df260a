#pragma once

#include <memory>

#include "launcher/library/library.hpp"
#include "platform/runtime/task.hpp"

// The launcher's start-up steps; the program's entry calls them in order.
namespace orvane_launcher::main {

// The library task: the start-up load, then a refresh 1800 s after the end of each
// refresh, for the life of the runtime. Never returns.
platform::runtime::Task<void> load_library(std::shared_ptr<library::Library> library);

}  // namespace orvane_launcher::main
