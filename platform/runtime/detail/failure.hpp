#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace platform::runtime::detail {

// The text of whatever a task threw.
std::string describe_failure(const std::exception_ptr& error);
// Logged at error level, target platform::runtime.
void log_task_failure(std::string_view name, std::string_view reason);

}  // namespace platform::runtime::detail
