#include "core/store/part_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "platform/runtime/blocking.hpp"
#include "platform/runtime/runtime.hpp"

// Coroutines here never pass arguments inside a co_await expression: g++ 12
// destroys such temporaries twice. Each task is made first, then awaited.
namespace launcher_core::store {
namespace rt = platform::runtime;

// What the download and the pool steps share. The queue and `draining` are
// guarded by the mutex. The file, the digest and `failed` belong to the one pool
// step at work (a drain, or the last chunk's step), and to the download once
// every chunk it gave has been answered.
struct PartWriter::Shared {
  struct Piece {
    std::string bytes;
    Finish measure;  // set for the last chunk only
  };

  Shared(std::unique_ptr<FileDescriptor> file, Open open, hash::Sha256 state, rt::ChannelSender<Written> answers)
      : file(std::move(file)), open(std::move(open)), state(std::move(state)), answers(std::move(answers)) {}

  // Hashes, writes and, for the last chunk, measures: the chunk's answer. After a
  // failure the later chunks are answered unwritten.
  Written settle(Piece piece) {
    if (failed) return refused(std::move(piece.bytes), IoError::background_failure());
    if (!file) {
      auto opened = open();
      if (!opened) return refused(std::move(piece.bytes), std::move(opened.error()));
      file = std::move(*opened);
    }
    state.update(piece.bytes);
    if (auto written = write_all(file->get(), piece.bytes); !written)
      return refused(std::move(piece.bytes), std::move(written.error()));
    std::uint64_t length = 0;
    if (piece.measure) {
      auto measured = piece.measure(state);
      if (!measured) return refused(std::move(piece.bytes), std::move(measured.error()));
      length = *measured;
    }
    return Written{std::move(piece.bytes), length, static_cast<bool>(piece.measure)};
  }

  Written refused(std::string bytes, IoError error) {
    failed = true;
    return Written{std::move(bytes), tl::unexpected(std::move(error))};
  }

  // On the pool: the queue in order, until it is empty.
  void drain() {
    for (;;) {
      std::optional<Piece> piece;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) {
          draining = false;
          return;
        }
        piece.emplace(std::move(queue.front()));
        queue.pop_front();
      }
      std::optional<Written> written;
      try {
        written.emplace(settle(std::move(*piece)));
      } catch (...) {
        // Answered first, so the download never waits for chunks no one will write.
        failed = true;
        answers.send(Written{std::string(), tl::unexpected(IoError::background_failure())});
        refuse_queue();
        throw;
      }
      answers.send(std::move(*written));
    }
  }

  // Beside the drain: the descriptor is only read, and the disk serves both.
  void flush_so_far() {
    if (retrying([this] { return ::fdatasync(file->get()); }) < 0) return answer_flush(tl::unexpected(IoError::from_errno(errno)));
    answer_flush(std::uint64_t{0});
  }

  void answer_flush(tl::expected<std::uint64_t, IoError> outcome) {
    answers.send(Written{std::string(), std::move(outcome), false, true});
  }

  // Answers every queued chunk unwritten: the step meant to write them never ran.
  void refuse_queue() {
    std::deque<Piece> refused;
    {
      std::lock_guard lock(mutex);
      refused.swap(queue);
      draining = false;
    }
    for (Piece& piece : refused) {
      answers.send(Written{std::move(piece.bytes), tl::unexpected(IoError::background_failure())});
    }
  }

  std::unique_ptr<FileDescriptor> file;  // opened by the first chunk's step when not given
  Open open;
  hash::Sha256 state;
  rt::ChannelSender<Written> answers;
  bool failed = false;

  std::mutex mutex;
  std::deque<Piece> queue;
  bool draining = false;
};

PartWriter::PartWriter(std::unique_ptr<FileDescriptor> file, hash::Sha256 state)
    : PartWriter(std::move(file), Open(), std::move(state), rt::make_channel<Written>()) {}

PartWriter::PartWriter(Open open, hash::Sha256 state)
    : PartWriter(nullptr, std::move(open), std::move(state), rt::make_channel<Written>()) {}

PartWriter::PartWriter(std::unique_ptr<FileDescriptor> file, Open open, hash::Sha256 state,
                       rt::Channel<Written> answers)
    : shared_(std::make_shared<Shared>(std::move(file), std::move(open), std::move(state), std::move(answers.sender))),
      answers_(std::move(answers.receiver)),
      file_open_(static_cast<bool>(shared_->file)) {}

