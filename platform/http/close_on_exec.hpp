#pragma once

#include <curl/curl.h>

// Keeping the pool's descriptors out of the processes the launcher starts: a browser
// that xdg-open starts would otherwise hold its connections open for its whole life.
namespace platform::http::detail {

// libcurl's socket maker for its connections (CURLOPT_OPENSOCKETFUNCTION): the socket it
// would make itself, close-on-exec from its creation. `unused` is the callback's argument.
curl_socket_t open_close_on_exec_socket(void* unused, curlsocktype purpose, curl_sockaddr* address);

// Marks close-on-exec every socket of the process that lacks it, for the ones a library
// call made where it offers no way to ask for it. The launcher hands no socket to a
// child, so none is spared; telling new sockets from old by their numbers would miss one
// that took the number of a descriptor another thread closed meanwhile.
void close_on_exec_every_socket();

}  // namespace platform::http::detail
