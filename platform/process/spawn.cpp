#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform::process {

namespace {

// Every signal, glibc's two internal ones included. sigfillset leaves those out (and
// sigaddset refuses them), and posix_spawn then has the child ignore them, which exec
// keeps: a child would start with signals 32 and 33 ignored. posix_spawn takes the set's
// bits as they are, so they are set by hand.
sigset_t every_signal() {
  sigset_t all;
  sigfillset(&all);
  constexpr int kBitsPerWord = 8 * sizeof(unsigned long);
  for (int signal = __SIGRTMIN; signal < SIGRTMIN; ++signal) {
    all.__val[(signal - 1) / kBitsPerWord] |= 1UL << ((signal - 1) % kBitsPerWord);
  }
  return all;
}

}  // namespace

SpawnSettings::SpawnSettings(const std::optional<std::filesystem::path>& folder, StandardStreams streams,
                             Detachment detachment) {
  // The init calls fail only without memory; a later failure keeps the first errno.
  const auto step = [this](int result) {
    if (result != 0 && error_ == 0) error_ = result;
  };
  step(posix_spawn_file_actions_init(&actions_));
  step(posix_spawnattr_init(&attributes_));

  if (streams == StandardStreams::null) {
    step(posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    step(posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
    step(posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
  }
  step(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
  if (folder) step(posix_spawn_file_actions_addchdir_np(&actions_, folder->c_str()));

  sigset_t none;
  sigemptyset(&none);
  const sigset_t all = every_signal();
  step(posix_spawnattr_setsigmask(&attributes_, &none));
  step(posix_spawnattr_setsigdefault(&attributes_, &all));
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (detachment == Detachment::session) {
    // A session leader also leads its process group; asking for a group as well would fail
    // in the child (setpgid refuses a session leader) after the start was reported.
    flags |= POSIX_SPAWN_SETSID;
  } else {
    step(posix_spawnattr_setpgroup(&attributes_, 0));
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  step(posix_spawnattr_setflags(&attributes_, flags));
}

SpawnSettings::~SpawnSettings() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attributes_);
}

tl::expected<pid_t, int> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const SpawnSettings& settings) {
  if (settings.error() != 0) return tl::unexpected(settings.error());
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv.data(), environ);
  if (failed != 0) return tl::unexpected(failed);
  return pid;
}

int open_pidfd(pid_t pid) {
  // glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, so the call goes direct.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool reap(pid_t pid, int pidfd, bool block) {
  const int flags = WEXITED | (block ? 0 : WNOHANG);
  while (true) {
    siginfo_t info {};
    const int result = pidfd >= 0 ? waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, flags)
                                  : waitid(P_PID, static_cast<id_t>(pid), &info, flags);
    if (result == 0) return info.si_pid != 0;
    if (errno != EINTR) return true;
  }
}

}  // namespace platform::process
