/*
 * Puts a FIFO, a listening unix socket or a link to /dev/zero at a path, and throws with the
 * system's reason when that fails. The resulting object owns at most one descriptor, the socket's,
 * and closes it when destroyed. What was made on disk is left there.
 */
#include "tests/support/not_regular.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/programming_error.hpp"

namespace test_support {
namespace {

// Takes the reason from errno, so callers must leave the failed call's value in place.
[[noreturn]] void not_made(std::string_view what, const std::filesystem::path& path) {
  throw platform::ProgrammingError(std::string(what) + " is made at " + path.string() + ": " + std::strerror(errno));
}

int listen_at(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating null must fit too: with Linux's 108-byte sun_path, the longest path is 107
  // bytes. No system call has failed here, so errno is set by hand.
  if (path.native().size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    not_made("a listening socket", path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) not_made("a listening socket", path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
    // close() may change errno, so the cause is saved across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    not_made("a listening socket", path);
  }
  return fd;
}

}  // namespace

NotRegular NotRegular::at(NotRegularKind kind, const std::filesystem::path& path) {
  switch (kind) {
    case NotRegularKind::Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) not_made("a FIFO", path);
      return NotRegular(kind, path, "a FIFO", -1);
    case NotRegularKind::Socket:
      return NotRegular(kind, path, "a listening socket", listen_at(path));
    case NotRegularKind::DevZero:
      if (::symlink("/dev/zero", path.c_str()) != 0) not_made("a link to /dev/zero", path);
      return NotRegular(kind, path, "a link to /dev/zero", -1);
  }
  // Reached only with a value outside the enumerators.
  throw platform::ProgrammingError("a kind of file that is not regular is known");
}

NotRegular NotRegular::anywhere(NotRegularKind kind, const std::filesystem::path& path) {
  if (kind == NotRegularKind::DevZero) return NotRegular(kind, "/dev/zero", "/dev/zero", -1);
  return at(kind, path);
}

// The source is left with -1, so just one of the two objects closes the socket.
NotRegular::NotRegular(NotRegular&& other) noexcept
    : kind_(other.kind_),
      path_(std::move(other.path_)),
      name_(other.name_),
      socket_(std::exchange(other.socket_, -1)) {}

NotRegular::~NotRegular() {
  if (socket_ >= 0) ::close(socket_);
}

int NotRegular::refusal() const { return kind_ == NotRegularKind::Socket ? ENXIO : EINVAL; }

}  // namespace test_support
