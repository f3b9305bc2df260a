// A stand-in for an installed game: it sleeps until SIGTERM (or --exit-after-ms), can start
// copies of its own file (--children N), and, when ORVANE_FAKE_GAME_REPORT names a file,
// writes what it was started with there as one JSON object before it sleeps.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/writer.hpp"

#include "tests/support/report_file.hpp"

namespace {

constexpr std::string_view kSessionArgument = "--orvane-launcher-session=";

// readlink writes no terminating NUL, so the string is built from the returned length. A link that
// cannot be read gives "?", which keeps the report whole.
std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  return length < 0 ? std::string("?") : std::string(buffer, static_cast<std::size_t>(length));
}

std::string current_directory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("?");
}

// Every descriptor open at start-up but the one reading /proc/self/fd.
std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    // The listing's own descriptor shows up in the folder it reads; it is closed before the caller
    // sees the list, so it is left out by number.
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  return fds;
}

void write_blocked_signals(platform::json::Writer& out) {
  sigset_t blocked;
  // With a null new set the first argument has no effect: the mask is only read.
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  out.key("blocked").begin_array();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&blocked, signal) == 1) out.number(signal);
  }
  out.end_array();
}

// From the kernel's word: sigaction refuses to tell about glibc's own signals 32 and 33.
void write_ignored_signals(platform::json::Writer& out) {
  std::ifstream status("/proc/self/status");
  std::string line;
  unsigned long long mask = 0;
  while (std::getline(status, line)) {
    // The mask is hexadecimal and follows the seven characters of the label; strtoull skips the
    // white space between. Without such a line the mask stays 0 and the list comes out empty.
    if (line.rfind("SigIgn:", 0) == 0) mask = std::strtoull(line.c_str() + 7, nullptr, 16);
  }
  out.key("ignored").begin_array();
  for (int signal = 1; signal <= 64; ++signal) {
    // Signal n is bit n - 1: a mask of 0x1000 has bit 12 set and reports signal 13.
    if (mask & (1ULL << (signal - 1))) out.number(signal);
  }
  out.end_array();
}

// The key is written first, so every way out must write exactly one value: an object for a
// readable file, otherwise null. The first argument with the prefix decides, and later ones are
// not looked at.
void write_handoff(platform::json::Writer& out, const std::vector<std::string>& args) {
  out.key("handoff");
  for (const auto& arg : args) {
    if (!std::string_view(arg).starts_with(kSessionArgument)) continue;
    const std::string path = arg.substr(kSessionArgument.size());
    struct stat info {};
    std::ifstream file(path, std::ios::binary);
    if (stat(path.c_str(), &info) != 0 || !file) {
      out.null();
      return;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    out.begin_object().member("path", path).member("bytes", bytes.str());
    // The permission bits appear as a decimal number: mode 0600 reads 384.
    out.key("mode").number(static_cast<std::uint64_t>(info.st_mode & 07777)).end_object();
    return;
  }
  out.null();
}

std::string report(const std::vector<std::string>& args, const std::vector<pid_t>& children) {
  // The clock is read before the slower work of gathering the rest, so that work does not count in
  // the time.
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  platform::json::Writer out;
  out.begin_object();
  out.key("monotonic_ns")
      .number(static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec));
  out.key("pid").number(static_cast<std::int64_t>(getpid()));
  out.key("pgid").number(static_cast<std::int64_t>(getpgrp()));
  out.key("sid").number(static_cast<std::int64_t>(getsid(0)));
  out.key("argv").begin_array();
  for (const auto& arg : args) out.string(arg);
  out.end_array();
  out.member("cwd", current_directory());
  out.key("fds").begin_object();
  for (const int fd : open_descriptors()) out.member(std::to_string(fd), link_target("/proc/self/fd/" + std::to_string(fd)));
  out.end_object();
  write_blocked_signals(out);
  write_ignored_signals(out);
  write_handoff(out, args);
  out.key("children").begin_array();
  for (const pid_t child : children) out.number(static_cast<std::int64_t>(child));
  out.end_array();
  out.end_object();
  return out.take();
}

// The parent gets fork's result. The copy drops the report variable, or it would write over its
// parent's report, and gets only "--child", so it starts no copies itself and waits for SIGTERM
// without a limit.
pid_t start_copy() {
  const std::string self = link_target("/proc/self/exe");
  const pid_t child = fork();
  if (child != 0) return child;
  unsetenv("ORVANE_FAKE_GAME_REPORT");
  execl(self.c_str(), self.c_str(), "--child", static_cast<char*>(nullptr));
  // Reached only when execl fails; _exit leaves out the exit handlers and stream flushing that
  // belong to the parent.
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  // Read before anything here changes the mask: the report shows what the launcher gave.
  const std::vector<std::string> args(argv, argv + argc);
  int children = 0;
  long exit_after_ms = -1;
  // Stopping one short of the end keeps argv[i + 1] a real argument; an option standing last has
  // no value and is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--children") == 0) children = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--exit-after-ms") == 0) exit_after_ms = std::atol(argv[i + 1]);
  }

  std::vector<pid_t> started;
  // The copies start before the report, which lists their process ids, and before SIGTERM is
  // blocked, since a blocked signal would stay blocked across exec.
  for (int i = 0; i < children; ++i) started.push_back(start_copy());

  if (const char* path = std::getenv("ORVANE_FAKE_GAME_REPORT"); path && *path) {
    test_support::write_report(path, report(args, started));
  }

  // SIGTERM is taken synchronously, so one that arrives early is not lost.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigprocmask(SIG_BLOCK, &terminate, nullptr);
  // 1500 ms becomes 1 s and 500,000,000 ns. A negative value means no limit: the call below then
  // gets a null pointer instead.
  timespec limit {exit_after_ms / 1000, (exit_after_ms % 1000) * 1'000'000};
  // Only an interrupted wait is repeated. SIGTERM and a passed limit both end the loop, and both
  // exit with 0.
  while (sigtimedwait(&terminate, nullptr, exit_after_ms < 0 ? nullptr : &limit) < 0 && errno == EINTR) {
  }
  return 0;
}
