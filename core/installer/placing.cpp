// Placing a release: the file groups, their downloads and copies, the move into
// versions and the new state.json.
#include <algorithm>
#include <string>
#include <atomic>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/base/on_pool.hpp"
#include "core/installer/install_files.hpp"
#include "core/installer/installer.hpp"
#include "core/installer/placed_flusher.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"

namespace launcher_core {

namespace rt = platform::runtime;
namespace fs = std::filesystem;

// ---- Progress.

ProgressSink::ProgressSink(InstallProgress initial, ProgressCallback callback)
    : shared_(std::make_shared<Shared>()) {
  shared_->record = initial;
  shared_->callback = std::move(callback);
}

void ProgressSink::add_bytes(std::int64_t delta) const {
  update([delta](InstallProgress& record) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (delta >= 0) {
      const auto up = static_cast<std::uint64_t>(delta);
      record.bytes_done = up > kMax - record.bytes_done ? kMax : record.bytes_done + up;
    } else {
      // Negating the smallest int64 would overflow; its size fits in uint64.
      const std::uint64_t down = std::uint64_t{0} - static_cast<std::uint64_t>(delta);
      record.bytes_done = down > record.bytes_done ? 0 : record.bytes_done - down;
    }
  });
}

void ProgressSink::update(const std::function<void(InstallProgress&)>& change) const {
  std::lock_guard lock(shared_->mutex);
  change(shared_->record);
  if (shared_->callback) shared_->callback(shared_->record);
}

void ProgressSink::report() const {
  update([](InstallProgress&) {});
}

InstallProgress ProgressSink::current() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->record;
}