PartWriter::~PartWriter() = default;

void PartWriter::settle(Written written) {
  if (written.flushed) {
    flushing_ = false;
    if (!written.outcome && !failure_) failure_ = std::move(written.outcome.error());
    return;
  }
  --in_flight_;
  // A chunk written means the file is open, and the answer came after the open.
  if (written.outcome) file_open_ = true;
  if (!written.outcome && !failure_) failure_ = std::move(written.outcome.error());
  if (written.outcome && written.last) measured_ = *written.outcome;
  if (written.spent.capacity() > 0) spent_.push_back(std::move(written.spent));
}

void PartWriter::collect_ready() {
  while (in_flight_ > 0 || flushing_) {
    auto written = answers_.try_receive();
    if (!written) return;
    settle(std::move(*written));
  }
}

rt::Task<void> PartWriter::await_one() {
  auto receiving = answers_.receive();
  auto written = co_await std::move(receiving);
  if (!written) {
    // Every sender gone: nothing more will be answered.
    in_flight_ = 0;
    flushing_ = false;
    if (!failure_) failure_ = IoError::background_failure();
    co_return;
  }
  settle(std::move(*written));
}

rt::Task<tl::expected<void, IoError>> PartWriter::write(std::string chunk) {
  collect_ready();
  while (!failure_ && in_flight_ >= kChunksInFlight) {
    auto waiting = await_one();
    co_await std::move(waiting);
  }
  if (failure_) co_return tl::unexpected(*failure_);
  auto queueing = enqueue(std::move(chunk), Finish());
  co_await std::move(queueing);
  co_return tl::expected<void, IoError>{};
}

rt::Task<void> PartWriter::enqueue(std::string chunk, Finish measure) {
  const std::size_t chunk_length = chunk.size();
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(Shared::Piece{std::move(chunk), std::move(measure)});
    start = !std::exchange(shared_->draining, true);
  }
  ++in_flight_;
  given_since_flush_ += chunk_length;
  const bool flush = !flushing_ && file_open_ && given_since_flush_ >= kFlushEvery;
  if (!start && !flush) co_return;
  auto executor = co_await boost::asio::this_coro::executor;
  // A drain that never runs answers the queued chunks as failed.
  if (start) {
    rt::post_blocking_or(
        executor, [shared = shared_] { shared->drain(); }, [shared = shared_] { shared->refuse_queue(); });
  }
  if (flush) {
    given_since_flush_ = 0;
    flushing_ = true;
    // Beside the drain, answered like a chunk, so the download does not end before
    // it. Its error must be told: the flush before the version moves, on a
    // descriptor of its own, would no longer see it.
    rt::post_blocking_or(
        executor, [shared = shared_] { shared->flush_so_far(); },
        [shared = shared_] { shared->answer_flush(tl::unexpected(IoError::background_failure())); });
  }
}

rt::Task<tl::expected<std::uint64_t, IoError>> PartWriter::write_last(std::string chunk, Measure measure) {
  Finish finish = [measure = std::move(measure)](const hash::Sha256&) { return measure(); };
  auto finishing = write_last(std::move(chunk), std::move(finish));
  co_return co_await std::move(finishing);
}

rt::Task<tl::expected<std::uint64_t, IoError>> PartWriter::write_last(std::string chunk, Finish measure) {
  collect_ready();
  if (failure_) co_return tl::unexpected(*failure_);
  // Behind the earlier chunks in the same queue: the step at work writes it right
  // after them, with no second trip to the pool.
  auto queueing = enqueue(std::move(chunk), std::move(measure));
  co_await std::move(queueing);
  auto settling = flush();
  auto settled = co_await std::move(settling);
  if (!settled) co_return tl::unexpected(std::move(settled.error()));
  if (!measured_) co_return tl::unexpected(IoError::background_failure());
  co_return *measured_;
}

rt::Task<tl::expected<void, IoError>> PartWriter::flush() {
  collect_ready();
  while (in_flight_ > 0 || flushing_) {
    auto waiting = await_one();
    co_await std::move(waiting);
  }
  if (failure_) co_return tl::unexpected(*failure_);
  co_return tl::expected<void, IoError>{};
}

hash::Sha256 PartWriter::take_state() { return std::move(shared_->state); }

std::string PartWriter::take_spent() {
  collect_ready();
  if (spent_.empty()) return {};
  std::string spent = std::move(spent_.back());
  spent_.pop_back();
  return spent;
}

}  // namespace launcher_core::store
