// The one starter of child processes, on the fake game, which reports what it was given:
// its arguments, folder, descriptors, signal mask and dispositions, and process group.
#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_game_report.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/stream_in_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace platform::process {
namespace {

namespace fs = std::filesystem;
using test_support::FakeGameReport;

// Waits (at most 30 s) until the child's pidfd reads as ended.
bool wait_until_ended(int pidfd) {
  pollfd ended{pidfd, POLLIN, 0};
  while (true) {
    const int ready = ::poll(&ended, 1, 30'000);
    if (ready >= 0 || errno != EINTR) return ready == 1;
  }
}

class SpawnTest : public ::testing::Test {
 protected:
  SpawnTest() { ::setenv("ORVANE_FAKE_GAME_REPORT", report_.c_str(), 1); }
  ~SpawnTest() override { ::unsetenv("ORVANE_FAKE_GAME_REPORT"); }

  test_support::TempDir dir_;
  const fs::path report_ = dir_ / "report.json";
  const fs::path program_ = test_support::install_fake_game(dir_ / "bin" / "game");
};

TEST_F(SpawnTest, TheChildInheritsNothingButItsEnvironmentAndTheStreamsItIsGiven) {
  // Descriptors without close-on-exec (a pipe, a socket pair) and the signals start-up
  // blocks, in the starting thread.
  int pipe_ends[2];
  int pair[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  // An ignored signal survives exec as well.
  struct sigaction ignore {}, kept{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &kept), 0);

  const fs::path streams = dir_ / "streams";
  fs::create_directories(streams);
  const auto stream = [&](int fd) { return (streams / std::array{"stdin", "stdout", "stderr"}[fd]).string(); };
  struct Row {
    std::string name;
    std::optional<fs::path> folder;
    StandardStreams streams;
    Detachment detachment;
    fs::path cwd;
    std::map<int, std::string> fds;
  };
  const std::vector<Row> rows = {
      {"a game's: /dev/null, in its folder, a group of its own", program_.parent_path(), StandardStreams::null,
       Detachment::process_group, program_.parent_path(), {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}},
      {"the URL handler's: inherited, in the launcher's folder, a session of its own", std::nullopt,
       StandardStreams::inherited, Detachment::session, fs::current_path(),
       {{0, stream(0)}, {1, stream(1)}, {2, stream(2)}}},
  };
  for (const Row& row : rows) {
    fs::remove(report_);
    tl::expected<pid_t, int> started;
    {
      const test_support::StreamInFile in(0, stream(0)), out(1, stream(1)), error(2, stream(2));
      started = spawn(program_, {"--windowed", "two words", ""}, SpawnSettings(row.folder, row.streams, row.detachment));
    }
    ASSERT_TRUE(started) << row.name << ": " << started.error();
    const auto report = test_support::wait_for_fake_game_report(report_);
    ::kill(*started, SIGTERM);
    EXPECT_TRUE(reap(*started, -1, true)) << row.name;
    ASSERT_TRUE(report) << row.name << ": no report";

    EXPECT_EQ(report->argv, (std::vector<std::string>{program_.string(), "--windowed", "two words", ""})) << row.name;
    EXPECT_EQ(fs::path(report->cwd), row.cwd) << row.name;
    EXPECT_EQ(report->fds, row.fds) << row.name;
    EXPECT_TRUE(report->blocked.empty()) << row.name;
    // None at all: glibc's own two real-time signals, which a full set leaves out, included.
    EXPECT_EQ(report->ignored, std::vector<int>{}) << row.name;
    EXPECT_EQ(report->pgid, report->pid) << row.name << ": a process group of its own";
    EXPECT_NE(report->pgid, ::getpgrp()) << row.name;
    if (row.detachment == Detachment::session) {
      EXPECT_EQ(report->sid, report->pid) << row.name << ": a session of its own";
    } else {
      EXPECT_EQ(report->sid, ::getsid(0)) << row.name << ": the launcher's session";
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGUSR1, &kept, nullptr);
  for (int fd : {pipe_ends[0], pipe_ends[1], pair[0], pair[1]}) ::close(fd);
}

// A bare name is a path of the working directory, never a program found on PATH, though
// PATH holds one of that name.
TEST_F(SpawnTest, AProgramIsNotSearchedForInPath) {
  const std::string name = "orvane-fake-game-on-path";
  const fs::path on_path = test_support::install_fake_game(dir_ / "path" / name);
  ASSERT_FALSE(fs::exists(fs::current_path() / name));
  const char* inherited = std::getenv("PATH");
  tl::expected<pid_t, int> started;
  {
    const test_support::ScopedEnvironment path(
        {"PATH"}, {{"PATH", on_path.parent_path().string() + ":" + (inherited ? inherited : "")}});
    started = spawn(name, {}, SpawnSettings(std::nullopt));
  }
  if (started) {
    ::kill(*started, SIGTERM);
    reap(*started, -1, true);
    FAIL() << "started " << name << " from PATH";
  }
  EXPECT_EQ(started.error(), ENOENT);
}

// Reaped through its pidfd once that reads as ended; not before, when asked not to wait.
TEST_F(SpawnTest, AChildIsReapedOnceItsPidfdReadsAsEnded) {
  const auto started = spawn(program_, {}, SpawnSettings(std::nullopt));
  ASSERT_TRUE(started) << started.error();
  const int pidfd = open_pidfd(*started);
  ASSERT_GE(pidfd, 0) << errno;
  ASSERT_TRUE(test_support::wait_for_fake_game_report(report_)) << "it never ran";
  EXPECT_FALSE(reap(*started, pidfd, false)) << "reaped while it still runs";
  ::kill(*started, SIGTERM);
  ASSERT_TRUE(wait_until_ended(pidfd));
  EXPECT_TRUE(reap(*started, pidfd, false));
  EXPECT_FALSE(test_support::process_exists(*started));
  ::close(pidfd);
}

}  // namespace
}  // namespace platform::process
