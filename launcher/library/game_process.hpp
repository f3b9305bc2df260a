#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/io_error.hpp"
#include "platform/runtime/task.hpp"

// Starting an installed game as a child process that inherits nothing of the launcher
// but its environment, and awaiting its end on the runtime.
//
//   auto child = start_game(program, {"--fullscreen"});
//   if (!child) notice(child.error().text());        // "No such file or directory (os error 2)"
//   runtime.spawn_detached(watch(std::move(*child)), "game watch");
//   ... co_await wait_for_exit(std::move(child));    // ended and reaped
namespace orvane_launcher::library {

// A started game that has not been reaped yet. Dropping it neither stops nor reaps the game.
class GameProcess {
 public:
  GameProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  GameProcess(GameProcess&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) { other.pidfd_ = -1; }
  GameProcess& operator=(GameProcess&&) = delete;
  ~GameProcess();

  pid_t pid() const { return pid_; }

 private:
  friend platform::runtime::Task<void> wait_for_exit(GameProcess process);

  pid_t pid_;
  int pidfd_;  // -1 when none could be opened
};

// Starts `program` (a path: no PATH search) with argv[0] the path itself, then `args`, in
// the program's folder with the launcher's environment, stdin, stdout and stderr /dev/null,
// and otherwise as platform::process::SpawnSettings starts every child. A failure is
// the operating system's error, e.g. "Permission denied (os error 13)".
tl::expected<GameProcess, launcher_core::IoError> start_game(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args);

// Starts `program` (a path: no PATH search) with argv[0] the path itself, then `args`, as a
// game is started but in the launcher's own working directory, and leaves it to run: it
// is never waited for. The process id, or the operating system's error.
tl::expected<pid_t, launcher_core::IoError> start_detached(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args);

// Completes once the process has ended, and reaps it. The exit status is not looked at;
// a wait that fails counts as the end. It waits on a pidfd with the runtime's reactor, so no
// thread is held per game.
platform::runtime::Task<void> wait_for_exit(GameProcess process);

}  // namespace orvane_launcher::library
