#include "core/installer/installer.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/base/hash.hpp"
#include "core/base/on_pool.hpp"
#include "core/installer/install_files.hpp"
#include "core/documents/schema.hpp"
#include "platform/json/writer.hpp"
#include "platform/programming_error.hpp"
#include "platform/runtime/run_on.hpp"

namespace launcher_core {

namespace rt = platform::runtime;
namespace fs = std::filesystem;

// ---- Claims.

GameClaim::GameClaim(GameClaim&& other) noexcept
    : busy_(std::move(other.busy_)), game_(std::move(other.game_)) {}

GameClaim& GameClaim::operator=(GameClaim&& other) noexcept {
  if (this != &other) {
    release();
    busy_ = std::move(other.busy_);
    game_ = std::move(other.game_);
  }
  return *this;
}

void GameClaim::release() {
  if (!busy_) return;
  const auto busy = std::move(busy_);
  std::lock_guard lock(busy->mutex);
  busy->games.erase(game_);
}

Installer::Installer(fs::path root, std::shared_ptr<const store::Store> store, InstallerOptions options)
    : root_(std::move(root)),
      store_(std::move(store)),
      options_(std::move(options)),
      busy_(std::make_shared<GameClaim::Busy>()) {}

std::shared_ptr<Installer> Installer::create(fs::path root, std::shared_ptr<const store::Store> store,
                                             InstallerOptions options) {
  return std::shared_ptr<Installer>(new Installer(std::move(root), std::move(store), std::move(options)));
}

tl::expected<GameClaim, InstallError> Installer::claim(std::string_view game, std::string_view busy_message) {
  std::lock_guard lock(busy_->mutex);
  if (!busy_->games.emplace(game).second)
    return tl::unexpected(InstallError{std::string(busy_message), InstallErrorKind::Busy});
  return GameClaim(busy_, std::string(game));
}

fs::path Installer::version_dir(const InstallState& state) const {
  return root_ / state.release.game / "versions" / state.dir;
}

namespace installer {

// ---- Paths, names and sizes.

namespace {

// The folder as an absolute path without "." components or repeated separators.
tl::expected<std::vector<std::string>, std::string> absolute_components(const fs::path& folder) {
  const std::string& text = folder.native();
  if (text.empty()) return tl::unexpected(std::string("cannot make an empty path absolute"));
  std::string full;
  if (text.front() == '/') {
    full = text;
  } else {
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (error) return tl::unexpected(io_error_text(error.value()));
    full = current.native() + "/" + text;
  }
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= full.size()) {
    const std::size_t slash = std::min(full.find('/', start), full.size());
    const std::string_view piece(full.data() + start, slash - start);
    if (!piece.empty() && piece != ".") components.emplace_back(piece);
    start = slash + 1;
  }
  return components;
}

fs::path join_components(const std::vector<std::string>& components) {
  std::string text;
  for (const std::string& component : components) text += "/" + component;
  return text.empty() ? fs::path("/") : fs::path(text);
}

InstallError release_path_error(std::string_view path, std::string_view reason) {
  return {"Release path " + std::string(path) + " " + std::string(reason), InstallErrorKind::Invalid};
}

}  // namespace

tl::expected<fs::path, InstallError> resolve_release_path(const fs::path& folder, std::string_view path) {
  if (auto checked = schema::check_release_path(path); !checked) return tl::unexpected(release_path_error(path, checked.error()));
  auto base = absolute_components(folder);
  if (!base) return tl::unexpected(release_path_error(path, "has no place: " + base.error()));
  std::vector<std::string> components = *base;
  bool leaves = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") leaves = true;
    components.emplace_back(piece);
  }
  if (leaves || components.size() <= base->size()) return tl::unexpected(release_path_error(path, "leaves its folder"));
  return join_components(components);
}

std::string version_folder_name(const Release& release) {
  // The compact text is hashed piece by piece: a release of many files is never
  // written out whole.
  hash::Sha256 digest;
  platform::json::Writer writer;
  write_release(writer, release, [&digest](platform::json::Writer& written) {
    if (written.text().size() < kTextPiece) return;
    const std::string piece = written.take();
    digest.update(piece);
  });
  digest.update(writer.text());
  return release.version + "-" + std::move(digest).finish_hex().substr(0, 10);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[64];
  if (value < 10.0) {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f %s", std::round(value), kUnits[unit]);
  }
  return text;
}

