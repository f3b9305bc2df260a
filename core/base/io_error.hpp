#pragma once

#include <string>
#include <utility>

namespace launcher_core {

// The text of an operating-system error: its description followed by
// " (os error N)", e.g. "No such file or directory (os error 2)".
std::string io_error_text(int errno_value);

// A failed file operation.
class IoError {
 public:
  enum class Kind {
    Os,           // the operating system refused; os_code() holds errno
    Interrupted,  // stopped on a cancellation token between reads
    Other,        // a blocking step could not complete
  };

  static IoError from_errno(int errno_value) { return IoError(Kind::Os, errno_value, io_error_text(errno_value)); }
  static IoError interrupted() { return IoError(Kind::Interrupted, 0, "operation interrupted"); }
  static IoError other(std::string text) { return IoError(Kind::Other, 0, std::move(text)); }
  // A step on the blocking pool that did not complete (the pool stopped, the step threw).
  static IoError background_failure() { return other("background task failed"); }

  Kind kind() const { return kind_; }
  // The errno value for Kind::Os, else 0.
  int os_code() const { return os_code_; }
  const std::string& text() const { return text_; }

  bool operator==(const IoError&) const = default;

 private:
  IoError(Kind kind, int os_code, std::string text) : kind_(kind), os_code_(os_code), text_(std::move(text)) {}

  Kind kind_;
  int os_code_;
  std::string text_;
};

}  // namespace launcher_core
