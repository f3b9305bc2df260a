// End-to-end, first start with no world running: the launcher's real window under Xvfb on a
// fresh data folder, both services on a closed loopback port. Skipped where the X tools are
// missing. The screenshot stays in the build's screenshots/world/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Everything below the folder but folders (start-up makes the empty Cache/covers on purpose).
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_directory()) found.insert(fs::relative(it->path(), folder).string());
  }
  return found;
}

TEST(WorldEndToEnd, FirstStartOfflineWritesOnlyTheLockAndPortFiles) {
  for (const char* tool : {"Xvfb", "xdotool", "import"}) {
    if (!test_support::on_path(tool)) GTEST_SKIP() << tool << " is missing (scripts/deps installs xvfb, xdotool, imagemagick)";
  }
  test_support::TempDir temp;
  test_support::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  const fs::path data = temp / "data";
  const fs::path tree = temp / "tree.jsonl";
  test_support::Child launcher;
  ASSERT_TRUE(x.start(launcher, {ORVANE_PROBE, "window", "--data", data.string(), "--tree", tree.string()}));
  ASSERT_TRUE(test_support::wait_for_text(tree, "\"title\":\"Orvane Launcher\"", 60s))
      << test_support::read_text_file(tree);
  std::string id;
  for (int i = 0; i < 300 && id.empty(); ++i) {
    id = x.run("xdotool search --onlyvisible --name '^Orvane Launcher$'");
    id = id.substr(0, id.find('\n'));
    if (id.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(id.empty()) << "no visible launcher window";

  // The account panel cannot reach the accounts service and says so.
  EXPECT_TRUE(test_support::wait_for_text(
      tree, "Can't reach Orvane accounts right now. Check your internet connection, then try again.", 60s))
      << test_support::read_text_file(tree);
  EXPECT_TRUE(test_support::wait_for_text(tree, "\"id\":\"retry\"", 60s));

  // Start-up's background work (catalog refresh, update check, account restore) fails
  // offline in the meantime; none of it may leave a file behind.
  std::this_thread::sleep_for(3s);
  const fs::path shots = fs::path(ORVANE_BUILD_DIR) / "screenshots" / "world";
  fs::create_directories(shots);
  x.run("import -window root " + (shots / "first-start-offline.png").string());
  EXPECT_EQ(files_below(data), (std::set<std::string>{"instance.lock", "instance.port"}));

  launcher.stop();
  EXPECT_EQ(files_below(data), (std::set<std::string>{"instance.lock", "instance.port"}))
      << "a launcher stopped offline leaves only its lock and port files";
}

}  // namespace
