#pragma once

#include <errno.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "core/base/io_error.hpp"

// The program's one file layer: the owner of a descriptor, the retry of an interrupted
// call, and the reading, writing and removal of small files. Every call here blocks.
namespace launcher_core {

// Repeats a system call while a signal interrupts it (-1 with EINTR). Not for close():
// Linux has released the descriptor by then.
template <class Call>
auto retrying(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Owns an open file descriptor (or none, -1) and closes it when dropped. Closing is
// not retried on EINTR: Linux has released the descriptor by then.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Hands the descriptor over without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now, whatever close() says.
  void reset();
  // Closes now; the error of close() when there is one (EINTR is none: the descriptor
  // is released all the same).
  std::optional<IoError> close();

 private:
  int fd_ = -1;
};

// Waits until what was written through `fd` has reached the disk (fsync).
tl::expected<void, IoError> sync_to_disk(int fd);

// Waits until the entries of `folder` (a rename into it, say) have reached the disk.
tl::expected<void, IoError> sync_folder(const std::filesystem::path& folder);

// What removing a file that is not there gives: the store must know, a clean-up need not.
enum class IfMissing : bool { ok, error };

// Unlinks one name (a symbolic link itself, never its target); a missing one is
// success with IfMissing::ok and ENOENT with IfMissing::error.
tl::expected<void, IoError> remove_file(const std::filesystem::path& path, IfMissing if_missing);

// Writes every byte, retrying interrupted and short writes.
tl::expected<void, IoError> write_all(int fd, std::string_view bytes);

enum class FollowLinks : bool { no, yes };

// A file the program expects to be regular, open for reading, with its status as opened.
struct RegularFile {
  FileDescriptor fd;
  struct stat status;
};

// Opens a file the program reads as a regular file (an installed file, state.json, a
// hashed file). The open does not block and anything but a regular file is refused at
// once, so a FIFO or a device in its place cannot stall the caller: a folder is EISDIR,
// anything else EINVAL (a socket already fails the open, ENXIO). A missing file is
// ENOENT. With FollowLinks::no a link in its place is refused (ELOOP). Reads of the
// descriptor behave as for any regular file; it is not inherited by started processes.
tl::expected<RegularFile, IoError> open_regular_for_reading(const std::filesystem::path& path,
                                                            FollowLinks follow = FollowLinks::yes);

// The whole content of a small file the program keeps (state.json, account.json), opened
// as open_regular_for_reading opens it, of at most `limit` bytes (EFBIG otherwise, also
// when it grows past the limit while read).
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
