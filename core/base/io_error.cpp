#include "core/base/io_error.hpp"

#include <string.h>

namespace launcher_core {

std::string io_error_text(int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may or may not live in the buffer.
  const char* description = strerror_r(errno_value, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(errno_value) + ")";
}

}  // namespace launcher_core
