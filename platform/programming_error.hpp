#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A condition a correct build never meets ("a written timestamp reads back", ...).
// Only start-up and task boundaries catch it; nothing else throws across a module.
class ProgrammingError : public std::logic_error {
 public:
  explicit ProgrammingError(const std::string& what) : std::logic_error(what) {}
};

// Stops with the fixed text unless the condition holds.
inline void expect(bool condition, const char* what) {
  if (!condition) throw ProgrammingError(what);
}

}  // namespace platform
