#include "core/store/part_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

// Interrupted calls are retried.
namespace launcher_core::store {
namespace {

// The entry itself, symbolic links not followed.
tl::expected<struct stat, IoError> entry_status(const std::filesystem::path& path) {
  struct stat status {};
  if (retrying([&] { return ::lstat(path.c_str(), &status); }) < 0) return tl::unexpected(IoError::from_errno(errno));
  return status;
}

// The part file as an earlier attempt left it, when it is a regular file of its own.
// Anything else in its place is unlinked, never followed nor written: a symbolic link
// whose target lies elsewhere, a FIFO, and a file with another name, which may be the
// placed copy of a completed download (a later job writing into it would change that
// copy). Nothing when no such file is there.
tl::expected<std::optional<struct stat>, IoError> own_part(const std::filesystem::path& path) {
  auto status = entry_status(path);
  if (!status) return std::nullopt;
  if (S_ISREG(status->st_mode) && status->st_nlink == 1) return *status;
  if (auto removed = remove_file(path, IfMissing::ok); !removed) return tl::unexpected(std::move(removed.error()));
  return std::nullopt;
}

}  // namespace

// Only a regular file is written.
tl::expected<std::unique_ptr<FileDescriptor>, IoError> open_for_writing(const std::filesystem::path& path,
                                                                       bool append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
  FileDescriptor opened(retrying([&] { return ::open(path.c_str(), flags, 0666); }));
  if (!opened.valid()) return tl::unexpected(IoError::from_errno(errno));
  auto file = std::make_unique<FileDescriptor>(std::move(opened));
  struct stat status {};
  if (::fstat(file->get(), &status) != 0) return tl::unexpected(IoError::from_errno(errno));
  if (!S_ISREG(status.st_mode)) return tl::unexpected(IoError::from_errno(EINVAL));
  return file;
}

tl::expected<std::uint64_t, IoError> file_length(const std::filesystem::path& path) {
  auto status = entry_status(path);
  if (!status) return tl::unexpected(std::move(status.error()));
  if (!S_ISREG(status->st_mode)) return tl::unexpected(IoError::from_errno(EINVAL));
  return static_cast<std::uint64_t>(status->st_size);
}

tl::expected<void, IoError> truncate_file(int fd) {
  if (retrying([fd] { return ::ftruncate(fd, 0); }) < 0) return tl::unexpected(IoError::from_errno(errno));
  return {};
}

// The part file stays, so the download outlives a job that fails or is stopped before
// its version is in place; the job that succeeds lets go of it. Where the file system
// cannot link it there, it moves, as it always may.
tl::expected<void, IoError> place_file(const std::filesystem::path& part_file, const std::filesystem::path& target,
                                       mode_t mode) {
  const char* from = part_file.c_str();
  const char* to = target.c_str();
  if (retrying([&] { return ::link(from, to); }) < 0 && retrying([&] { return ::rename(from, to); }) < 0)
    return tl::unexpected(IoError::from_errno(errno));
  if (retrying([&] { return ::chmod(to, mode); }) < 0) return tl::unexpected(IoError::from_errno(errno));
  // Starts the write-back now, while other files still download, so the flush that
  // makes the placed version durable finds little left to write. Only a hint.
  const FileDescriptor placed(retrying([&] { return ::open(to, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
  if (placed.valid()) ::sync_file_range(placed.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

// What an earlier attempt left counts as received. Anything but a regular file of its
// own in its place is unlinked, never followed (own_part); a file longer than the
// object is removed; held bytes are hashed. The open makes a missing file but never truncates one.
tl::expected<Prepared, IoError> prepare_part(const std::filesystem::path& part_file, std::uint64_t size) {
  Prepared prepared;
  auto status = own_part(part_file);
  if (!status) return tl::unexpected(std::move(status.error()));
  bool present = status->has_value();
  prepared.held = present ? static_cast<std::uint64_t>((*status)->st_size) : 0;
  if (prepared.held > size) {
    if (auto removed = remove_file(part_file, IfMissing::error); !removed)
      return tl::unexpected(std::move(removed.error()));
    prepared.held = 0;
    present = false;
  }
  if (prepared.held > 0) {
    auto hashed = hash_partial(part_file);
    if (!hashed) return tl::unexpected(std::move(hashed.error()));
    prepared.state = std::move(*hashed);
  }
  if (prepared.held < size) {
    prepared.file = open_for_writing(part_file, true);
    prepared.created = prepared.file.has_value() && !present;
  }
  return prepared;
}

tl::expected<void, IoError> write_empty_file(const std::filesystem::path& path) {
  if (auto own = own_part(path); !own) return tl::unexpected(std::move(own.error()));
  auto file = open_for_writing(path, false);
  if (!file) return tl::unexpected(std::move(file.error()));
  return {};
}

tl::expected<hash::Sha256, IoError> hash_partial(const std::filesystem::path& part_file) {
  hash::Sha256 state;
  auto fed = hash::feed_file(part_file, state);
  if (!fed) return tl::unexpected(std::move(fed.error()));
  return state;
}

}  // namespace launcher_core::store
