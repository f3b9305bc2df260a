#include "core/store/part_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/temp_dir.hpp"

namespace launcher_core::store {
namespace {

using namespace std::chrono_literals;
namespace rt = platform::runtime;
using test_support::TempDir;

std::unique_ptr<FileDescriptor> open_file(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  return std::make_unique<FileDescriptor>(fd);
}

// Chunk `index` of a stream: its own bytes, of a size that varies from chunk to chunk.
std::string chunk_bytes(std::size_t index) {
  std::string bytes((index * 7919) % 300000 + 1, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((index * 131 + i * 31) % 251);
  return bytes;
}

// Each chunk is built in the memory of one the writer gave back, when it gave one: a
// chunk still queued that was handed back as spent would be overwritten before it
// reached the file.
void fill(std::string& buffer, std::size_t index) {
  const std::string bytes = chunk_bytes(index);
  buffer.assign(bytes);
}

std::uint64_t length_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

class PartWriterTest : public ::testing::Test {
 protected:
  template <class T>
  T run(rt::Task<T> task) {
    auto result = runtime_.block_on(std::move(task));
    if (!result) throw std::runtime_error("the task failed: " + result.error().reason);
    return std::move(*result);
  }

  TempDir dir_;
  rt::Runtime runtime_ = rt::Runtime::create(2);
};

struct Streamed {
  tl::expected<std::uint64_t, IoError> written;
  std::string digest;
  std::size_t reused = 0;
};

rt::Task<Streamed> stream(std::filesystem::path part, std::size_t chunks, std::string held) {
  hash::Sha256 state;
  state.update(held);
  PartWriter writer(open_file(part, O_WRONLY | O_APPEND), std::move(state));
  Streamed streamed{0, {}, 0};
  for (std::size_t index = 0; index + 1 < chunks; ++index) {
    std::string buffer = writer.take_spent();
    if (buffer.capacity() > 0) ++streamed.reused;
    fill(buffer, index);
    auto writing = writer.write(std::move(buffer));
    auto written = co_await std::move(writing);
    if (!written) {
      streamed.written = tl::unexpected(written.error());
      co_return streamed;
    }
  }
  std::string last = writer.take_spent();
  fill(last, chunks - 1);
  auto measure = [part]() -> tl::expected<std::uint64_t, IoError> { return length_of(part); };
  auto finishing = writer.write_last(std::move(last), std::move(measure));
  streamed.written = co_await std::move(finishing);
  if (streamed.written) streamed.digest = writer.take_state().finish_hex();
  co_return streamed;
}

TEST_F(PartWriterTest, ChunksInReusedMemoryReachTheFileOnceAndInOrder) {
  const std::string held = "bytes an earlier attempt left";
  const auto part = dir_.write("object.part", held);
  constexpr std::size_t kChunks = 200;
  std::string expected = held;
  for (std::size_t index = 0; index < kChunks; ++index) expected += chunk_bytes(index);

  const Streamed streamed = run(stream(part, kChunks, held));
  ASSERT_TRUE(streamed.written.has_value()) << streamed.written.error().text();
  EXPECT_EQ(*streamed.written, expected.size());
  // Compared by digest: a diff of megabytes would drown the report.
  EXPECT_EQ(hash::sha256_hex(test_support::read_file(part)), hash::sha256_hex(expected));
  EXPECT_EQ(streamed.digest, hash::sha256_hex(expected));
  EXPECT_GT(streamed.reused, 0u) << "no chunk's memory came back to receive a later one";
}

TEST_F(PartWriterTest, AFailedWriteShowsAtTheFlushAndAfter) {
  const auto part = dir_.write("read-only.part", "");
  auto failing = [&]() -> rt::Task<std::pair<tl::expected<void, IoError>, tl::expected<void, IoError>>> {
    PartWriter writer(open_file(part, O_RDONLY), hash::Sha256());
    auto writing = writer.write(chunk_bytes(1));
    auto queued = co_await std::move(writing);
    EXPECT_TRUE(queued.has_value());
    auto flushing = writer.flush();
    auto flushed = co_await std::move(flushing);
    auto writing_again = writer.write(chunk_bytes(2));
    auto again = co_await std::move(writing_again);
    co_return std::pair{std::move(flushed), std::move(again)};
  };
  const auto [flushed, again] = run(failing());
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error(), IoError::from_errno(EBADF));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), IoError::from_errno(EBADF));
}

// The flush that runs beside the writing is the only one to see a write-back
// error: the flush before the version moves opens the file anew and would not.
TEST_F(PartWriterTest, AFailedDiskFlushBesideTheWritingFailsTheDownload) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // A pipe takes the writes but refuses to be flushed to a disk.
  std::thread reader([out = ends[0]] {
    char buffer[65536];
    while (::read(out, buffer, sizeof buffer) > 0) {
    }
    ::close(out);
  });
  auto writing_much = [in = ends[1]]() -> rt::Task<tl::expected<void, IoError>> {
    PartWriter writer(std::make_unique<FileDescriptor>(in), hash::Sha256());
    const std::string chunk(256 * 1024, 'x');
    for (std::uint64_t given = 0; given < PartWriter::kFlushEvery + 4 * chunk.size(); given += chunk.size()) {
      auto writing = writer.write(chunk);
      if (auto written = co_await std::move(writing); !written) co_return written;
    }
    auto flushing = writer.flush();
    co_return co_await std::move(flushing);
  };
  const auto outcome = run(writing_much());
  // The reader ends once the writer has let go of the file.
  reader.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), IoError::from_errno(EINVAL));
}

TEST_F(PartWriterTest, ADroppedWriterStillWritesWhatItWasGivenInOrder) {
  const auto part = dir_.write("dropped.part", "");
  constexpr std::size_t kChunks = PartWriter::kChunksInFlight;
  std::string expected;
  for (std::size_t index = 0; index < kChunks; ++index) expected += chunk_bytes(index);

  // The download gives up (cancelled, timed out) without waiting for the disk.
  auto giving_up = [&]() -> rt::Task<bool> {
    PartWriter writer(open_file(part, O_WRONLY | O_APPEND), hash::Sha256());
    for (std::size_t index = 0; index < kChunks; ++index) {
      auto writing = writer.write(chunk_bytes(index));
      auto written = co_await std::move(writing);
      if (!written) co_return false;
    }
    co_return true;
  };
  ASSERT_TRUE(run(giving_up()));
  for (int waited = 0; length_of(part) < expected.size() && waited < 3000; ++waited) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hash::sha256_hex(test_support::read_file(part)), hash::sha256_hex(expected));
}

}  // namespace
}  // namespace launcher_core::store
