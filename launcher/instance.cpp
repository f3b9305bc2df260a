#include "launcher/instance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

#include "core/installer/io_error.hpp"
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

int poll_milliseconds(Clock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

enum class Ready : std::uint8_t { Ready, TimedOut, Quit, Failed };

// Until `fd` has `events`, the quit descriptor (unless -1) turns readable or `left`
// has passed (none: no limit). An interrupted wait reads as timed out.
Ready wait_for(int fd, short events, int quit, std::optional<Clock::duration> left) {
  pollfd watched[2] = {{fd, events, 0}, {quit, POLLIN, 0}};
  const nfds_t count = quit >= 0 ? 2 : 1;
  const int ready = ::poll(watched, count, left ? poll_milliseconds(*left) : -1);
  if (ready < 0) return errno == EINTR ? Ready::TimedOut : Ready::Failed;
  if (count == 2 && watched[1].revents != 0) return Ready::Quit;
  if (ready == 0) return Ready::TimedOut;
  return Ready::Ready;
}

enum class Delivery : std::uint8_t { Delivered, Failed, Quit };

// A connect that a quit signal can cut short: a full backlog on the other side
// would otherwise hold it for the system's SYN retries.
Delivery connect_watching(int socket, const sockaddr_in& address, int quit) {
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return Delivery::Delivered;
  if (errno != EINPROGRESS && errno != EINTR) return Delivery::Failed;
  for (;;) {
    const Ready ready = wait_for(socket, POLLOUT, quit, std::nullopt);
    if (ready == Ready::Quit) return Delivery::Quit;
    if (ready == Ready::Failed) return Delivery::Failed;
    if (ready == Ready::Ready) break;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return Delivery::Failed;
  return Delivery::Delivered;
}

// One attempt: read the port, connect, send the 4 bytes.
Delivery deliver_show(const std::filesystem::path& port_file, int quit) {
  const auto text = read_port_file(port_file);
  if (!text) return Delivery::Failed;
  const auto port = read_port(*text);
  if (!port || *port == 0) return Delivery::Failed;
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return Delivery::Failed;
  const sockaddr_in address = loopback(*port);
  if (const Delivery connected = connect_watching(socket.get(), address, quit); connected != Delivery::Delivered) {
    return connected;
  }
  std::string_view rest = kShowMessage;
  while (!rest.empty()) {
    const ssize_t sent = ::send(socket.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN) {
      const Ready ready = wait_for(socket.get(), POLLOUT, quit, std::nullopt);
      if (ready == Ready::Quit) return Delivery::Quit;
      if (ready == Ready::Failed) return Delivery::Failed;
      continue;
    }
    if (sent <= 0) return Delivery::Failed;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Delivery::Delivered;
}

// Exactly 4 bytes before `deadline`, or nothing: a client that drips its bytes
// gets no more time than a silent one.
bool read_message(int fd, char (&message)[4], Clock::time_point deadline, const Timing& timing) {
  std::size_t have = 0;
  while (have < sizeof message) {
    const Clock::duration left = deadline - timing.now();
    if (left <= Clock::duration::zero()) return false;
    const Ready ready = wait_for(fd, POLLIN, -1, left);
    if (ready == Ready::TimedOut) continue;  // the deadline decides, not a wake-up
    if (ready != Ready::Ready) return false;
    const ssize_t got = ::recv(fd, message + have, sizeof message - have, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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
  // Start-up has its quit signals blocked by now: a FIFO there must not hold it in open.
  auto opened = launcher_core::open_regular_or_recreate(path, 0600);
  if (!opened) return tl::unexpected(std::error_code(opened.error().os_code(), std::system_category()));
  Fd lock(opened->release());
  // flock works on a descriptor opened for reading, so a lock file others can read is one
  // they can hold, and the player's launcher would then signal their port. Earlier builds
  // made it 0644; only a file of this user's own is changed.
  struct stat info {};
  if (::fstat(lock.get(), &info) != 0) return tl::unexpected(last_error());
  if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0600 && ::fchmod(lock.get(), 0600) != 0) {
    return tl::unexpected(last_error());
  }
  return lock;
}

Timing Timing::watching(int quit_fd) {
  Timing timing;
  timing.quit = quit_fd;
  timing.sleep = [quit_fd](Clock::duration d) {
    const auto until = Clock::now() + d;
    for (;;) {
      const Clock::duration left = until - Clock::now();
      if (left <= Clock::duration::zero()) return true;
      const Ready ready = wait_for(quit_fd, POLLIN, -1, left);
      if (ready == Ready::Ready) return false;
      if (ready == Ready::Failed) {
        std::this_thread::sleep_for(left);
        return true;
      }
    }
  };
  return timing;
}

tl::expected<LockResult, std::error_code> take_lock(int fd, bool after_update, const Timing& timing) {
  const auto deadline = timing.now() + kAfterUpdateWait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Taken;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return tl::unexpected(last_error());
    if (!after_update || timing.now() >= deadline) return LockResult::HeldElsewhere;
    if (!timing.sleep(kLockRetry)) return LockResult::Quit;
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
  auto written = launcher_core::write_small_file(path, std::to_string(port));
  if (!written) return tl::unexpected(std::error_code(written.error().os_code(), std::system_category()));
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

std::optional<std::string> read_port_file(const std::filesystem::path& path) {
  auto text = launcher_core::read_small_file(path, kPortFileLimit, launcher_core::FollowLinks::no);
  if (!text) return std::nullopt;
  return std::move(*text);
}

namespace {

// Delivered, given up after the last attempt (warned), or cut short by a quit signal.
Delivery signal_attempts(const std::filesystem::path& port_file, const Timing& timing) {
  for (int attempt = 1; attempt <= kSignalAttempts; ++attempt) {
    const Delivery delivery = deliver_show(port_file, timing.quit);
    if (delivery == Delivery::Delivered) return delivery;
    if (delivery == Delivery::Quit || !timing.sleep(kSignalPause)) return Delivery::Quit;
  }
  platform::log::get("orvane_launcher::instance")->warn("the launcher already running did not answer");
  return Delivery::Failed;
}

}  // namespace

bool signal_running(const std::filesystem::path& port_file, const Timing& timing) {
  return signal_attempts(port_file, timing) == Delivery::Delivered;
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
    const Clock::time_point deadline = timing.now() + kReadTimeout;
    char message[4];
    if (!read_message(connection.get(), message, deadline, timing)) continue;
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
  if (*taken == LockResult::Quit) return QuitAsked{};
  if (*taken == LockResult::HeldElsewhere) {
    const Delivery delivery = signal_attempts(data_dir / kPortFile, timing);
    if (delivery == Delivery::Quit) return QuitAsked{};
    return AnotherRuns{delivery == Delivery::Delivered};
  }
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
