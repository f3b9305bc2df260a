/*
 * Checks how a game's running mark and its watcher follow what scans of a process tree find. The
 * fixture records one installed game, and set_scan shapes the tree so that the next scan fails,
 * finds nothing or finds the game. A case then has refresh_running do one scan, or advances the
 * clock so that the watcher does its own, and reads mark, watcher and signals afterwards. The last
 * case leaves the marks aside and asks for process counts directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/launcher/library/library_fixture.hpp"

namespace orvane_launcher::library::testing {
namespace {

namespace fs = std::filesystem;

// The three states as the running map holds them: no key for Absent, false for Confirmed and true
// for Unconfirmed. The stored value is thus true when the last scan could not tell.
enum class Mark { Absent, Confirmed, Unconfirmed };
enum class Scan { Failed, None, Some };
// What should have become of the watcher's token: none there before or after, a new one made, the
// old one left uncancelled, or the old one cancelled and taken out of the map.
enum class Watcher { None, Spawned, Kept, Aborted };

// The running marks over a /proc tree of the test's own: a scan fails while the tree is
// moved away, finds nothing while it is empty, and finds the game while one of its
// process folders points into the game's version folder.
class RunningTest : public LibraryTest {
 protected:
  RunningTest() {
    fs::create_directories(proc_);
    // Wraps the real directory listing in a counter, so a test can tell whether a scan took place
    // at all and how many there were.
    processes::ProcSource source{proc_, [this](const fs::path& folder, const std::function<void(std::string_view)>& each) {
                                   ++listings_;
                                   return processes::list_directory(folder, each);
                                 }};
    library_ = make_library(parse_catalog(catalog_json("2026-11-07T19:19:08.000Z", {native_game("g1")})), source);
    // The install is recorded in memory alone. No program is written at program_; the exe link of
    // a process just has to point there.
    InstallState state;
    state.dir = "1.0.0-0123456789-abcdef";
    state.release = parse_release(release_json("g1", "1.0.0", "2026-01-01T00:00:00Z", {{"bin/game", "x"}}));
    library_->lock()->installed["g1"] = state;
    program_ = installer_->version_dir(state) / "bin" / "game";
  }

  // Builds the tree anew from whatever state it was in. The moved copy has to go as well, because
  // a folder cannot be renamed onto one that is not empty.
  void set_scan(Scan scan) {
    std::error_code ignored;
    fs::remove_all(proc_, ignored);
    fs::remove_all(moved_, ignored);
    fs::create_directories(proc_);
    if (scan == Scan::Some) {
      // A folder named by a process number with an exe link inside is how Linux shows a process
      // and its program in /proc.
      fs::create_directories(proc_ / "4242");
      fs::create_symlink(program_, proc_ / "4242" / "exe");
    }
    // Moving the tree away leaves no folder to list, which is a failed scan and not an empty one.
    if (scan == Scan::Failed) fs::rename(proc_, moved_);
  }

  // Gives nothing for no mark, false for a confirmed one and true for an unconfirmed one. Compare
  // it with a value: used as a plain condition it just says whether there is a mark.
  std::optional<bool> mark() {
    auto locked = library_->lock();
    auto found = locked->running.find("g1");
    if (found == locked->running.end()) return std::nullopt;
    return found->second;
  }
  // The token that is returned shares its state with the one in the map, so cancelling it stops
  // the watcher.
  std::optional<rt::CancellationToken> watcher() {
    auto locked = library_->lock();
    auto found = locked->watchers.find("g1");
    if (found == locked->watchers.end()) return std::nullopt;
    return found->second;
  }

  fs::path proc_ = data_ / "proc";
  fs::path moved_ = data_ / "proc-away";
  fs::path program_;
  // Atomic because scans run on the runtime's threads while the test reads the count.
  std::atomic<int> listings_{0};
  std::shared_ptr<Library> library_;
};

// Two rules run through the table. A failed scan proves nothing, so it never removes a mark and
// just turns a confirmed one unconfirmed; an empty scan removes it and cancels the watcher. A
// signal goes out exactly when the mark changes: Confirmed with Failed goes from false to true and
// sends one, while Unconfirmed with Failed stays true and sends none.
TEST_F(RunningTest, TheMarkTableRowByRow) {
  struct Row {
    Mark before;
    Scan scan;
    Mark after;
    Watcher watcher;
    bool signal;
    RunningCheck check;
  };
  const std::vector<Row> rows{
      {Mark::Absent, Scan::Failed, Mark::Absent, Watcher::None, false, RunningCheck::Unknown},
      {Mark::Absent, Scan::None, Mark::Absent, Watcher::None, false, RunningCheck::Closed},
      {Mark::Absent, Scan::Some, Mark::Confirmed, Watcher::Spawned, true, RunningCheck::Running},
      {Mark::Confirmed, Scan::Failed, Mark::Unconfirmed, Watcher::Kept, true, RunningCheck::Unknown},
      {Mark::Confirmed, Scan::None, Mark::Absent, Watcher::Aborted, true, RunningCheck::Closed},
      {Mark::Confirmed, Scan::Some, Mark::Confirmed, Watcher::Kept, false, RunningCheck::Running},
      {Mark::Unconfirmed, Scan::Failed, Mark::Unconfirmed, Watcher::Kept, false, RunningCheck::Unknown},
      {Mark::Unconfirmed, Scan::None, Mark::Absent, Watcher::Aborted, true, RunningCheck::Closed},
      {Mark::Unconfirmed, Scan::Some, Mark::Confirmed, Watcher::Kept, true, RunningCheck::Running},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE("row " + std::to_string(i + 1));
    // Stands in for a running watcher. The copy in the map and this one share their state, so the
    // test sees a cancellation even after the map has dropped its copy.
    rt::CancellationToken own;
    {
      auto locked = library_->lock();
      locked->running.clear();
      locked->watchers.clear();
      if (row.before != Mark::Absent) {
        // Stores true for Unconfirmed and false for Confirmed.
        locked->running["g1"] = row.before == Mark::Unconfirmed;
        locked->watchers.emplace("g1", own);  // a watcher of the test's own: kept or cancelled
      }
    }
    set_scan(row.scan);
    (void)signals_->take();

    EXPECT_EQ(run(Library::refresh_running(library_, "g1")), row.check);

    // Turns the row's Mark into the form mark() returns.
    const std::optional<bool> expected =
        row.after == Mark::Absent ? std::nullopt : std::optional<bool>(row.after == Mark::Unconfirmed);
    EXPECT_EQ(mark(), expected);
    const auto now = watcher();
    switch (row.watcher) {
      case Watcher::None:
        EXPECT_FALSE(now);
        break;
      case Watcher::Spawned:
        ASSERT_TRUE(now);
        EXPECT_FALSE(now->is_cancelled());
        now->cancel();  // the spawned watcher ends at its sleep
        break;
      // The entry must still be there and the test's token uncancelled; a watcher replaced after
      // cancelling the old one would fail the second check.
      case Watcher::Kept:
        ASSERT_TRUE(now);
        EXPECT_FALSE(own.is_cancelled());
        break;
      case Watcher::Aborted:
        EXPECT_FALSE(now);
        EXPECT_TRUE(own.is_cancelled());
        break;
    }
    EXPECT_EQ(signals_->take(), row.signal ? 1 : 0);
  }
}

// A mark can be there without a watcher. The check starts one even though its scan failed, since
// otherwise nothing would look again and the mark would stay.
TEST_F(RunningTest, AMarkWithoutAWatcherGetsOne) {
  library_->lock()->running["g1"] = false;
  set_scan(Scan::Failed);
  EXPECT_EQ(run(Library::refresh_running(library_, "g1")), RunningCheck::Unknown);
  EXPECT_EQ(mark(), true);
  ASSERT_TRUE(watcher());
  // A task asleep on the clock shows that a watcher really runs and that more than a token was
  // stored.
  EXPECT_TRUE(clock_.wait_for_sleepers(1));
}

// For a game the launcher started itself, the answer comes from the playing set without a look at
// the processes. A direct call to start_watchers leaves no mark or watcher either.
TEST_F(RunningTest, AGameThePlayerStartedNeverGetsAMark) {
  library_->lock()->playing.insert("g1");
  set_scan(Scan::Some);
  (void)signals_->take();
  EXPECT_EQ(run(Library::refresh_running(library_, "g1")), RunningCheck::Running);
  EXPECT_EQ(listings_.load(), 0);
  Library::start_watchers(library_, "g1", true, 2);
  EXPECT_EQ(mark(), std::nullopt);
  EXPECT_FALSE(watcher());
  EXPECT_EQ(signals_->take(), 0);
}

// Follows one watcher through three looks: the game is still there, the scan fails, the game is
// gone.
TEST_F(RunningTest, AGameThatEndsLosesItsMarkAtTheNextScan) {
  set_scan(Scan::Some);
  EXPECT_EQ(run(Library::refresh_running(library_, "g1")), RunningCheck::Running);
  // The watcher has to be asleep before the clock moves. Otherwise it would set its deadline from
  // the later time and sleep through the advance.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  (void)signals_->take();

  // Still running at the first look: nothing changes.
  const int before = listings_.load();
  clock_.advance(Library::kWatchInterval);
  // A higher count shows that the scan has begun, and the next sleep shows that the watcher is
  // through with it. The mark is not checked before both.
  for (int i = 0; i < 1000 && listings_.load() == before; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(mark(), false);

  // A failed scan leaves the mark unconfirmed, and the watcher goes on.
  set_scan(Scan::Failed);
  clock_.advance(Library::kWatchInterval);
  // Polls for the value true, since a mark exists the whole time and its presence alone says
  // nothing.
  for (int i = 0; i < 1000 && mark() != true; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(mark(), true);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // One signal for the turn to unconfirmed; the first look changed nothing and sent none.
  EXPECT_EQ(signals_->take(), 1);

  set_scan(Scan::None);
  clock_.advance(Library::kWatchInterval);
  for (int i = 0; i < 1000 && mark(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(mark(), std::nullopt);
  EXPECT_FALSE(watcher());
  // The mark can vanish shortly before the watcher's task has left the clock, so its end is waited
  // for separately.
  for (int i = 0; i < 1000 && clock_.sleepers() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(clock_.sleepers(), 0u);  // the watcher ended
  EXPECT_EQ(signals_->take(), 1);
}

// Counts that arrive while a scan is running take their answer from it, so many questions at once
// do not read the process tree many times over.
TEST_F(RunningTest, CountsAskedAtOnceShareTheScanInFlight) {
  set_scan(Scan::Some);
  processes::ProcSource slow{proc_, [this](const fs::path& folder, const std::function<void(std::string_view)>& each) {
                               ++listings_;
                               // Stretches the listing so that the other counts arrive while it is
                               // still going on.
                               std::this_thread::sleep_for(100ms);
                               return processes::list_directory(folder, each);
                             }};
  auto many = [&]() -> rt::Task<std::vector<std::optional<std::size_t>>> {
    auto executor = co_await boost::asio::this_coro::executor;
    std::vector<rt::JoinHandle<std::optional<std::size_t>>> counts;
    for (int i = 0; i < 200; ++i) {
      // The counts are all spawned before the first is joined; joining inside this loop would run
      // them one after another and nothing would be shared. The folder asked about is the version
      // folder, two levels above the program.
      counts.push_back(rt::spawn(executor, processes::count_in(program_.parent_path().parent_path(), slow), "count"));
    }
    std::vector<std::optional<std::size_t>> results;
    for (auto& count : counts) results.push_back(*co_await count.join());
    co_return results;
  };
  const auto results = run(many());
  EXPECT_EQ(results, std::vector<std::optional<std::size_t>>(200, std::size_t{1}));
  // Two and not one, because a count that comes late may find the first scan already finished and
  // start another.
  EXPECT_LE(listings_.load(), 2);

  // Once it has finished, the next count starts a scan of its own.
  const int after = listings_.load();
  // Asks about the bin folder, which holds the same program, so the count is one again. The
  // listing count rises by exactly one: a finished scan is not used again.
  EXPECT_EQ(run(processes::count_in(program_.parent_path(), slow)), 1u);
  EXPECT_EQ(listings_.load(), after + 1);
}

}  // namespace
}  // namespace orvane_launcher::library::testing
