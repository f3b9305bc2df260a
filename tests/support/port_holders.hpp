#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/raw_socket.hpp"

namespace test_support {

// A local process holding a loopback port: `count` connections, each having sent `first`
// (maybe nothing) and then silent. With `reopen`, each one is opened again as soon as the
// server closes it, as a holder that tries as hard as it can would.
class PortHolders {
 public:
  PortHolders(std::uint16_t port, std::size_t count, std::string first, bool reopen)
      : first_(std::move(first)), thread_([this, port, count, reopen] { hold(port, count, reopen); }) {}
  ~PortHolders() {
    stop_ = true;
    thread_.join();
  }
  PortHolders(const PortHolders&) = delete;
  PortHolders& operator=(const PortHolders&) = delete;

  // Connections opened so far, reopened ones included.
  std::size_t opened() const { return opened_; }

 private:
  int open_one(std::uint16_t port) {
    const int fd = connect_loopback(port);
    if (fd < 0) return -1;
    if (!first_.empty()) ::send(fd, first_.data(), first_.size(), MSG_NOSIGNAL);
    ++opened_;
    return fd;
  }

  void hold(std::uint16_t port, std::size_t count, bool reopen) {
    std::vector<pollfd> held(count);
    for (pollfd& one : held) one = pollfd{open_one(port), POLLIN, 0};
    while (!stop_) {
      ::poll(held.data(), held.size(), 10);
      if (!reopen) continue;
      for (pollfd& one : held) {
        if (one.fd >= 0 && one.revents == 0) continue;
        // The server sends a holder nothing: any event is the end of the connection.
        if (one.fd >= 0) ::close(one.fd);
        one = pollfd{open_one(port), POLLIN, 0};
      }
    }
    for (const pollfd& one : held) {
      if (one.fd >= 0) ::close(one.fd);
    }
  }

  std::string first_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

}  // namespace test_support
