// `orvane-probe window` offscreen: the launcher's start-up with the Qt host, its window's tree
// per frame, and a quit on SIGTERM through start-up's signalfd.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace {

TEST(ProbeWindow, OpensTheLibraryWindowSignedOutAndQuitsOnSigterm) {
  test_support::TempDir temp;
  const auto tree = temp.path() / "tree.jsonl";
  std::vector<std::string> args{ORVANE_PROBE, "window", "--data", (temp.path() / "data").string(), "--tree", tree.string()};
  auto argv = test_support::argv_of(args);
  test_support::Child probe;
  ASSERT_EQ(posix_spawn(&probe.pid, ORVANE_PROBE, nullptr, nullptr, argv.data(), environ), 0);

  ASSERT_TRUE(test_support::wait_for_text(tree, "\"title\":\"Orvane Launcher\",\"width\":1180,\"height\":740"))
      << test_support::read_text_file(tree);
  // Nobody is signed in on a fresh data folder: the root fills the window and shows the
  // account card, whose first field holds the focus.
  EXPECT_TRUE(test_support::wait_for_text(
      tree, "{\"id\":\"library\",\"x\":0,\"y\":0,\"w\":1180,\"h\":740,\"focused\":false"))
      << test_support::read_text_file(tree);
  EXPECT_TRUE(test_support::wait_for_text(tree, "{\"id\":\"account-card\""))
      << test_support::read_text_file(tree);

  ASSERT_EQ(::kill(probe.pid, SIGTERM), 0);
  int status = -1;
  ASSERT_EQ(::waitpid(probe.pid, &status, 0), probe.pid);
  probe.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
