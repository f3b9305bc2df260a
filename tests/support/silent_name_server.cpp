/*
 * Holds a UDP socket on port 53 of a loopback address and leaves what arrives there unread, so a
 * program whose resolver points at it waits for answers that don't come. The constructor picks the
 * address, writes the resolver files into a directory and tries the private mount namespace in a
 * forked child; a step that fails puts its reason in refusal_. start() lays the same files over
 * the system's in a new child before executing the program there. The parent then reads its
 * standard output through a pipe, and its standard error from a file.
 */
#include "tests/support/silent_name_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace test_support {
namespace {

using Overlays = std::vector<std::pair<std::string, std::string>>;

// Hosts tried for the server: clear of 127.0.0.1 and of 127.0.0.53 (systemd-resolved).
constexpr int kFirstHost = 150;
constexpr int kLastHost = 250;
// Where nscd listens.
constexpr const char* kNameCache = "/run/nscd";

// In a forked child of a threaded process, so system calls only: the private mount
// namespace with the overlays in place. 0, or the errno of the step that failed.
int enter_namespace(const Overlays& overlays) {
  if (::unshare(CLONE_NEWNS) != 0) return errno;
  // Nothing mounted here may reach the namespace of the tests themselves.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  // Each pair is source, then target. The strings were built before the fork, so nothing is
  // allocated here.
  for (const auto& [source, target] : overlays) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return errno;
  }
  return 0;
}

// The system's nsswitch.conf with host names looked up in the files, then by DNS.
std::string name_switch() {
  std::ifstream system("/etc/nsswitch.conf");
  std::string kept;
  std::string line;
  while (std::getline(system, line)) {
    // A line such as "hosts: files myhostname dns" is dropped and the others are kept. Without a
    // system file the result is the hosts line alone.
    if (!line.starts_with("hosts:")) kept += line + "\n";
  }
  return kept + "hosts: files dns\n";
}

}  // namespace

NamedChild::NamedChild(pid_t pid, int output, std::filesystem::path errors)
    : pid_(pid), output_(output), errors_(std::move(errors)) {}

NamedChild::~NamedChild() {
  // The guard matters: kill(-1) would signal every process this one may signal. Waiting after the
  // kill leaves no zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> NamedChild::next_line(std::chrono::steady_clock::time_point until) {
  for (;;) {
    // One read may bring several lines: after "a\nb\nc" the next two calls return "a" and "b"
    // without reading, and "c" stays until its newline comes. Buffered lines are returned even
    // when `until` has passed.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    // Computed anew each round, so interrupted calls and partial lines don't extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (output_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd ready{output_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char piece[4096];
    const ssize_t count = ::read(output_, piece, sizeof piece);
    if (count < 0 && errno == EINTR) continue;
    // Zero means the write end is closed everywhere; an unfinished last line is not returned.
    if (count <= 0) return std::nullopt;
    pending_.append(piece, static_cast<std::size_t>(count));
  }
}

