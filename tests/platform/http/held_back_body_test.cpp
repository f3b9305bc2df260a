// The bytes libcurl holds back for a response whose reader fell behind are given back
// when the reader drops it, also while another response shares its connection. libcurl
// allocates through counters here, so a leak shows in any build, not only under a leak
// checker.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/http/client.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/test_ca.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Each block carries its size in front of it, so that every free can be counted.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::atomic<long long> libcurl_live_bytes{0};

void* counted_malloc(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  libcurl_live_bytes += static_cast<long long>(size);
  return block + kHeader;
}

std::size_t block_size(void* memory) {
  std::size_t size = 0;
  std::memcpy(&size, static_cast<unsigned char*>(memory) - kHeader, sizeof size);
  return size;
}

void counted_free(void* memory) {
  if (memory == nullptr) return;
  libcurl_live_bytes -= static_cast<long long>(block_size(memory));
  std::free(static_cast<unsigned char*>(memory) - kHeader);
}

void* counted_realloc(void* memory, std::size_t size) {
  if (memory == nullptr) return counted_malloc(size);
  const std::size_t old_size = block_size(memory);
  auto* block = static_cast<unsigned char*>(std::realloc(static_cast<unsigned char*>(memory) - kHeader, size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  libcurl_live_bytes += static_cast<long long>(size) - static_cast<long long>(old_size);
  return block + kHeader;
}

char* counted_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  void* copy = counted_malloc(size);
  if (copy != nullptr) std::memcpy(copy, text, size);
  return static_cast<char*>(copy);
}

void* counted_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* memory = counted_malloc(count * size);
  if (memory != nullptr) std::memset(memory, 0, count * size);
  return memory;
}

// Before main, so before the client's own first call into libcurl.
const bool libcurl_counted = curl_global_init_mem(CURL_GLOBAL_DEFAULT, counted_malloc, counted_free, counted_realloc,
                                                  counted_strdup, counted_calloc) == CURLE_OK;

std::string patterned(std::size_t size, char stream) {
  std::string text(size, stream);
  for (std::size_t at = 0; at < size; at += 4096) text[at] = static_cast<char>('0' + at / 4096 % 10);
  return text;
}

// Reads until at least `enough` bytes came or the body ended.
asio::awaitable<std::size_t> read_until(Response& response, std::size_t enough) {
  std::size_t read = 0;
  while (read < enough) {
    auto chunk = co_await response.next_chunk();
    if (!chunk || !*chunk) break;
    read += (*chunk)->size();
  }
  co_return read;
}

// The held response's reader takes one chunk and stops, so libcurl pauses it with bytes in
// hand; it is dropped while the other response still streams on the same connection.
TEST(HeldBackBodyTest, ADroppedResponseLeavesNoHeldBackBytesInLibcurl) {
  ASSERT_TRUE(libcurl_counted);
  test_support::ReleaseHost host;
  constexpr std::size_t kSize = 4'000'000;
  constexpr int kRounds = 3;
  host.put("objects/held", patterned(kSize, 'h'));
  host.put("objects/other", patterned(kSize, 'o'));
  const long long before = libcurl_live_bytes;

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  {
    auto client = Client::create(io.get_executor(), ClientOptions{.user_agent = "OrvaneLauncher/test",
                                                                  .connect_timeout = 15s,
                                                                  .extra_ca_file = test_support::test_ca().ca_file});
    ASSERT_TRUE(client) << client.error();
    // Named: the coroutine reads its captures after this statement.
    auto rounds = [&]() -> asio::awaitable<std::vector<std::size_t>> {
      std::vector<std::size_t> others;
      for (int round = 0; round < kRounds; ++round) {
        std::optional<Response> held;
        if (auto response = co_await client->send(Request(host.url("objects/held")))) held = std::move(*response);
        if (held) co_await read_until(*held, 1);
        auto other = co_await client->send(Request(host.url("objects/other")));
        if (!other) continue;
        std::size_t read = co_await read_until(*other, kSize / 2);
        held.reset();
        read += co_await read_until(*other, SIZE_MAX);
        others.push_back(read);
      }
      co_return others;
    };
    auto finished = asio::co_spawn(io, rounds(), asio::use_future);
    if (finished.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the requests did not finish";
      io.stop();
    } else {
      EXPECT_EQ(finished.get(), std::vector<std::size_t>(kRounds, kSize));
    }
  }
  // The client's last work, its driver's end among it, runs on the context before it stops.
  work.reset();
  runner.join();
  EXPECT_EQ(libcurl_live_bytes - before, 0);
}

}  // namespace
}  // namespace platform::http