std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

std::uint64_t download_size(const Release& release, const Release* installed) {
  std::unordered_set<std::string_view> present;
  if (installed) {
    for (const ReleaseFile& file : installed->files) present.insert(file.sha256);
  }
  std::unordered_set<std::string_view> counted;
  std::uint64_t total = 0;
  for (const ReleaseFile& file : release.files) {
    if (present.contains(file.sha256)) continue;
    if (counted.insert(file.sha256).second) total = add_sizes(total, file.size);
  }
  return total;
}

FileGroup FileGroups::group(std::size_t index) const {
  const std::size_t begin = starts_[index];
  const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : members_.size();
  return FileGroup(members_.begin() + static_cast<std::ptrdiff_t>(begin),
                   members_.begin() + static_cast<std::ptrdiff_t>(end));
}

namespace {

// The files' indices sorted by content, stably: each content's files form one run in
// release order.
std::vector<std::uint32_t> indices_by_content(const std::vector<ReleaseFile>& files) {
  std::vector<std::uint32_t> by_content(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) by_content[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(by_content.begin(), by_content.end(),
                   [&files](std::uint32_t a, std::uint32_t b) { return files[a].sha256 < files[b].sha256; });
  return by_content;
}

}  // namespace

FileGroups file_groups(const Release& release) {
  // The indices sorted by content, stably, so each content's files form one run in
  // release order; the runs are then laid out by their first file. Only index lists
  // are made, a few bytes per file, where a map of the contents would cost tens.
  const std::vector<ReleaseFile>& files = release.files;
  const std::size_t count = files.size();
  const std::vector<std::uint32_t> by_content = indices_by_content(files);
  std::vector<std::uint32_t> run_starts;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0 || files[by_content[i]].sha256 != files[by_content[i - 1]].sha256)
      run_starts.push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::uint32_t> runs(run_starts.size());
  for (std::size_t run = 0; run < runs.size(); ++run) runs[run] = static_cast<std::uint32_t>(run);
  std::sort(runs.begin(), runs.end(), [&](std::uint32_t a, std::uint32_t b) {
    return by_content[run_starts[a]] < by_content[run_starts[b]];
  });
  FileGroups laid_out;
  laid_out.starts_.reserve(runs.size());
  laid_out.members_.reserve(count);
  for (const std::uint32_t run : runs) {
    const std::size_t begin = run_starts[run];
    const std::size_t end = run + 1 < run_starts.size() ? run_starts[run + 1] : count;
    laid_out.starts_.push_back(static_cast<std::uint32_t>(laid_out.members_.size()));
    laid_out.members_.insert(laid_out.members_.end(), by_content.begin() + static_cast<std::ptrdiff_t>(begin),
                             by_content.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return laid_out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 32 bytes that 64 lowercase hex digits spell, or nothing.
std::optional<std::array<std::uint8_t, 32>> sha256_bytes(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace

InstalledFiles::InstalledFiles(std::shared_ptr<const Release> release, fs::path folder) {
  Builder builder;
  for (const ReleaseFile& file : release->files) builder.add(file);
  release.reset();
  *this = std::move(builder).finish(std::move(folder));
}

void InstalledFiles::Builder::add(const ReleaseFile& file) {
  const auto sha256 = sha256_bytes(file.sha256);
  if (!sha256) return;
  entries_.push_back({*sha256, static_cast<std::uint32_t>(paths_.size()), static_cast<std::uint32_t>(file.path.size())});
  paths_ += file.path;
}

InstalledFiles InstalledFiles::Builder::finish(fs::path folder) && {
  // Paths were appended in release order, so among entries of one content the one
  // placed latest in paths_ is the last in release order (an empty path shares its
  // place with the next, and sorts first by its size).
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.sha256 != b.sha256) return a.sha256 < b.sha256;
    if (a.path_at != b.path_at) return a.path_at < b.path_at;
    return a.path_size < b.path_size;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && entries_[i + 1].sha256 == entries_[i].sha256) continue;
    entries_[kept++] = entries_[i];
  }
  InstalledFiles made;
  made.folder_ = std::move(folder);
  if (kept == entries_.size()) {
    made.paths_ = std::move(paths_);
    made.by_content_ = std::move(entries_);
    return made;
  }
  entries_.resize(kept);
  std::size_t bytes = 0;
  for (const Entry& entry : entries_) bytes += entry.path_size;
  made.paths_.reserve(bytes);
  for (Entry& entry : entries_) {
    const std::string_view path(paths_.data() + entry.path_at, entry.path_size);
    entry.path_at = static_cast<std::uint32_t>(made.paths_.size());
    made.paths_ += path;
  }
  paths_ = {};
  made.by_content_.assign(entries_.begin(), entries_.end());
  entries_ = {};
  return made;
}

const InstalledFiles::Entry* InstalledFiles::entry_of(std::string_view sha256) const {
  const auto key = sha256_bytes(sha256);
  if (!key) return nullptr;
  const auto found = std::lower_bound(by_content_.begin(), by_content_.end(), *key,
                                      [](const Entry& entry, const std::array<std::uint8_t, 32>& k) { return entry.sha256 < k; });
  if (found == by_content_.end() || found->sha256 != *key) return nullptr;
  return &*found;
}

std::optional<fs::path> InstalledFiles::find(std::string_view sha256) const {
  const Entry* entry = entry_of(sha256);
  if (!entry) return std::nullopt;
  auto path = resolve_release_path(folder_, path_of(*entry));
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> buffer(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    const ssize_t n = ::getrandom(buffer.data() + filled, bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw platform::ProgrammingError("the system has randomness");
    }
    filled += static_cast<std::size_t>(n);
  }
  return hash::hex(buffer);
}

tl::expected<void, InstallError> check_free_space(const Installer& installer, std::uint64_t bytes) {
  const std::optional<std::uint64_t> free = install_files::free_bytes(installer.root());
  if (!free) return {};
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  const bool enough = bytes <= limit - kFreeSpaceMargin && *free >= bytes + kFreeSpaceMargin;
  if (enough) return {};
  return tl::unexpected(InstallError{
      "Not enough disk space: this needs " + size_text(bytes) + " and " + size_text(*free) + " is free",
      InstallErrorKind::Disk});
}

// ---- File-system steps on the blocking pool.

rt::Task<tl::expected<void, IoError>> remove_tree(fs::path path) {
  auto step = [path = std::move(path)] { return install_files::remove_tree(path); };
  auto removing = on_pool<void>(std::move(step));
  co_return co_await std::move(removing);
}

rt::Task<tl::expected<void, IoError>> remove_file(fs::path path) {
  auto step = [path = std::move(path)] { return launcher_core::remove_file(path, IfMissing::ok); };
  auto removing = on_pool<void>(std::move(step));
  co_return co_await std::move(removing);
}

rt::Task<tl::expected<void, InstallError>> create_parent(fs::path path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) co_return tl::expected<void, InstallError>{};
  auto step = [parent] { return install_files::create_folders(parent); };
  auto making = on_pool<void>(std::move(step));
  auto made = co_await std::move(making);
  if (!made) co_return tl::unexpected(InstallError::disk(made.error()));
  co_return tl::expected<void, InstallError>{};
}

