/*
 * Turns errno values into messages, closes descriptors when their owner dies, and writes whole
 * buffers, retrying interrupted calls and returning failures as values.
 */
#include "core/io_error.hpp"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace launcher_core {

std::string io_error_text(int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may or may not live in the buffer.
  const char* description = strerror_r(errno_value, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(errno_value) + ")";
}

FileDescriptor::~FileDescriptor() { ::close(fd_); }

tl::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(IoError::from_errno(errno));
    }
    // A zero result leaves the view unchanged, so looping on it might never end.
    if (written == 0) return tl::unexpected(IoError::other("failed to write whole buffer"));
    // A short write is normal: 60 of 100 bytes taken leaves 40 for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace launcher_core
