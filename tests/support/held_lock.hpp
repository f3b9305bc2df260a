#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

// Another process holding a file's lock, as a running launcher holds instance.lock.
namespace test_support {

// Starts flock(1) holding an exclusive lock on `file` for `seconds`, in a process group
// of its own; its pid once it holds the lock, or -1 (flock(1) missing, or no lock within
// 10 s).
inline pid_t hold_lock_with_flock(const std::filesystem::path& file, const char* seconds) {
  const char* argv[] = {"flock", "--exclusive", file.c_str(), "sleep", seconds, nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, "flock", nullptr, &attributes, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    if (!free) return pid;
    if (std::chrono::steady_clock::now() > limit) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Ends flock(1) and the sleep that holds the lock with it, and reaps flock(1).
inline void release_held_lock(pid_t holder) {
  ::kill(-holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

}  // namespace test_support