rt::Task<std::vector<std::string>> list_names(fs::path folder) {
  auto step = [folder = std::move(folder)] { return install_files::list_names(folder); };
  auto listing = rt::spawn_blocking(std::move(step));
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::vector<std::string>{};
  co_return std::move(*listed);
}

}  // namespace installer

// ---- Clean-up and uninstall.

namespace {

constexpr std::size_t kGameIdMax = 63;

// Three passes, each listing its folder and handling the names in list order. The
// game folder is opened once and every entry is reached through it: a `versions` or
// `downloads` that is a symbolic link is never entered, so nothing outside is removed.
void clean_up_now(const fs::path& game_folder, const std::optional<std::string>& keep, VersionFolders versions,
                  std::chrono::system_clock::time_point now) {
  const auto game = install_files::Folder::open(game_folder);
  if (!game) return;
  for (const std::string& name : game->names()) {
    if (name.starts_with("staging-")) game->remove_tree(name);
  }
  if (versions == VersionFolders::RemoveUnnamed) {
    if (const auto folder = game->open_folder("versions")) {
      for (const std::string& name : folder->names()) {
        if (keep && name == *keep) continue;
        folder->remove_tree(name);
      }
    }
  }
  if (const auto downloads = game->open_folder("downloads")) {
    for (const std::string& name : downloads->names()) {
      const auto modified = downloads->modified_at(name);
      if (!modified || *modified > now) continue;
      if (now - *modified > installer::kPartialDownloadMaxAge) downloads->remove_file(name);
    }
  }
}

// After a job succeeded, the part files it kept beside what it placed go: those of the
// contents the new version holds, and any that is another name of a placed file (a job
// stopped just after its version went into place leaves some). Other part files stay,
// to be resumed or to age out. Failures are ignored, as in the clean-up. Each name is
// judged as it is read, against the release's files sorted by content: a few bytes per
// file, where a list of the names would cost a hundred.
void let_go_of_downloads_now(const fs::path& game_folder, const Release& installed) {
  const auto game = install_files::Folder::open(game_folder);
  if (!game) return;
  const auto downloads = game->open_folder("downloads");
  if (!downloads) return;
  const std::vector<ReleaseFile>& files = installed.files;
  const std::vector<std::uint32_t> by_content = installer::indices_by_content(files);
  const auto installed_content = [&](std::string_view sha256) {
    const auto found = std::lower_bound(
        by_content.begin(), by_content.end(), sha256,
        [&files](std::uint32_t index, std::string_view key) { return files[index].sha256 < key; });
    return found != by_content.end() && files[*found].sha256 == sha256;
  };
  constexpr std::string_view kPart = ".part";
  downloads->each_name([&](const std::string& name) {
    if (!name.ends_with(kPart)) return;
    const auto status = downloads->status_of(name);
    const bool another_name = status && S_ISREG(status->st_mode) && status->st_nlink > 1;
    if (another_name || installed_content(std::string_view(name).substr(0, name.size() - kPart.size())))
      downloads->remove_file(name);
  });
}

// A part file of a content the job downloads, and that content's size.
struct HeldPart {
  std::string name;
  std::uint64_t size = 0;
};

// Bytes the part files already hold of the contents they are named after: resuming or
// taking them writes no more than the rest. Only files that a download will use count.
std::uint64_t held_bytes_now(const fs::path& downloads_folder, const std::vector<HeldPart>& parts) {
  const auto downloads = install_files::Folder::open(downloads_folder);
  if (!downloads) return 0;
  std::uint64_t held = 0;
  for (const HeldPart& part : parts) {
    const auto status = downloads->status_of(part.name);
    if (!status || !S_ISREG(status->st_mode) || status->st_nlink != 1) continue;
    held = installer::add_sizes(held, std::min(static_cast<std::uint64_t>(status->st_size), part.size));
  }
  return held;
}

}  // namespace

