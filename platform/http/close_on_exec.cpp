#include "platform/http/close_on_exec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace platform::http::detail {

namespace {

std::vector<int> list_open_descriptors() {
  std::vector<int> open;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return open;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) open.push_back(fd);
  }
  ::closedir(listing);
  std::sort(open.begin(), open.end());
  return open;
}

bool is_socket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

OpenDescriptors OpenDescriptors::now() {
  OpenDescriptors descriptors;
  descriptors.open_ = list_open_descriptors();
  return descriptors;
}

void OpenDescriptors::close_on_exec_new_sockets() const {
  for (const int fd : list_open_descriptors()) {
    if (std::binary_search(open_.begin(), open_.end(), fd) || !is_socket(fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace platform::http::detail
