#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/hash.hpp"
#include "core/base/files.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"

// The part file of a download while its body streams in.
//
//   PartWriter writer(std::move(file), std::move(state));
//   while (chunk arrives) co_await writer.write(std::move(chunk));   // returns at once
//   co_await writer.flush();                                          // every byte in the file
//   auto digest = writer.take_state();
namespace launcher_core::store {

// Hashes and writes a download's chunks on the blocking pool, in the order they
// were given, while later chunks are still on their way: receiving never waits
// for the disk unless kChunksInFlight chunks are already waiting for it. A
// failure shows at the next write or at the flush; no chunk after a failed one
// is hashed or written. A large file also goes to the disk every few dozen MiB,
// beside the writing; a failed disk flush shows the same way. Dropping the
// writer leaves the chunks it was given to the pool step under way, which writes
// them in order and then lets go of the file, so the file never closes under a
// write.
class PartWriter {
 public:
  // Chunks given and not yet written, the one being written included.
  static constexpr std::size_t kChunksInFlight = 3;
  // A large download has what it wrote flushed to the disk every this many bytes,
  // beside the writing: the disk then works while the network does, and the flush
  // before the version moves finds little left. Write-back hints alone did not do
  // it: the disk's own cache still took the whole file at that one flush.
  static constexpr std::uint64_t kFlushEvery = 32 * 1024 * 1024;

  // Runs on the pool right after the last chunk is written; gives the part file's length.
  using Measure = std::function<tl::expected<std::uint64_t, IoError>()>;
  // The same, given the digest state of every byte written, the last chunk's included.
  using Finish = std::function<tl::expected<std::uint64_t, IoError>(const hash::Sha256& state)>;

  // Opens the part file on the pool; only asked once there is a chunk to write.
  using Open = std::function<tl::expected<std::unique_ptr<FileDescriptor>, IoError>()>;

  PartWriter(std::unique_ptr<FileDescriptor> file, hash::Sha256 state);
  // The part file is opened by the step that writes the first chunk, so a download
  // known to start from nothing needs no step of its own before its request; a
  // writer given no chunk opens nothing. A failed open fails like a write.
  PartWriter(Open open, hash::Sha256 state);
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // Queues the chunk behind the earlier ones; waits only while kChunksInFlight are queued.
  platform::runtime::Task<tl::expected<void, IoError>> write(std::string chunk);

  // The chunk that completes the file: queued behind the earlier ones, then hashed,
  // written and the file measured in the same pool step. Waits until every chunk
  // given is written; the measured length.
  platform::runtime::Task<tl::expected<std::uint64_t, IoError>> write_last(std::string chunk, Measure measure);
  platform::runtime::Task<tl::expected<std::uint64_t, IoError>> write_last(std::string chunk, Finish finish);

  // Waits until every chunk given has been written; the first failure among them.
  platform::runtime::Task<tl::expected<void, IoError>> flush();

  // Whether the file is open: given, or made by a chunk's step that has answered.
  bool opened() const { return file_open_; }

  // The running digest of everything written. Only after a successful flush.
  hash::Sha256 take_state();

  // The memory of a chunk already written, for a later chunk to be received
  // into; empty when none has come back. Never hands out a chunk still queued.
  std::string take_spent();

  struct Shared;

 private:
  // What the pool answers for each chunk: its memory, and the measured length
  // (the last chunk; 0 for the others) or why it was not written.
  struct Written {
    std::string spent;
    tl::expected<std::uint64_t, IoError> outcome;
    bool last = false;
    bool flushed = false;  // the answer of a flush of what was written so far
  };

  PartWriter(std::unique_ptr<FileDescriptor> file, Open open, hash::Sha256 state,
             platform::runtime::Channel<Written> answers);

  void settle(Written written);
  void collect_ready();
  // Queues the piece and starts the pool step when none is at work.
  platform::runtime::Task<void> enqueue(std::string chunk, Finish finish);
  platform::runtime::Task<void> await_one();

  std::shared_ptr<Shared> shared_;
  platform::runtime::ChannelReceiver<Written> answers_;
  std::size_t in_flight_ = 0;
  std::uint64_t given_since_flush_ = 0;  // bytes queued since the last flush of the file began
  bool flushing_ = false;                // a flush of what was written so far is under way
  bool file_open_ = false;               // the file is open: a flush beside the writing may touch it
  std::optional<IoError> failure_;
  std::optional<std::uint64_t> measured_;
  std::vector<std::string> spent_;
};

}  // namespace launcher_core::store
