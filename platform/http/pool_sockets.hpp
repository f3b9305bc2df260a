#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace platform::http::detail {

// The sockets of one connection pool, as libcurl opens and closes them, and the transfers
// each one carries, so that a request about to go out can tell a kept-alive connection
// that heard something while it lay idle. libcurl 7.88 reuses such a connection, one
// whose server sent a 408 or closed it with a TLS close_notify included, or reset it
// after sending anything: its liveness check only peeks for a byte, and one waiting
// counts as alive. Touched on the driver's strand only.
class PoolSockets {
 public:
  // Sockets opened from now on are newer than the mark.
  std::uint64_t mark() const { return opened_; }
  void opened(curl_socket_t socket);
  void closed(curl_socket_t socket);

  // The pool's socket of the connection between these addresses, also once its peer
  // ended it and it has no peer address any more.
  std::optional<curl_socket_t> find(const char* local_ip, int local_port, const char* remote_ip, int remote_port);

  // Whether the socket's connection is an idle kept-alive one opened before `mark` that
  // heard anything while it lay idle: its server closed or reset it, or sent something
  // unasked (a close_notify, a 408, a TLS session ticket or key update). Such a
  // connection is shut down here, so that nothing can go out on it any more: libcurl's
  // next write to it fails and libcurl takes another connection. libcurl still owns the
  // socket and closes it.
  bool shut_down_if_stirred(curl_socket_t socket, std::uint64_t mark);

  // The transfer's request went out on the socket's connection: until the transfer is
  // released, what arrives there may be its answer, and the connection is not idle.
  void carry(curl_socket_t socket, CURL* transfer);
  void release(CURL* transfer);

 private:
  struct Connection {
    std::uint64_t serial = 0;  // when it was opened
    sockaddr_storage peer{};   // the peer it was last found connected to
    bool carried = false;      // a request went out on it
    std::unordered_set<CURL*> carrying;
  };

  void forget(curl_socket_t socket);

  std::uint64_t opened_ = 0;
  std::unordered_map<curl_socket_t, Connection> connections_;
  std::unordered_map<CURL*, curl_socket_t> carriers_;  // transfer -> the socket it went out on
};

}  // namespace platform::http::detail
