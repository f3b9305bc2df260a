#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// A pseudo-terminal for a program a test starts in it (Xvfb::start's `terminal`), as a
// terminal emulator would hold it: everything written to it is read off and kept, and its
// modes can be set before and read after. The test keeps the terminal's end open too, so it
// is not hung up between programs.
namespace test_support {

class PseudoTerminal {
 public:
  // Opens the pair; path() is empty when that fails. `tostop`: a background process that
  // writes to the terminal is stopped, as `stty tostop` has it.
  explicit PseudoTerminal(bool tostop) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (!name) return;
    terminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) return;
    termios modes{};
    if (::tcgetattr(terminal_, &modes) != 0) return;
    if (tostop) modes.c_lflag |= TOSTOP;
    if (::tcsetattr(terminal_, TCSANOW, &modes) != 0) return;
    path_ = name;
    reader_ = std::thread([this] { read_off(); });
  }
  ~PseudoTerminal() {
    done_ = true;
    if (reader_.joinable()) reader_.join();
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& path() const { return path_; }

  // Everything written to the terminal so far.
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // Waits (at most `limit`) until the terminal was written `needle`.
  bool wait_for_output(const std::string& needle, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The process group in the terminal's foreground; -1 when there is none.
  pid_t foreground() const { return ::tcgetpgrp(master_); }

  // The terminal's modes now; none when they cannot be read.
  std::optional<termios> modes() const {
    termios modes{};
    if (::tcgetattr(terminal_, &modes) != 0) return std::nullopt;
    return modes;
  }

 private:
  void read_off() {
    char buffer[4096];
    while (!done_) {
      pollfd readable{master_, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0 || (readable.revents & POLLIN) == 0) continue;
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) continue;
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  int master_ = -1;
  int terminal_ = -1;
  std::string path_;
  mutable std::mutex mutex_;
  std::string output_;
  std::atomic<bool> done_ = false;
  std::thread reader_;
};

}  // namespace test_support
