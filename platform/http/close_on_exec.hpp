#pragma once

#include <curl/curl.h>

#include <vector>

// Keeping the pool's descriptors out of the processes the launcher starts: a browser
// that xdg-open starts would otherwise hold its connections open for its whole life.
namespace platform::http::detail {

// libcurl's socket maker for its connections (CURLOPT_OPENSOCKETFUNCTION): the socket it
// would make itself, close-on-exec from its creation. `unused` is the callback's argument.
curl_socket_t open_close_on_exec_socket(void* unused, curlsocktype purpose, curl_sockaddr* address);

// The descriptors open at one moment, to find the ones a library call made without
// close-on-exec where it offers no way to ask for it.
class OpenDescriptors {
 public:
  static OpenDescriptors now();

  // Marks close-on-exec every socket opened since, that lacks it.
  void close_on_exec_new_sockets() const;

 private:
  std::vector<int> open_;  // sorted
};

}  // namespace platform::http::detail
