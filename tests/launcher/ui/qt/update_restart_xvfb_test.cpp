// The launcher's window under Xvfb (no window manager) as a desktop drives it: Return on a
// ready update's prompt restarts into the new build, a second start on the same data folder
// raises the first window, and an address goes through the desktop's URL handler to xdg-open.
// Skipped with a message where the X tools are missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/self_update.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/fake_game_report.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stores the first missing tool in `which` for the skip message and leaves it alone when all are
// found. `import` is not listed, because the screenshot it takes is optional.
bool missing_tools(std::string& which) {
  for (const char* tool : {"Xvfb", "xdotool", "xwininfo"}) {
    if (!test_support::on_path(tool)) {
      which = tool;
      return true;
    }
  }
  return false;
}

// Linux keeps the environment a process was started with here, as entries separated by NUL bytes.
// A set makes two environments comparable whatever their order; a process that is gone gives an
// empty set.
std::set<std::string> environment_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::set<std::string> out;
  for (std::string entry; std::getline(in, entry, '\0');) out.insert(entry);
  return out;
}

// The exit status once the process ends, or none after `limit`.
std::optional<int> wait_for_exit(test_support::Child& child, std::chrono::seconds limit = 30s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs and its pid once it has ended, so the
    // loop can keep to the deadline.
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
      // The process has been reaped and its number may be given to another, so the Child must not
      // go on holding it.
      child.pid = -1;
      // Follows the shell's convention for signals: a normal exit with 0 gives 0, a death by
      // SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// The visible launcher window of a process, as xdotool names it; empty until there is one.
std::string window_of(const test_support::Xvfb& x, pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    // --all makes xdotool require both the pid and the name; by default a match on either is
    // enough, and another launcher's window could be returned. The 300 tries sleep for 30 seconds
    // in total.
    std::string id = x.run("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^Orvane Launcher$'");
    id = id.substr(0, id.find('\n'));
    if (!id.empty()) return id;
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

// The launcher windows from the top of the stack down (xwininfo lists the top first).
std::vector<std::string> launcher_stack(const test_support::Xvfb& x) {
  // -children lists only direct children of the root. The launcher's windows are among them
  // because no window manager puts them inside frames.
  std::istringstream lines(x.run("xwininfo -root -children"));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"com.orvane.launcher\"") == std::string::npos) continue;
    const auto start = line.find("0x");
    if (start == std::string::npos) continue;
    // xwininfo prints ids in hexadecimal and xdotool in decimal, so they are converted to compare
    // equal to window_of(): 0x400007 becomes "4194311".
    out.push_back(std::to_string(std::stoul(line.substr(start, line.find(' ', start) - start), nullptr, 16)));
  }
  return out;
}

std::string focused_window(const test_support::Xvfb& x) {
  std::string id = x.run("xdotool getwindowfocus");
  return id.substr(0, id.find('\n'));
}

