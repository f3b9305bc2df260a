#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/io_error.hpp"
#include "platform/runtime/shared_future.hpp"
#include "platform/runtime/task.hpp"

// Which programs run: the executables of all processes, read from /proc, and how many
// of them lie inside a folder.
//
//   auto count = co_await processes::count_in(version_folder);   // none: could not tell
//
// Counts asked for while a scan of the same /proc root runs share that scan.
namespace orvane_launcher::processes {

// One text per process whose executable could be read, in /proc's order: the `exe`
// link's target, invalid UTF-8 replaced by U+FFFD, a trailing " (deleted)" removed.
using ProcessList = std::vector<std::string>;
using SharedList = std::shared_ptr<const ProcessList>;

// Calls `each` with the name of every entry of `folder`, in the order the directory
// gives. Fails with the error of opening the folder or of reading any entry; the
// names already handed over then mean nothing.
using DirectoryLister = std::function<tl::expected<void, launcher_core::IoError>(
    const std::filesystem::path& folder, const std::function<void(std::string_view name)>& each)>;

// The system's listing (opendir and readdir).
tl::expected<void, launcher_core::IoError> list_directory(const std::filesystem::path& folder,
                                                         const std::function<void(std::string_view name)>& each);

// Where processes are read from. Tests pass a tree of their own, or a listing that fails.
struct ProcSource {
  std::filesystem::path root = "/proc";
  DirectoryLister list = list_directory;
};

// Blocking. The process list, or the error of listing the root: a listing that fails
// part way fails the whole read, so a process it did not reach is never taken for
// absent. Entries whose name is not a process id, or whose `exe` link cannot be
// read, are skipped.
tl::expected<ProcessList, launcher_core::IoError> read_proc(const ProcSource& source = {});

// The scan: read_proc on the blocking pool; none when it fails, logged once as
// "listing processes: {}". Clears its entry of IN_FLIGHT when done. Used only
// through count_in.
platform::runtime::Task<std::optional<SharedList>> list_executables(ProcSource source);

// The number of listed executables inside `folder` (by its absolute path, and by its
// path with links resolved when that differs), or none when the list cannot be read
// or the folder cannot be made absolute.
platform::runtime::Task<std::optional<std::size_t>> count_in(std::filesystem::path folder, ProcSource source = {});

// The folder's prefixes as count_in compares them: its absolute path and, when it
// differs, its canonical path, each ending in exactly one "/". Empty when the folder
// cannot be made absolute.
std::vector<std::string> folder_prefixes(const std::filesystem::path& folder);

// The scans in flight, by /proc root; one per root at a time. The lock is held only
// to read or replace an entry, never while a scan runs.
struct InFlight {
  using Scan = platform::runtime::SharedFuture<std::optional<SharedList>>;
  std::mutex mutex;
  std::map<std::string, Scan> scans;
};

// NOLINTNEXTLINE: the process-wide slot of the scan in flight.
extern InFlight IN_FLIGHT;

}  // namespace orvane_launcher::processes
