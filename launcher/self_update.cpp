#include "launcher/self_update.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include <fmt/format.h>

#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/installer/install_files.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking.hpp"

namespace orvane_launcher::self_update {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using launcher_core::FileDescriptor;
using launcher_core::InstallState;
using launcher_core::IoError;
using launcher_core::retrying;
using launcher_core::sync_folder;

namespace {

constexpr std::string_view kLogTarget = "orvane_launcher::self_update";
constexpr std::string_view kDeletedSuffix = " (deleted)";

tl::unexpected<IoError> os_error() { return tl::unexpected(IoError::from_errno(errno)); }

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

fs::path parent_or_dot(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

tl::expected<void, IoError> copy_one_file(const fs::path& from, const fs::path& to) {
  // Only a regular file is copied: a FIFO would wait for a writer, a device might never end.
  const auto opened = launcher_core::open_regular_for_reading(from);
  if (!opened) return tl::unexpected(opened.error());
  const FileDescriptor& in = opened->fd;
  const mode_t mode = opened->status.st_mode & 07777;
  // Made here and now, never through a link or over a file someone else put there.
  const FileDescriptor out(
      retrying([&] { return ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); }));
  if (!out) return os_error();
  if (auto copied = launcher_core::install_files::copy_contents(in.get(), out.get()); !copied) return copied;
  // The umask does not get a say in an executable's bits.
  if (::fchmod(out.get(), mode) != 0) return os_error();
  // On disk before the rename that puts it in place.
  return launcher_core::sync_to_disk(out.get());
}

bool matches_launch(std::string_view file, std::string_view launch) {
  return file == launch || (file.size() > launch.size() && file.substr(0, launch.size()) == launch &&
                            file[launch.size()] == '/');
}

}  // namespace

SidePaths side_paths(const fs::path& path) {
  const fs::path folder = parent_or_dot(path);
  const std::string name = path.filename().string();
  return SidePaths{folder / fmt::format(".{}.new", name), folder / fmt::format(".{}.old", name)};
}

tl::expected<void, IoError> copy_tree(const fs::path& from, const fs::path& to) {
  if (!is_folder(from)) return copy_one_file(from, to);
  if (::mkdir(to.c_str(), 0777) != 0) return os_error();
  DIR* listing = ::opendir(from.c_str());
  if (!listing) return os_error();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) return os_error();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (auto copied = copy_tree(from / name, to / name); !copied) return copied;
  }
  return sync_folder(to);
}

tl::expected<void, IoError> remove_leftover(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return os_error();
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error();
    return {};
  }
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return tl::unexpected(IoError::from_errno(error.value()));
  return {};
}

std::string strip_deleted(std::string link_text) {
  if (link_text.size() >= kDeletedSuffix.size() &&
      std::string_view(link_text).substr(link_text.size() - kDeletedSuffix.size()) == kDeletedSuffix) {
    link_text.resize(link_text.size() - kDeletedSuffix.size());
  }
  return link_text;
}

tl::expected<fs::path, IoError> running_executable() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length < 0) return os_error();
  buffer.resize(static_cast<std::size_t>(length));
  return fs::path(strip_deleted(std::move(buffer)));
}

tl::expected<void, std::string> check_launch_files(const launcher_core::Installer& installer,
                                                   const InstallState& state) {
  const fs::path version_dir = installer.version_dir(state);
  for (const auto& file : state.release.files) {
    if (!matches_launch(file.path, state.release.launch.path)) continue;
    auto path = launcher_core::installer::resolve_release_path(version_dir, file.path);
    if (!path) return tl::unexpected(path.error().message);
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) return tl::unexpected(launcher_core::io_error_text(errno));
    auto digest = launcher_core::hash::file_sha256(*path);
    if (!digest) return tl::unexpected(digest.error().text());
    if (static_cast<std::uint64_t>(info.st_size) != file.size || *digest != file.sha256) {
      return tl::unexpected(fmt::format("{} is not the file its release names", file.path));
    }
  }
  return {};
}

std::shared_ptr<SelfUpdate> SelfUpdate::create(Parts parts) {
  return std::shared_ptr<SelfUpdate>(new SelfUpdate(std::move(parts)));
}

// The task holds the updater from the moment it is made: it may first run after start-up
// has let go of its own handle, and a quit right after start-up may have dropped the rest.
rt::Task<void> SelfUpdate::run() { return run_in(shared_from_this()); }

rt::Task<void> SelfUpdate::run_in(std::shared_ptr<SelfUpdate> self) {
  for (;;) {
    co_await self->check();
    auto pause = self->parts_.clock.sleep_until(self->parts_.clock.now() + kCheckInterval);
    co_await std::move(pause);
  }
}

bool SelfUpdate::has_ready() const {
  std::lock_guard lock(ready_mutex_);
  return ready_.has_value();
}

