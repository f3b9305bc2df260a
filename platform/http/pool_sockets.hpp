#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <unordered_map>

namespace platform::http::detail {

// The sockets of one connection pool, as libcurl opens and closes them, so that a request
// about to go out can tell a kept-alive connection that heard something while it lay idle.
// libcurl 7.88 reuses such a connection, one its server closed with a TLS close_notify
// included: its liveness check only peeks for a byte, and one waiting counts as alive.
// Touched on the driver's strand only.
class PoolSockets {
 public:
  // Sockets opened from now on are newer than the mark.
  std::uint64_t mark() const { return opened_; }
  void opened(curl_socket_t socket) { serials_[socket] = ++opened_; }
  void closed(curl_socket_t socket) { serials_.erase(socket); }

  // Whether the connection between these addresses is one opened before `mark` that
  // heard anything while it lay idle: its server closed or reset it, or sent something
  // unasked (a close_notify, a 408, a TLS session ticket or key update). Such a
  // connection is shut down here, so that nothing can go out on it any more: libcurl's
  // next write to it fails and libcurl takes another connection. libcurl still owns the
  // socket and closes it.
  bool shut_down_if_stirred(const char* local_ip, int local_port, const char* remote_ip, int remote_port,
                            std::uint64_t mark);

 private:
  std::uint64_t opened_ = 0;
  std::unordered_map<curl_socket_t, std::uint64_t> serials_;  // socket -> when it was opened
};

}  // namespace platform::http::detail
