/*
 * Starts a fake game through start_game, reads the report that game writes about itself, and ends
 * it through wait_for_exit. The fixture names the report file in an environment variable, which
 * has to be set before a start because the child gets it from there. The tests then compare the
 * report, or the error of a failed start, with exact values.
 */
#include "launcher/library/game_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "tests/support/fake_game_report.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane_launcher::library {
namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using test_support::FakeGameReport;

class GameProcessTest : public ::testing::Test {
 protected:
  // The members exist before this body runs, so report_ already holds its path here.
  GameProcessTest() { ::setenv("ORVANE_FAKE_GAME_REPORT", report_.c_str(), 1); }
  ~GameProcessTest() override { ::unsetenv("ORVANE_FAKE_GAME_REPORT"); }

  // Starts the game, waits for its report, stops it and awaits its end.
  FakeGameReport run_to_report(const std::vector<std::string>& args) {
    auto child = start_game(program_, args);
    if (!child) throw std::runtime_error(child.error().text());
    // Copied now because the child is moved into wait_for_exit below, while the pid is still
    // needed for the signal and the last check.
    const pid_t pid = child->pid();
    // The signal has to come after this wait: a game stopped earlier might not have written its
    // report.
    auto report = test_support::wait_for_fake_game_report(report_);
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(runtime_.block_on(wait_for_exit(std::move(*child))));
    EXPECT_FALSE(test_support::process_exists(pid)) << "reaped";
    // Checked last, so that a game which wrote no report is still stopped and reaped before the
    // throw.
    if (!report) throw std::runtime_error("no report");
    return *report;
  }

  // Declared first because report_ and program_ are built from it; it is also destroyed last,
  // after the runtime.
  test_support::TempDir dir_;
  const fs::path report_ = dir_ / "report.json";
  const fs::path program_ = test_support::install_fake_game(dir_ / "versions" / "1.0" / "bin" / "game");
  rt::Runtime runtime_ = rt::Runtime::create(2);
};

// What the starter gives every child (no other descriptor, no blocked or ignored signal, a
// process group of its own) is tested with it; here what a game is given.
TEST_F(GameProcessTest, TheGameRunsInItsFolderWithNullStandardStreamsAndItsArguments) {
  // A descriptor without close-on-exec in the starting thread.
  const int leaked = ::open("/dev/zero", O_RDONLY);
  // open() gives the lowest free number. A result below 3 would mean a standard stream was closed,
  // and the descriptor could not show up as an extra one in the report.
  ASSERT_GE(leaked, 3);
  const FakeGameReport report = run_to_report({"--windowed", "two words", ""});
  ::close(leaked);

  EXPECT_EQ(report.argv, (std::vector<std::string>{program_.string(), "--windowed", "two words", ""}));
  EXPECT_EQ(fs::path(report.cwd), program_.parent_path());
  // The whole map is compared, so the descriptor opened above would fail the test as a fourth
  // entry.
  EXPECT_EQ(report.fds, (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
}

TEST_F(GameProcessTest, AGameThatEndsByItselfIsReaped) {
  auto child = start_game(program_, {"--exit-after-ms", "20"});
  ASSERT_TRUE(child) << child.error().text();
  const pid_t pid = child->pid();
  // No signal is sent here: the wait has to finish because the game exits after its 20 ms.
  ASSERT_TRUE(runtime_.block_on(wait_for_exit(std::move(*child))));
  EXPECT_FALSE(test_support::process_exists(pid));
}

TEST_F(GameProcessTest, AFailedStartIsTheSystemsError) {
  const fs::path plain = dir_.write("versions/1.0/plain", "#!/bin/sh\n");
  // Without an execute bit the start is refused with error 13, even though the file exists and
  // begins with an interpreter line.
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  struct Case {
    fs::path program;
    std::string text;
  };
  const Case cases[] = {
      {dir_ / "versions" / "1.0" / "missing", "No such file or directory (os error 2)"},
      {plain, "Permission denied (os error 13)"},
      {dir_ / "gone" / "game", "No such file or directory (os error 2)"},  // its folder is missing too
  };
  for (const auto& c : cases) {
    auto child = start_game(c.program, {});
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error().text(), c.text) << c.program;
  }
  // Looked at after the three cases, so a report from any of them would fail here.
  EXPECT_FALSE(fs::exists(report_));
}

}  // namespace
}  // namespace orvane_launcher::library
