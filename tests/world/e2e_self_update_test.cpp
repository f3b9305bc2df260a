// End-to-end self-update through the real window under Xvfb: the world offers launcher
// 0.1.141; "Later" leaves the restart pill, which restarts into the new executable. The
// launcher that updates itself is a copy in a temporary folder, so the build stays as it is.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/world/e2e_support.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The process whose program is `executable`, found through /proc; -1 when none runs.
pid_t running_program(const fs::path& executable) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    if (fs::read_symlink(entry.path() / "exe", unreadable) == executable) return std::stoi(name);
  }
  return -1;
}

TEST(SelfUpdateRun, RestartNowFromThePillRunsTheNewLauncher) {
  E2E_SKIP_WITHOUT_TOOLS();
  test_support::TempDir temp;
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << "Xvfb did not start";
  World world(temp / "world", {"--offer-launcher"});
  const fs::path copy = temp / "bin" / "orvane-launcher";
  fs::create_directories(copy.parent_path());
  fs::copy_file(ORVANE_WORLD_LAUNCHER, copy);
  const fs::path data = temp / "xdg" / "Orvane Launcher";

  std::optional<Launcher> launcher;
  launcher.emplace(desktop, data, temp.path(),
                   [&](const fs::path& tree) {
                     (void)tree;
                     return std::vector<std::string>{copy.string()};
                   },
                   std::vector<std::string>{"ORVANE_WORLD=" + (temp / "world").string(),
                                            "ORVANE_WORLD_TREE=" + (temp / "tree.jsonl").string(),
                                            "XDG_DATA_HOME=" + (temp / "xdg").string()});
  ASSERT_TRUE(launcher->wait_shown()) << launcher->dump();

  // Offered once with its question; "Later" leaves the pill in the header.
  ASSERT_TRUE(launcher->wait_for([](const Frame& f) { return asks(f, "Restart now", "Later"); })) << launcher->dump();
  launcher->screenshot("launcher-update-question");
  ASSERT_TRUE(launcher->click("1"));
  ASSERT_TRUE(launcher->wait_for([](const Frame& f) {
    return !f.has("0") && f.text_of("restart") == "Restart to update the launcher to 0.1.141";
  })) << launcher->dump();
  ASSERT_TRUE(sign_in_by_keys(*launcher, "player@orvane.test", world.player_password())) << launcher->dump();
  EXPECT_TRUE(covers_drawn(*launcher, "launcher-update-pill"));
  EXPECT_TRUE(fs::exists(data / "Updates" / "orvane-launcher" / "state.json"));

  ASSERT_TRUE(launcher->click("restart"));
  const auto ended = launcher->wait_exit();
  ASSERT_TRUE(ended) << "the old launcher did not quit";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);

  // The copy now is the new build, running, back in the same world and still signed in.
  EXPECT_EQ(test_support::read_file(copy), test_support::read_file(ORVANE_WORLD_LAUNCHER_NEXT));
  pid_t next = -1;
  EXPECT_TRUE(eventually([&] { return (next = running_program(copy)) > 0; })) << "no new launcher runs";
  EXPECT_TRUE(eventually([&] {
    for (const auto& request : requests(world, "releaseHost")) {
      if (request.value("userAgent", "") == "OrvaneLauncher/0.1.141") return true;
    }
    return false;
  })) << "the new launcher never reported 0.1.141";
  EXPECT_TRUE(eventually([&] { return !fs::exists(data / "Updates" / "orvane-launcher" / "state.json"); }))
      << "the update now running is still kept under Updates";
  EXPECT_TRUE(launcher->wait_for([](const Frame& f) { return f.has("sign-out") && !f.has("restart"); }))
      << launcher->dump();
  EXPECT_TRUE(launcher->wait_shown()) << launcher->dump();
  EXPECT_TRUE(covers_drawn(*launcher, "launcher-after-update"));

  // The new launcher is not our child: stopped here by its pid.
  if (next > 0) {
    ::kill(next, SIGTERM);
    eventually([&] { return running_program(copy) != next; });
  }
}

}  // namespace
