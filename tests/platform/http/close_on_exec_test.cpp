// Every pool's sockets are close-on-exec the moment the pool is made, also while other
// threads open and close descriptors, so that libcurl's wake-up pair can take the number
// of one that was open a moment before.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/http/driver.hpp"

namespace platform::http::detail {
namespace {

// The process's sockets that a child it started would inherit.
std::vector<int> inheritable_sockets() {
  std::vector<int> found;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return found;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd != ::dirfd(listing) && ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) && flags >= 0 &&
        (flags & FD_CLOEXEC) == 0)
      found.push_back(fd);
  }
  ::closedir(listing);
  return found;
}

TEST(CloseOnExec, NoPoolSocketIsInheritableWhileAnotherThreadOpensAndClosesDescriptors) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  ASSERT_EQ(inheritable_sockets(), std::vector<int>{});
  boost::asio::io_context io;
  std::atomic<bool> done{false};
  // Close-on-exec sockets of its own, each closed at once: the lowest free numbers come
  // and go.
  std::thread churn([&] {
    while (!done.load()) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0) ::close(fd);
    }
  });
  std::vector<std::shared_ptr<Driver>> pools;
  std::vector<int> inheritable;
  for (int i = 0; i < 300 && inheritable.empty(); ++i) {
    auto made = Driver::make(io.get_executor(), ClientSettings{"OrvaneLauncher/test", std::chrono::seconds(1), {}});
    ASSERT_TRUE(made) << made.error();
    pools.push_back(std::move(*made));
    inheritable = inheritable_sockets();
    // Dropping some lets later pools take their numbers.
    if (i % 3 == 2) {
      pools.erase(pools.begin());
      io.restart();
      io.poll();
    }
  }
  done = true;
  churn.join();
  EXPECT_EQ(inheritable, std::vector<int>{}) << "after " << pools.size() << " pools";
  pools.clear();
  io.restart();
  io.run();
}

}  // namespace
}  // namespace platform::http::detail
