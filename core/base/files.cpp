/*
 * Wraps POSIX file calls so that descriptors have one owner and failures come back as IoError
 * values. Both open helpers use non-blocking flags and then fstat the descriptor they got, so the
 * type check concerns the opened file and not what the name may point to later. read_small_file
 * builds on the reading helper. write_small_file builds on the writing one, through a step that
 * removes a non-regular entry and tries once more.
 */
#include "core/base/files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

namespace launcher_core {

// The old descriptor is closed before the new one is taken, and other is left with -1, so one
// owner closes each descriptor. Without the self check, reset() would close the descriptor about
// to be kept.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<IoError> FileDescriptor::close() {
  if (fd_ < 0) return std::nullopt;
  // release() sets fd_ to -1 before the system call runs, so the destructor cannot close the same
  // number again, even when close reports an error.
  if (::close(release()) != 0 && errno != EINTR) return IoError::from_errno(errno);
  return std::nullopt;
}

tl::expected<void, IoError> sync_to_disk(int fd) {
  if (retrying([fd] { return ::fsync(fd); }) != 0) return tl::unexpected(IoError::from_errno(errno));
  return {};
}

tl::expected<void, IoError> sync_folder(const std::filesystem::path& folder) {
  const FileDescriptor fd(retrying([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.valid()) return tl::unexpected(IoError::from_errno(errno));
  return sync_to_disk(fd.get());
}

tl::expected<void, IoError> remove_file(const std::filesystem::path& path, IfMissing if_missing) {
  if (retrying([&] { return ::unlink(path.c_str()); }) == 0) return {};
  if (errno == ENOENT && if_missing == IfMissing::ok) return {};
  return tl::unexpected(IoError::from_errno(errno));
}

tl::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return tl::unexpected(IoError::from_errno(errno));
    // A zero count would leave bytes unchanged and loop forever, so it ends as an error. A short
    // write just goes round again: with 10 bytes left and 4 written, the next call offers the last
    // 6.
    if (written == 0) return tl::unexpected(IoError::other("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

tl::expected<RegularFile, IoError> open_regular_for_reading(const std::filesystem::path& path, FollowLinks follow) {
  // O_NONBLOCK lets the open of a FIFO return at once, so the fstat check below can refuse it;
  // O_NOCTTY keeps a terminal at this path from becoming the controlling one.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow == FollowLinks::no ? O_NOFOLLOW : 0);
  RegularFile file{FileDescriptor(retrying([&] { return ::open(path.c_str(), flags); })), {}};
  if (!file.fd.valid()) return tl::unexpected(IoError::from_errno(errno));
  if (::fstat(file.fd.get(), &file.status) != 0) return tl::unexpected(IoError::from_errno(errno));
  if (S_ISDIR(file.status.st_mode)) return tl::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(file.status.st_mode)) return tl::unexpected(IoError::from_errno(EINVAL));
  return file;
}

tl::expected<std::string, IoError> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                                   FollowLinks follow) {
  const auto file = open_regular_for_reading(path, follow);
  if (!file) return tl::unexpected(file.error());
  const int fd = file->fd.get();
  const struct stat& status = file->status;
  if (static_cast<std::uint64_t>(status.st_size) > limit) return tl::unexpected(IoError::from_errno(EFBIG));

  std::string text;
  text.reserve(static_cast<std::size_t>(status.st_size));
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t count = retrying([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (count < 0) return tl::unexpected(IoError::from_errno(errno));
    if (count == 0) return text;
    // text.size() never exceeds limit here, so the subtraction cannot wrap. With a limit of 100
    // and 90 bytes held, a read of 10 is appended and one of 11 gives EFBIG.
    if (static_cast<std::size_t>(count) > limit - text.size()) return tl::unexpected(IoError::from_errno(EFBIG));
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

namespace {

// `path` opened for writing when it is, or becomes, a regular file; no descriptor when
// something else stands there: a link (ELOOP), a FIFO or socket with nobody at the other
// end (ENXIO), a folder (EISDIR), a device.
tl::expected<FileDescriptor, IoError> open_regular_for_writing(const std::filesystem::path& path, int extra_flags,
                                                               mode_t mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  FileDescriptor file(retrying([&] { return ::open(path.c_str(), kFlags | extra_flags, mode); }));
  if (!file) {
    // An empty descriptor is a success value here: it says that something other than a regular
    // file is in the way, and the caller must tell it from an error.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return FileDescriptor();
    return tl::unexpected(IoError::from_errno(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return tl::unexpected(IoError::from_errno(errno));
  if (!S_ISREG(info.st_mode)) return FileDescriptor();
  return file;
}

}  // namespace

tl::expected<FileDescriptor, IoError> open_regular_or_recreate(const std::filesystem::path& path, unsigned mode) {
  auto opened = open_regular_for_writing(path, 0, mode);
  if (!opened) return tl::unexpected(opened.error());
  if (!*opened) {
    // Not a file to open through: a fresh one takes its place.
    if (auto removed = remove_file(path, IfMissing::ok); !removed) return tl::unexpected(removed.error());
    // O_EXCL makes the open fail with EEXIST if another entry has appeared at the name since the
    // removal, so only a newly created file is accepted.
    opened = open_regular_for_writing(path, O_EXCL, mode);
    if (!opened) return tl::unexpected(opened.error());
    if (!*opened) return tl::unexpected(IoError::from_errno(EEXIST));
  }
  return std::move(*opened);
}

tl::expected<void, IoError> write_small_file(const std::filesystem::path& path, std::string_view bytes) {
  auto opened = open_regular_or_recreate(path);
  if (!opened) return tl::unexpected(opened.error());
  const int fd = opened->release();
  tl::expected<void, IoError> written;
  // Truncation waits until the descriptor is known to be a regular file, which is why O_TRUNC is
  // not among the open flags. After release() no owner closes fd, so both branches must run on to
  // the close below.
  if (::ftruncate(fd, 0) != 0) {
    written = tl::unexpected(IoError::from_errno(errno));
  } else {
    written = write_all(fd, bytes);
  }
  if (::close(fd) != 0 && written) written = tl::unexpected(IoError::from_errno(errno));
  return written;
}

}  // namespace launcher_core
