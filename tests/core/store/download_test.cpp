/*
 * Runs the store's object download against a scripted HTTP server on the local machine and against
 * a release host served by nginx. A test readies a server's answer and, where wanted, a part file,
 * runs the download to its end, then compares the result with the progress reported, the bytes
 * left on disk, the requests received and the warnings logged. Progress arrives as signed deltas,
 * so their sum states how many bytes count towards the object after held bytes are added or taken
 * back. The answer has to be in place before the download starts. The last part checks the parsing
 * of Content-Range values without a server.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <numeric>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/hash.hpp"
#include "core/store/store.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace launcher_core::store {
namespace {

using namespace std::chrono_literals;
using platform::runtime::CancellationToken;
using test_support::Answer;
using test_support::ScriptedServer;
using test_support::TempDir;
using fixture::CapturedLog;
using fixture::StoreTest;

// Zero times gives an empty string; repeated("z", 150) gives a held file 50 bytes longer than the
// object.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

const std::string kContent = repeated("abcdefghij", 10);  // the object: 100 bytes
// Computed from kContent, so it must stay below it: globals of one source file are initialised in
// the order they are written.
const std::string kSha = hash::sha256_hex(kContent);
// Passed together with a size of 0. The tests expect that pair to succeed and kSha with a size of
// 0 to be refused.
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// What one download gave back: its result, and the progress it reported in the order it was
// reported.
struct Outcome {
  Store::DownloadResult result;
  // A negative entry takes back bytes counted before, as when a resume has to start over.
  std::vector<std::int64_t> deltas;

  // The 64-bit zero sets the type of the running sum; a plain 0 would add up in int. Deltas of 40,
  // -40 and 100 give 100.
  std::int64_t net() const { return std::accumulate(deltas.begin(), deltas.end(), std::int64_t{0}); }
};

// Keeps an absent file (nullopt) apart from an empty one (""), which the tables rely on. The check
// follows symlinks, so link tests ask is_symlink as well, and it turns down a FIFO before
// read_file could open it and wait.
std::optional<std::string> content_of(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return test_support::read_file(file);
}

// Adds the download helper and a temporary folder to the store fixture. GoogleTest builds a new
// fixture object for every test, so tests do not see one another's part files.
class DownloadTest : public StoreTest {
 protected:
  // Short enough to keep the time-out cases quick, long enough for a loaded machine.
  static Timeouts short_timeouts() {
    Timeouts timeouts;
    timeouts.response = 1500ms;
    // Has to stay above the pauses scripted between pieces, 100 ms at the longest, or cases meant
    // to succeed would time out; a stalled body still runs into it.
    timeouts.chunk = 400ms;
    return timeouts;
  }

  // Runs the download to its end before returning, so the progress callback may hold a reference
  // to the local outcome. The optional also hook lets a test act on a delta from inside the
  // download, for example to cancel it.
  Outcome download(Store& store, std::string sha256, std::uint64_t size, std::filesystem::path part,
                   CancellationToken cancel = CancellationToken(), std::function<void(std::int64_t)> also = {}) {
    Outcome outcome;
    outcome.result = run(store.download_object(std::move(sha256), size, std::move(part),
                                               [&outcome, also](std::int64_t delta) {
                                                 // Recorded before the hook runs, so a delta that
                                                 // makes the hook cancel is still part of net().
                                                 outcome.deltas.push_back(delta);
                                                 // The hook is empty by default, and calling an empty
                                                 // std::function throws.
                                                 if (also) also(delta);
                                               },
                                               std::move(cancel)));
    return outcome;
  }

  TempDir dir_;
};

// Everything the scripted server can answer, and what each leaves behind.
TEST_F(DownloadTest, AnswersAndWhatTheyLeaveInThePartFile) {
  // The object cut at byte 40: head40 is what an earlier attempt left, rest60 is what a correct
  // 206 must bring.
  const std::string head40 = kContent.substr(0, 40);
  const std::string rest60 = kContent.substr(40);
  // A row names just what differs from the defaults. Left alone, they describe a call that
  // succeeds with no part file before or after, no request, no progress and no warning.
  struct Case {
    std::string name{};
    std::optional<std::string> held{};     // the part file before the call
    std::optional<Answer> answer{};        // none: no request is expected
    std::optional<std::string> range{};    // the Range header expected
    std::optional<std::string> message{};  // none: success
    // Compared only when a message is expected.
    InstallErrorKind kind = InstallErrorKind::Unreachable;
    std::optional<std::string> left{};     // the part file after the call; none: absent
    // Only the start of the list is fixed, because how many deltas the body gives depends on how
    // it is split on arrival; net checks the total.
    std::vector<std::int64_t> first_deltas{};
    std::int64_t net = 0;
    bool warns = false;
    // Serves both as the digest the content must have and as the source of the request path.
    std::string sha256 = kSha;
  };
  const std::string mismatch = "A downloaded game file did not match its release";
  const std::string larger = "A game file is larger than its release says";
  const std::string stopped = "The download from 127.0.0.1 stopped";
  // A resume refused by its headers leaves the 40 held bytes and their progress. A 200 to a resume
  // gives 40, then -40, then 100 for the new body. A chunk that would pass the size is dropped
  // whole: 50 held plus 51 arriving is 101, so 50 stay. A transfer that stops keeps its bytes for
  // a later resume, while a digest mismatch removes the file although its progress still stands.
  const std::vector<Case> cases = {
      {.name = "fresh", .answer = Answer::ok(kContent), .left = kContent, .net = 100},
      {.name = "fresh, chunked",
       .answer = Answer::ok().chunked().piece(head40).piece(rest60, 50ms),
       .left = kContent,
       .net = 100},
      {.name = "resume with 206",
       .held = head40,
       .answer = Answer::status(206, rest60).header("Content-Range", "bytes 40-99/100"),
       .range = "bytes=40-",
       .left = kContent,
       .first_deltas = {40},
       .net = 100},
      {.name = "resume answered 200 starts over",
       .held = repeated("z", 40),
       .answer = Answer::ok(kContent),
       .range = "bytes=40-",
       .left = kContent,
       .first_deltas = {40, -40},
       .net = 100},
      {.name = "complete part file", .held = kContent, .left = kContent, .first_deltas = {100}, .net = 100},
      {.name = "complete but wrong bytes",
       .held = repeated("z", 100),
       .message = mismatch,
       .kind = InstallErrorKind::Corrupt,
       .first_deltas = {100},
       .net = 100},
      {.name = "longer than the size starts over",
       .held = repeated("z", 150),
       .answer = Answer::ok(kContent),
       .left = kContent,
       .net = 100},
      {.name = "206 for another part",
       .held = head40,
       .answer = Answer::status(206, kContent).header("Content-Range", "bytes 0-99/100"),
       .range = "bytes=40-",
       .message = "127.0.0.1 sent the wrong part of a file",
       .left = head40,
       .net = 40},
      {.name = "206 without Content-Range",
       .held = head40,
       .answer = Answer::status(206, rest60),
       .range = "bytes=40-",
       .message = "127.0.0.1 sent the wrong part of a file",
       .left = head40,
       .net = 40},
      {.name = "206 to a request without Range",
       .answer = Answer::status(206, kContent).header("Content-Range", "bytes 0-99/100"),
       .message = "127.0.0.1 answered 206 for a game file"},
      {.name = "416 on resume",
       .held = head40,
       .answer = Answer::status(416),
       .range = "bytes=40-",
       .message = "127.0.0.1 answered 416 for a game file",
       .left = head40,
       .net = 40},
      {.name = "404", .answer = Answer::status(404), .message = "127.0.0.1 answered 404 for a game file"},
      {.name = "redirect not followed",
       .answer = Answer::redirect(302, "/elsewhere"),
       .message = "127.0.0.1 answered 302 for a game file"},
      {.name = "one byte too many in a later chunk",
       .answer = Answer::ok().piece(kContent.substr(0, 50)).piece(kContent.substr(50) + "x", 100ms),
       .message = larger,
       .kind = InstallErrorKind::Corrupt,
       .left = kContent.substr(0, 50),
       .net = 50},
      {.name = "one byte too many in the only chunk",
       .answer = Answer::ok(kContent + "x"),
       .message = larger,
       .kind = InstallErrorKind::Corrupt,
       .left = ""},
      {.name = "too many after a resume",
       .held = head40,
       .answer = Answer::status(206, kContent).header("Content-Range", "bytes 40-139/140"),
       .range = "bytes=40-",
       .message = larger,
       .kind = InstallErrorKind::Corrupt,
       .left = head40,
       .first_deltas = {40},
       .net = 40},
      {.name = "body ends early and cleanly",
       .answer = Answer::ok(kContent.substr(0, 60)).until_close(),
       .message = mismatch,
       .kind = InstallErrorKind::Corrupt,
       .net = 60},
      {.name = "body cut short of its declared length",
       .answer = Answer::ok(kContent.substr(0, 60)).declared_length(100),
       .message = stopped,
       .left = kContent.substr(0, 60),
       .net = 60,
       .warns = true},
      {.name = "connection reset mid-body",
       .answer = Answer::ok().declared_length(100).piece(head40).piece("", 50ms).then_close(Answer::Close::Reset),
       .message = stopped,
       .left = head40,
       .net = 40,
       .warns = true},
      {.name = "silence in the middle of the body",
       .answer = Answer::ok().declared_length(100).piece(kContent.substr(0, 30)).stall(),
       .message = stopped,
       .left = kContent.substr(0, 30),
       .net = 30,
       .warns = true},
      {.name = "no answer at all", .answer = Answer::silence(), .message = stopped, .warns = true},
      {.name = "right size, wrong digest",
       .answer = Answer::ok(kContent),
       .message = mismatch,
       .kind = InstallErrorKind::Corrupt,
       .net = 100,
       .sha256 = hash::sha256_hex("something else")},
  };

  // The index also names the part file, so cases sharing dir_ cannot find one another's bytes.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A server for each case makes the request count below belong to that case alone.
    ScriptedServer server;
    if (c.answer) server.enqueue(*c.answer);
    auto store = make_store(server.url("/"), short_timeouts());
    const auto part = dir_ / (std::to_string(i) + ".part");
    if (c.held) test_support::write_file(part, *c.held);
    // Set up before the download, so that the warnings it logs are caught.
    CapturedLog log;

    const Outcome outcome = download(*store, c.sha256, kContent.size(), part);

    if (c.message) {
      // Must stop the test on failure, since error() may not be read from a result that holds
      // success.
      ASSERT_FALSE(outcome.result.has_value());
      EXPECT_EQ(outcome.result.error().message, *c.message);
      EXPECT_EQ(outcome.result.error().kind, c.kind);
    } else {
      // The streamed message is evaluated only when the check fails, so error() is not touched on
      // success.
      EXPECT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    }
    EXPECT_EQ(content_of(part), c.left);
    // Guards the iterator arithmetic below: begin() plus more elements than there are would be
    // undefined.
    ASSERT_GE(outcome.deltas.size(), c.first_deltas.size());
    EXPECT_EQ(std::vector<std::int64_t>(outcome.deltas.begin(), outcome.deltas.begin() + c.first_deltas.size()),
              c.first_deltas);
    EXPECT_EQ(outcome.net(), c.net);

    const auto requests = server.requests();
    // Exactly one request also shows that a failed download is not tried again, and it guards the
    // uses of requests[0].
    ASSERT_EQ(requests.size(), c.answer ? 1u : 0u);
    if (c.answer) {
      EXPECT_EQ(requests[0].method, "GET");
      // The first two digits of the digest form a folder, so a digest starting with "ab" is asked
      // for at /objects/ab/ab and so on, with the whole digest as the last part.
      EXPECT_EQ(requests[0].path(), "/objects/" + c.sha256.substr(0, 2) + "/" + c.sha256);
      // An expected nullopt demands that no Range header was sent at all.
      EXPECT_EQ(requests[0].header("Range"), c.range);
      EXPECT_EQ(requests[0].header("User-Agent"), "OrvaneLauncher/test");
    }
    const std::string warn_prefix = "warning " + store->object_url(c.sha256).href() + ": ";
    const auto lines = log.lines();
    // Counts just the lines about this object's address, so other log lines do not disturb the
    // result.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(warn_prefix); }),
              c.warns ? 1 : 0)
        << testing::PrintToString(lines);
  }
}

// Placing puts the part file at its place only once its length and digest have proved
// right, as a second name, so the part file stays whole for a later job; every other
// outcome leaves the part file as the download alone would. A caller that knows there is
// no part file gets the same outcomes, though the first write makes the file.
TEST_F(DownloadTest, PlacingLinksOnlyAFileThatProvedWholeAndKeepsIt) {
  // Two layers of failure are kept apart: message is for the download itself, placing_error for
  // putting a good file at its target.
  struct Case {
    std::string name{};
    std::optional<std::string> held{};
    // Queued even for a complete part file, where the download has no need to ask for it; this
    // test does not count requests.
    Answer answer = Answer::ok(kContent);
    std::string sha256 = kSha;
    // Relative to the case's own folder, in which "placed" is created beforehand and
    // "missing/folder" is not.
    std::string target = "placed/file";
    std::optional<std::string> at_target{};      // a file already at the target
    std::optional<std::string> message{};        // the download's error; none: success
    std::optional<std::string> placing_error{};  // the move's error, after a download that succeeded
    std::optional<std::string> left{};           // the part file after the call
    std::optional<std::string> placed{};         // the target after the call
    std::int64_t net = 0;
  };
  // Holding all 100 bytes is not enough to place them. When a 101st byte follows, or the body
  // declares 101 and falls silent, the call fails, the part file keeps its 100 bytes and the
  // target stays absent. A wrong digest removes the part file instead, and a missing target folder
  // leaves it whole.
  const std::vector<Case> cases = {
      {.name = "one chunk", .left = kContent, .placed = kContent, .net = 100},
      {.name = "two chunks",
       .answer = Answer::ok().chunked().piece(kContent.substr(0, 40)).piece(kContent.substr(40), 50ms),
       .left = kContent,
       .placed = kContent,
       .net = 100},
      {.name = "resumed",
       .held = kContent.substr(0, 40),
       .answer = Answer::status(206, kContent.substr(40)).header("Content-Range", "bytes 40-99/100"),
       .left = kContent,
       .placed = kContent,
       .net = 100},
      {.name = "complete part file", .held = kContent, .left = kContent, .placed = kContent, .net = 100},
      // Where no second name can be made, the file moves and replaces what is there.
      {.name = "a file at the target", .at_target = "older", .placed = kContent, .net = 100},
      {.name = "more bytes after the whole file",
       .answer = Answer::ok().chunked().piece(kContent).piece("x", 50ms),
       .message = "A game file is larger than its release says",
       .left = kContent,
       .net = 100},
      {.name = "silence after the whole file",
       .answer = Answer::ok().declared_length(101).piece(kContent).stall(),
       .message = "The download from 127.0.0.1 stopped",
       .left = kContent,
       .net = 100},
      {.name = "wrong digest",
       .sha256 = hash::sha256_hex("something else"),
       .message = "A downloaded game file did not match its release",
       .net = 100},
      {.name = "refused answer", .answer = Answer::status(404), .message = "127.0.0.1 answered 404 for a game file"},
      {.name = "empty body", .answer = Answer::ok(""), .message = "A downloaded game file did not match its release"},
      {.name = "no folder for the target",
       .target = "missing/folder/file",
       .placing_error = "No such file or directory (os error 2)",
       .left = kContent,
       .net = 100},
  };
  for (const Store::PartFile known : {Store::PartFile::AsFound, Store::PartFile::Absent}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      // A held part file would contradict the caller's claim that there is none, so such cases run
      // only with AsFound.
      if (c.held && known == Store::PartFile::Absent) continue;
      SCOPED_TRACE(c.name + (known == Store::PartFile::Absent ? ", known to be absent" : ""));
      ScriptedServer server;
      server.enqueue(c.answer);
      auto store = make_store(server.url("/"), short_timeouts());
      // Both rounds use the same file names, so each run gets a folder of its own.
      const TempDir folder;
      std::filesystem::create_directories(folder / "placed");
      const auto part = folder / "file.part";
      if (c.held) test_support::write_file(part, *c.held);
      const auto target = folder / c.target;
      if (c.at_target) test_support::write_file(target, *c.at_target);
      CapturedLog log;
      std::vector<std::int64_t> deltas;

      // Refers to the local deltas, which outlive the call because run returns only with the
      // finished result.
      ProgressDelta reporter = [&deltas](std::int64_t delta) { deltas.push_back(delta); };
      const auto result = run(store->download_and_place(c.sha256, kContent.size(), part, {target, 0755},
                                                        std::move(reporter), CancellationToken(), known));

      if (c.message) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, *c.message);
      } else {
        // The outer result is the download's; it must hold a value before the inner one, the
        // placing, can be looked at.
        ASSERT_TRUE(result.has_value()) << result.error().message;
        if (c.placing_error) {
          ASSERT_FALSE(result->has_value());
          EXPECT_EQ(result->error().text(), *c.placing_error);
        } else {
          EXPECT_TRUE(result->has_value()) << result->error().text();
        }
      }
      // When a file was linked, both names must read the same content; when it was moved, the part
      // name must be gone.
      EXPECT_EQ(content_of(part), c.left);
      EXPECT_EQ(content_of(target), c.placed);
      if (c.placed) {
        EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0755));
        // One copy on the disk: the kept part file is the placed file under another name.
        EXPECT_EQ(std::filesystem::hard_link_count(target), c.left ? 2u : 1u);
        // A link count of 2 does not say which names are meant; this check proves that the part
        // file and the target are the pair.
        if (c.left) {
          EXPECT_TRUE(std::filesystem::equivalent(part, target));
        }
      }
      // A failure to place takes no progress back: the missing-folder case still sums to 100.
      EXPECT_EQ(std::accumulate(deltas.begin(), deltas.end(), std::int64_t{0}), c.net);
    }
  }
}

// An object of size 0 is settled on the local disk, yet it still has to leave an empty part file,
// carry a fitting digest and report write errors.
TEST_F(DownloadTest, EmptyObjectsNeedNoRequest) {
  ScriptedServer server;
  auto store = make_store(server.url("/"));

  // Old bytes make the check meaningful: the file has to be emptied, and neither they nor their
  // removal may show up as progress.
  const auto part = dir_.write("empty.part", "left from before");
  const Outcome written = download(*store, kEmptySha, 0, part);
  EXPECT_TRUE(written.result.has_value());
  EXPECT_EQ(content_of(part), "");
  EXPECT_TRUE(written.deltas.empty());

  const auto other = dir_.write("other.part", "untouched");
  // The digest is checked before the file is touched, so the old content must survive the refusal.
  const Outcome refused = download(*store, kSha, 0, other);
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error(),
            (InstallError{"An empty file cannot have that hash", InstallErrorKind::Corrupt}));
  EXPECT_EQ(content_of(other), "untouched");

  const Outcome no_folder = download(*store, kEmptySha, 0, dir_ / "missing" / "empty.part");
  ASSERT_FALSE(no_folder.result.has_value());
  EXPECT_EQ(no_folder.result.error(),
            (InstallError{"Could not write the game's files: No such file or directory (os error 2)",
                          InstallErrorKind::Disk}));
  // Covers all three calls above, the successful one and the two that failed.
  EXPECT_EQ(server.request_count(), 0u);
}

// Only a regular part file holds bytes of an earlier attempt. Anything else in its place
// is unlinked and the download starts from zero: the target of a link, which may lie
// anywhere, is neither appended to nor truncated, and a FIFO cannot block the call.
TEST_F(DownloadTest, APartFileThatIsNoRegularFileIsReplacedNeverFollowed) {
  ScriptedServer server;
  // Answers every request alike, with the whole object, so an attempt to resume would show in the
  // Range header or in the deltas.
  server.otherwise([](const test_support::RecordedRequest&) { return Answer::ok(kContent); });
  auto store = make_store(server.url("/"));
  const std::string head40 = kContent.substr(0, 40);
  const auto outside = dir_.write("outside/held.bin", head40);  // would pass for held bytes

  const auto linked = dir_ / "linked.part";
  std::filesystem::create_symlink(outside, linked);
  const Outcome resumed = download(*store, kSha, kContent.size(), linked);
  ASSERT_TRUE(resumed.result.has_value()) << resumed.result.error().message;
  // A first delta of 40 would mean that the bytes behind the link had been counted as held.
  EXPECT_EQ(resumed.deltas.front(), static_cast<std::int64_t>(kContent.size()));  // nothing counted as held
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("Range"), std::nullopt);
  // Looks at the name itself, whereas content_of below would follow a link and could not tell the
  // difference.
  EXPECT_FALSE(std::filesystem::is_symlink(linked));
  EXPECT_EQ(content_of(linked), kContent);

  const auto empty_linked = dir_ / "empty.part";
  std::filesystem::create_symlink(outside, empty_linked);
  // An empty object takes the path without a request, where truncating through the link would wipe
  // the outside file.
  EXPECT_TRUE(download(*store, kEmptySha, 0, empty_linked).result.has_value());
  EXPECT_FALSE(std::filesystem::is_symlink(empty_linked));
  EXPECT_EQ(content_of(empty_linked), "");
  // Checked after both downloads, so it covers appending by the first and truncating by the
  // second.
  EXPECT_EQ(content_of(outside), head40);

  // Should the download ever block on the FIFO, a reader comes after a long while to
  // let it go, and the test fails instead of hanging.
  const auto fifo = dir_ / "fifo.part";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<void> finished;
  // Opening the read end lets go a writer blocked in open, and O_NONBLOCK makes that open return
  // without waiting for a writer. A result of -1 means that the download finished within the 30
  // seconds, or that the open failed.
  auto unblocking = std::async(std::launch::async, [&fifo, done = finished.get_future()] {
    if (done.wait_for(30s) == std::future_status::ready) return -1;
    return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  });
  const Outcome through_fifo = download(*store, kSha, kContent.size(), fifo);
  // Has to come before get(), which would otherwise wait out the full 30 seconds.
  finished.set_value();
  const int reader = unblocking.get();
  if (reader >= 0) ::close(reader);
  EXPECT_LT(reader, 0) << "the download blocked on the FIFO";
  ASSERT_TRUE(through_fifo.result.has_value()) << through_fifo.result.error().message;
  // content_of gives nullopt for a FIFO, so equality also proves that a regular file took its
  // place.
  EXPECT_EQ(content_of(fifo), kContent);
}

// A part file with another name may be the placed copy of an earlier download, which a
// game may have changed since: it is neither resumed, taken nor written (its mode
// included), and the download starts from zero in a file of its own.
TEST_F(DownloadTest, APartFileWithAnotherNameIsNeverWrittenNorTaken) {
  struct Case {
    std::string name;
    std::string held;  // what the other name holds
    std::string sha256;
    std::string content;  // of the object
  };
  // Each row tempts a different shortcut: 40 good bytes invite a resume, a whole copy with the
  // right digest invites skipping the request, and an empty object invites truncating the file in
  // place.
  const std::vector<Case> cases = {
      {"a partial copy", kContent.substr(0, 40), kSha, kContent},
      {"a whole copy", kContent, kSha, kContent},
      {"an empty copy since written to", "written by the game", kEmptySha, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.otherwise([content = c.content](const test_support::RecordedRequest&) { return Answer::ok(content); });
    auto store = make_store(server.url("/"));
    const TempDir folder;
    const auto placed = folder.write("versions/placed", c.held);
    ::chmod(placed.c_str(), 0700);
    const auto part = folder / "file.part";
    // Gives the file its second name, raising its link count to 2, which sets it apart from an
    // ordinary part file.
    std::filesystem::create_hard_link(placed, part);

    const Outcome outcome = download(*store, c.sha256, c.content.size(), part);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    EXPECT_EQ(content_of(part), c.content);
    EXPECT_EQ(content_of(placed), c.held);
    EXPECT_EQ(std::filesystem::status(placed).permissions(), std::filesystem::perms(0700));
    // A count of 1 on both sides shows that the part name was detached from the placed file and
    // now belongs to a new one.
    EXPECT_EQ(std::filesystem::hard_link_count(part), 1u);
    EXPECT_EQ(std::filesystem::hard_link_count(placed), 1u);
    // An empty object makes no request and reports no delta, so front() below would have nothing
    // to read.
    if (c.content.empty()) continue;
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("Range"), std::nullopt);
    EXPECT_EQ(outcome.deltas.front(), static_cast<std::int64_t>(c.content.size()));  // nothing counted as held
  }
}

// A failure on the local disk must carry the Disk kind and the system's text, so that it is not
// taken for an unreachable host or a corrupt file.
TEST_F(DownloadTest, LocalFileFailuresAreDiskErrors) {
  ScriptedServer server;
  server.otherwise([](const test_support::RecordedRequest&) { return Answer::ok(kContent); });
  auto store = make_store(server.url("/"));

  // The part file cannot be opened: its folder is missing.
  const Outcome no_folder = download(*store, kSha, kContent.size(), dir_ / "missing" / "x.part");
  ASSERT_FALSE(no_folder.result.has_value());
  EXPECT_EQ(no_folder.result.error(),
            (InstallError{"Could not write the game's files: No such file or directory (os error 2)",
                          InstallErrorKind::Disk}));

  // A folder in the part file's place is longer than the object and cannot be removed.
  const auto folder = dir_ / "folder.part";
  // The inner folder keeps the outer one from being empty, so it could not be removed as an empty
  // directory either.
  std::filesystem::create_directories(folder / "inside");
  const Outcome is_folder = download(*store, kSha, 1, folder);
  ASSERT_FALSE(is_folder.result.has_value());
  // The number 21 is Linux's EISDIR, so the expected text is bound to that platform.
  EXPECT_EQ(is_folder.result.error(),
            (InstallError{"Could not write the game's files: Is a directory (os error 21)", InstallErrorKind::Disk}));
}

// Cancels at three moments: during the body, while no answer has come, and before the call. In all
// three the result must be the cancelled error, and bytes already on disk must stay where there
// are some.
TEST_F(DownloadTest, CancellationStopsEachWait) {
  {
    SCOPED_TRACE("while the body streams: the bytes so far stay");
    ScriptedServer server;
    // Promises 100 bytes, sends 30 and falls silent, so the download is left waiting for more when
    // the cancellation takes effect.
    server.enqueue(Answer::ok().declared_length(100).piece(kContent.substr(0, 30)).stall());
    auto store = make_store(server.url("/"));
    CancellationToken token;
    const auto part = dir_ / "body.part";
    // The hook cancels its own copy of the token, so the test depends on copies sharing one state.
    const Outcome outcome = download(*store, kSha, 100, part, token, [token](std::int64_t) { token.cancel(); });
    EXPECT_EQ(outcome.result, tl::unexpected(InstallError::cancelled()));
    EXPECT_EQ(content_of(part), kContent.substr(0, 30));
  }
  {
    SCOPED_TRACE("while waiting for the answer, long before its time-out");
    ScriptedServer server;
    server.enqueue(Answer::silence());
    auto store = make_store(server.url("/"));
    CancellationToken token;
    std::thread canceller([&] {
      // Waiting for the request places the cancellation inside the wait for the answer; without it
      // the token might be cancelled before the download began.
      server.wait_for_requests(1);
      token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = download(*store, kSha, 100, dir_ / "head.part", token);
    // Must be reached on every path, because destroying a std::thread that was not joined ends the
    // program. It also keeps the server and the token alive until the thread is done with them.
    canceller.join();
    EXPECT_EQ(outcome.result, tl::unexpected(InstallError::cancelled()));
    // A generous bound for slow machines; it tells a prompt stop from one that sat out a long
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
  {
    SCOPED_TRACE("before the call: the held bytes are still hashed and reported");
    ScriptedServer server;
    auto store = make_store(server.url("/"));
    CancellationToken token;
    // Cancelled before the download gets the token, so whatever it still does must come before its
    // first check or in spite of it.
    token.cancel();
    const auto part = dir_.write("held.part", kContent.substr(0, 40));
    const Outcome outcome = download(*store, kSha, 100, part, token);
    EXPECT_EQ(outcome.result, tl::unexpected(InstallError::cancelled()));
    // The braces make a list with the single element 40, not a vector of 40 zeros.
    EXPECT_EQ(outcome.deltas, std::vector<std::int64_t>{40});
    EXPECT_EQ(content_of(part), kContent.substr(0, 40));
  }
}

TEST_F(DownloadTest, UnreachableHostStops) {
  std::string root;
  {
    // The server lives just long enough to hand out an address. Once the block ends, nothing of it
    // answers there, which gives the download a host it cannot reach.
    ScriptedServer gone;
    root = gone.url("/");
  }
  auto store = make_store(root, short_timeouts());
  CapturedLog log;
  const Outcome outcome = download(*store, kSha, 100, dir_ / "x.part");
  EXPECT_EQ(outcome.result,
            tl::unexpected(InstallError{"The download from 127.0.0.1 stopped", InstallErrorKind::Unreachable}));
  // ElementsAre demands that this warning is the whole log, which is stricter than the count in
  // the table test above.
  EXPECT_THAT(log.lines(), testing::ElementsAre(testing::StartsWith("warning " + store->object_url(kSha).href() + ": ")));
}

// Only the offset after "bytes " is read: "bytes 40" works without an end or a total. A missing or
// malformed value gives nullopt, which is distinct from a valid offset of 0.
TEST(ContentRangeStart, ReadsTheStartOffset) {
  // The largest 64-bit value, 18446744073709551615, is accepted and one more is refused rather
  // than wrapped round. One plus sign may precede the digits, a second sign or space may not, and
  // the unit is case-sensitive. A tab at the end is allowed, but a DEL or a non-ASCII byte spoils
  // the whole value even after a good number.
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>>> cases = {
      {"bytes 40-99/100", 40},
      {"bytes +40-99/100", 40},
      {"bytes 40", 40},
      {"bytes 0-0/1", 0},
      {"bytes 18446744073709551615-", 18446744073709551615u},
      {"bytes 18446744073709551616-", std::nullopt},
      {"bytes -", std::nullopt},
      {"bytes +-1/2", std::nullopt},
      {"bytes ++40-", std::nullopt},
      {"bytes -40-99/100", std::nullopt},
      {"bytes  40-99/100", std::nullopt},
      {"bytes=40-99", std::nullopt},
      {"Bytes 40-99/100", std::nullopt},
      {"bytes", std::nullopt},
      {"bytes ", std::nullopt},
      {"bytes 4a-", std::nullopt},
      {"bytes 40-99/100\t", 40},
      {"bytes 40-\x7f", std::nullopt},
      {"bytes 40-\xc3\xa9", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, start] : cases) {
    SCOPED_TRACE(value.value_or("(absent)"));
    EXPECT_EQ(content_range_start(value), start);
  }
}

// nginx: the real release host's server, HTTP/2 and its byte ranges.
class DownloadFromReleaseHostTest : public DownloadTest {
 protected:
  // The access log's lines, once nginx has written `count` of them.
  std::vector<std::string> access_log(std::size_t count) {
    // nginx writes the log in its own time, so a request may be missing from it when the download
    // returns. The file is polled up to 200 times, 10 ms apart, about 2 seconds in all. After that
    // the lines found so far are returned, so the caller must check their number.
    const auto file = host_.tree().parent_path() / "access.log";
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 200; ++attempt) {
      // Every attempt reads the file from its start, so lines kept from the last attempt would be
      // counted twice.
      lines.clear();
      if (auto text = content_of(file)) {
        std::istringstream stream(*text);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  }

  test_support::ReleaseHost host_;
};

// Downloads the object whole, then resumes it from a prepared part file, and reads the server's
// log to confirm the protocol and the two kinds of answer.
TEST_F(DownloadFromReleaseHostTest, DownloadsAndResumesOverHttp2) {
  std::string content;
  // The product wraps at 32 bits: i = 1 gives 2654435761 and i = 2 gives 1013904226. The digits do
  // not settle into a short repeating pattern, so bytes at a wrong offset would show. The last
  // number may carry the text a few digits past the limit, which is why later checks use
  // content.size().
  for (std::uint32_t i = 0; content.size() < 3 * 1024 * 1024 + 7; ++i) content += std::to_string(i * 2654435761u);
  const std::string sha = host_.publish_object(content);
  auto store = make_store(host_.root_url());

  const auto whole = dir_ / "whole.part";
  const Outcome fresh = download(*store, sha, content.size(), whole);
  ASSERT_TRUE(fresh.result.has_value()) << fresh.result.error().message;
  EXPECT_EQ(content_of(whole), content);
  EXPECT_EQ(fresh.net(), static_cast<std::int64_t>(content.size()));

  // An interrupted download: the first part is there, nginx sends the rest.
  const std::size_t held = 1234567;
  const auto part = dir_.write("resumed.part", std::string_view(content).substr(0, held));
  const Outcome resumed = download(*store, sha, content.size(), part);
  ASSERT_TRUE(resumed.result.has_value()) << resumed.result.error().message;
  EXPECT_EQ(content_of(part), content);
  // Held bytes are reported in one step before any new ones, so a resumed download shows its
  // progress from where it left off.
  EXPECT_EQ(resumed.deltas.front(), static_cast<std::int64_t>(held));
  EXPECT_EQ(resumed.net(), static_cast<std::int64_t>(content.size()));

  const auto lines = access_log(2);
  ASSERT_EQ(lines.size(), 2u);
  // The closing quote and space make the status code follow directly, so "200 " or "206 " cannot
  // match a number elsewhere in the line.
  const std::string request = "\"GET /" + test_support::ReleaseHost::object_path(sha) + " HTTP/2.0\" ";
  EXPECT_THAT(lines[0], testing::HasSubstr(request + "200 "));
  EXPECT_THAT(lines[1], testing::HasSubstr(request + "206 "));
}

// Chunks are written behind the body as it streams in, in memory reused from chunk to
// chunk: a download cut off midway leaves exactly the bytes it reported, in order, and
// the next attempt resumes from them.
TEST_F(DownloadFromReleaseHostTest, ACancelledDownloadLeavesWhatItReportedAndResumes) {
  std::string content;
  // Far larger than the 6 MiB at which the test cancels, so that plenty of the body is still to
  // come.
  for (std::uint32_t i = 0; content.size() < 24 * 1024 * 1024; ++i) content += std::to_string(i * 2654435761u);
  const std::string sha = host_.publish_object(content);
  auto store = make_store(host_.root_url());
  const auto part = dir_ / "cut.part";

  CancellationToken token;
  std::int64_t reported = 0;
  const Outcome cut = download(*store, sha, content.size(), part, token, [&](std::int64_t delta) {
    reported += delta;
    // Counts reported bytes, not bytes received, since it is the reported sum that the file must
    // match.
    if (reported >= 6 * 1024 * 1024) token.cancel();
  });
  ASSERT_EQ(cut.result, tl::unexpected(InstallError::cancelled()));
  const auto held = content_of(part);
  ASSERT_TRUE(held.has_value());
  // The central rule: no byte may be reported without being in the file, nor be in the file
  // without being reported, even when chunks are under way at the moment of cancelling.
  EXPECT_EQ(static_cast<std::int64_t>(held->size()), cut.net());
  // Proves that the download was really cut off; a complete file would make the resume below
  // meaningless.
  EXPECT_LT(held->size(), content.size());
  // The right length alone would not reveal chunks written out of order or memory reused too
  // early; comparing with the start of the object does.
  EXPECT_TRUE(std::string_view(content).starts_with(*held)) << "the part file is not the start of the object";

  // Uses a new default token, as the earlier one stays cancelled.
  const Outcome resumed = download(*store, sha, content.size(), part);
  ASSERT_TRUE(resumed.result.has_value()) << resumed.result.error().message;
  // The first delta equals the length of the cut file, which shows that its bytes were taken over
  // and not fetched again.
  EXPECT_EQ(resumed.deltas.front(), static_cast<std::int64_t>(held->size()));
  EXPECT_EQ(content_of(part), content);
}

}  // namespace
}  // namespace launcher_core::store
