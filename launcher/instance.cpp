#include "launcher/instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"

namespace orvane_launcher::instance {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// One attempt: read the port, connect, send the 4 bytes.
bool deliver_show(const std::filesystem::path& port_file) {
  std::ifstream in(port_file, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  const auto port = read_port(text.str());
  if (!port || *port == 0) return false;
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  const sockaddr_in address = loopback(*port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  std::string_view rest = kShowMessage;
  while (!rest.empty()) {
    const ssize_t sent = ::send(socket.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Exactly 4 bytes within the read time-out, or nothing.
bool read_message(int fd, char (&message)[4]) {
  timeval limit{static_cast<time_t>(kReadTimeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);  // a failure is ignored
  std::size_t have = 0;
  while (have < sizeof message) {
    const ssize_t got = ::recv(fd, message + have, sizeof message - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

tl::expected<Fd, std::error_code> open_lock_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return tl::unexpected(last_error());
  return fd;
}

tl::expected<LockResult, std::error_code> take_lock(int fd, bool after_update, const Timing& timing) {
  const auto deadline = timing.now() + kAfterUpdateWait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Taken;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return tl::unexpected(last_error());
    if (!after_update || timing.now() >= deadline) return LockResult::HeldElsewhere;
    timing.sleep(kLockRetry);
  }
}

tl::expected<Listener, std::error_code> listen_loopback() {
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return tl::unexpected(last_error());
  sockaddr_in address = loopback(0);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return tl::unexpected(last_error());
  }
  if (::listen(socket.get(), SOMAXCONN) != 0) return tl::unexpected(last_error());
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return tl::unexpected(last_error());
  }
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

tl::expected<void, std::error_code> write_port(const std::filesystem::path& path, std::uint16_t port) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return tl::unexpected(last_error());
  const std::string text = std::to_string(port);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return tl::unexpected(last_error());
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd.release()) != 0) return tl::unexpected(last_error());
  return {};
}

std::optional<std::uint16_t> read_port(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool signal_running(const std::filesystem::path& port_file, const Timing& timing) {
  for (int attempt = 1; attempt <= kSignalAttempts; ++attempt) {
    if (deliver_show(port_file)) return true;
    timing.sleep(kSignalPause);
  }
  platform::log::get("orvane_launcher::instance")->warn("the launcher already running did not answer");
  return false;
}

void serve(ShowSender show, Fd listener, const Timing& timing) {
  for (;;) {
    Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      // Out of descriptors, say: the pending connection stays queued, so
      // trying again at once would only spin.
      if (errno == EINVAL) return;  // shut down: start-up gave up
      if (errno != EINTR) timing.sleep(kAcceptPause);
      continue;
    }
    char message[4];
    if (!read_message(connection.get(), message)) continue;
    if (std::string_view(message, sizeof message) != kShowMessage) continue;
    if (!show.send(Show{})) return;  // the UI is gone: the listener closes with us
  }
}

void start_thread(ShowSender show, Fd listener) {
  try {
    std::thread(
        [show = std::move(show), listener = std::move(listener)]() mutable {
          serve(std::move(show), std::move(listener));
        })
        .detach();
  } catch (const std::system_error&) {
    throw platform::ProgrammingError("failed to spawn thread");
  }
}

tl::expected<Started, std::error_code> start(const std::filesystem::path& data_dir, bool after_update,
                                             const Timing& timing) {
  auto lock = open_lock_file(data_dir / kLockFile);
  if (!lock) return tl::unexpected(lock.error());
  auto taken = take_lock(lock->get(), after_update, timing);
  if (!taken) return tl::unexpected(taken.error());
  if (*taken == LockResult::HeldElsewhere) return AnotherRuns{signal_running(data_dir / kPortFile, timing)};
  auto listener = listen_loopback();
  if (!listener) return tl::unexpected(listener.error());
  if (auto written = write_port(data_dir / kPortFile, listener->port); !written) {
    return tl::unexpected(written.error());
  }
  auto channel = platform::runtime::make_channel<Show>();
  const std::uint16_t port = listener->port;
  const int listener_fd = listener->socket.get();
  start_thread(std::move(channel.sender), std::move(listener->socket));
  return Owner{std::move(*lock), std::move(channel.receiver), port, listener_fd};
}

void Owner::close_listener() const {
  if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
}

}  // namespace orvane_launcher::instance
