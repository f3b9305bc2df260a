#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <unordered_map>

namespace platform::http::detail {

// The sockets of one connection pool, as libcurl opens and closes them, so that a request
// about to go out can tell a kept-alive connection its server has already ended. libcurl
// 7.88 reuses such a connection when the server closed it with a TLS close_notify: its
// liveness check only peeks for a byte, and one waiting counts as alive. Touched on the
// driver's strand only.
class PoolSockets {
 public:
  // Sockets opened from now on are newer than the mark.
  std::uint64_t mark() const { return opened_; }
  void opened(curl_socket_t socket) { serials_[socket] = ++opened_; }
  void closed(curl_socket_t socket) { serials_.erase(socket); }

  // Whether the connection between these addresses is one opened before `mark` whose
  // server has ended it: it closed its end or reset the connection, or sent something
  // unasked, which on an idle HTTP/1.1 connection only a server that is done with it
  // does (a close_notify, a 408). Nothing that went out on it afterwards reached a
  // server that can act on it.
  bool ended_by_server(const char* local_ip, int local_port, const char* remote_ip, int remote_port,
                       std::uint64_t mark) const;

 private:
  std::uint64_t opened_ = 0;
  std::unordered_map<curl_socket_t, std::uint64_t> serials_;  // socket -> when it was opened
};

}  // namespace platform::http::detail