rt::Task<void> Installer::clean_up(fs::path game_folder, std::optional<InstallState> state,
                                   VersionFolders versions) const {
  std::optional<std::string> keep;
  if (state) keep = std::move(state->dir);
  auto tidying = tidy(std::move(game_folder), std::move(keep), versions);
  co_await std::move(tidying);
}

rt::Task<void> Installer::tidy(fs::path game_folder, std::optional<std::string> keep, VersionFolders versions) const {
  auto step = [game_folder = std::move(game_folder), keep = std::move(keep), versions, now = options_.now()] {
    clean_up_now(game_folder, keep, versions, now);
  };
  auto cleaning = rt::spawn_blocking(std::move(step));
  co_await std::move(cleaning);
}

rt::Task<Installer::Done> Installer::uninstall(std::string game) {
  if (auto checked = schema::check_game_id(game); !checked)
    co_return tl::unexpected(InstallError{checked.error(), InstallErrorKind::Invalid});
  const fs::path folder = game_folder(game);
  auto claimed = claim(game, installer::kUninstallBusy);
  if (!claimed) co_return tl::unexpected(claimed.error());
  const GameClaim held = std::move(*claimed);
  // state.json first: a folder whose removal stops part-way no longer counts as installed.
  auto removing_state = installer::remove_file(folder / "state.json");
  auto state_removed = co_await std::move(removing_state);
  if (!state_removed) co_return tl::unexpected(InstallError::disk(state_removed.error()));
  auto removing = installer::remove_tree(folder);
  auto removed = co_await std::move(removing);
  if (!removed) co_return tl::unexpected(InstallError::disk(removed.error()));
  co_return Done{};
}

