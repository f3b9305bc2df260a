/*
 * Puts the close-on-exec mark on sockets in two ways: within the socket call itself for those
 * libcurl asks for, and by a sweep over /proc/self/fd for those that already exist.
 */
#include "platform/http/close_on_exec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

namespace platform::http::detail {

namespace {

bool is_socket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

void close_on_exec_every_socket() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    // Passes over "." and "..", which atoi would turn into descriptor 0.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    // Negative flags mean the descriptor was closed since it was listed.
    if (flags < 0 || (flags & FD_CLOEXEC) != 0 || !is_socket(fd)) continue;
    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(listing);
}

}  // namespace platform::http::detail
