#pragma once

// A process's TCP connections as the kernel's table lists them, for tests that wait
// until a connection is in some state.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

struct TcpConnection {
  std::string state;        // "01" established, "08" closed by the peer
  std::uint64_t unread = 0;  // bytes received and not yet read
};

// The socket inodes a process holds open: this one's ("self"), or a child's by its pid.
inline std::set<std::string> own_sockets(const std::string& process = "self") {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + process + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[") && target.ends_with("]")) {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// A process's connections to `port` on 127.0.0.1. The table is the whole machine's:
// another test's connection to a port of the same number, or one in TIME_WAIT, belongs
// to no socket of the process.
inline std::vector<TcpConnection> connections_to(std::uint16_t port, const std::string& process = "self") {
  const std::set<std::string> own = own_sockets(process);
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::vector<TcpConnection> connections;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (peer != remote || !own.contains(inode)) continue;
    const auto colon = queues.find(':');  // "tx:rx" in hex
    const std::uint64_t unread = colon == std::string::npos ? 0 : std::stoull(queues.substr(colon + 1), nullptr, 16);
    connections.push_back({state, unread});
  }
  return connections;
}

// Waits until a connection to `port` in `state` holds bytes its reader has not taken yet,
// as an idle kept-alive one does once its server sent something unasked ("08": and then
// closed it); false after `limit`.
inline bool wait_for_unread_bytes_to(std::uint16_t port, std::string_view state = "01",
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const TcpConnection& connection : connections_to(port)) {
      if (connection.state == state && connection.unread > 0) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits until a process's connections to `port` are all gone from the table, as once its
// server reset them (a reset connection is listed no more, though its socket is still
// open); false after `limit`.
inline bool wait_for_no_connection_to(std::uint16_t port, const std::string& process = "self",
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!connections_to(port, process).empty()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test_support
