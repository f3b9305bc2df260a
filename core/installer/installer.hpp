#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/install_error.hpp"
#include "core/base/io_error.hpp"
#include "core/documents/release.hpp"
#include "core/store/store.hpp"
#include "core/documents/timestamp.hpp"
#include "platform/json/error.hpp"
#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/task.hpp"

// The installer of one install root: one folder per game id holding
//   state.json         the installed version (InstallState, pretty JSON)
//   versions/{dir}     installed versions, the release's files at their paths
//   staging-{dir}      a version while its files are placed
//   downloads/{sha256}.part   downloads, resumed or taken whole by later jobs; those
//                             a job placed go once it has succeeded
//
//   auto games = Installer::create(data / "Games", store);
//   auto state = co_await games->install(std::move(release), cancel, on_progress);
//   auto installed = co_await games->state("ember-tide");
//   auto removed = co_await games->uninstall("ember-tide");
namespace launcher_core {

class Installer;

enum class InstallPhase : std::uint8_t {
  Preparing = 0,
  Placing = 1,
  Finishing = 2,
};

// An install job's progress, handed whole to the caller on every change.
struct InstallProgress {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  InstallPhase phase = InstallPhase::Preparing;

  bool operator==(const InstallProgress&) const = default;
};

// Called with the progress lock held: it must be short and must not wait.
using ProgressCallback = std::function<void(InstallProgress)>;

// A job's progress handle, shared by every file task of the job (copies share
// one record). Each change takes the lock, edits the record, hands a copy to the
// callback and releases the lock, so reports arrive one at a time, in order.
class ProgressSink {
 public:
  ProgressSink(InstallProgress initial, ProgressCallback callback);

  // bytes_done + delta, saturating at 0 and at the largest value.
  void add_bytes(std::int64_t delta) const;
  void update(const std::function<void(InstallProgress&)>& change) const;
  // Hands the record to the callback unchanged.
  void report() const;
  InstallProgress current() const;

 private:
  struct Shared {
    std::mutex mutex;
    InstallProgress record;
    ProgressCallback callback;
  };
  std::shared_ptr<Shared> shared_;
};

// The content of a game's state.json.
struct InstallState {
  std::uint32_t schema = 1;
  std::string dir;  // the folder under versions
  Release release;
  Timestamp installed_at;

  InstallState clone() const { return *this; }

  // The record from text in object or array form (the document reader rules);
  // the record is not checked.
  static tl::expected<InstallState, platform::json::Error> from_json(std::string_view text);
  // The pretty form of state.json, ending with one line feed.
  std::string to_json() const;
  // The same text handed to `out` in pieces of about kTextPiece bytes, in order.
  void write_json(const std::function<void(std::string_view)>& out) const;

  bool operator==(const InstallState&) const = default;
};

// What a game folder's state.json says.
struct StateReading {
  enum class File : std::uint8_t {
    Absent,      // no state.json: nothing is installed
    Unreadable,  // present but unusable: counts as not installed, and the
                 // version folders are not judged by it
    Valid,
  };
  File file = File::Absent;
  std::optional<InstallState> state;  // set exactly when Valid
};

namespace installer {
class InstalledFiles;
}

// What an install job needs of a game's state.json: the state, and the installed-files
// map over its version folder. The map is made while the file is read, so the installed
// release's files list is not held whole beside it; then `state`'s release has no files.
struct InstalledReading {
  StateReading::File file = StateReading::File::Absent;
  std::optional<InstallState> state;  // set exactly when Valid
  // Set when the map was made while reading; else the files are in `state`.
  std::shared_ptr<const installer::InstalledFiles> files;
  // With `files`: the error of the first installed path, in release order, that does
  // not resolve inside the version folder.
  std::optional<InstallError> unplaced;
};

// Which folders of `versions` a clean-up removes.
enum class VersionFolders : std::uint8_t {
  RemoveUnnamed,  // all but the given state's dir (all without a state)
  KeepAll,        // the state on disk could not be read: judge nothing
};

// What only tests change.
struct InstallerOptions {
  // A retried download waits retry_wait << attempt: 500 ms, then 1000 ms.
  std::chrono::milliseconds retry_wait{250};
  // The clock the clean-up ages partial downloads by.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Told, on the blocking pool, of each flush that makes a placed version durable
  // before state.json names it: every placed file in the staging folder (in any
  // order), then its folders from the deepest and the staging folder itself, and
  // once it has moved, the version folder and `versions`.
  std::function<void(const std::filesystem::path& flushed)> on_flushed;
};

// A held claim on one game of one Installer; released when dropped.
class GameClaim {
 public:
  GameClaim(GameClaim&& other) noexcept;
  GameClaim& operator=(GameClaim&& other) noexcept;
  GameClaim(const GameClaim&) = delete;
  GameClaim& operator=(const GameClaim&) = delete;
  ~GameClaim() { release(); }

  const std::string& game() const { return game_; }

 private:
  friend class Installer;
  struct Busy {
    std::mutex mutex;
    std::set<std::string, std::less<>> games;
  };
  GameClaim(std::shared_ptr<Busy> busy, std::string game) : busy_(std::move(busy)), game_(std::move(game)) {}
  void release();

