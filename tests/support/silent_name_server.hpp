#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace test_support {

// A program started under the silent name server's names; its standard output is read
// line by line as it comes. Killed, if still running, when the object goes away.
class NamedChild {
 public:
  NamedChild(pid_t pid, int output, std::filesystem::path errors);
  ~NamedChild();
  NamedChild(const NamedChild&) = delete;
  NamedChild& operator=(const NamedChild&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of its output, without the newline; none when it ended its output or
  // `until` passed first.
  std::optional<std::string> next_line(std::chrono::steady_clock::time_point until);
  std::string error_text() const;

 private:
  pid_t pid_;
  int output_;
  std::string pending_;
  std::filesystem::path errors_;
};

// A name server that never answers: a UDP socket on port 53 of 127.0.0.x (the first free
// x of a range) that nothing reads. A program started through `start` runs in a private
// mount namespace whose /etc/resolv.conf names only this server, with a resolver time-out
// no client waits out, whose nsswitch.conf looks host names up in the files and then by
// DNS, whose /etc/hosts names localhost alone and where no name service cache is reached:
// every other name it looks up stays unresolved for at least kLookupTime.
//
//   test_support::SilentNameServer names;
//   if (names.refusal()) GTEST_SKIP() << *names.refusal();
//   auto child = names.start({ORVANE_PROBE, "accounts", "https://accounts.unanswered.test", ...});
//
// Binding port 53 and the namespace need root, and a process that makes a namespace must
// have a single thread: each program is forked and makes its own.
class SilentNameServer {
 public:
  static constexpr std::chrono::seconds kLookupTime{30};

  SilentNameServer();
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // Why the server or the namespace cannot be had here; none when they can.
  const std::optional<std::string>& refusal() const { return refusal_; }
  const std::string& address() const { return address_; }
  // Whether a query has come in (none is ever answered).
  bool asked() const;

  std::unique_ptr<NamedChild> start(const std::vector<std::string>& argv) const;

 private:
  // The files laid over the system's in the namespace, and where they go.
  std::vector<std::pair<std::string, std::string>> overlays() const;

  TempDir dir_;
  int socket_ = -1;
  std::string address_;
  std::optional<std::string> refusal_;
  mutable int started_ = 0;  // names each program's file of standard error
};

}  // namespace test_support