namespace installer {
namespace {

using Done = tl::expected<void, InstallError>;

constexpr int kDownloadAttempts = 3;
// Flushes of placed files in flight at once: the disk serves many together in
// about the time of one.
constexpr std::size_t kFlushesAtOnce = 16;

mode_t mode_of(const ReleaseFile& file) { return file.executable ? 0755 : 0644; }

bool retried_kind(InstallErrorKind kind) {
  return kind == InstallErrorKind::Unreachable || kind == InstallErrorKind::Corrupt;
}

hash::CancelCheck checking(const rt::CancellationToken& token) {
  return [token] { return token.is_cancelled(); };
}

// Makes the target's folder, then puts an identical installed file there with the
// lead's mode, in one step on the pool. Whether the lead's content is in place; an
// error only when the folder or the mode could not be made.
rt::Task<tl::expected<bool, IoError>> reuse_installed(const ReleaseFile& lead, fs::path candidate, fs::path target,
                                                      const rt::CancellationToken& cancel) {
  auto step = [candidate = std::move(candidate), target = std::move(target), size = lead.size, sha256 = lead.sha256,
               mode = mode_of(lead), cancelled = checking(cancel)]() -> tl::expected<bool, IoError> {
    if (auto made = install_files::create_folders(target.parent_path()); !made) return tl::unexpected(made.error());
    if (cancelled()) return false;
    switch (install_files::reuse_identical(candidate, target, size, sha256, mode, cancelled)) {
      case install_files::Reused::No:
        return false;
      case install_files::Reused::Linked:
        return true;
      case install_files::Reused::Copied:
        break;
    }
    if (auto set = install_files::set_mode(target, mode); !set) return tl::unexpected(set.error());
    return true;
  };
  auto reusing = on_pool<bool>(std::move(step));
  co_return co_await std::move(reusing);
}

// Up to three attempts into the partial file, with the pauses between them; the
// verified file then gets a second name at the target, with the lead's mode, and stays
// in `downloads` until the job has succeeded, so a job that fails, is cancelled or is
// killed leaves it for the next.
rt::Task<Done> download_lead(const ReleaseFile& lead, fs::path part, fs::path target, const PlacingContext& context) {
  for (int attempt = 1;; ++attempt) {
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    store::ProgressDelta reporter = [counter, sink = context.sink](std::int64_t delta) {
      counter->fetch_add(static_cast<std::uint64_t>(delta));
      sink.add_bytes(delta);
    };
    store::Store::Placement placement{target, mode_of(lead)};
    // Only a first attempt can know: a failed one may leave bytes to resume from.
    const bool absent = attempt == 1 && context.parts_at_start &&
                        !context.parts_at_start->contains(part.filename().string());
    const auto part_file = absent ? store::Store::PartFile::Absent : store::Store::PartFile::AsFound;
    auto downloading = context.installer->store()->download_and_place(
        lead.sha256, lead.size, part, std::move(placement), std::move(reporter), context.cancel, part_file);
    auto downloaded = co_await std::move(downloading);
    if (downloaded) {
      // A download that succeeded is not taken back, whatever the move met.
      if (!*downloaded) co_return tl::unexpected(InstallError::disk(downloaded->error()));
      co_return Done{};
    }
    context.sink.add_bytes(-static_cast<std::int64_t>(counter->load()));
    const bool retry = retried_kind(downloaded.error().kind) && attempt < kDownloadAttempts &&
                       !context.cancel.is_cancelled();
    if (!retry) co_return tl::unexpected(std::move(downloaded.error()));
    // A cancellation of the job does not cut the pause short (the next attempt
    // sees it); placing giving up on this group does.
    const auto pause = context.installer->options().retry_wait * (1 << attempt);
    auto pausing = rt::first_of(rt::sleep_for(pause), context.abandoned.wait());
    const auto paused = co_await std::move(pausing);
    if (paused.index() == 1) co_return tl::unexpected(InstallError::cancelled());
  }
}

// The folders that hold the release's files, relative to the version folder, each
// after every folder inside it.
std::vector<fs::path> folders_of(const Release& release) {
  std::set<fs::path> folders;
  for (const ReleaseFile& file : release.files) {
    for (fs::path folder = fs::path(file.path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
      if (!folders.insert(folder).second) break;
    }
  }
  std::vector<fs::path> deepest_first(folders.begin(), folders.end());
  std::stable_sort(deepest_first.begin(), deepest_first.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  return deepest_first;
}

// Makes every folder of the release in the staging folder, shallowest first, so the
// file tasks need not make their own. False when any could not be made: the file
// tasks then make theirs and meet the failure themselves.
bool make_folders(const fs::path& staging, const std::vector<fs::path>& deepest_first) {
  for (auto folder = deepest_first.rbegin(); folder != deepest_first.rend(); ++folder) {
    if (!install_files::create_folders(staging / *folder)) return false;
  }
  return true;
}

// One group's task: its result on the channel, or what it threw.
struct GroupOutcome {
  Done result;
  std::exception_ptr thrown;
};

rt::Task<void> run_group(FileGroup group, PlacingContext context, rt::ChannelSender<GroupOutcome> done) {
  GroupOutcome outcome{Done{}, nullptr};
  try {
    auto installing = install_file(std::move(group), std::move(context));
    outcome.result = co_await std::move(installing);
  } catch (...) {
    outcome.thrown = std::current_exception();
  }
  done.send(std::move(outcome));
}

// Fires `stop` when the job's token fires, until `stop` fires by itself.
rt::Task<void> relay_cancel(rt::CancellationToken job, rt::CancellationToken stop) {
  auto racing = rt::first_of(job.wait(), stop.wait());
  co_await std::move(racing);
  stop.cancel();
}

// Fires the token when placing leaves, however it leaves.
struct CancelOnExit {
  rt::CancellationToken token;
  ~CancelOnExit() { token.cancel(); }
};

}  // namespace

rt::Task<Done> install_file(FileGroup group, PlacingContext context) {
  const Release& release = *context.release;
  const ReleaseFile& lead = release.files[group.front()];
  const auto placed_one = [&context](std::size_t index) {
    context.sink.update([](InstallProgress& record) { ++record.files_done; });
    if (context.flusher) context.flusher->add(index);
  };

  auto target = resolve_release_path(context.staging, lead.path);
  if (!target) co_return tl::unexpected(std::move(target.error()));

  // The lead's content, with its mode.
  bool in_place = false;
  if (auto candidate = context.installed->find(lead.sha256)) {
    auto reusing = reuse_installed(lead, std::move(*candidate), *target, context.cancel);
    auto reused = co_await std::move(reusing);
    if (!reused) co_return tl::unexpected(InstallError::disk(reused.error()));
    in_place = *reused;
    if (context.cancel.is_cancelled()) co_return tl::unexpected(InstallError::cancelled());
    if (!in_place) {
      context.sink.update(
          [size = lead.size](InstallProgress& record) { record.bytes_total = add_sizes(record.bytes_total, size); });
    }
  } else if (!context.folders_made) {
    auto making_parent = create_parent(*target);
    if (auto made = co_await std::move(making_parent); !made) co_return tl::unexpected(std::move(made.error()));
  }
  if (!in_place) {
    const fs::path part = context.game_folder / "downloads" / (lead.sha256 + ".part");
    auto downloading = download_lead(lead, part, *target, context);
    if (auto downloaded = co_await std::move(downloading); !downloaded)
      co_return tl::unexpected(std::move(downloaded.error()));
  }
  placed_one(group.front());

  // The other members: copies of the lead's placed file.
  for (const std::size_t index : group) {
    if (index == group.front()) continue;
    const ReleaseFile& member = release.files[index];
    auto destination = resolve_release_path(context.staging, member.path);
    if (!destination) co_return tl::unexpected(std::move(destination.error()));
    auto placing = on_pool<void>(
        [from = *target, to = *destination, mode = mode_of(member),
         cancelled = checking(context.cancel)]() -> tl::expected<void, IoError> {
          if (auto made = install_files::create_folders(to.parent_path()); !made) return made;
          if (auto copied = install_files::copy_file(from, to, cancelled); !copied) return copied;
          return install_files::set_mode(to, mode);
        });
    if (auto placed = co_await std::move(placing); !placed) co_return tl::unexpected(InstallError::disk(placed.error()));
    placed_one(index);
  }
  co_return Done{};
}

}  // namespace installer

rt::Task<Installer::Done> Installer::place_release(installer::FileGroups groups, installer::PlacingContext context,
                                                   std::string version_name,
                                                   std::shared_ptr<const InstallState> state) const {
  const rt::CancellationToken job_cancel = context.cancel;
  // One step makes every folder, rather than one step per file.
  auto make_step = [staging = context.staging,
                    folders = installer::folders_of(*context.release)]() -> tl::expected<bool, IoError> {
    return installer::make_folders(staging, folders);
  };
  auto making_folders = on_pool<bool>(std::move(make_step));
  const auto folders_made = co_await std::move(making_folders);
  context.folders_made = folders_made && *folders_made;
  // Placed files go to the disk while the others are still coming.
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto flusher = std::make_shared<installer::PlacedFlusher>(executor, context.release, context.staging,
                                                                  installer::kFlushesAtOnce, options_.on_flushed);
  context.flusher = flusher;
  // The file tasks watch `stop`: the job's cancellation, or placing giving up on them.
  installer::PlacingContext shared = context;
  shared.cancel = rt::CancellationToken();
  shared.abandoned = rt::CancellationToken();
  const installer::CancelOnExit stop_on_exit{shared.cancel};
  const installer::CancelOnExit abandon_on_exit{shared.abandoned};
  boost::asio::co_spawn(executor, installer::relay_cancel(job_cancel, shared.cancel), boost::asio::detached);

  auto [sender, receiver] = rt::make_channel<installer::GroupOutcome>();
  std::size_t next = 0;
  std::size_t running = 0;
  std::optional<InstallError> failure;
  std::exception_ptr thrown;
  for (;;) {
    // Only the groups in progress have a task, and each makes its index list when it starts.
    while (!failure && !thrown && running < installer::kFileGroupsAtOnce && next < groups.size()) {
      boost::asio::co_spawn(executor, installer::run_group(groups.group(next), shared, sender),
                            boost::asio::detached);
      ++next;
      ++running;
    }
    if (running == 0) break;
    auto receiving = receiver.receive();
    std::optional<installer::GroupOutcome> outcome = co_await std::move(receiving);
    --running;
    if (!outcome) continue;
    if (outcome->thrown && !thrown) thrown = outcome->thrown;
    if (!outcome->result && !failure) failure = std::move(outcome->result.error());
    if ((failure || thrown)) {
      // The others stop at their next step; wait for them, so no write lands later.
      shared.abandoned.cancel();
      shared.cancel.cancel();
    }
  }
  const bool placed = !thrown && !failure && !job_cancel.is_cancelled();
  if (!placed) flusher->abandon();
  // Every placed file, then the folders naming them, reach the disk before the
  // version moves into place, so state.json never names a file that is not whole.
  // No flush outlives placing, however it ends.
  auto flushing_files = flusher->finish();
  auto files_flushed = co_await std::move(flushing_files);
  if (thrown) std::rethrow_exception(thrown);
  if (failure) co_return tl::unexpected(std::move(*failure));
  if (job_cancel.is_cancelled()) co_return tl::unexpected(InstallError::cancelled());
  if (!files_flushed) co_return tl::unexpected(InstallError::disk(files_flushed.error()));
  // The installed release and the groups are done with; the rest of placing needs neither.
  groups = {};
  context.installed.reset();
  shared.installed.reset();

  context.sink.update([](InstallProgress& record) { record.phase = InstallPhase::Finishing; });

  const fs::path versions = context.game_folder / "versions";
  const fs::path version = versions / version_name;
  const fs::path state_file = context.game_folder / "state.json";
  const fs::path temporary = context.game_folder / ("state." + installer::random_hex(8) + ".tmp");

  auto flushing_folders = on_pool<void>(
      [staging = context.staging, folders = installer::folders_of(*context.release),
       on_flushed = options_.on_flushed]() -> tl::expected<void, IoError> {
        for (const fs::path& folder : folders) {
          if (auto flushed = installer::flush_placed(staging / folder, on_flushed); !flushed) return flushed;
        }
        return installer::flush_placed(staging, on_flushed);
      });
  if (auto flushed = co_await std::move(flushing_folders); !flushed)
    co_return tl::unexpected(InstallError::disk(flushed.error()));

  // state.json is written as it is made, so its text is never held whole.
  auto finishing = on_pool<install_files::ReplaceOutcome>(
      [staging = context.staging, versions, version, state_file, temporary, state,
       on_flushed = options_.on_flushed]() mutable -> tl::expected<install_files::ReplaceOutcome, IoError> {
        // Let go of the state when this step ends, not when the pool drops the step.
        const auto held = std::move(state);
        if (auto made = install_files::create_real_folder(versions); !made) return tl::unexpected(made.error());
        if (auto moved = install_files::rename(staging, version); !moved) return tl::unexpected(moved.error());
        // The move changed the version folder's parent entry and `versions`.
        if (auto flushed = installer::flush_placed(version, on_flushed); !flushed)
          return tl::unexpected(flushed.error());
        if (auto flushed = installer::flush_placed(versions, on_flushed); !flushed)
          return tl::unexpected(flushed.error());
        return install_files::replace_file(
            state_file, temporary,
            [&held](const std::function<void(std::string_view)>& write) { held->write_json(write); });
      });
  auto finished = co_await std::move(finishing);
  if (!finished) co_return tl::unexpected(InstallError::disk(finished.error()));
  // state.json already names the new version, but a disk that fails a flush has not
  // finished the update: the job ends with it, and the previous version's folder is left
  // for the next job's tidy-up.
  if (finished->folder_sync_failure) co_return tl::unexpected(InstallError::disk(*finished->folder_sync_failure));
  co_return Done{};
}

}  // namespace launcher_core
