#include "core/installer/placed_flusher.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/installer/install_files.hpp"
#include "core/installer/installer.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/channel.hpp"

// Coroutines here never pass arguments inside a co_await expression: g++ 12
// destroys such temporaries twice. Each task is made first, then awaited.
namespace launcher_core::installer {

namespace rt = platform::runtime;
namespace fs = std::filesystem;

tl::expected<void, IoError> flush_placed(const fs::path& path, const PlacedFlusher::Observer& on_flushed) {
  if (auto flushed = install_files::flush_to_disk(path); !flushed) return flushed;
  if (on_flushed) on_flushed(path);
  return {};
}

// The queue, the count of steps at work and the first failure are guarded by the
// mutex. Each step that ends says so on the channel, which only finish() reads.
struct PlacedFlusher::Shared {
  Shared(std::shared_ptr<const Release> release, fs::path staging, std::size_t at_once, Observer on_flushed,
         rt::ChannelSender<bool> ended)
      : release(std::move(release)),
        staging(std::move(staging)),
        at_once(at_once),
        on_flushed(std::move(on_flushed)),
        ended(std::move(ended)) {}

  // On the pool: flushes queued files until none is left.
  void serve() {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        if (queue.empty() || stopped) {
          --running;
          return;
        }
        index = queue.front();
        queue.pop_front();
      }
      auto flushed = flush(index);
      if (!flushed) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(flushed.error());
        stopped = true;
      }
    }
  }

  tl::expected<void, IoError> flush(std::size_t index) const {
    auto path = resolve_release_path(staging, release->files[index].path);
    if (!path) return tl::unexpected(IoError::other(path.error().message));
    return flush_placed(*path, on_flushed);
  }

  // A step that never ran (the pool stopped first) counts as failed.
  void never_ran() {
    std::lock_guard lock(mutex);
    --running;
    if (!failure) failure = IoError::background_failure();
    stopped = true;
  }

  std::shared_ptr<const Release> release;  // let go once finished: a step's end may come later
  const fs::path staging;
  const std::size_t at_once;
  const Observer on_flushed;
  rt::ChannelSender<bool> ended;

  std::mutex mutex;
  std::deque<std::size_t> queue;
  std::size_t running = 0;
  bool stopped = false;
  std::optional<IoError> failure;
};

PlacedFlusher::PlacedFlusher(rt::Executor executor, std::shared_ptr<const Release> release, fs::path staging,
                             std::size_t at_once, Observer on_flushed)
    : PlacedFlusher(std::move(executor), std::move(release), std::move(staging), at_once, std::move(on_flushed),
                    rt::make_channel<bool>()) {}

PlacedFlusher::PlacedFlusher(rt::Executor executor, std::shared_ptr<const Release> release, fs::path staging,
                             std::size_t at_once, Observer on_flushed, rt::Channel<bool> ends)
    : executor_(std::move(executor)),
      shared_(std::make_shared<Shared>(std::move(release), std::move(staging), at_once, std::move(on_flushed),
                                       std::move(ends.sender))),
      ended_(std::move(ends.receiver)) {}

PlacedFlusher::~PlacedFlusher() = default;

void PlacedFlusher::add(std::size_t index) {
  // Ends told so far matter only to finish(); they are not kept.
  while (ended_.try_receive()) {
  }
  if (shared_->release->files[index].size < kFlushAtOnceFrom) {
    small_.push_back(index);
    return;
  }
  std::vector<std::size_t> one{index};
  start(one);
}

void PlacedFlusher::start(std::vector<std::size_t>& indices) {
  std::size_t steps = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopped) return;
    shared_->queue.insert(shared_->queue.end(), indices.begin(), indices.end());
    while (shared_->running < shared_->at_once && steps < indices.size()) {
      ++shared_->running;
      ++steps;
    }
  }
  indices.clear();
  // Each step says when it ends; one that never runs also counts as failed.
  for (std::size_t i = 0; i < steps; ++i) {
    rt::post_blocking_or(
        executor_,
        [shared = shared_] {
          shared->serve();
          shared->ended.send(true);
        },
        [shared = shared_] {
          shared->never_ran();
          shared->ended.send(true);
        });
  }
}

void PlacedFlusher::abandon() {
  small_.clear();
  std::lock_guard lock(shared_->mutex);
  shared_->stopped = true;
  shared_->queue.clear();
}

rt::Task<tl::expected<void, IoError>> PlacedFlusher::finish() {
  start(small_);
  for (;;) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->running == 0) {
        shared_->release.reset();
        if (shared_->failure) co_return tl::unexpected(*shared_->failure);
        co_return tl::expected<void, IoError>{};
      }
    }
    auto receiving = ended_.receive();
    auto ended = co_await std::move(receiving);
    if (!ended) co_return tl::unexpected(IoError::background_failure());
  }
}

}  // namespace launcher_core::installer