// ---- The install job.

rt::Task<Installer::JobResult> Installer::install(Release release, rt::CancellationToken cancel,
                                                  ProgressCallback progress) {
  auto claimed = claim(release.game, installer::kInstallBusy);
  if (!claimed) co_return tl::unexpected(claimed.error());
  // Held in this frame: released however the job ends, abandoned included.
  const GameClaim held = std::move(*claimed);
  auto job = run_job_beside_downloads(std::move(release), std::move(cancel), std::move(progress), false);
  co_return co_await std::move(job);
}

rt::Task<Installer::JobResult> Installer::install_claimed(Release release, rt::CancellationToken cancel,
                                                          ProgressCallback progress, bool repair) {
  auto job = run_job_beside_downloads(std::move(release), std::move(cancel), std::move(progress), repair);
  co_return co_await std::move(job);
}

// The job's steps mostly wait on the store's downloads and on the blocking pool, so
// it runs on the worker of the store's connection pool.
rt::Task<Installer::JobResult> Installer::run_job_beside_downloads(Release release, rt::CancellationToken cancel,
                                                                   ProgressCallback progress, bool repair) {
  auto job = run_job(std::move(release), std::move(cancel), std::move(progress), repair);
  auto running = rt::run_on(rt::task_strand(store_->executor()), std::move(job));
  co_return co_await std::move(running);
}

