#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/installer/installer.hpp"
#include "core/base/io_error.hpp"
#include "core/documents/schema.hpp"
#include "core/store/store.hpp"
#include "platform/runtime/async_lock.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/time.hpp"
#include "platform/semver/semver.hpp"

// The launcher's own updates: its releases are the game "orvane-launcher" on
// the channel "stable", installed under the data folder's Updates like a game,
// and put in place of the running executable when the launcher quits or
// restarts.
//
//   auto update = SelfUpdate::create({updates_installer, platforms, store, running, on_ready});
//   runtime.handle().spawn_detached(update->run(), "self-update");
//   ... UI thread, at quit: if (update->ready_version()) if (auto e = update->apply(); !e) log(e.error());
namespace orvane_launcher::self_update {

inline constexpr std::string_view kGame = "orvane-launcher";
inline constexpr std::string_view kChannel = "stable";
inline constexpr std::chrono::seconds kCheckInterval{14400};
inline constexpr std::string_view kAfterUpdateArgument = "--after-update";

inline constexpr std::string_view kStillGettingReady =
    "A newer launcher update is still being got ready: try again in a moment";
inline constexpr std::string_view kNothingReady = "No launcher update is ready";
inline constexpr std::string_view kNotInstalledTheWay =
    "This launcher is not installed the way its update is: download it again";

struct SidePaths {
  std::filesystem::path new_path;  // ".{name}.new" beside the path
  std::filesystem::path old_path;  // ".{name}.old" beside the path
};

// The side paths of `path`, in its folder ("." for a bare name).
SidePaths side_paths(const std::filesystem::path& path);

// Copies a file (content and permission bits) or a whole folder, syncing every
// file and folder it writes; `to` is created and must not exist (a link there is
// not followed). Only regular files and folders are copied: anything else (a FIFO,
// a device) ends the copy at once, as open_regular_for_reading refuses it. The first
// error ends the copy.
tl::expected<void, launcher_core::IoError> copy_tree(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

// Removes a folder with its contents, anything else (a link itself) as a file; a
// missing path counts as removed.
tl::expected<void, launcher_core::IoError> remove_leftover(const std::filesystem::path& path);

// The running executable as /proc/self/exe names it, without the " (deleted)"
// the kernel adds once its file was replaced.
tl::expected<std::filesystem::path, launcher_core::IoError> running_executable();

// The link text without a trailing " (deleted)".
std::string strip_deleted(std::string link_text);

class SelfUpdate : public std::enable_shared_from_this<SelfUpdate> {
 public:
  using Executable = std::function<tl::expected<std::filesystem::path, launcher_core::IoError>()>;

  struct Parts {
    std::shared_ptr<launcher_core::Installer> installer;  // of the Updates folder
    std::vector<launcher_core::Platform> platforms;
    std::shared_ptr<const launcher_core::store::Store> store;
    platform::semver::Version running;
    std::function<void()> on_ready;
    platform::runtime::TaskClock clock = {};  // the check loop's timers
    Executable executable = running_executable;
  };

  static std::shared_ptr<SelfUpdate> create(Parts parts);

  SelfUpdate(const SelfUpdate&) = delete;
  SelfUpdate& operator=(const SelfUpdate&) = delete;

  // Forever: one check, then 14400 s of sleep.
  platform::runtime::Task<void> run();
  // Adopts or removes what an earlier run installed, then looks for a newer
  // release and installs it. Failures are logged.
  platform::runtime::Task<void> check();

  // True when `version` reads as a semantic version above the running one.
  bool is_newer(std::string_view version) const;
  // Replaces the ready update, then calls on_ready.
  void set_ready(launcher_core::InstallState state);
  std::optional<std::string> ready_version() const;
  // True the first time a version is offered (it is then recorded), false after.
  bool mark_offered(std::string_view version);

  // Puts the ready update in place of the running executable, on the calling
  // thread; never waits for a check. The executable's path, or a sentence.
  tl::expected<std::filesystem::path, std::string> apply();

  const launcher_core::Installer& installer() const { return *parts_.installer; }

 private:
  explicit SelfUpdate(Parts parts) : parts_(std::move(parts)) {}
  static platform::runtime::Task<void> run_in(std::shared_ptr<SelfUpdate> self);

  bool has_ready() const;
  platform::runtime::Task<void> adopt_or_remove();

  Parts parts_;
  platform::runtime::AsyncLock check_lock_;
  mutable std::mutex ready_mutex_;
  std::optional<launcher_core::InstallState> ready_;
  std::mutex offered_mutex_;
  std::optional<std::string> offered_;
};

// Every file of the release at or under its launch path has the size and
// SHA-256 the release names. Blocking. The error is a short reason.
tl::expected<void, std::string> check_launch_files(const launcher_core::Installer& installer,
                                                   const launcher_core::InstallState& state);

}  // namespace orvane_launcher::self_update
