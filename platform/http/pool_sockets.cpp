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
  int found_port = -1;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return false;
    found_port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return false;
    found_port = ntohs(v6.sin6_port);
  } else {
    return false;
  }
  return found_port == port && ip != nullptr && std::strcmp(text, ip) == 0;
}

// A socket whose number was taken by another one since matches no addresses of its own.
bool connects(curl_socket_t socket, const char* local_ip, int local_port, const char* remote_ip, int remote_port) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_size = sizeof local;
  socklen_t remote_size = sizeof remote;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) return false;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) return false;
  return is_address(local, local_ip, local_port) && is_address(remote, remote_ip, remote_port);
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
                                               int remote_port) const {
  for (const auto& [socket, connection] : connections_) {
    if (connects(socket, local_ip, local_port, remote_ip, remote_port)) return socket;
  }
  return std::nullopt;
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