  std::shared_ptr<Busy> busy_;
  std::string game_;
};

namespace installer {

inline constexpr std::string_view kInstallBusy = "This game is already being installed or updated";
inline constexpr std::string_view kUninstallBusy = "This game is being installed or updated";
// Kept free beyond what a job writes.
inline constexpr std::uint64_t kFreeSpaceMargin = 64ull * 1024 * 1024;
// Partial downloads older than this are removed by the clean-up.
inline constexpr std::chrono::seconds kPartialDownloadMaxAge{604800};
// File groups in progress at once while placing.
inline constexpr std::size_t kFileGroupsAtOnce = 4;

// The indices, in release order, of the release files that share one SHA-256;
// the first is the lead, whose content is obtained once.
using FileGroup = std::vector<std::size_t>;

// Every group of a release, in the order of each content's first occurrence, kept
// as one list of indices: a release of many files holds no vector per file.
class FileGroups {
 public:
  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  FileGroup group(std::size_t index) const;
  // The index of the group's first file.
  std::size_t lead(std::size_t index) const { return members_[starts_[index]]; }

 private:
  friend FileGroups file_groups(const Release& release);
  std::vector<std::uint32_t> members_;  // file indices, group after group
  std::vector<std::uint32_t> starts_;   // where each group begins in members_
};

// From a SHA-256 text to a file with that content in the installed version: where
// several files share one, the last in release order. It copies out only each
// content's SHA-256 (as its 32 bytes) and path, so the installed release can go once
// it is made, or never be held whole (Builder). Contents are named by 64 lowercase
// hex digits, as a checked release names them; any other text is never found.
class InstalledFiles {
 private:
  struct Entry {
    std::array<std::uint8_t, 32> sha256{};
    std::uint32_t path_at = 0;  // in paths_
    std::uint32_t path_size = 0;
  };

 public:
  InstalledFiles() = default;  // nothing installed
  // Every path of the release must resolve under `folder`.
  InstalledFiles(std::shared_ptr<const Release> release, std::filesystem::path folder);

  // The same map from the files handed over one at a time, in release order.
  class Builder {
   public:
    void add(const ReleaseFile& file);
    InstalledFiles finish(std::filesystem::path folder) &&;

   private:
    std::string paths_;
    std::vector<Entry> entries_;  // release order
  };

  bool empty() const { return by_content_.empty(); }
  bool contains(std::string_view sha256) const { return entry_of(sha256) != nullptr; }
  // The installed file holding that content.
  std::optional<std::filesystem::path> find(std::string_view sha256) const;

 private:
  std::string_view path_of(const Entry& entry) const { return {paths_.data() + entry.path_at, entry.path_size}; }
  const Entry* entry_of(std::string_view sha256) const;

  std::filesystem::path folder_;
  std::string paths_;
  std::vector<Entry> by_content_;  // sorted by SHA-256
};

class PlacedFlusher;

// What every file task of placing reads.
struct PlacingContext {
  std::shared_ptr<const Release> release;
  std::filesystem::path staging;
  std::shared_ptr<const InstalledFiles> installed;
  // Watched by downloads and hashing; placing hands its file tasks a token that
  // also fires when it gives up on them.
  platform::runtime::CancellationToken cancel;
  // Fired only when placing gives up on its file tasks; cuts a retry pause short.
  platform::runtime::CancellationToken abandoned;
  ProgressSink sink;
  std::shared_ptr<const Installer> installer;
  std::filesystem::path game_folder;
  // Every folder of the release already exists in the staging folder.
  bool folders_made = false;
  // The names in `downloads` once the job had tidied it, when it could be listed
  // whole: a part file not named here was not there, and only this job makes one.
  std::shared_ptr<const std::set<std::string, std::less<>>> parts_at_start;
  // Told of each file once it is in place; set by placing.
  std::shared_ptr<PlacedFlusher> flusher;
};

// The file's absolute path inside `folder`, or "Release path {} {}" (kind
// Invalid) when the path breaks the release path rule, the folder cannot be
// made absolute, or the result would not lie strictly inside the folder.
tl::expected<std::filesystem::path, InstallError> resolve_release_path(const std::filesystem::path& folder,
                                                                       std::string_view path);

// "{version}-{first 10 hex digits of the SHA-256 of the compact release}".
std::string version_folder_name(const Release& release);

// "0 B", "1023 B", "1.0 KB", "9.9 KB", "10 KB", "1024 KB", "1.0 MB", ... up to TB.
std::string size_text(std::uint64_t bytes);

// a + b, or the largest value when the sum does not fit. Byte totals add up this
// way, so a total too large to count can never pass the free-space check.
std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b);

// Bytes installing `release` would download over `installed`: each distinct
// content not already installed, counted once.
std::uint64_t download_size(const Release& release, const Release* installed = nullptr);

// The file groups of a release, in the order of each content's first occurrence.
FileGroups file_groups(const Release& release);

// Lowercase hex of that many bytes of the system's random source. Stops with
// the programming error "the system has randomness" when it fails.
std::string random_hex(std::size_t bytes);

// Passes when the install root's file system has at least bytes + 64 MiB free
// for unprivileged users, or when that cannot be told. Otherwise "Not enough disk
// space: this needs {} and {} is free", kind Disk.
tl::expected<void, InstallError> check_free_space(const Installer& installer, std::uint64_t bytes);

// The file-system steps of the installer, run on the blocking pool. A step the
// pool cannot complete fails with the text "background task failed".
platform::runtime::Task<tl::expected<void, IoError>> remove_tree(std::filesystem::path path);
platform::runtime::Task<tl::expected<void, IoError>> remove_file(std::filesystem::path path);
// The folder holding the path, with any missing ancestors; "Could not write the
// game's files: {}" on failure.
platform::runtime::Task<tl::expected<void, InstallError>> create_parent(std::filesystem::path path);
platform::runtime::Task<std::vector<std::string>> list_names(std::filesystem::path folder);

// Obtains one group's content (reused from the installed version when an
// identical copy is there, else downloaded) and places every member with its
// mode. Called by Installer::place_release only.
platform::runtime::Task<tl::expected<void, InstallError>> install_file(FileGroup group, PlacingContext context);

}  // namespace installer

