#include "platform/http/pool_sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform::http::detail {
namespace {

// The address and port of a socket address, as libcurl writes them for its callbacks.
bool is_address(const sockaddr_storage& address, const char* ip, int port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (ntohs(v4.sin_port) != port || inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return false;
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (ntohs(v6.sin6_port) != port || inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return false;
  } else {
    return false;
  }
  return ip != nullptr && std::strcmp(text, ip) == 0;
}

}  // namespace

void PoolSockets::opened(curl_socket_t socket) {
  // A number libcurl closed without telling: its connection is gone.
  forget(socket);
  connections_[socket].serial = ++opened_;
}

void PoolSockets::closed(curl_socket_t socket) { forget(socket); }

void PoolSockets::forget(curl_socket_t socket) {
  auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  for (CURL* transfer : found->second.carrying) carriers_.erase(transfer);
  connections_.erase(found);
}

std::optional<curl_socket_t> PoolSockets::find(const char* local_ip, int local_port, const char* remote_ip,
                                               int remote_port) {
  std::optional<curl_socket_t> ended;
  for (auto& [socket, connection] : connections_) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // A socket whose number was taken by another one since shows addresses of its own.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        !is_address(address, local_ip, local_port))
      continue;
    size = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      if (!is_address(address, remote_ip, remote_port)) continue;
      connection.peer = address;
      return socket;
    }
    // One its peer reset keeps its local address but has no peer any more: it is told
    // from another connection of that local address by the peer it was found with.
    if (errno == ENOTCONN && !ended && is_address(connection.peer, remote_ip, remote_port)) ended = socket;
  }
  return ended;
}

bool PoolSockets::shut_down_if_stirred(curl_socket_t socket, std::uint64_t mark) {
  auto found = connections_.find(socket);
  if (found == connections_.end()) return false;
  const Connection& connection = found->second;
  // Bytes on a connection that carries another transfer (an HTTP/2 stream) are that
  // transfer's; one that never carried a request may still hold its handshake's records.
  if (connection.serial > mark || !connection.carried || !connection.carrying.empty()) return false;
  // An idle HTTP/1.1 connection says nothing unasked; TLS records that carry no
  // answer (tickets, key updates) count too, since they show nothing of whether a
  // request sent now would be read.
  char byte = 0;
  const ssize_t waiting = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (waiting < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  shutdown(socket, SHUT_RDWR);
  return true;
}

void PoolSockets::carry(curl_socket_t socket, CURL* transfer) {
  release(transfer);
  auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  found->second.carried = true;
  found->second.carrying.insert(transfer);
  carriers_[transfer] = socket;
}

void PoolSockets::release(CURL* transfer) {
  auto found = carriers_.find(transfer);
  if (found == carriers_.end()) return;
  if (auto connection = connections_.find(found->second); connection != connections_.end())
    connection->second.carrying.erase(transfer);
  carriers_.erase(found);
}

}  // namespace platform::http::detail
