#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace launcher_core {

// The text of an operating-system error: its description followed by
// " (os error N)", e.g. "No such file or directory (os error 2)".
std::string io_error_text(int errno_value);

// A failed file operation of the store, the hashing and the installer.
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

// Owns an open file descriptor and closes it when dropped. Closing is not retried
// on EINTR: Linux has released the descriptor by then.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }
  // Hands the descriptor over without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes every byte, retrying interrupted and short writes.
tl::expected<void, IoError> write_all(int fd, std::string_view bytes);

// The whole content of a small file the program keeps (state.json, account.json). It is
// opened without blocking, so a FIFO in its place cannot stall the caller, and it must
// be a regular file (EINVAL otherwise, EISDIR for a folder) of at most `limit` bytes
// (EFBIG otherwise, also when it grows past the limit while read). A missing file is
// ENOENT. With FollowLinks::no a link in its place is refused (ELOOP).
enum class FollowLinks : bool { no, yes };
tl::expected<std::string, IoError> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                                   FollowLinks follow = FollowLinks::yes);

// A small file the program keeps opened for writing, created with `mode` before the umask
// when missing, not truncated and not inherited by started processes (instance.lock). The
// open neither blocks (a FIFO without a reader) nor follows a link, and only a regular file
// is opened; whatever else stands at `path` is removed and the file made afresh.
tl::expected<FileDescriptor, IoError> open_regular_or_recreate(const std::filesystem::path& path,
                                                               unsigned mode = 0666);

// Writes the whole of a small file in place (instance.port, selected-game, Cache/catalog.tmp),
// opened as open_regular_or_recreate opens it with mode 0666, then truncated. No sync.
tl::expected<void, IoError> write_small_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace launcher_core
