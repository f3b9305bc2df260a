/*
 * Runs the library's start-up load and its refresh against a local host and checks what they leave
 * behind in the shared state, the cache folder and the log. A case prepares the host or the cached
 * file, makes a Library over the shipped catalog, lets a load or a refresh run to its end, and
 * then reads the result under the library's lock. Cases that must catch a refresh half-way hold an
 * answer behind a gate, and cases about timing move the fixture's clock by hand. Where signals are
 * counted from a certain step on, the count is first emptied with take().
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/main.hpp"
#include "tests/launcher/library/library_fixture.hpp"
#include "tests/support/not_regular.hpp"

namespace orvane_launcher::library::testing {
namespace {

namespace fs = std::filesystem;
using test_support::Answer;
using test_support::NotRegular;
using test_support::NotRegularKind;
using test_support::RecordedRequest;

// Issue times on both sides of the shipped catalog's: kEarlier lies before kShippedAt and kLater
// after it. Whether a catalog is taken up depends on this order, so the three must keep it if they
// are changed.
constexpr const char* kShippedAt = "2026-11-07T19:19:08.000Z";
constexpr const char* kEarlier = "2026-11-01T00:00:00.000Z";
constexpr const char* kLater = "2026-12-01T00:00:00.000Z";

// A port nothing listens on.
std::uint16_t closed_port() {
  // The address leaves the port at zero, so bind lets the kernel pick a free one and getsockname
  // reads back which. Since listen is never called and the socket is closed, a later connection to
  // that port is refused at once instead of timing out.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The kernel fills in the port in network byte order; without the swap the address built from it
  // would name another port.
  return ntohs(address.sin_port);
}

// The connection is refused before TLS begins, so what the library sees is an unreachable host and
// not a certificate failure.
std::string closed_root() { return "https://127.0.0.1:" + std::to_string(closed_port()) + "/"; }

// Keeps the catalog's order, so a comparison with the result checks the order of the games as well
// as which ones are there.
std::vector<std::string> game_ids(const Catalog& catalog) {
  std::vector<std::string> ids;
  for (const auto& game : catalog.games) ids.push_back(game.id);
  return ids;
}

// The common ground of the refresh cases: a shipped catalog to start from, a way to sign others,
// and short reads of the library's state and log.
class RefreshTest : public LibraryTest {
 protected:
  // The start-up load makes it; refreshes here often run without one.
  RefreshTest() { fs::create_directories(data_ / "Cache"); }

  // Two native games and a web game. The web game is there to show what is skipped: it gets no
  // release request and no entry among the installed states.
  const std::vector<std::string> shipped_games{native_game("a"), native_game("b"), web_game("w")};
  Catalog shipped() const { return parse_catalog(catalog_json(kShippedAt, shipped_games)); }

  // Signs with the release host's own key, so a test can put a catalog straight into the cache
  // file, or behind another server, and still have its signature accepted.
  std::string signed_catalog(const std::string& issued_at, const std::vector<std::string>& games) const {
    return host_.signer().envelope(catalog_json(issued_at, games));
  }

  // Returns once the refresh has ended, so the state can be read right afterwards without polling.
  void refresh(Library& library) { library.refresh().wait_blocking(); }
  // The lock is a temporary that lives until the end of the statement, long enough for the ids to
  // be copied out and no longer.
  std::vector<std::string> held_ids(Library& library) { return game_ids(library.lock()->catalog); }
  // The log is shared by the whole process, which is why the table tests clear it before each row.
  std::vector<std::string> log() { return LibraryLog::get().lines(); }
  fs::path cached() const { return data_ / "Cache" / "catalog.json"; }
};

// A cached catalog has to be newer than the shipped one; an equal issue time leaves the shipped
// one in place. A fetched catalog is judged more gently and may be of equal age.
TEST_F(RefreshTest, TheCachedCatalogAtStartUpOnlyWhenStrictlyNewer) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::string> shown;
  };
  // Swaps six bytes for six others after signing, so the document is still well formed and just as
  // long, but its signature no longer fits. The late issue time means that nothing but the
  // signature can keep it out.
  std::string edited = signed_catalog(kLater, {native_game("c")});
  edited.replace(edited.find("Game c"), 6, "Game d");
  const std::vector<Row> rows{
      {"equal", signed_catalog(kShippedAt, {native_game("c")}), {"a", "b", "w"}},
      {"later", signed_catalog(kLater, {native_game("c")}), {"c"}},
      {"edited by hand", edited, {"a", "b", "w"}},
      {"not UTF-8", "\xff\xfe", {"a", "b", "w"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LibraryLog::get().clear();
    test_support::write_file(cached(), row.bytes);
    // With the host unreachable, the refresh that belongs to the load cannot bring in a catalog,
    // so what is held afterwards came from the cache or from the shipped one.
    auto library = make_library(shipped(), {}, closed_root());
    run(Library::load(library));
    EXPECT_EQ(held_ids(*library), row.shown);
    // Set because the load's own refresh could not reach the host. Neither that nor a rejected
    // cache file is written to the log.
    EXPECT_TRUE(library->lock()->offline);
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fs::is_directory(data_ / "Cache" / "covers"));
  }
}

// Only a regular file of at most the release host's document limit is read as the
// cache: a FIFO, a socket or a device there must not hold up the pool thread (were a
// FIFO to, the test gives up after a while by opening the writing end), nor a huge
// sparse file fill memory.
TEST_F(RefreshTest, TheCacheIsReadOnlyFromARegularFileWithinTheDocumentLimit) {
  // The same valid, newer catalog lies at the start of the padded and the sparse files, so a row
  // that falls back to the shipped games does so for the file's size and not for its content.
  const std::string later = signed_catalog(kLater, {native_game("c")});
  // A signed catalog padded with white space, which the reader skips, to `size` bytes.
  const auto padded = [&](std::uint64_t size) { return later + std::string(size - later.size(), ' '); };
  struct Row {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> shown;
  };
  // Keeps what NotRegular::at returned beyond the end of the planting lambda, so that the planted
  // object's owner is still there while the load runs. The next emplace, or the end of the test,
  // lets it go.
  std::optional<test_support::NotRegular> planted;
  const std::vector<Row> rows{
      {"padded to the limit", [&] { test_support::write_file(cached(), padded(launcher_core::store::kDocumentLimit)); },
       {"c"}},
      {"one byte over the limit",
       [&] { test_support::write_file(cached(), padded(launcher_core::store::kDocumentLimit + 1)); },
       {"a", "b", "w"}},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(cached().c_str(), 0600), 0); }, {"a", "b", "w"}},
      {"a listening socket", [&] { planted.emplace(NotRegular::at(NotRegularKind::Socket, cached())); }, {"a", "b", "w"}},
      {"a link to /dev/zero", [&] { planted.emplace(NotRegular::at(NotRegularKind::DevZero, cached())); }, {"a", "b", "w"}},
      {"a huge sparse file",
       [&] {
         test_support::write_file(cached(), later);
         // Grows the file to 1536 MiB without writing the new part, so it takes up almost no disk
         // space but would fill memory if it were read in whole.
         fs::resize_file(cached(), std::uint64_t{1536} << 20);
       },
       {"a", "b", "w"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the row before left. mkfifo fails on an existing path, and writing while a link
    // is still there would go to the link's target. Removing a link takes away the link itself,
    // and a missing file is no error.
    fs::remove(cached());
    row.plant();
    auto library = make_library(shipped(), {}, closed_root());
    // Spawned instead of run to its end, so that this thread stays free to notice a load that
    // hangs.
    auto loading = runtime_.handle().spawn(Library::load(library), "load");
    std::optional<rt::JoinHandle<void>::Result> loaded;
    // Gives the load up to 3000 waits of 10 ms, about 30 seconds of real time, before it counts as
    // stuck.
    for (int i = 0; i < 3000 && !(loaded = loading.try_join()); ++i) std::this_thread::sleep_for(10ms);
    // Opening the writing end releases a reader blocked in its own open, and closing it again
    // gives that reader an end of file. O_NONBLOCK keeps this open from blocking in turn when
    // nobody reads.
    if (!loaded) ::close(::open(cached().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!loaded) {
      ADD_FAILURE() << "the load waited on the cache";
      // Waits for the released load, so the failure is reported while the later rows can still
      // run.
      loaded = loading.wait();
    }
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(held_ids(*library), row.shown);
  }
  // The sparse file was never held whole.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in KiB, so the bound is 1 GiB, below the 1.5 GiB of the sparse file. It
  // is the peak over the life of the process, so memory used by earlier tests in the same run
  // counts too.
  EXPECT_LT(usage.ru_maxrss, 1024 * 1024) << "peak resident KiB";
}

// The host's catalog carries the shipped issue time, which shows that equal age is enough for a
// fetched one.
TEST_F(RefreshTest, AFetchedCatalogNotOlderIsAdoptedAndCachedByteForByte) {
  host_.publish_catalog(catalog_json(kShippedAt, {native_game("a"), native_game("c")}));
  publish_fake_game("a");
  auto library = make_library(shipped());
  refresh(*library);
  EXPECT_EQ(held_ids(*library), (std::vector<std::string>{"a", "c"}));
  // The cache must hold the host's signed bytes as they came. A catalog written out again from its
  // parsed form could differ and lose its valid signature.
  EXPECT_EQ(test_support::read_file(cached()), test_support::read_file(host_.tree() / "catalog.json"));
  auto locked = library->lock();
  ASSERT_TRUE(locked->releases.at("a"));
  EXPECT_EQ(locked->releases.at("a")->version, "1.0.0");
  // A key with an empty value means the game was looked up and has no release; a missing key means
  // no lookup has given an answer. The at() call tells them apart, since it throws for a missing
  // key.
  EXPECT_EQ(locked->releases.at("c"), std::nullopt);  // the host answered 404
  EXPECT_FALSE(locked->offline);
}

// Turning down the catalog must not end the refresh early: the installed states and the releases
// are still brought up to date, for the games of the catalog that stays.
TEST_F(RefreshTest, AnOlderCatalogWritesNothingYetTheRestOfTheRefreshRuns) {
  host_.publish_catalog(catalog_json(kEarlier, {native_game("z")}));
  publish_fake_game("a");
  auto library = make_library(shipped());
  const auto state = install_fake_game(*library, "a");
  // Forgets the install in memory while it stays on disk, so the entry checked below can only have
  // been read back by the refresh.
  library->lock()->installed.clear();
  (void)signals_->take();
  refresh(*library);
  EXPECT_EQ(held_ids(*library), (std::vector<std::string>{"a", "b", "w"}));
  EXPECT_FALSE(fs::exists(cached()));
  // The whole refresh sends one signal, however many entries it changed.
  EXPECT_EQ(signals_->take(), 1);
  auto locked = library->lock();
  EXPECT_EQ(locked->installed.at("a"), state);
  // A native game that is not installed gets an empty entry, while the web game gets none.
  EXPECT_EQ(locked->installed.at("b"), std::nullopt);
  EXPECT_FALSE(locked->installed.contains("w"));
  EXPECT_TRUE(locked->releases.at("a"));
  EXPECT_TRUE(log().empty());
}

// Neither failure makes the library offline, because the host did answer. A missing catalog is
// passed over in silence, whereas a body that is not a signed document leaves one line in the log.
TEST_F(RefreshTest, CatalogFetchFailures) {
  struct Row {
    const char* name;
    std::optional<std::string> body;  // none: 404
    std::vector<std::string> logged;
  };
  const std::vector<Row> rows{
      {"missing", std::nullopt, {}},
      {"not an envelope", "not an envelope", {"error catalog: The release host sent something that is not a signed document"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LibraryLog::get().clear();
    if (row.body) {
      host_.put("catalog.json", *row.body);
    } else {
      host_.remove("catalog.json");
    }
    auto library = make_library(shipped());
    refresh(*library);
    EXPECT_EQ(held_ids(*library), (std::vector<std::string>{"a", "b", "w"}));
    EXPECT_FALSE(fs::exists(cached()));
    EXPECT_FALSE(library->lock()->offline);
    EXPECT_EQ(log(), row.logged);
  }
}

// No answer is not the same as a 404. An unreachable host leaves the known release of "a" as it
// was and makes no entry for "b", where a 404 would have stored an empty one.
TEST_F(RefreshTest, AnUnreachableHostEndsOfflineAndKeepsEarlierReleases) {
  auto library = make_library(shipped(), {}, closed_root());
  const Release earlier = parse_release(release_json("a", "0.9.0", kEarlier, {{"bin/game", "x"}}));
  library->lock()->releases["a"] = earlier;
  refresh(*library);
  auto locked = library->lock();
  EXPECT_TRUE(locked->offline);
  EXPECT_EQ(locked->releases.at("a"), earlier);
  EXPECT_FALSE(locked->releases.contains("b"));
  EXPECT_TRUE(log().empty());
}

// Four lookups with different outcomes: a release that is found, one the host does not have, one
// whose body is not a signed document, and a game with a release for darwin-arm64 alone. The last
// three end as empty entries, and just the unreadable body is logged.
TEST_F(RefreshTest, ReleaseLookups) {
  host_.publish_catalog(catalog_json(kShippedAt, {native_game("a"), native_game("b"), native_game("bad"),
                                                  native_game("mac", R"(["darwin-arm64","win32-x64"])")}));
  publish_fake_game("a");
  host_.put(test_support::ReleaseHost::release_path("bad", "stable", "linux-x64"), "{}");
  host_.publish_release("mac", "stable", "darwin-arm64", "{}");
  auto library = make_library(shipped());
  refresh(*library);
  auto locked = library->lock();
  EXPECT_TRUE(locked->releases.at("a"));
  EXPECT_EQ(locked->releases.at("b"), std::nullopt);
  EXPECT_EQ(locked->releases.at("bad"), std::nullopt);
  EXPECT_EQ(locked->releases.at("mac"), std::nullopt);
  EXPECT_FALSE(locked->offline);
  ASSERT_EQ(log().size(), 1u);
  EXPECT_TRUE(log()[0].starts_with("error bad release: ")) << log()[0];
}

// A platform list with nothing the launcher can use settles the lookup at once: the empty entry is
// stored, and the catalog stays the one request the server sees.
TEST_F(RefreshTest, AGameOnNoLauncherPlatformIsLookedUpWithoutARequest) {
  test_support::ScriptedServer server;
  // This server sends back the text it is given, so the catalog has to be signed here to be
  // accepted.
  server.on("/catalog.json", [this](const RecordedRequest&) {
    return Answer::ok(signed_catalog(kShippedAt, {native_game("mac", R"(["darwin-arm64"])")}));
  });
  auto library = make_library(shipped(), {}, server.url("/"));
  refresh(*library);
  EXPECT_EQ(library->lock()->releases.at("mac"), std::nullopt);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path(), "/catalog.json");
}

TEST_F(RefreshTest, AFailedCacheWriteIsLoggedAndTheCatalogStillUsed) {
  host_.publish_catalog(catalog_json(kLater, {native_game("c")}));
  // A folder where the temporary file belongs makes opening it for writing fail with EISDIR, which
  // is error 21 on Linux. The log line names catalog.json, the file that was to be written, and
  // not the temporary one.
  fs::create_directories(data_ / "Cache" / "catalog.tmp");
  auto library = make_library(shipped());
  refresh(*library);
  EXPECT_EQ(held_ids(*library), std::vector<std::string>{"c"});
  EXPECT_EQ(log(), std::vector<std::string>{"error " + cached().string() + ": Is a directory (os error 21)"});
}

// A FIFO or a link where catalog.tmp should be: the refresh neither waits on the FIFO
// (were it to, the test reads the other end after a while) nor writes through the link,
// and catalog.json becomes a file of its own with the fetched bytes.
TEST_F(RefreshTest, ATemporaryFileThatIsNotARegularFileIsNeitherWaitedOnNorFollowed) {
  host_.publish_catalog(catalog_json(kLater, {native_game("c")}));
  const fs::path temporary = data_ / "Cache" / "catalog.tmp";
  // The target of both link rows. It exists in one and is missing in the other, so writing through
  // a link and creating a file through it can both be seen.
  const fs::path elsewhere = data_ / "elsewhere";
  struct Row {
    const char* name;
    std::function<void()> plant;
  };
  const std::vector<Row> rows{
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }},
      {"a link to a file",
       [&] {
         test_support::write_file(elsewhere, "not the launcher's");
         fs::create_symlink(elsewhere, temporary);
       }},
      {"a dangling link", [&] { fs::create_symlink(elsewhere, temporary); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LibraryLog::get().clear();
    // Each row starts with none of the three files. Were the old catalog.json left in place, it
    // could pass for the result of this row.
    fs::remove(cached());
    fs::remove(temporary);
    fs::remove(elsewhere);
    row.plant();
    // Noted before the refresh, since afterwards a target created through the dangling link would
    // look as if it had been there from the start.
    const bool had_target = fs::exists(elsewhere);
    auto library = make_library(shipped());
    // Keeps the handle and polls it for about 30 seconds, because waiting on it directly would
    // hang the test if the refresh blocked on the FIFO.
    const RefreshHandle refreshing = library->refresh();
    for (int i = 0; i < 3000 && !refreshing.is_finished(); ++i) std::this_thread::sleep_for(10ms);
    if (!refreshing.is_finished()) {
      ADD_FAILURE() << "the refresh waited on catalog.tmp";
      // Held open until the refresh ends, so the write that was let go finds its reader.
      const int other_end = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      refreshing.wait_blocking();
      if (other_end >= 0) ::close(other_end);
    }
    EXPECT_EQ(held_ids(*library), std::vector<std::string>{"c"});
    EXPECT_EQ(log(), std::vector<std::string>{});
    // symlink_status looks at the entry itself. A check that follows links would accept a link
    // renamed into place as long as it led to a regular file.
    const bool a_file = fs::is_regular_file(fs::symlink_status(cached()));
    EXPECT_TRUE(a_file);
    // The content is read just for a regular file, because reading a FIFO here would block the
    // test.
    if (a_file) {
      EXPECT_EQ(test_support::read_file(cached()), test_support::read_file(host_.tree() / "catalog.json"));
    }
    if (had_target) {
      EXPECT_EQ(test_support::read_file(elsewhere), "not the launcher's") << "written through the link";
    } else {
      EXPECT_FALSE(fs::exists(elsewhere)) << "made through the link";
    }
  }
}

// Installed states and releases are kept by game id and not trimmed to the catalog, so what is
// known about an installed game outlives its removal from the catalog.
TEST_F(RefreshTest, AGameThatLeavesTheCatalogKeepsItsEntries) {
  publish_fake_game("a");
  auto library = make_library(shipped());
  const auto state = install_fake_game(*library, "a");
  refresh(*library);
  // Newer than the shipped catalog, so it replaces it and "a" drops out of the held games.
  host_.publish_catalog(catalog_json(kLater, {native_game("b")}));
  refresh(*library);
  EXPECT_EQ(held_ids(*library), std::vector<std::string>{"b"});
  auto locked = library->lock();
  EXPECT_EQ(locked->installed.at("a"), state);
  EXPECT_TRUE(locked->releases.at("a"));
}

TEST_F(RefreshTest, TheStartUpLoadChecksEveryGameAndSignalsBeforeItsRefresh) {
  auto library = make_library(shipped());
  {
    // The marks are set in a scope of their own, so the lock is free again before the load needs
    // it.
    auto locked = library->lock();
    // Marks from an earlier check: the start-up check removes them, web games included.
    locked->running["w"] = false;
    // This mark has no watcher beside it, unlike the one for "w"; both must go.
    locked->running["a"] = false;
    locked->watchers.emplace("w", rt::CancellationToken());
  }
  run(Library::load(library));
  EXPECT_TRUE(library->lock()->running.empty());
  EXPECT_EQ(signals_->take(), 4);  // the two marks' removals, the load, the refresh
}

// While one refresh is under way, another request gets the same handle, starts no second round of
// downloads and leaves the recorded start time alone.
TEST_F(RefreshTest, ARefreshAskedForDuringOneJoinsIt) {
  test_support::ScriptedServer server;
  auto gate = std::make_shared<test_support::Gate>();
  // The answer stays behind the gate, which keeps the first refresh in flight for as long as the
  // test needs.
  server.on("/catalog.json", [gate](const RecordedRequest&) { return Answer::status(404).held(gate); });
  auto library = make_library(shipped(), {}, server.url("/"));
  EXPECT_FALSE(library->refreshed_at());
  const RefreshHandle first = library->refresh();
  // Once the request has arrived, the refresh has certainly begun and cannot end before the gate
  // opens.
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto started = library->refreshed_at();
  ASSERT_TRUE(started);
  // More than the 300 seconds after which a refresh is stale, so refresh_if_stale would start one
  // here if none were running.
  clock_.advance(400s);
  const RefreshHandle joined = library->refresh();
  library->refresh_if_stale();
  EXPECT_TRUE(joined == first);
  EXPECT_EQ(library->refreshed_at(), started);
  EXPECT_FALSE(first.is_finished());
  gate->open();
  joined.wait_blocking();
  EXPECT_TRUE(first.is_finished());
  EXPECT_FALSE(library->refreshing());
  // The lookups are for "a" and "b"; the web game needs none. A second refresh would have asked
  // for the catalog again.
  EXPECT_EQ(server.request_count(), 1u + 2u);  // the catalog, then the two lookups
}

// The age is cut down to whole seconds before it is compared with 300: 299.9 s counts as 299 and
// starts nothing, and another 100 ms makes it 300 and starts a refresh.
TEST_F(RefreshTest, RefreshIfStaleCountsWholeSeconds) {
  auto library = make_library(shipped());
  library->refresh_if_stale();  // never refreshed: starts one
  ASSERT_TRUE(library->refreshing());
  library->refreshing()->wait_blocking();
  const auto started = *library->refreshed_at();

  clock_.advance(299900ms);
  library->refresh_if_stale();
  EXPECT_FALSE(library->refreshing());
  EXPECT_EQ(library->refreshed_at(), started);

  clock_.advance(100ms);
  library->refresh_if_stale();
  EXPECT_EQ(library->refreshed_at(), started + 300s);
  // The new refresh may have ended by now, in which case there is no handle to wait on.
  if (auto running = library->refreshing()) running->wait_blocking();
}

// The pause between refreshes is counted from the end of one to the start of the next, so a slow
// refresh pushes the next one back.
TEST_F(RefreshTest, TheLoopWaitsFromTheEndOfEachRefresh) {
  test_support::ScriptedServer server;
  auto gate = std::make_shared<test_support::Gate>();
  std::atomic<int> catalogs{0};
  // The first catalog request alone is held, so its length on the clock is up to the test; later
  // ones are answered at once.
  server.on("/catalog.json", [gate, &catalogs](const RecordedRequest&) {
    return ++catalogs == 1 ? Answer::status(404).held(gate) : Answer::status(404);
  });
  auto library = make_library(shipped(), {}, server.url("/"));
  const auto start = clock_.now();
  runtime_.handle().spawn_detached(main::load_library(library), "library");
  ASSERT_TRUE(server.wait_for_requests(1));
  clock_.advance(1000s);  // the first refresh takes a while
  gate->open();
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // The refresh ended 1000 s after the start and the pause is 1800 s, so the loop sleeps until
  // 2800 s. Counted from the start of the refresh it would have been 1800 s.
  EXPECT_EQ(clock_.next_deadline(), start + 1000s + 1800s);

  // One second short of the deadline. The real sleep after it gives a loop that woke too early the
  // time to send its request and be counted.
  clock_.advance(1799s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(catalogs.load(), 1);
  clock_.advance(1s);
  // The clock is moved by hand but the request travels in real time, so the test polls for it, for
  // up to about ten seconds.
  for (int i = 0; i < 1000 && catalogs.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(catalogs.load(), 2);
}

}  // namespace
}  // namespace orvane_launcher::library::testing