std::string NamedChild::error_text() const {
  std::ifstream file(errors_);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

SilentNameServer::SilentNameServer() {
  if (::geteuid() != 0) {
    refusal_ = "a name server on port 53 and a private mount namespace need root";
    return;
  }
  for (int host = kFirstHost; host <= kLastHost && socket_ < 0; ++host) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Another address would not help when no socket can be made.
    if (fd < 0) break;
    // For host 150 the address is 0x7F000096, which is 127.0.0.150. If its port is taken, the loop
    // goes on to 151.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    where.sin_addr.s_addr = htonl((127u << 24) | static_cast<unsigned>(host));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) {
      socket_ = fd;
      address_ = "127.0.0." + std::to_string(host);
    } else {
      ::close(fd);
    }
  }
  if (socket_ < 0) {
    refusal_ = "no loopback address had port 53 free for a name server";
    return;
  }
  // The resolver waits the time-out for its first try and twice that for its second.
  dir_.write("resolv.conf",
             "nameserver " + address_ + "\noptions timeout:" + std::to_string(kLookupTime.count()) + " attempts:2\n");
  dir_.write("nsswitch.conf", name_switch());
  dir_.write("hosts", "127.0.0.1 localhost\n::1 localhost\n");
  std::filesystem::create_directory(dir_ / "no-name-cache");

  // Whether this machine lets a process make the namespace, tried in a child of its own.
  const Overlays laid = overlays();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    refusal_ = std::string("a pipe: ") + std::strerror(errno);
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int error = enter_namespace(laid);
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(0);
  }
  ::close(report[1]);
  // The value that stands if the child ends without reporting: with the parent's write end closed,
  // read then returns 0 and leaves EPIPE in place.
  int error = pid < 0 ? errno : EPIPE;
  if (pid > 0) {
    while (::read(report[0], &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::waitpid(pid, nullptr, 0);
  }
  ::close(report[0]);
  if (error != 0)
    refusal_ = std::string("a private mount namespace with its own resolver is refused here: ") + std::strerror(error);
}

SilentNameServer::~SilentNameServer() {
  if (socket_ >= 0) ::close(socket_);
}

Overlays SilentNameServer::overlays() const {
  Overlays laid = {{(dir_ / "resolv.conf").string(), "/etc/resolv.conf"},
                   {(dir_ / "nsswitch.conf").string(), "/etc/nsswitch.conf"},
                   {(dir_ / "hosts").string(), "/etc/hosts"}};
  // A running name service cache daemon would look names up past this resolv.conf.
  std::error_code error;
  // A bind mount needs an existing target, so this pair is added only where the directory exists.
  if (std::filesystem::is_directory(kNameCache, error))
    laid.emplace_back((dir_ / "no-name-cache").string(), kNameCache);
  return laid;
}

// Polls without waiting and takes nothing from the socket, so a query that has arrived still
// counts on later calls.
bool SilentNameServer::asked() const {
  pollfd waiting{socket_, POLLIN, 0};
  return socket_ >= 0 && ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

// Failures before or at the fork give a NamedChild with pid and descriptor -1, not null; later
// ones show as exit code 127.
std::unique_ptr<NamedChild> SilentNameServer::start(const std::vector<std::string>& argv) const {
  // Everything the child touches is made before the fork.
  const Overlays laid = overlays();
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  const std::filesystem::path errors = dir_ / ("stderr-" + std::to_string(++started_));
  const std::string errors_text = errors.string();
  int output[2];
  if (argv.empty() || ::pipe2(output, O_CLOEXEC) != 0) return std::make_unique<NamedChild>(-1, -1, errors);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The copies made by dup2 stay open across execv, while the pipe's own descriptors close
    // there.
    const int nothing = ::open("/dev/null", O_RDONLY);
    const int error_file = ::open(errors_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (nothing < 0 || error_file < 0 || ::dup2(nothing, 0) < 0 || ::dup2(output[1], 1) < 0 ||
        ::dup2(error_file, 2) < 0)
      ::_exit(127);
    // Standard error already goes to the file, so error_text() can show this message.
    if (enter_namespace(laid) != 0) {
      static constexpr char kRefused[] = "the private mount namespace could not be made\n";
      (void)!::write(2, kRefused, sizeof kRefused - 1);
      ::_exit(127);
    }
    ::execv(words[0], words.data());
    // Reached only when execv fails. It searches no PATH, so argv[0] must be a path to the
    // program.
    static constexpr char kNotRun[] = "the program did not start\n";
    (void)!::write(2, kNotRun, sizeof kNotRun - 1);
    ::_exit(127);
  }
  ::close(output[1]);
  if (pid < 0) {
    ::close(output[0]);
    return std::make_unique<NamedChild>(-1, -1, errors);
  }
  // The NamedChild now owns the process and the read end.
  return std::make_unique<NamedChild>(pid, output[0], errors);
}

}  // namespace test_support
