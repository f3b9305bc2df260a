/*
 * Checks that running processes are counted by the folder their executable lies in. The tests go
 * from a fake process root, where links are planted by hand, to listings that fail, and then to
 * real programs started from an installed game. Counting tells apart a scan that worked and found
 * nothing, which gives 0, from one that could not be done, which gives no value. The last tests go
 * through the library, which keeps its own marks and watchers on top of the counts.
 */
#include "launcher/processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <regex>
#include <sstream>
#include "tests/launcher/library/library_fixture.hpp"

namespace orvane_launcher::processes {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using library::testing::LibraryLog;
using library::testing::Process;

// Takes a copy and sorts it, so lists compare equal whatever order the directory listing gave; the
// file system promises none.
std::vector<std::string> sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

// A /proc of its own: process folders whose exe links point wherever the test says.
class FakeProc {
 public:
  // The target need not exist: the link is made dangling and its text is what gets read. The pid
  // is a string so that names which are not numbers, such as "self", can be planted too.
  void add(const std::string& pid, const std::string& target) {
    fs::create_directories(dir_ / pid);
    fs::create_symlink(target, dir_ / pid / "exe");
  }
  ProcSource source() const { return ProcSource{dir_.path(), list_directory}; }
  const fs::path& root() const { return dir_.path(); }
  test_support::TempDir dir_;
};

class ProcessesTest : public library::testing::LibraryTest {
 protected:
  // Runs the coroutine to its end and hands back its result. Without a source the default one is
  // used, which sees the real processes the later tests start.
  std::optional<std::size_t> count(const fs::path& folder, ProcSource source = {}) {
    return run(count_in(folder, std::move(source)));
  }
  // Polls until the count is `expected` (processes take a moment to start), up to 10 s.
  std::optional<std::size_t> count_until(const fs::path& folder, std::size_t expected) {
    // Kept outside the loop so that a timeout returns the last count seen, and the failed
    // expectation shows that number.
    std::optional<std::size_t> last;
    for (int i = 0; i < 1000; ++i) {
      last = count(folder);
      if (last == expected) break;
      std::this_thread::sleep_for(10ms);
    }
    return last;
  }
};

// Three folders count: 100, 101 and 102. "self" is not a number, 103 holds a plain file where the
// link should be, and 104 has no exe at all; these are passed over without failing the scan.
TEST_F(ProcessesTest, ReadsExeLinksOfProcessFoldersOnly) {
  FakeProc proc;
  proc.add("100", "/games/a/bin/game");
  proc.add("101", "/games/a/bin/old (deleted)");
  proc.add("102", "/games/\xff/x");
  proc.add("self", "/games/a/bin/self");
  fs::create_directories(proc.root() / "103");
  test_support::write_file(proc.root() / "103" / "exe", "not a link");
  fs::create_directories(proc.root() / "104");

  auto list = read_proc(proc.source());
  ASSERT_TRUE(list);
  // The " (deleted)" ending is dropped from 101, and the byte 0xFF, which is not valid UTF-8,
  // comes back as the replacement character U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(sorted(*list), sorted({"/games/a/bin/game", "/games/a/bin/old", "/games/\xEF\xBF\xBD/x"}));

  // Processes 100 and 101 lie under the folder. Counting "self" as well would give 3.
  EXPECT_EQ(count("/games/a", proc.source()), 2u);
  EXPECT_EQ(count("/games/a//./", proc.source()), 2u);
  EXPECT_EQ(count("/games/a/bin/..", proc.source()), 0u);  // ".." stays: nothing lies under it
  EXPECT_EQ(count("/games/\xff", proc.source()), 1u);
  EXPECT_EQ(count("/games", proc.source()), 3u);
  // An empty folder is no question that can be answered, so it gives no value rather than 0, and
  // nothing is logged for it.
  EXPECT_EQ(count("", proc.source()), std::nullopt);
  EXPECT_TRUE(LibraryLog::get().lines().empty());
}

TEST_F(ProcessesTest, AMissingRootIsAFailedScanLoggedOnce) {
  ProcSource missing{data_ / "no-proc", list_directory};
  EXPECT_FALSE(read_proc(missing));
  EXPECT_EQ(count("/games", missing), std::nullopt);
  EXPECT_EQ(LibraryLog::get().lines(),
            std::vector<std::string>{"error listing processes: No such file or directory (os error 2)"});
}

// A listing that fails after two entries must not pass for the whole list: a process
// it never reached would count as closed.
TEST_F(ProcessesTest, AListingThatFailsPartWayIsAFailedScan) {
  FakeProc proc;
  proc.add("100", "/games/a/bin/game");
  proc.add("101", "/games/a/bin/game");
  std::atomic<int> listings{0};
  // The lister reports both entries before it returns its error, so a partial list does exist when
  // the scan fails. The 50 ms pause keeps the scan under way long enough for a second count to
  // join it.
  ProcSource failing{proc.root(), [&](const fs::path&, const std::function<void(std::string_view)>& each) {
                       ++listings;
                       std::this_thread::sleep_for(50ms);
                       each("100");
                       each("101");
                       return tl::expected<void, launcher_core::IoError>(
                           tl::unexpected(launcher_core::IoError::from_errno(EIO)));
                     }};
  EXPECT_FALSE(read_proc(failing));
  LibraryLog::get().clear();

  // Two counts at once share the one failed scan and its one log line.
  auto both = [&]() -> platform::runtime::Task<std::vector<std::optional<std::size_t>>> {
    // Both counts are spawned before either is joined, so they are in flight together; joining the
    // first before spawning the second would give two separate scans.
    auto executor = co_await boost::asio::this_coro::executor;
    auto first = platform::runtime::spawn(executor, count_in("/games/a", failing), "first");
    auto second = platform::runtime::spawn(executor, count_in("/games/a", failing), "second");
    auto a = co_await first.join();
    auto b = co_await second.join();
    co_return std::vector<std::optional<std::size_t>>{*a, *b};
  };
  EXPECT_EQ(run(both()), (std::vector<std::optional<std::size_t>>{std::nullopt, std::nullopt}));
  // One listing comes from the direct read_proc above and one from the scan both counts share.
  // Without sharing this would be 3.
  EXPECT_EQ(listings.load(), 2);
  EXPECT_EQ(LibraryLog::get().lines(),
            std::vector<std::string>{"error listing processes: Input/output error (os error 5)"});
}

TEST_F(ProcessesTest, CountsRunningCopiesOfAnInstalledGameByItsFolder) {
  auto library = make_library(library::testing::parse_catalog(
      library::testing::catalog_json("2026-11-07T19:19:08.000Z", {library::testing::native_game("g1")})));
  const auto state = install_fake_game(*library, "g1");
  const fs::path version = installer_->version_dir(state);
  EXPECT_EQ(count(version), 0u);

  Process game(game_program(state));
  EXPECT_EQ(count_until(version, 1), 1u);
  EXPECT_EQ(count(version / "bin"), 1u);

  // A sibling folder whose name merely extends the version folder's does not count.
  fs::path sibling = version;
  // Appends to the last name without a separator, so a folder "v" gets the sibling "vx". A plain
  // text prefix test would wrongly count the sibling's process for the version folder.
  sibling += "x";
  fs::create_directories(sibling / "bin");
  fs::copy_file(game_program(state), sibling / "bin" / "game");
  fs::permissions(sibling / "bin" / "game", fs::perms::owner_all);
  Process other(sibling / "bin" / "game");
  // Waits until the sibling's process is visible; otherwise the next check could pass merely
  // because that process had not started yet.
  EXPECT_EQ(count_until(sibling, 1), 1u);
  EXPECT_EQ(count(version), 1u);

  // An executable removed while it runs still counts for the folder it ran from.
  fs::remove(sibling / "bin" / "game");
  EXPECT_EQ(count(sibling), 1u);

  // Through a link to the data folder, and by the resolved path, alike.
  const fs::path link = data_.path().parent_path() / (data_.path().filename().string() + "-link");
  fs::create_directory_symlink(data_.path(), link);
  const fs::path linked = link / fs::relative(version, data_.path());
  // The game was started by its real path and is asked for through the link. Below, a copy started
  // through the link is found by the real path, so the count goes from 1 to 2 both ways.
  EXPECT_EQ(count(linked), 1u);
  Process through_link(linked / "bin" / "game");
  EXPECT_EQ(count_until(version, 2), 2u);
  EXPECT_EQ(count(linked), 2u);
  // The link lies beside the data folder, not inside it, so it is removed by itself.
  fs::remove(link);
}

TEST_F(ProcessesTest, ThreeProcessesOfAGameGiveThreeAndOneMark) {
  auto library = make_library(library::testing::parse_catalog(
      library::testing::catalog_json("2026-11-07T19:19:08.000Z", {library::testing::native_game("g1")})));
  const auto state = install_fake_game(*library, "g1");
  const fs::path report = data_ / "report.json";
  Process game(game_program(state), {"--children", "2"}, report);
  for (int i = 0; i < 1000 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
  std::vector<pid_t> children;
  const std::string text = test_support::read_file(report);
  std::smatch listed;
  ASSERT_TRUE(std::regex_search(text, listed, std::regex(R"re("children":\[([0-9,]*)\])re")));
  std::stringstream pids(listed[1].str());
  for (std::string pid; std::getline(pids, pid, ',');) children.push_back(static_cast<pid_t>(std::stoi(pid)));
  // An empty list in the report also matches the pattern and yields no pids, so the number is
  // checked before it is relied on.
  ASSERT_EQ(children.size(), 2u);

  // The game itself and its two children make 3.
  EXPECT_EQ(count_until(installer_->version_dir(state), 3), 3u);
  EXPECT_EQ(run(library::Library::refresh_running(library, "g1")), library::RunningCheck::Running);
  {
    auto locked = library->lock();
    // Marks are kept per game and not per process: three processes still give one entry and one
    // watcher.
    EXPECT_EQ(locked->running.size(), 1u);
    EXPECT_EQ(locked->running.at("g1"), false);
    EXPECT_EQ(locked->watchers.size(), 1u);
  }
  for (pid_t child : children) ::kill(child, SIGTERM);
}

TEST_F(ProcessesTest, AGameNotInstalledCountsZeroWithoutAScan) {
  std::atomic<int> listings{0};
  // Wraps the real lister to count its calls. The root is never created, so a scan would fail and
  // not give 0; the zero below must come from knowing that the game is not installed.
  ProcSource counted{data_ / "proc", [&](const fs::path& folder, const std::function<void(std::string_view)>& each) {
                       ++listings;
                       return list_directory(folder, each);
                     }};
  auto library = make_library(library::testing::parse_catalog(library::testing::catalog_json(
                                  "2026-11-07T19:19:08.000Z", {library::testing::native_game("g1")})),
                              counted);
  EXPECT_EQ(run(library::Library::is_running(library, "g1")), 0u);
  EXPECT_EQ(run(library::Library::refresh_running(library, "g1")), library::RunningCheck::Closed);
  EXPECT_EQ(listings.load(), 0);
}

}  // namespace
}  // namespace orvane_launcher::processes
