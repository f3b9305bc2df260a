#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/io_error.hpp"
#include "core/documents/release.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"

namespace launcher_core::installer {

// Flushes the release's placed files to the disk on the blocking pool, several at
// once. A large file is flushed as soon as it is in place: its cost is writing it
// back, which the disk then does while the network brings the rest. Small files
// wait for finish(): their cost is a journal commit, which flushes issued together
// share. A file is found by its index in the release, so a waiting file costs no
// more than its index.
//
//   PlacedFlusher flusher(executor, release, staging, at_once, on_flushed);
//   flusher.add(index);                  // after each file is in place
//   co_await flusher.finish();           // every added file flushed; the first failure
class PlacedFlusher {
 public:
  using Observer = std::function<void(const std::filesystem::path& flushed)>;

  PlacedFlusher(platform::runtime::Executor executor, std::shared_ptr<const Release> release,
                std::filesystem::path staging, std::size_t at_once, Observer on_flushed);
  ~PlacedFlusher();
  PlacedFlusher(const PlacedFlusher&) = delete;
  PlacedFlusher& operator=(const PlacedFlusher&) = delete;

  // Files of at least this many bytes are flushed while placing goes on.
  static constexpr std::uint64_t kFlushAtOnceFrom = 256 * 1024;

  // Queues the file's flush; for a large file, starts a pool step when fewer than
  // `at_once` are at work.
  void add(std::size_t index);
  // Files still queued are left unflushed; flushes under way still finish.
  void abandon();
  // Flushes the files still waiting and waits until no flush is under way; the
  // first failure among them.
  platform::runtime::Task<tl::expected<void, IoError>> finish();

  struct Shared;

 private:
  // Queues the files and starts steps while fewer than `at_once` are at work.
  void start(std::vector<std::size_t>& indices);

  PlacedFlusher(platform::runtime::Executor executor, std::shared_ptr<const Release> release,
                std::filesystem::path staging, std::size_t at_once, Observer on_flushed,
                platform::runtime::Channel<bool> ends);

  platform::runtime::Executor executor_;
  std::shared_ptr<Shared> shared_;
  platform::runtime::ChannelReceiver<bool> ended_;  // one message per pool step that ended
  std::vector<std::size_t> small_;  // small files, flushed together at the end
};

// Waits until the file or folder at `path` has reached the disk, then tells `on_flushed`.
tl::expected<void, IoError> flush_placed(const std::filesystem::path& path, const PlacedFlusher::Observer& on_flushed);

}  // namespace launcher_core::installer
