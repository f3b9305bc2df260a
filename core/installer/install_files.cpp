/*
 * File operations for installing: copying, reuse of files proved identical by hash, removal of
 * trees, and replacement of a file through a temporary. Copies try the kernel first and fall back
 * to plain reads and writes; reuse_identical tries a hard link before it settles for a verified
 * copy. Removal works through open folder descriptors, with remove_contents and remove_entry
 * calling each other down the tree. Errors are built from errno, so it has to be read before
 * another call can change it.
 */
#include "core/installer/install_files.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/unicode/unicode.hpp"

namespace launcher_core::install_files {
namespace {

constexpr std::size_t kBufferSize = hash::kReadSize;
// Pieces of an in-kernel copy, so a cancellation is seen between them.
constexpr std::size_t kKernelCopyPiece = 16 << 20;

// Call it directly after the failing call, before anything else can overwrite errno.
IoError last_error() { return IoError::from_errno(errno); }

// Close-on-exec is added to every open made here, so child programs do not inherit the descriptor.
// On failure the result is invalid and callers read errno for the reason.
FileDescriptor open_path(const Path& path, int flags, mode_t mode = 0) {
  return FileDescriptor(retrying([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
}

// A result of 0 is the end of the file, not an error.
tl::expected<std::size_t, IoError> read_some(int fd, std::uint8_t* buffer, std::size_t size) {
  const ssize_t n = retrying([&] { return ::read(fd, buffer, size); });
  if (n < 0) return tl::unexpected(last_error());
  return static_cast<std::size_t>(n);
}

// write may accept fewer bytes than offered, so the loop goes on from where it stopped: 4 of 10
// taken leaves 6 for the next call.
tl::expected<void, IoError> write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = retrying([&] { return ::write(fd, bytes, size); });
    if (n < 0) return tl::unexpected(last_error());
    // Without progress or an error the loop would never end, so this is turned into an error.
    if (n == 0) return tl::unexpected(IoError::from_errno(EIO));
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

enum class KernelCopy { Done, Unsupported };

// A reflink, else copy_file_range until the source ends. Unsupported when the
// file systems offer neither (nothing was written then).
tl::expected<KernelCopy, IoError> kernel_copy(int in, int out, const hash::CancelCheck& cancelled) {
  // A reflink shares the source's blocks for the whole file in one step. Any failure just moves on
  // to copying.
  if (retrying([&] { return ::ioctl(out, FICLONE, in); }) == 0) return KernelCopy::Done;
  bool copied_any = false;
  for (;;) {
    if (cancelled && cancelled()) return tl::unexpected(IoError::interrupted());
    // Null offsets make the call use and advance both descriptors' own positions, so each round
    // continues after the last.
    const ssize_t n = retrying([&] { return ::copy_file_range(in, nullptr, out, nullptr, kKernelCopyPiece, 0); });
    if (n < 0) {
      const int error = errno;
      // These codes can mean that this pair of files cannot be copied this way. That reading holds
      // only before the first piece; after it they are returned as errors, since the target
      // already has content.
      const bool unsupported =
          error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
      if (!copied_any && unsupported) return KernelCopy::Unsupported;
      return tl::unexpected(IoError::from_errno(error));
    }
    // The source has ended; an empty one arrives here on the first round.
    if (n == 0) return KernelCopy::Done;
    copied_any = true;
  }
}

// A read buffer for a file of `size` bytes: never larger than one read, and never
// cleared first, since every byte used is read into it.
std::size_t buffer_size_for(std::uint64_t size) {
  // One byte more than the file lets a single read take it whole with room to spare. Within the
  // limits, 10000 bytes ask for 10001, while 100 bytes are raised to 4096.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(size + 1, 4096, kBufferSize));
}

// Plain reads and writes until the source ends, feeding `state` when given.
tl::expected<void, IoError> plain_copy(int in, int out, hash::Sha256* state, const hash::CancelCheck& cancelled,
                                       std::size_t buffer_size = kBufferSize) {
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size);
  for (;;) {
    if (cancelled && cancelled()) return tl::unexpected(IoError::interrupted());
    auto got = read_some(in, buffer.get(), buffer_size);
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) return {};
    // The hash covers the very bytes that are handed to write_all next, so the source need not be
    // read twice.
    if (state) state->update(std::span<const std::uint8_t>(buffer.get(), *got));
    auto written = write_all(out, buffer.get(), *got);
    if (!written) return written;
  }
}

bool is_missing(int error) { return error == ENOENT; }

// Declared early because remove_contents and remove_entry call each other.
tl::expected<void, IoError> remove_entry(int folder, const std::string& name);

// Removes everything inside the open folder, depth first, never following a link.
tl::expected<void, IoError> remove_contents(int folder) {
  // The names are collected and the listing closed before anything is removed, so entries do not
  // vanish under readdir and no listing stays open during the descent.
  std::vector<std::string> names;
  {
    // closedir closes the descriptor it was given, so the listing gets a duplicate and `folder`
    // stays usable for the removals.
    FileDescriptor listing_fd(retrying([&] { return ::fcntl(folder, F_DUPFD_CLOEXEC, 0); }));
    if (!listing_fd.valid()) return tl::unexpected(last_error());
    DIR* listing = ::fdopendir(listing_fd.get());
    if (!listing) return tl::unexpected(last_error());
    listing_fd.release();  // the listing closes it
    std::unique_ptr<DIR, int (*)(DIR*)> closing(listing, ::closedir);
    for (;;) {
      // readdir returns null both at the end and on failure; only errno, cleared first, tells them
      // apart.
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (!entry) {
        if (errno == EINTR) continue;
        if (errno != 0) return tl::unexpected(last_error());
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
  }
  for (const std::string& name : names) {
    // Stops at the first failure, leaving the remaining entries in place.
    if (auto removed = remove_entry(folder, name); !removed) return removed;
  }
  return {};
}

// The entry `name` of the open folder and, when it is a real folder, everything in it.
tl::expected<void, IoError> remove_entry(int folder, const std::string& name) {
  // The open is also the type test: with these flags it succeeds only for a real folder. A link or
  // plain file fails with ELOOP or ENOTDIR and is unlinked below, which removes a link and not
  // what it points to.
  FileDescriptor child(
      retrying([&] { return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!child.valid()) {
    // An entry that is already gone counts as removed, here and after both unlinkat calls.
    if (is_missing(errno)) return {};
    if (errno != ELOOP && errno != ENOTDIR) return tl::unexpected(last_error());
    if (retrying([&] { return ::unlinkat(folder, name.c_str(), 0); }) != 0 && !is_missing(errno))
      return tl::unexpected(last_error());
    return {};
  }
  if (auto emptied = remove_contents(child.get()); !emptied) return emptied;
  child.close();
  // Works only on an empty folder, so an entry added since the listing makes this fail instead of
  // being lost unseen.
  if (retrying([&] { return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR); }) != 0 && !is_missing(errno))
    return tl::unexpected(last_error());
  return {};
}

// Converts to the system clock's own unit, which may be coarser than nanoseconds.
std::chrono::system_clock::time_point modification_time(const struct stat& status) {
  const auto since_epoch = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// Hands each name of the open folder's entries to `visit`, read through a descriptor
// of its own, in one buffer: listing costs no memory per name. False when the listing
// failed, so some names may not have come.
bool visit_names_in(int folder, const std::function<void(const std::string&)>& visit) {
  FileDescriptor listing_fd(retrying([&] { return ::fcntl(folder, F_DUPFD_CLOEXEC, 0); }));
  if (!listing_fd.valid()) return false;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (!listing) return false;
  listing_fd.release();  // the listing closes it
  // Another descriptor of the same open folder shares its position: start at the top.
  ::rewinddir(listing);
  std::unique_ptr<DIR, int (*)(DIR*)> closing(listing, ::closedir);
  std::string name;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno == EINTR) continue;
      // Null with errno still 0 is the true end of the list; any other value means names may be
      // missing.
      return errno == 0;
    }
    const std::string_view read = entry->d_name;
    if (read == "." || read == "..") continue;
    // Names that are not valid UTF-8 are passed over without changing the result.
    if (!platform::unicode::is_valid_utf8(read)) continue;
    // One string is reused for every name, so a visitor that keeps a name must copy it.
    name.assign(read);
    visit(name);
  }
}

// The names of the open folder's entries, read through a descriptor of its own.
// `whole`, when given, is cleared when the list may lack names: the listing failed.
std::vector<std::string> names_in(int folder, bool* whole = nullptr) {
  std::vector<std::string> names;
  const bool listed = visit_names_in(folder, [&names](const std::string& name) { names.push_back(name); });
  // `whole` is only ever cleared, so the caller must set it to true first.
  if (!listed && whole) *whole = false;
  return names;
}

}  // namespace

// The same steps as remove_entry, but starting from a path. A missing path is success, and a link
// at the path is itself removed, not followed.
tl::expected<void, IoError> remove_tree(const Path& path) {
  FileDescriptor folder = open_path(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder.valid()) {
    if (is_missing(errno)) return {};
    if (errno != ELOOP && errno != ENOTDIR) return tl::unexpected(last_error());
    return remove_file(path, IfMissing::ok);
  }
  auto emptied = remove_contents(folder.get());
  if (!emptied) return emptied;
  folder.close();
  if (retrying([&] { return ::rmdir(path.c_str()); }) != 0 && !is_missing(errno)) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, IoError> create_folders(const Path& folder) {
  if (folder.empty()) return {};
  // The full path is tried first, so an existing parent costs one call. With only "a" present,
  // "a/b/c" fails with ENOENT, "a/b" is made by the recursion, and "a/b/c" is tried again below.
  if (retrying([&] { return ::mkdir(folder.c_str(), 0777); }) == 0) return {};
  const int error = errno;
  if (error == EEXIST) {
    // is_folder follows links, so a link to a folder is accepted here; create_real_folder is the
    // stricter form.
    if (is_folder(folder)) return {};
    return tl::unexpected(IoError::from_errno(EEXIST));
  }
  if (error != ENOENT) return tl::unexpected(IoError::from_errno(error));
  const Path parent = folder.parent_path();
  // Nothing is left to create above this point, so the recursion ends with the error.
  if (parent.empty() || parent == folder) return tl::unexpected(IoError::from_errno(error));
  auto made = create_folders(parent);
  if (!made) return made;
  if (retrying([&] { return ::mkdir(folder.c_str(), 0777); }) == 0) return {};
  // Someone else may have made the folder between the two attempts; that is as good as making it.
  if (errno == EEXIST && is_folder(folder)) return {};
  return tl::unexpected(last_error());
}

// A folder that cannot be opened looks the same as an empty one. list_every_name tells them apart.
std::vector<std::string> list_names(const Path& folder) {
  const FileDescriptor fd = open_path(folder, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return {};
  return names_in(fd.get());
}

std::optional<std::vector<std::string>> list_every_name(const Path& folder) {
  const FileDescriptor fd = open_path(folder, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return std::nullopt;
  bool whole = true;
  std::vector<std::string> names = names_in(fd.get(), &whole);
  // A partial list is withheld, so a caller never takes a missing name as proof that the entry
  // does not exist.
  if (!whole) return std::nullopt;
  return names;
}

// Follows a link at `path`, unlike open_folder, which refuses one for the names below it.
std::optional<Folder> Folder::open(const Path& path) {
  FileDescriptor fd = open_path(path, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return std::nullopt;
  return Folder(std::move(fd));
}

std::optional<Folder> Folder::open_folder(const std::string& name) const {
  FileDescriptor fd(
      retrying([&] { return ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!fd.valid()) return std::nullopt;
  return Folder(std::move(fd));
}

std::vector<std::string> Folder::names() const { return names_in(fd_.get()); }

// Whether the listing ran to its end is not passed on.
void Folder::each_name(const std::function<void(const std::string&)>& visit) const { visit_names_in(fd_.get(), visit); }

tl::expected<void, IoError> Folder::remove_tree(const std::string& name) const { return remove_entry(fd_.get(), name); }

tl::expected<void, IoError> Folder::remove_file(const std::string& name) const {
  // With no flags this removes files and links but not folders; a missing name is success.
  if (retrying([&] { return ::unlinkat(fd_.get(), name.c_str(), 0); }) != 0 && !is_missing(errno))
    return tl::unexpected(last_error());
  return {};
}

std::optional<std::chrono::system_clock::time_point> Folder::modified_at(const std::string& name) const {
  struct stat status {};
  // Follows links, so the time is that of the target. status_of describes the link itself.
  if (retrying([&] { return ::fstatat(fd_.get(), name.c_str(), &status, 0); }) != 0) return std::nullopt;
  return modification_time(status);
}

std::optional<struct stat> Folder::status_of(const std::string& name) const {
  struct stat status {};
  if (retrying([&] { return ::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) != 0)
    return std::nullopt;
  return status;
}

tl::expected<void, IoError> create_real_folder(const Path& folder) {
  struct stat status {};
  // lstat sees a link as a link, so even a link to a folder is removed before create_folders could
  // accept it. Only the last part of the path is checked this way.
  if (retrying([&] { return ::lstat(folder.c_str(), &status); }) == 0 && !S_ISDIR(status.st_mode)) {
    if (auto removed = remove_file(folder, IfMissing::ok); !removed) return removed;
  }
  return create_folders(folder);
}

tl::expected<void, IoError> rename(const Path& from, const Path& to) {
  // An existing file at `to` is replaced in one step, and both paths must be on the same file
  // system.
  if (retrying([&] { return ::rename(from.c_str(), to.c_str()); }) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, IoError> set_mode(const Path& path, mode_t mode) {
  if (retrying([&] { return ::chmod(path.c_str(), mode); }) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, IoError> flush_to_disk(const Path& path) {
  // A read-only descriptor is enough for syncing. O_NONBLOCK keeps the open from waiting on a
  // pipe, and a link at the path is refused.
  FileDescriptor fd = open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd.valid()) return tl::unexpected(last_error());
  if (auto synced = sync_to_disk(fd.get()); !synced) return synced;
  // close returns an error when there is one, so a value here means failure.
  if (auto failed = fd.close()) return tl::unexpected(*failed);
  return {};
}

bool is_folder(const Path& path) {
  struct stat status {};
  if (retrying([&] { return ::stat(path.c_str(), &status); }) != 0) return false;
  return S_ISDIR(status.st_mode);
}

std::optional<std::uint64_t> free_bytes(const Path& path) {
  // c_str would end at the embedded null, and the answer would be about another, shorter path.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  struct statvfs stats {};
  if (retrying([&] { return ::statvfs(path.c_str(), &stats); }) != 0) return std::nullopt;
  // f_bavail is counted in f_frsize units; the block size stands in when that is 0. With 1000
  // blocks of 4096 bytes the result is 4096000.
  const std::uint64_t unit = stats.f_frsize != 0 ? stats.f_frsize : stats.f_bsize;
  const std::uint64_t blocks = stats.f_bavail;
  // A product that does not fit gives none instead of a small wrapped number.
  if (unit != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
  return blocks * unit;
}

tl::expected<void, IoError> copy_file(const Path& from, const Path& to, const hash::CancelCheck& cancelled) {
  // The source is opened before the target, so a missing source does not truncate what is at `to`.
  const auto opened = open_regular_for_reading(from);
  if (!opened) return tl::unexpected(opened.error());
  const FileDescriptor& in = opened->fd;
  FileDescriptor out = open_path(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!out.valid()) return tl::unexpected(last_error());
  // A failed or cancelled copy leaves the partial file at `to`; copy_if_identical is the variant
  // that removes it.
  if (auto copied = copy_contents(in.get(), out.get(), cancelled); !copied) return copied;
  if (auto failed = out.close()) return tl::unexpected(*failed);
  return {};
}

tl::expected<void, IoError> copy_contents(int in, int out, const hash::CancelCheck& cancelled) {
  auto copied = kernel_copy(in, out, cancelled);
  if (!copied) return tl::unexpected(copied.error());
  // Unsupported promises that nothing was written, so the plain copy starts with both files at
  // their beginning.
  if (*copied == KernelCopy::Unsupported) return plain_copy(in, out, nullptr, cancelled);
  return {};
}

// False covers every failure alike: a wrong size, an I/O error, a cancellation or another hash.
// The size test spares a copy that could not match.
bool copy_if_identical(const Path& from, const Path& to, std::uint64_t size, std::string_view sha256,
                       const hash::CancelCheck& cancelled) {
  const auto opened = open_regular_for_reading(from);
  if (!opened || static_cast<std::uint64_t>(opened->status.st_size) != size) return false;
  const FileDescriptor& in = opened->fd;

  bool placed = false;
  {
    // Opened for reading too, because a kernel copy is verified by reading the target back.
    FileDescriptor out = open_path(to, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (!out.valid()) return false;
    hash::Sha256 state;
    std::optional<std::uint64_t> length;
    const std::size_t buffer_size = buffer_size_for(size);
    auto copied = kernel_copy(in.get(), out.get(), cancelled);
    if (copied && *copied == KernelCopy::Done) {
      // The kernel moved the bytes: verify what landed, from its start.
      if (::lseek(out.get(), 0, SEEK_SET) == 0) {
        auto hashed = hash::feed_descriptor(out.get(), state, cancelled, buffer_size);
        if (hashed) length = *hashed;
      }
    } else if (copied) {
      // Here the bytes pass through this process, so they are hashed on the way; the length is
      // then taken from the target itself.
      if (plain_copy(in.get(), out.get(), &state, cancelled, buffer_size)) {
        const off_t end = ::lseek(out.get(), 0, SEEK_END);
        if (end >= 0) length = static_cast<std::uint64_t>(end);
      }
    }
    // close reports a late write error, so the file counts only when it returned none.
    const bool closed = !out.close();
    // An unset length never equals `size`, so a copy or a hash that stopped early fails here.
    placed = closed && length == size && std::move(state).finish_hex() == sha256;
  }
  if (!placed) remove_file(to, IfMissing::ok);
  return placed;
}

namespace {

// Inode numbers are unique only within one device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Makes `to` a second name of the file `hashed` describes, which `from` names; false,
// with nothing left at `to`, when the link cannot be made or names anything else.
bool link_as(const Path& from, const Path& to, const struct stat& hashed) {
  const auto link = [&] { return retrying([&] { return ::link(from.c_str(), to.c_str()); }); };
  if (link() != 0) {
    // A leftover at `to` is removed and the link tried once more; any other error gives up.
    if (errno != EEXIST || !remove_file(to, IfMissing::ok) || link() != 0) return false;
  }
  // `from` is a name and may have been pointed at another file since the hash was taken, so the
  // new link is compared with the file that was hashed.
  struct stat placed {};
  // Two names exactly, the installed one and `to`: nothing else can change it.
  if (retrying([&] { return ::lstat(to.c_str(), &placed); }) == 0 && same_file(placed, hashed) &&
      placed.st_nlink == 2)
    return true;
  remove_file(to, IfMissing::ok);
  return false;
}

}  // namespace

// A link shares content and mode with the installed file, so it needs a matching file with the
// right mode; otherwise a copy is tried. `mode` only decides about linking and is not applied to a
// copy.
Reused reuse_identical(const Path& from, const Path& to, std::uint64_t size, std::string_view sha256, mode_t mode,
                       const hash::CancelCheck& cancelled) {
  {
    const auto opened = open_regular_for_reading(from);
    if (!opened || static_cast<std::uint64_t>(opened->status.st_size) != size) return Reused::No;
    const FileDescriptor& in = opened->fd;
    const struct stat& status = opened->status;
    struct stat entry {};
    // `from` must be a regular file itself, be the file that was opened, have no other name and
    // carry exactly `mode`. A file with 0755 where 0644 is wanted is copied, since changing the
    // mode through a link would change the installed file as well.
    const bool own = retrying([&] { return ::lstat(from.c_str(), &entry); }) == 0 && S_ISREG(entry.st_mode) &&
                     same_file(entry, status) && entry.st_nlink == 1 && (entry.st_mode & 07777) == mode;
    if (own) {
      hash::Sha256 state;
      auto hashed = hash::feed_descriptor(in.get(), state, cancelled, buffer_size_for(size));
      // Content that does not match would fail the copy's check too, so there is no second
      // attempt.
      if (!hashed || *hashed != size || std::move(state).finish_hex() != sha256) return Reused::No;
      // A link that cannot be made, for instance across file systems, falls through to the copy.
      if (!(cancelled && cancelled()) && link_as(from, to, status)) return Reused::Linked;
    }
  }
  return copy_if_identical(from, to, size, sha256, cancelled) ? Reused::Copied : Reused::No;
}

tl::expected<ReplaceOutcome, IoError> replace_file(const Path& target, const Path& temporary, std::string_view text) {
  return replace_file(target, temporary, [text](const std::function<void(std::string_view)>& write) { write(text); });
}

tl::expected<ReplaceOutcome, IoError> replace_file(const Path& target, const Path& temporary,
                                                   const TextPieces& pieces) {
  // Takes the error as a value, so it is already captured when removing the temporary changes
  // errno.
  const auto give_up = [&temporary](IoError error) -> tl::expected<ReplaceOutcome, IoError> {
    remove_file(temporary, IfMissing::ok);
    return tl::unexpected(std::move(error));
  };
  FileDescriptor file = open_path(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file.valid()) return give_up(last_error());
  tl::expected<void, IoError> written;
  pieces([&](std::string_view piece) {
    // After the first failure the remaining pieces are ignored, and that first error is the one
    // reported.
    if (written) written = write_all(file.get(), reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
  });
  if (!written) return give_up(written.error());
  // The content must be on disk before the rename; otherwise a crash could leave the target's name
  // on a file with missing data.
  if (auto synced = sync_to_disk(file.get()); !synced) return give_up(synced.error());
  if (auto failed = file.close()) return give_up(*failed);
  auto renamed = install_files::rename(temporary, target);
  if (!renamed) return give_up(renamed.error());

  ReplaceOutcome outcome;
  // A bare name such as "state.json" has no parent, so the current folder is synced.
  const Path parent = target.has_parent_path() ? target.parent_path() : Path(".");
  // The new content is already in place, so a failed folder sync is noted in the outcome and not
  // returned as an error; only the rename's survival of a crash is in doubt.
  if (auto synced = sync_folder(parent); !synced) outcome.folder_sync_failure = std::move(synced.error());
  return outcome;
}

}  // namespace launcher_core::install_files
