/*
 * Joins a reading error's message and its place into one text.
 */
#include "platform/json/error.hpp"

namespace platform::json {

std::string Error::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace platform::json
