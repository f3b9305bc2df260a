#include "launcher/instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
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

#include "core/base/files.hpp"
#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"

namespace orvane_launcher::instance {

using launcher_core::FileDescriptor;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

platform::log::Logger logger() { return platform::log::get("orvane_launcher::instance"); }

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
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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

tl::expected<FileDescriptor, std::error_code> open_lock_file(const std::filesystem::path& path) {
  // Start-up has its quit signals blocked by now: a FIFO there must not hold it in open.
  auto opened = launcher_core::open_regular_or_recreate(path, 0600);
  if (!opened) return tl::unexpected(std::error_code(opened.error().os_code(), std::system_category()));
  return std::move(*opened);
}

tl::expected<void, std::error_code> make_private(int fd) {
  // Earlier builds made it 0644.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return tl::unexpected(last_error());
  if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    return tl::unexpected(last_error());
  }
  return {};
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

namespace {

// Whether `path` still names the file open at `fd`: false when nothing or something else
// stands there now.
tl::expected<bool, std::error_code> still_named(const std::filesystem::path& path, int fd) {
  struct stat open {};
  struct stat named {};
  if (::fstat(fd, &open) != 0) return tl::unexpected(last_error());
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return tl::unexpected(last_error());
  }
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

tl::expected<Lock, std::error_code> take_lock(const std::filesystem::path& path, bool after_update,
                                              const Timing& timing) {
  const auto deadline = timing.now() + kAfterUpdateWait;
  auto file = open_lock_file(path);
  if (!file) return tl::unexpected(file.error());
  int reopened = 0;
  for (;;) {
    const bool taken = launcher_core::retrying([&] { return ::flock(file->get(), LOCK_EX | LOCK_NB); }) == 0;
    if (!taken && errno != EWOULDBLOCK) return tl::unexpected(last_error());
    // An owner replaces the file while it holds the old one's lock and lets that go
    // after: a lock taken or refused on a file that is no longer at `path` says nothing
    // about who owns it.
    auto named = still_named(path, file->get());
    if (!named) return tl::unexpected(named.error());
    if (!*named) {
      if (++reopened > kLockReopenLimit) return tl::unexpected(std::error_code(EAGAIN, std::system_category()));
      file = open_lock_file(path);  // the stale one, and any lock on it, goes
      if (!file) return tl::unexpected(file.error());
      continue;
    }
    if (taken) return Lock{std::move(*file), LockResult::Taken};
    if (!after_update || timing.now() >= deadline) return Lock{std::move(*file), LockResult::HeldElsewhere};
    if (!timing.sleep(kLockRetry)) return Lock{std::move(*file), LockResult::Quit};
    reopened = 0;
  }
}

tl::expected<FileDescriptor, std::error_code> replace_lock_file(const std::filesystem::path& path) {
  const std::filesystem::path fresh = path.parent_path() / kFreshLockFile;
  // Only the owner gets here, so what stands at that name is left by one killed meanwhile.
  if (auto removed = launcher_core::remove_file(fresh, launcher_core::IfMissing::ok); !removed)
    return tl::unexpected(std::error_code(removed.error().os_code(), std::system_category()));
  FileDescriptor file(launcher_core::retrying(
      [&] { return ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600); }));
  if (!file) return tl::unexpected(last_error());
  // Locked before it takes the name, so no start ever sees it free.
  const int locked = launcher_core::retrying([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); });
  if (locked != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
    const std::error_code error = last_error();
    (void)launcher_core::remove_file(fresh, launcher_core::IfMissing::ok);
    return tl::unexpected(error);
  }
  return file;
}

tl::expected<Listener, std::error_code> listen_loopback() {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  logger()->warn("the launcher already running did not answer");
  return Delivery::Failed;
}

}  // namespace

bool signal_running(const std::filesystem::path& port_file, const Timing& timing) {
  return signal_attempts(port_file, timing) == Delivery::Delivered;
}

void serve(ShowSender show, FileDescriptor listener, const Timing& timing) {
  for (;;) {
    FileDescriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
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

void start_thread(ShowSender show, FileDescriptor listener) {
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
  const std::filesystem::path lock_path = data_dir / kLockFile;
  auto lock = take_lock(lock_path, after_update, timing);
  if (!lock) return tl::unexpected(lock.error());
  if (lock->result == LockResult::Quit) return QuitAsked{};
  // Not a reason to stop: on a file system with fixed modes nothing would ever start.
  if (auto made = make_private(lock->file.get()); !made) {
    logger()->warn("making {} private: {}", lock_path.string(), launcher_core::io_error_text(made.error().value()));
  }
  if (lock->result == LockResult::HeldElsewhere) {
    const Delivery delivery = signal_attempts(data_dir / kPortFile, timing);
    if (delivery == Delivery::Quit) return QuitAsked{};
    return AnotherRuns{delivery == Delivery::Delivered};
  }
  // Every time: a file made private here earlier may still be open elsewhere from
  // before, and nothing tells which.
  if (auto fresh = replace_lock_file(lock_path); fresh) {
    lock->file = std::move(*fresh);
  } else {
    logger()->warn("replacing {}: {}", lock_path.string(), launcher_core::io_error_text(fresh.error().value()));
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
  return Owner{std::move(lock->file), std::move(channel.receiver), port, listener_fd};
}

void Owner::close_listener() const {
  if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
}

}  // namespace orvane_launcher::instance
