#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/hash.hpp"
#include "core/base/files.hpp"

// The blocking file-system steps of the installer. Every call here blocks, so
// runtime tasks hand them to the blocking pool (on_pool). Calls interrupted by
// a signal are repeated; close() never is (Linux has already closed the file).
namespace launcher_core::install_files {

using Path = std::filesystem::path;

// The folder and everything in it. Symbolic links are removed, never followed;
// a path that is not a folder is removed as a file; a missing path is success.
tl::expected<void, IoError> remove_tree(const Path& path);

// The folder with any missing ancestors; an existing folder is success.
tl::expected<void, IoError> create_folders(const Path& folder);

// The names of a folder's entries in the order the system lists them, without
// "." and "..", leaving out names that are not valid UTF-8. A folder that does
// not open gives no names; an error while listing ends the list.
std::vector<std::string> list_names(const Path& folder);
// The same, but nothing unless the folder opened and was listed to its end.
std::optional<std::vector<std::string>> list_every_name(const Path& folder);

// A folder opened once: its entries are listed, looked at and removed relative to it,
// so a symbolic link put in place of an entry is never a way out of it.
class Folder {
 public:
  // The folder at `path`; nothing when it does not open as a folder.
  static std::optional<Folder> open(const Path& path);
  // The entry `name` when it is a real folder; a symbolic link is never entered.
  std::optional<Folder> open_folder(const std::string& name) const;

  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) = delete;

  // As list_names.
  std::vector<std::string> names() const;
  // Hands each of those names to `visit` as it is read, so a large folder is never
  // listed whole. Removing an entry already handed over leaves the rest to come.
  void each_name(const std::function<void(const std::string&)>& visit) const;
  // The entry and, when it is a real folder, everything in it; any other entry (a
  // symbolic link included) is unlinked. A missing entry is success.
  tl::expected<void, IoError> remove_tree(const std::string& name) const;
  // One entry that is not a folder; a missing entry is success.
  tl::expected<void, IoError> remove_file(const std::string& name) const;
  // The entry's last modification time, symbolic links followed.
  std::optional<std::chrono::system_clock::time_point> modified_at(const std::string& name) const;
  // The entry itself (a symbolic link is not followed); nothing when it cannot be read.
  std::optional<struct stat> status_of(const std::string& name) const;

 private:
  explicit Folder(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

// The folder with any missing ancestors, where anything but a real folder in its place
// (a symbolic link, a file) is first unlinked: nothing is ever placed through it.
tl::expected<void, IoError> create_real_folder(const Path& folder);

tl::expected<void, IoError> rename(const Path& from, const Path& to);
tl::expected<void, IoError> set_mode(const Path& path, mode_t mode);

// Waits until the content of the file or folder at `path` (a symbolic link is not
// followed) has reached the disk: fsync through a read-only descriptor.
tl::expected<void, IoError> flush_to_disk(const Path& path);

// Whether the path (symbolic links followed) is a folder.
bool is_folder(const Path& path);

// Bytes available to unprivileged users on the file system that holds the path
// (statvfs: f_bavail times f_frsize, or f_bsize when that is 0); nothing when the
// query fails or the product does not fit.
std::optional<std::uint64_t> free_bytes(const Path& path);

// Copies the regular file `from` to `to` (replacing what is there) through a reflink
// or an in-kernel copy where the file system offers one, else with plain reads and
// writes; anything else at `from` is refused at once, as open_regular_for_reading
// refuses it. `cancelled` is asked between pieces; it stops with IoError::interrupted().
tl::expected<void, IoError> copy_file(const Path& from, const Path& to, const hash::CancelCheck& cancelled = {});

// The copy of copy_file, between open descriptors: the whole of the regular file `in`, read
// from its start, into the empty file `out`.
tl::expected<void, IoError> copy_contents(int in, int out, const hash::CancelCheck& cancelled = {});

// Copies an installed file to `to` only when it proves to be a regular file of
// exactly `size` bytes whose SHA-256 is `sha256`, hashing the bytes as they land
// (the placed copy is what gets verified). True when the copy is in place; false
// for anything else (cancellation, errors and mismatches included), and then
// nothing is left at `to`.
bool copy_if_identical(const Path& from, const Path& to, std::uint64_t size, std::string_view sha256,
                       const hash::CancelCheck& cancelled = {});

// How an installed file came to be at a new place.
enum class Reused : std::uint8_t {
  No,      // it did not prove identical, or could not be placed; nothing is left at `to`
  Linked,  // `to` is a second name of the installed file, which already had the mode
  Copied,  // `to` is a verified copy; its mode is still to be set
};

// Puts an installed file at `to` only when it proves to be a regular file of exactly
// `size` bytes whose SHA-256 is `sha256`. A file that is its own (a regular file,
// not reached through a symbolic link, with no other name) and already has `mode`
// is hashed where it lies and linked, so no byte is written; any other is copied as
// copy_if_identical does. `cancelled` is asked between reads.
Reused reuse_identical(const Path& from, const Path& to, std::uint64_t size, std::string_view sha256, mode_t mode,
                       const hash::CancelCheck& cancelled = {});

// What writing a file whole through a temporary name gives.
struct ReplaceOutcome {
  // The rename took place but the folder could not be flushed afterwards: the new
  // file is in place, its durability is not certain.
  std::optional<IoError> folder_sync_failure;
};

// Writes `text` to `temporary` (created or truncated, mode 0666 less the umask),
// flushes it, renames it over `target`, then flushes the folder of `target`.
// A temporary that could not be written or renamed is removed.
tl::expected<ReplaceOutcome, IoError> replace_file(const Path& target, const Path& temporary, std::string_view text);

// The same for a text made piece by piece: `pieces` hands each piece, in order, to the
// function it is given, so the text is never held whole.
using TextPieces = std::function<void(const std::function<void(std::string_view)>& write)>;
tl::expected<ReplaceOutcome, IoError> replace_file(const Path& target, const Path& temporary,
                                                   const TextPieces& pieces);

}  // namespace launcher_core::install_files