namespace {

using PartNames = std::set<std::string, std::less<>>;

// An older build than the installed one is refused. The same build, outside a repair,
// is the job's outcome as long as its files are still there; nothing means a new
// version is to be placed.
rt::Task<tl::expected<std::optional<InstallState>, InstallError>> installed_outcome(const Installer& installer,
                                                                                    const Release& release,
                                                                                    const InstalledReading& current,
                                                                                    const std::string& version_name,
                                                                                    bool repair) {
  using Outcome = tl::expected<std::optional<InstallState>, InstallError>;
  if (!current.state) co_return Outcome{};
  const InstallState& installed = *current.state;
  if (release.published_at < installed.release.published_at)
    co_return tl::unexpected(InstallError{"That build is older than the one installed", InstallErrorKind::Older});
  if (!repair && !current.files && version_name == installer::version_folder_name(installed.release)) {
    // The same build: nothing to do, as long as its files are still there.
    auto looking = on_pool<bool>([dir = installer.version_dir(installed)] {
      return tl::expected<bool, IoError>(install_files::is_folder(dir));
    });
    auto present = co_await std::move(looking);
    if (present && *present) co_return Outcome(installed.clone());
  }
  co_return Outcome{};
}

// Where each content of the installed version lies, to be reused rather than
// downloaded: empty without an installed version. The installed state lets go of its
// release here.
tl::expected<std::shared_ptr<const installer::InstalledFiles>, InstallError> installed_files_of(
    const Installer& installer, InstalledReading& current) {
  if (current.files) {
    if (current.unplaced) return tl::unexpected(std::move(*current.unplaced));
    current.state.reset();
    return std::move(current.files);
  }
  if (!current.state) return std::make_shared<const installer::InstalledFiles>();
  const fs::path current_dir = installer.version_dir(*current.state);
  for (const ReleaseFile& file : current.state->release.files) {
    if (auto path = installer::resolve_release_path(current_dir, file.path); !path)
      return tl::unexpected(path.error());
  }
  // The map copies out what it needs, and the installed release goes here.
  auto installed_release = std::make_shared<const Release>(std::move(current.state->release));
  current.state.reset();
  return std::make_shared<const installer::InstalledFiles>(std::move(installed_release), current_dir);
}

// Each content the installed version does not hold, counted once.
std::uint64_t bytes_to_download(const Release& release, const installer::FileGroups& groups,
                                const installer::InstalledFiles& installed) {
  std::uint64_t to_download = 0;
  for (std::size_t group = 0; group < groups.size(); ++group) {
    const ReleaseFile& lead = release.files[groups.lead(group)];
    if (!installed.contains(lead.sha256)) to_download = installer::add_sizes(to_download, lead.size);
  }
  return to_download;
}

// Every path of the release, also where several share one content.
std::uint64_t bytes_on_disk(const Release& release) {
  std::uint64_t on_disk = 0;
  for (const ReleaseFile& file : release.files) on_disk = installer::add_sizes(on_disk, file.size);
  return on_disk;
}

// Makes the game's "downloads" folder; the names in it, or none when they cannot be listed.
rt::Task<tl::expected<std::shared_ptr<const PartNames>, InstallError>> make_downloads_folder(fs::path downloads) {
  auto making_downloads = on_pool<std::shared_ptr<const PartNames>>(
      [downloads = std::move(downloads)]() -> tl::expected<std::shared_ptr<const PartNames>, IoError> {
        if (auto made = install_files::create_real_folder(downloads); !made) return tl::unexpected(made.error());
        auto names = install_files::list_every_name(downloads);
        if (!names) return nullptr;
        return std::make_shared<const PartNames>(std::make_move_iterator(names->begin()),
                                                 std::make_move_iterator(names->end()));
      });
  auto downloads_made = co_await std::move(making_downloads);
  if (!downloads_made) co_return tl::unexpected(InstallError::disk(downloads_made.error()));
  co_return std::move(*downloads_made);
}

// The bytes on disk less what part files already hold: those need not fit again. A
// failed job's downloads are kept for this one, and on a nearly full disk would
// otherwise stand in its way.
rt::Task<std::uint64_t> bytes_still_to_fit(std::uint64_t on_disk, const fs::path& folder, const Release& release,
                                           const installer::FileGroups& groups,
                                           const installer::InstalledFiles& installed, const PartNames* parts) {
  std::vector<HeldPart> held_parts;
  if (parts && !parts->empty()) {
    for (std::size_t group = 0; group < groups.size(); ++group) {
      const ReleaseFile& lead = release.files[groups.lead(group)];
      if (installed.contains(lead.sha256)) continue;
      std::string name = lead.sha256 + ".part";
      if (parts->contains(name)) held_parts.push_back({std::move(name), lead.size});
    }
  }
  if (held_parts.empty() || on_disk == std::numeric_limits<std::uint64_t>::max()) co_return on_disk;
  auto measuring = rt::spawn_blocking(
      [downloads = folder / "downloads", parts = std::move(held_parts)] { return held_bytes_now(downloads, parts); });
  const auto held = co_await std::move(measuring);
  if (held) on_disk -= std::min(*held, on_disk);
  co_return on_disk;
}

// An empty staging folder, whatever a crashed job left at its path.
rt::Task<tl::expected<void, InstallError>> prepare_staging(fs::path staging) {
  auto preparing = on_pool<void>([staging = std::move(staging)]() -> tl::expected<void, IoError> {
    if (auto removed = install_files::remove_tree(staging); !removed) return removed;
    return install_files::create_folders(staging);
  });
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return tl::unexpected(InstallError::disk(prepared.error()));
  co_return tl::expected<void, InstallError>{};
}

// The new state holds the one copy of the release the job keeps; placing reads it
// there. Its time is taken before any file is placed.
std::shared_ptr<InstallState> new_install_state(std::string dir, Release release) {
  auto state = std::make_shared<InstallState>();
  state->schema = 1;
  state->dir = std::move(dir);
  state->release = std::move(release);
  state->installed_at = Timestamp::now();
  return state;
}

// Before the tidy, while a part file left beside the previous version still shows as
// another name of a placed file.
rt::Task<void> let_go_of_downloads(fs::path folder, std::shared_ptr<InstallState> state) {
  auto letting_go = rt::spawn_blocking([folder = std::move(folder), state = std::move(state)]() mutable {
    // Let go of the state when this step ends, not when the pool drops the step.
    const auto held = std::move(state);
    let_go_of_downloads_now(folder, held->release);
  });
  co_await std::move(letting_go);
}

}  // namespace

