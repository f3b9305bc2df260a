#pragma once

#include <string_view>

namespace platform::runtime::detail {

// Logged at error level, target platform::runtime.
void log_task_failure(std::string_view name, std::string_view reason);

}  // namespace platform::runtime::detail
