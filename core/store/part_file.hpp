#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include <tl/expected.hpp>

#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/io_error.hpp"

// The part file of a download on disk: what an earlier attempt left, the open for
// writing, its length and the move into place. Every call here blocks.
//
//   auto found = prepare_part(part_file, size);        // before the request
//   ... the body is written ...
//   auto length = file_length(part_file);              // before the digest is trusted
//   auto placed = place_file(part_file, target, 0644);
namespace launcher_core::store {

// Opens a regular file for writing, appending or truncating, creating it when missing
// (0666 before the umask). Never through a symbolic link, and never blocking on a FIFO.
tl::expected<std::unique_ptr<FileDescriptor>, IoError> open_for_writing(const std::filesystem::path& path,
                                                                       bool append);

// The length of the part file, which must be a regular file.
tl::expected<std::uint64_t, IoError> file_length(const std::filesystem::path& path);

// Empties the open file.
tl::expected<void, IoError> truncate_file(int fd);

// Gives the verified part file a second name at `target`, then `mode`.
tl::expected<void, IoError> place_file(const std::filesystem::path& part_file, const std::filesystem::path& target,
                                       mode_t mode);

// The part file as a download finds it, in one step before the request.
struct Prepared {
  std::uint64_t held = 0;
  hash::Sha256 state;  // of the held bytes
  // Opened for appending when more is to come, or why it did not open: judged only
  // once the answer says to write.
  tl::expected<std::unique_ptr<FileDescriptor>, IoError> file{nullptr};
  bool created = false;  // the open made the file
};

// What an earlier attempt left at `part_file` for an object of `size` bytes, and the
// file opened to take the rest.
tl::expected<Prepared, IoError> prepare_part(const std::filesystem::path& part_file, std::uint64_t size);

// The part file of an empty object: made empty, whatever stood there.
tl::expected<void, IoError> write_empty_file(const std::filesystem::path& path);

// The running SHA-256 state after the whole content of a partial download,
// not finished, so the download can keep feeding it. Runs to the end of the
// file: it takes no cancellation.
tl::expected<hash::Sha256, IoError> hash_partial(const std::filesystem::path& part_file);

}  // namespace launcher_core::store