rt::Task<Installer::JobResult> Installer::run_job(Release release, rt::CancellationToken cancel,
                                                  ProgressCallback progress, bool repair) {
  const auto self = shared_from_this();
  if (auto checked = schema::check_game_id(release.game); !checked)
    co_return tl::unexpected(InstallError{checked.error(), InstallErrorKind::Invalid});
  const fs::path folder = game_folder(release.game);

  // Outside a repair the files come back whole when the versions match, so the same
  // build can be told; a taken list means another version, so another build.
  auto reading = read_installed(release.game, repair ? std::nullopt : std::optional<std::string>(release.version));
  InstalledReading current = co_await std::move(reading);
  const std::string version_name = installer::version_folder_name(release);
  auto judging = installed_outcome(*this, release, current, version_name, repair);
  auto judged = co_await std::move(judging);
  if (!judged) co_return tl::unexpected(std::move(judged.error()));
  if (*judged) co_return std::move(**judged);

  const std::string new_dir = version_name + "-" + installer::random_hex(3);
  const VersionFolders versions =
      current.file == StateReading::File::Unreadable ? VersionFolders::KeepAll : VersionFolders::RemoveUnnamed;
  std::optional<std::string> current_dir_name;
  if (current.state) current_dir_name = current.state->dir;
  auto tidying = tidy(folder, std::move(current_dir_name), versions);
  co_await std::move(tidying);

  InstallProgress initial;
  initial.files_total = release.files.size();
  ProgressSink sink(initial, std::move(progress));
  sink.report();

  auto installed_files = installed_files_of(*this, current);
  if (!installed_files) co_return tl::unexpected(std::move(installed_files.error()));
  installer::FileGroups groups = installer::file_groups(release);
  const std::uint64_t to_download = bytes_to_download(release, groups, **installed_files);
  sink.update([to_download](InstallProgress& record) { record.bytes_total = to_download; });
  const std::uint64_t on_disk = bytes_on_disk(release);

  auto making_downloads = make_downloads_folder(folder / "downloads");
  auto downloads_made = co_await std::move(making_downloads);
  if (!downloads_made) co_return tl::unexpected(std::move(downloads_made.error()));
  auto fitting = bytes_still_to_fit(on_disk, folder, release, groups, **installed_files, downloads_made->get());
  const std::uint64_t to_fit = co_await std::move(fitting);
  if (auto space = installer::check_free_space(*this, to_fit); !space) co_return tl::unexpected(space.error());

  const fs::path staging = folder / ("staging-" + new_dir);
  auto preparing = prepare_staging(staging);
  if (auto prepared = co_await std::move(preparing); !prepared) co_return tl::unexpected(std::move(prepared.error()));

  sink.update([](InstallProgress& record) { record.phase = InstallPhase::Placing; });
  std::shared_ptr<InstallState> new_state = new_install_state(new_dir, std::move(release));
  installer::PlacingContext context{
      .release = std::shared_ptr<const Release>(new_state, &new_state->release),
      .staging = staging,
      .installed = std::move(*installed_files),
      .cancel = cancel,
      .abandoned = rt::CancellationToken(),
      .sink = sink,
      .installer = self,
      .game_folder = folder,
      .folders_made = false,
      .parts_at_start = std::move(*downloads_made),
      .flusher = nullptr,  // placing sets it
  };
  auto placing = place_release(std::move(groups), std::move(context), new_dir, new_state);
  auto placed = co_await std::move(placing);
  if (placed) {
    auto letting_go = let_go_of_downloads(folder, new_state);
    co_await std::move(letting_go);
    auto tidying_after = tidy(folder, new_dir, VersionFolders::RemoveUnnamed);
    co_await std::move(tidying_after);
    // Placing has let go of the state; a copy only if something still shares it.
    if (new_state.use_count() == 1) co_return std::move(*new_state);
    co_return new_state->clone();
  }
  // Placing has waited for every file task, so nothing writes here any more.
  auto removing_staging = installer::remove_tree(staging);
  co_await std::move(removing_staging);
  if (cancel.is_cancelled()) co_return tl::unexpected(InstallError::cancelled());
  co_return tl::unexpected(std::move(placed.error()));
}

}  // namespace launcher_core