class Installer : public std::enable_shared_from_this<Installer> {
 public:
  using JobResult = tl::expected<InstallState, InstallError>;
  using Done = tl::expected<void, InstallError>;

  static std::shared_ptr<Installer> create(std::filesystem::path root, std::shared_ptr<const store::Store> store,
                                           InstallerOptions options = {});

  const std::filesystem::path& root() const { return root_; }
  const std::shared_ptr<const store::Store>& store() const { return store_; }
  const InstallerOptions& options() const { return options_; }

  // Busy (with `busy_message`) when this installer already has a claim on the game.
  tl::expected<GameClaim, InstallError> claim(std::string_view game, std::string_view busy_message);

  // root / game id.
  std::filesystem::path game_folder(std::string_view game) const { return root_ / game; }
  // root / the state's game / "versions" / its dir.
  std::filesystem::path version_dir(const InstallState& state) const;

  // The installed version, or nothing (not installed, or any problem reading it).
  // Takes no claim; during a job it sees the old or the new state.json.
  platform::runtime::Task<std::optional<InstallState>> state(std::string game) const;
  // The same with what the file looked like.
  platform::runtime::Task<StateReading> read_state(std::string game) const;

  // What an install job of a release of `version` needs of the installed state; the
  // files list is kept whole (no map made) unless `version` is none (a repair) or
  // differs from the installed release's, so the same build can be told and handed back.
  platform::runtime::Task<InstalledReading> read_installed(std::string game,
                                                           std::optional<std::string> version) const;

  // Claims the release's game, installs or updates it, releases the claim.
  platform::runtime::Task<JobResult> install(Release release, platform::runtime::CancellationToken cancel,
                                             ProgressCallback progress);
  // The job itself, for a caller that holds the claim. With `repair` the same
  // build is placed again.
  platform::runtime::Task<JobResult> install_claimed(Release release, platform::runtime::CancellationToken cancel,
                                                     ProgressCallback progress, bool repair);

  // Places every group into context.staging with at most four in progress, flushes
  // every placed file (many at once) and the folders naming them to the disk, moves
  // the staging folder to versions/{version_name}, flushes it and `versions`, and only
  // then writes `state` as state.json, so a power loss never leaves it naming empty files. When a
  // group fails, the others are told to stop and awaited before the error returns, so
  // nothing writes into the staging folder after.
  platform::runtime::Task<Done> place_release(installer::FileGroups groups, installer::PlacingContext context,
                                              std::string version_name,
                                              std::shared_ptr<const InstallState> state) const;

  // Tidies a game folder: staging folders, version folders other than the
  // state's dir (as `versions` says), partial downloads older than 7 days.
  // Never fails; failures leave the entry.
  platform::runtime::Task<void> clean_up(std::filesystem::path game_folder, std::optional<InstallState> state,
                                         VersionFolders versions = VersionFolders::RemoveUnnamed) const;

  // Removes state.json, then the whole game folder, under a claim.
  platform::runtime::Task<Done> uninstall(std::string game);

 private:
  Installer(std::filesystem::path root, std::shared_ptr<const store::Store> store, InstallerOptions options);

  // clean_up by the name of the version folder to keep.
  platform::runtime::Task<void> tidy(std::filesystem::path game_folder, std::optional<std::string> keep,
                                     VersionFolders versions) const;

  platform::runtime::Task<JobResult> run_job_beside_downloads(Release release,
                                                              platform::runtime::CancellationToken cancel,
                                                              ProgressCallback progress, bool repair);
  platform::runtime::Task<JobResult> run_job(Release release, platform::runtime::CancellationToken cancel,
                                             ProgressCallback progress, bool repair);

  std::filesystem::path root_;
  std::shared_ptr<const store::Store> store_;
  InstallerOptions options_;
  std::shared_ptr<GameClaim::Busy> busy_;
};

}  // namespace launcher_core
