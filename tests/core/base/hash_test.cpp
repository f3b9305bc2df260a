#include "core/base/hash.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/files.hpp"
#include "tests/support/not_regular.hpp"
#include "tests/support/promptly.hpp"
#include "tests/support/temp_dir.hpp"

namespace launcher_core::hash {
namespace {

using test_support::TempDir;

TEST(HashHex, WritesTwoLowercaseDigitsPerByte) {
  EXPECT_EQ(hex(std::span<const std::uint8_t>{}), "");
  const std::vector<std::uint8_t> bytes = {0x00, 0xab, 0xff};
  EXPECT_EQ(hex(bytes), "00abff");
  EXPECT_EQ(hex(std::string_view("\x01\x7f\x80", 3)), "017f80");
}

TEST(HashSha256Hex, MatchesPublishedDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return bytes;
}

// The cancellation check is asked once before every read, so its count is the
// number of reads: one per whole MiB, one for the tail, one that finds the end.
TEST(HashFileSha256, ReadsOneMebibyteAtATime) {
  struct Case {
    std::size_t size;
    int reads;
  };
  const Case cases[] = {{0, 1}, {1, 2}, {kReadSize, 2}, {3 * kReadSize, 4}, {3 * kReadSize + 1, 5}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = pattern_bytes(c.size);
    const auto file = dir.write("file", bytes);
    int asked = 0;
    const auto digest = file_sha256(file, [&] {
      ++asked;
      return false;
    });
    ASSERT_TRUE(digest.has_value()) << digest.error().text();
    EXPECT_EQ(*digest, sha256_hex(bytes));
    EXPECT_EQ(asked, c.reads);
    EXPECT_EQ(file_sha256(file), digest);
  }
}

TEST(HashFileSha256, StopsOnCancellationBeforeTheNextRead) {
  TempDir dir;
  const auto empty = dir.write("empty", "");
  const auto big = dir.write("big", pattern_bytes(3 * kReadSize));
  struct Case {
    std::filesystem::path file;
    int cancelled_at_ask;  // 1: cancelled before the call
  };
  const Case cases[] = {{empty, 1}, {big, 1}, {big, 2}, {big, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string() + " " + std::to_string(c.cancelled_at_ask));
    int asked = 0;
    const auto digest = file_sha256(c.file, [&] { return ++asked >= c.cancelled_at_ask; });
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().kind(), IoError::Kind::Interrupted);
    EXPECT_EQ(asked, c.cancelled_at_ask);
  }
}

TEST(HashFileSha256, ReturnsTheSystemErrorOfOpenAndRead) {
  TempDir dir;
  const auto missing = file_sha256(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), IoError::Kind::Os);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

  const auto folder = file_sha256(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().os_code(), EISDIR);
  EXPECT_EQ(folder.error().text(), "Is a directory (os error 21)");
}

// Only a regular file is read: a FIFO nobody writes to (whose open would wait for ever),
// a listening socket and a device that never ends are refused at once, with the error a
// regular-file open gives them.
TEST(HashFileSha256, RefusesAtOnceWhatIsNotARegularFile) {
  TempDir dir;
  const auto path = dir / "planted";
  for (const auto kind : test_support::kNotRegularKinds) {
    std::filesystem::remove(path);
    const auto planted = test_support::NotRegular::anywhere(kind, path);
    SCOPED_TRACE(planted.name());
    const auto digest = test_support::promptly([&] { return file_sha256(planted.path()); });
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().kind(), IoError::Kind::Os);
    EXPECT_EQ(digest.error().os_code(), planted.refusal());
  }
}

void ignore_signal(int) {}

// A signal that lands while a read waits must not turn into a failed hash: a pipe, whose
// reads wait for its writer, is read through while signals interrupt them.
TEST(HashFeedDescriptor, RetriesReadsInterruptedBySignals) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const FileDescriptor read_end(pipe_ends[0]);
  const int writer = pipe_ends[1];

  struct sigaction action {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocked reads return EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  // A reader that gave up must fail the test, not kill it with SIGPIPE.
  struct sigaction ignore_pipe {};
  ignore_pipe.sa_handler = SIG_IGN;
  struct sigaction previous_pipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore_pipe, &previous_pipe), 0);

  std::atomic<bool> done = false;
  Sha256 state;
  tl::expected<std::uint64_t, IoError> fed = tl::unexpected(IoError::other("not run"));
  std::thread reader([&] {
    fed = feed_descriptor(read_end.get(), state);
    done = true;
  });
  // The reader waits in read() for data; interrupt it a few times.
  for (int i = 0; i < 10 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
  }
  const std::string bytes = "content after the signals";
  const ssize_t written = ::write(writer, bytes.data(), bytes.size());
  ::close(writer);
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ::sigaction(SIGPIPE, &previous_pipe, nullptr);

  ASSERT_TRUE(fed.has_value()) << fed.error().text();
  EXPECT_EQ(written, static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(*fed, bytes.size());
  EXPECT_EQ(std::move(state).finish_hex(), sha256_hex(bytes));
}

TEST(HashSha256, ContinuesOnAnotherThread) {
  Sha256 state;
  state.update("first half, ");
  std::string digest;
  std::thread([&, moved = std::move(state)]() mutable {
    moved.update("second half");
    digest = std::move(moved).finish_hex();
  }).join();
  EXPECT_EQ(digest, sha256_hex("first half, second half"));
}

}  // namespace
}  // namespace launcher_core::hash
