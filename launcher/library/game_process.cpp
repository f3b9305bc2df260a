#include "launcher/library/game_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/runtime/blocking.hpp"

namespace orvane_launcher::library {

namespace rt = platform::runtime;
using launcher_core::IoError;

namespace {

// Every signal, glibc's two internal ones included. sigfillset leaves those out (and
// sigaddset refuses them), and posix_spawn then has the child ignore them, which exec
// keeps: a game would start with signals 32 and 33 ignored. posix_spawn takes the set's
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

SpawnSettings::SpawnSettings(const std::optional<std::filesystem::path>& folder) {
  // The init calls fail only without memory; a later failure keeps the first errno.
  const auto step = [this](int result) {
    if (result != 0 && error_ == 0) error_ = result;
  };
  step(posix_spawn_file_actions_init(&actions_));
  step(posix_spawnattr_init(&attributes_));

  step(posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  step(posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
  step(posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
  step(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
  if (folder) step(posix_spawn_file_actions_addchdir_np(&actions_, folder->c_str()));

  sigset_t none;
  sigemptyset(&none);
  const sigset_t all = every_signal();
  step(posix_spawnattr_setsigmask(&attributes_, &none));
  step(posix_spawnattr_setsigdefault(&attributes_, &all));
  step(posix_spawnattr_setpgroup(&attributes_, 0));
  step(posix_spawnattr_setflags(&attributes_,
                                POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
}

SpawnSettings::~SpawnSettings() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attributes_);
}

GameProcess::~GameProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

namespace {

tl::expected<pid_t, IoError> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const SpawnSettings& settings) {
  if (settings.error() != 0) return tl::unexpected(IoError::from_errno(settings.error()));
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv.data(), environ);
  if (failed != 0) return tl::unexpected(IoError::from_errno(failed));
  return pid;
}

}  // namespace

tl::expected<pid_t, IoError> start_detached(const std::filesystem::path& program,
                                            const std::vector<std::string>& args) {
  return spawn(program, args, SpawnSettings(std::nullopt));
}

tl::expected<GameProcess, IoError> start_game(const std::filesystem::path& program,
                                              const std::vector<std::string>& args) {
  auto started = spawn(program, args, SpawnSettings(program.parent_path()));
  if (!started) return tl::unexpected(started.error());
  const pid_t pid = *started;
  // The child is not reaped before the wait, so its pidfd can be opened even once it ended.
  // (glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, so the call goes direct.)
  return GameProcess(pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

namespace {

// Reaps a process known to have ended (or asked not to wait when it has not).
void reap(const GameProcess& process, int pidfd, int flags) {
  siginfo_t info {};
  while (true) {
    const int result = pidfd >= 0 ? waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | flags)
                                  : waitid(P_PID, static_cast<id_t>(process.pid()), &info, WEXITED | flags);
    if (result == 0 || errno != EINTR) return;
  }
}

}  // namespace

rt::Task<void> wait_for_exit(GameProcess process) {
  if (process.pidfd_ < 0) {
    // No pidfd (a kernel without them): a blocking-pool thread waits instead.
    auto wait = [pid = process.pid()] {
      siginfo_t info {};
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
      }
    };
    auto waited = co_await rt::spawn_blocking(std::move(wait));
    (void)waited;
    co_return;
  }

  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor pidfd(executor, process.pidfd_);
  process.pidfd_ = -1;  // the descriptor object closes it now
  boost::system::error_code error;
  co_await pidfd.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            boost::asio::redirect_error(boost::asio::use_awaitable, error));
  // Readable means ended; after a failed wait nothing here may block, so only a process that
  // has ended is reaped.
  reap(process, pidfd.native_handle(), error ? WNOHANG : 0);
}

}  // namespace orvane_launcher::library