// What an earlier run installed: the update still to be put in place, or the
// launcher now running (or an older one, or a broken install), which goes.
rt::Task<void> SelfUpdate::adopt_or_remove() {
  auto held = co_await check_lock_.lock();
  auto state = co_await parts_.installer->state(std::string(kGame));
  if (!state) co_return;
  bool adopt = is_newer(state->release.version);
  if (adopt) {
    // Hashed again: a file changed after the install must not become the launcher.
    auto check = [installer = parts_.installer, state = *state] { return check_launch_files(*installer, state); };
    auto checked = co_await rt::spawn_blocking(std::move(check));
    adopt = checked && *checked;
  }
  if (adopt) {
    set_ready(std::move(*state));
    co_return;
  }
  auto removed = co_await parts_.installer->uninstall(std::string(kGame));
  if (!removed) {
    platform::log::get(kLogTarget)->warn("removing the update now in place: {}", removed.error().message);
  }
}

rt::Task<void> SelfUpdate::check() {
  auto self = shared_from_this();
  if (!has_ready()) co_await adopt_or_remove();

  std::optional<launcher_core::Release> found;
  for (const auto platform : parts_.platforms) {
    auto fetched = co_await parts_.store->fetch_release(std::string(kGame), std::string(kChannel), platform);
    if (!fetched) {
      platform::log::get(kLogTarget)->warn("checking for a launcher update: {}", fetched.error().message);
      co_return;
    }
    if (*fetched) {
      found = std::move(**fetched);
      break;
    }
  }
  if (!found || !is_newer(found->version)) co_return;

  auto held = co_await check_lock_.lock();
  if (ready_version() == found->version) co_return;
  const std::string version = found->version;
  auto installed = co_await parts_.installer->install(std::move(*found), rt::CancellationToken(),
                                                      [](launcher_core::InstallProgress) {});
  if (!installed) {
    platform::log::get(kLogTarget)->error("assembling launcher {}: {}", version, installed.error().message);
    co_return;
  }
  set_ready(std::move(*installed));
}

bool SelfUpdate::is_newer(std::string_view version) const {
  const auto read = platform::semver::Version::parse(version);
  return read && *read > parts_.running;
}

void SelfUpdate::set_ready(InstallState state) {
  {
    std::lock_guard lock(ready_mutex_);
    ready_ = std::move(state);
  }
  if (parts_.on_ready) parts_.on_ready();
}

std::optional<std::string> SelfUpdate::ready_version() const {
  std::lock_guard lock(ready_mutex_);
  if (!ready_) return std::nullopt;
  return ready_->release.version;
}

bool SelfUpdate::mark_offered(std::string_view version) {
  std::lock_guard lock(offered_mutex_);
  if (offered_ == version) return false;
  offered_ = std::string(version);
  return true;
}

tl::expected<fs::path, std::string> SelfUpdate::apply() {
  // Declared in this order so the ready lock goes first, then the check lock.
  auto check_held = check_lock_.try_lock();
  if (!check_held) return tl::unexpected(std::string(kStillGettingReady));
  std::lock_guard ready_held(ready_mutex_);
  if (!ready_) return tl::unexpected(std::string(kNothingReady));
  const auto could_not = [](std::string_view why) {
    return tl::unexpected(fmt::format("The launcher could not update itself: {}", why));
  };

  auto source = launcher_core::installer::resolve_release_path(parts_.installer->version_dir(*ready_),
                                                               ready_->release.launch.path);
  if (!source) return tl::unexpected(source.error().message);
  auto target = parts_.executable();
  if (!target) return tl::unexpected(fmt::format("Could not find the launcher's files: {}", target.error().text()));
  const bool target_is_folder = is_folder(*target);
  if (target_is_folder != is_folder(*source)) return tl::unexpected(std::string(kNotInstalledTheWay));
  // Hashed again, as when adopted: a file changed after the install must not become
  // the launcher.
  if (auto checked = check_launch_files(*parts_.installer, *ready_); !checked) return could_not(checked.error());

  const auto [new_path, old_path] = side_paths(*target);
  // What cannot be removed (another user's, in a shared folder) is not written through.
  for (const fs::path& leftover : {new_path, old_path}) {
    if (auto removed = remove_leftover(leftover); !removed) return could_not(removed.error().text());
  }
  if (auto copied = copy_tree(*source, new_path); !copied) return could_not(copied.error().text());
  if (target_is_folder) {
    if (::rename(target->c_str(), old_path.c_str()) != 0) return could_not(launcher_core::io_error_text(errno));
    if (::rename(new_path.c_str(), target->c_str()) != 0) {
      const int error = errno;
      ::rename(old_path.c_str(), target->c_str());  // a failure here is left to the side path
      return could_not(launcher_core::io_error_text(error));
    }
  } else if (::rename(new_path.c_str(), target->c_str()) != 0) {
    return could_not(launcher_core::io_error_text(errno));
  }
  // The new build is in place from here on, so the update has succeeded; the sync
  // only keeps a power loss from bringing back the old name.
  if (auto synced = sync_folder(parent_or_dot(*target)); !synced) {
    platform::log::get(kLogTarget)->warn("syncing the launcher's folder: {}", synced.error().text());
  }
  if (target_is_folder) (void)remove_leftover(old_path);
  ready_.reset();
  return *std::move(target);
}

}  // namespace orvane_launcher::self_update
