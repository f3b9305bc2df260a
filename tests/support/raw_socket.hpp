#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

// Plain blocking TCP on 127.0.0.1, for talking to servers byte by byte as a browser would.
namespace test_support {

// A client socket connected to 127.0.0.1:port, or -1 with errno set. Reads time out
// after 10 s, so a server that never closes fails the test instead of hanging it.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Everything the server sends until it closes; a reset ends it the same way.
inline std::string read_to_end(int fd) {
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    EXPECT_FALSE(count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the server never closed";
    return received;
  }
}

// Sends the request and gives all the server answered; none when nothing listens.
inline std::optional<std::string> raw_exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);  // a server that closes early may refuse the rest
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

}  // namespace test_support
