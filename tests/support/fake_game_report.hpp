#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// What orvane-fake-game reports to the file named by ORVANE_FAKE_GAME_REPORT.
struct FakeGameReport {
  struct Handoff {
    std::string path;
    std::string bytes;
    unsigned mode = 0;
  };
  std::uint64_t monotonic_ns = 0;  // CLOCK_MONOTONIC when it wrote the report
  pid_t pid = 0;
  pid_t pgid = 0;
  pid_t sid = 0;
  std::vector<std::string> argv;
  std::string cwd;
  std::map<int, std::string> fds;  // open descriptor -> its target
  std::vector<int> blocked;        // blocked signals
  std::vector<int> ignored;        // ignored signals
  std::optional<Handoff> handoff;  // the file its session argument names, when readable
  std::vector<pid_t> children;     // copies it started (--children N)
};

// The report in `file`; none while it is missing or does not read.
std::optional<FakeGameReport> read_fake_game_report(const std::filesystem::path& file);
// Waits (in real time) for the report; none after `limit`.
std::optional<FakeGameReport> wait_for_fake_game_report(const std::filesystem::path& file,
                                                        std::chrono::milliseconds limit = std::chrono::seconds(30));

// Copies the fake game to `program` (parents made) with mode 0755; returns the path.
std::filesystem::path install_fake_game(const std::filesystem::path& program);

// Whether a process of this id still exists (a zombie counts).
bool process_exists(pid_t pid);

}  // namespace test_support
