#pragma once

#include <cstddef>
#include <string>

namespace platform::json {

// A reading error: the message and the place where reading stopped.
struct Error {
  std::string message;
  std::size_t line = 1;    // counted from 1
  std::size_t column = 0;  // bytes from 1 within the line

  // "{message} at line {line} column {column}"
  std::string text() const;
};

class Reader;  // the pull reader (platform/json/reader.hpp)

}  // namespace platform::json