TEST(UpdateRestartXvfb, ReturnOnTheUpdatePromptRestartsIntoTheNewBuild) {
  std::string tool;
  if (missing_tools(tool)) GTEST_SKIP() << tool << " is missing (scripts/deps installs xvfb, x11-utils, xdotool)";
  test_support::TempDir temp;
  test_support::ReleaseHost host;
  // The published "new launcher" is really the fake game, which reports how it was started. That
  // report is what the checks at the end read.
  const std::string build = test_support::read_file(ORVANE_FAKE_GAME);
  host.publish_object(build);
  host.publish_release(orvane_launcher::self_update::kGame, orvane_launcher::self_update::kChannel, "linux-x64",
                       launcher_core::installer_fixture::release_json(orvane_launcher::self_update::kGame, "0.1.141",
                                                                      "2026-11-08T10:00:00.000Z",
                                                                      {{"launcher", build, true}}));
  temp.write("release-key.pem", host.signer().public_key_pem());
  // Placeholder text at the path being updated, so the last comparison can tell that the file was
  // replaced.
  temp.write("bin/launcher", "old build");
  const fs::path executable = temp / "bin" / "launcher";
  const fs::path data = temp / "data";
  const fs::path tree = temp / "tree.jsonl";
  const fs::path report = temp / "report.json";

  test_support::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  test_support::Child probe;
  ::setenv("ORVANE_FAKE_GAME_REPORT", report.c_str(), 1);
  // The report path is in the environment only around this start: the probe inherits it and passes
  // it on to the new build, while later children of this test do not get it.
  const bool started = x.start(probe, {ORVANE_PROBE, "window", "--data", data.string(), "--root", host.root_url(),
                                       "--ca", test_support::test_ca().ca_file.string(), "--key",
                                       (temp / "release-key.pem").string(), "--executable", executable.string(),
                                       "--tree", tree.string()});
  ::unsetenv("ORVANE_FAKE_GAME_REPORT");
  ASSERT_TRUE(started);

  ASSERT_TRUE(test_support::wait_for_text(tree, "\"text\":\"Restart now\"", 60s)) << test_support::read_text_file(tree);
  const std::string id = window_of(x, probe.pid);
  ASSERT_FALSE(id.empty()) << "no visible launcher window";
  // Read now, while the old launcher still runs: its /proc entry disappears when it quits.
  const std::set<std::string> probe_environment = environment_of(probe.pid);
  if (test_support::on_path("import")) {
    std::this_thread::sleep_for(300ms);
    const fs::path shots = fs::path(ORVANE_BUILD_DIR) / "screenshots";
    fs::create_directories(shots);
    x.run("import -window " + id + " " + (shots / "xvfb-update-prompt.png").string());
  }

  const auto pressed = Clock::now();
  // Without a window manager nothing else hands out the keyboard focus, so it is set first. --sync
  // waits until it has moved, and the key then goes to the focused window.
  x.run("xdotool windowfocus --sync " + id + " key Return");
  const auto got = test_support::wait_for_fake_game_report(report);
  ASSERT_TRUE(got) << "the new build did not start";
  const auto quit = wait_for_exit(probe);
  const auto quit_after = Clock::now() - pressed;
  // A timeout leaves `quit` empty, which is not equal to 0 and fails here too.
  EXPECT_EQ(quit, 0) << "the old launcher quits";

  // The new launcher takes the single-instance lock once the old one is gone: nothing of
  // the old process holds it any more.
  const int lock = ::open((data / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  // LOCK_NB makes a held lock fail at once instead of waiting. A flock lock lasts as long as any
  // copy of its descriptor, so one inherited by the new build would show up here.
  EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the lock is free";
  const auto locked_after = Clock::now() - pressed;
  ::close(lock);
  // The times are only printed; no limit is checked.
  std::printf("Return to the old launcher's exit: %lld ms; to the lock taken: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(quit_after).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(locked_after).count()));

  EXPECT_EQ(got->argv, (std::vector<std::string>{executable.string(), "--after-update"}));
  EXPECT_EQ(got->pgid, got->pid) << "a process group of its own";
  // The whole map is compared, so a single extra descriptor leaking from the old launcher fails
  // the test.
  EXPECT_EQ(got->fds, (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
  EXPECT_EQ(got->cwd, fs::current_path().string());
  // The new build must still be running for this read, so it is stopped only after the checks.
  EXPECT_EQ(environment_of(got->pid), probe_environment);
  EXPECT_EQ(test_support::read_file(executable), build) << "the new build is in place";
  ::kill(got->pid, SIGTERM);
}

TEST(UpdateRestartXvfb, ASecondStartOnTheSameDataFolderRaisesTheFirstWindow) {
  std::string tool;
  if (missing_tools(tool)) GTEST_SKIP() << tool << " is missing (scripts/deps installs xvfb, x11-utils, xdotool)";
  test_support::TempDir temp;
  test_support::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  // The first launcher, then another on a data folder of its own, whose window opens on top.
  test_support::Child first;
  test_support::Child other;
  ASSERT_TRUE(x.start(first, {ORVANE_PROBE, "window", "--data", (temp / "one").string()}));
  const std::string first_window = window_of(x, first.pid);
  ASSERT_FALSE(first_window.empty());
  ASSERT_TRUE(x.start(other, {ORVANE_PROBE, "window", "--data", (temp / "two").string()}));
  const std::string other_window = window_of(x, other.pid);
  ASSERT_FALSE(other_window.empty());
  for (int i = 0; i < 100 && launcher_stack(x) != std::vector{other_window, first_window}; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  // The first window has to be underneath at this point, or finding it on top later would prove
  // nothing.
  ASSERT_EQ(launcher_stack(x), (std::vector{other_window, first_window}));

  test_support::Child second;
  ASSERT_TRUE(x.start(second, {ORVANE_PROBE, "window", "--data", (temp / "one").string()}));
  // The second start uses the first launcher's folder and must end by itself with status 0.
  EXPECT_EQ(wait_for_exit(second), 0) << "another launcher runs: the second start ends";
  // Raising and focusing happen in another process and may arrive separately, so both are polled
  // together, sleeping for at most 10 seconds. The checks below then read them afresh and report
  // the one that failed.
  for (int i = 0; i < 200 && (launcher_stack(x) != std::vector{first_window, other_window} ||
                              focused_window(x) != first_window);
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(launcher_stack(x), (std::vector{first_window, other_window})) << "the first window is on top";
  EXPECT_EQ(focused_window(x), first_window) << "and has the keyboard focus";
}

// Offscreen Qt opens no addresses: the prompts test's address case runs on this display.
TEST(UpdateRestartXvfb, AnAddressGoesToTheDesktopsUrlHandler) {
  if (!test_support::on_path("Xvfb")) GTEST_SKIP() << "Xvfb is missing (scripts/deps installs xvfb)";
  test_support::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // Runs the prompts test program as a child, with Qt's xcb platform in place of the offscreen one
  // and the filter reduced to a single case.
  const std::string out = x.run(std::string("QT_QPA_PLATFORM=xcb ") + ORVANE_PROMPTS_TEST +
                                " --gtest_filter=Prompts.AnAddressGoesToTheDesktopsUrlHandler");
  // The printed summary is the evidence. "1 test." shows that the filter matched and the case
  // passed; a renamed case would give 0 tests. The next check rules out a skip.
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

}  // namespace
