#pragma once

#include <exception>
#include <string>

namespace platform::runtime {

// The text of whatever a task threw: what() of a std::exception, a fixed text for anything else.
std::string describe_failure(const std::exception_ptr& error);

}  // namespace platform::runtime
