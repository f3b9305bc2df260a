/*
 * Drives write_private_file and remove_stored_leftovers against real temporary folders and judges
 * them by what is left on disk: content, mode and the names in the folder. A write makes a
 * temporary file beside the target and renames it over the target, so a stray name in a listing
 * means a failed clean-up. That temporary name is gone once the write returns, which is why
 * CreatedNames has to watch the folder from before it. Failures are provoked with a folder at the
 * target, a failing folder sync and a refused unlink.
 */
#include "launcher/account/stored.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/failing_folder_sync.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/refused_unlink.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane_launcher::account {
namespace {

namespace fs = std::filesystem;

using test_support::mode_of;

// Dot files are listed too, so a forgotten temporary file shows up; the set makes the comparison
// independent of the order in which the folder is read.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Records the names of files created in one folder while it lives.
class CreatedNames {
 public:
  // IN_NONBLOCK lets take() stop when no event is left instead of waiting for one. IN_CREATE alone
  // is watched, so the rename onto the target, which counts as a move, adds no name. Files made
  // before this point are not seen.
  explicit CreatedNames(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE), 0);
  }
  ~CreatedNames() { ::close(fd_); }

  // Hands out the names created since the last call, in order, and empties the queue, so a test
  // can call it once just to discard what it caused itself.
  std::vector<std::string> take() {
    std::vector<std::string> names;
    // The kernel packs several events of varying length into one read; the alignment makes the
    // cast to inotify_event below valid.
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) names.emplace_back(event->name);
        // The name field is padded, and len counts that padding, so the next event starts at
        // header size plus len, not after the name's last letter.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

TEST(WritePrivateFile, WritesExactBytesAsAPrivateFileWithNothingLeftBeside) {
  test_support::TempDir dir;
  const fs::path target = dir / "account.json";
  // The explicit length carries the string past its NUL: byte 29 is the NUL and two more follow,
  // so a writer that treats the content as a C string would fail the comparison.
  const std::string bytes("{\n  \"token\": \"s\\u00e9cret\"\n}\0tail", 31);

  ASSERT_TRUE(write_private_file(target, bytes).has_value());

  EXPECT_EQ(test_support::read_file(target), bytes);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"account.json"});
}

TEST(WritePrivateFile, ReplacesAnEarlierFileAndMakesItPrivate) {
  test_support::TempDir dir;
  const fs::path target = dir.write("account.json", "an older and much longer content");
  // Open to others beforehand, so 0600 afterwards proves that the old file's mode is not carried
  // over. The old content is longer than the new, so a tail left from it would show as well.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

  ASSERT_TRUE(write_private_file(target, "new").has_value());

  EXPECT_EQ(test_support::read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"account.json"});
}

TEST(WritePrivateFile, MakesMissingFoldersPrivateAndLeavesExistingOnes) {
  test_support::TempDir dir;
  // Set explicitly to a mode other than 0700, so that a writer tightening folders it did not make
  // would be caught. The two levels below are both missing and must each come out as 0700.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path target = dir / "data" / "Handoff" / "game.json";

  ASSERT_TRUE(write_private_file(target, "{}").has_value());

  EXPECT_EQ(test_support::read_file(target), "{}");
  EXPECT_EQ(mode_of(dir / "data"), 0700u);
  EXPECT_EQ(mode_of(dir / "data" / "Handoff"), 0700u);
  EXPECT_EQ(mode_of(dir.path()), 0755u);
}

// The folder is synced after the rename (which only a power cut would show); a data
// folder that is a link to one elsewhere still takes the write.
TEST(WritePrivateFile, WritesThroughAFolderThatIsALink) {
  test_support::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "data");

  ASSERT_TRUE(write_private_file(dir / "data" / "account.json", "{\"token\": \"t\"}").has_value());

  EXPECT_EQ(test_support::read_file(dir / "elsewhere" / "account.json"), "{\"token\": \"t\"}");
  EXPECT_EQ(mode_of(dir / "elsewhere" / "account.json"), 0600u);
  EXPECT_EQ(names_in(dir / "elsewhere"), std::set<std::string>{"account.json"});
}

// A bare file name has an empty parent path. The write must refuse it rather than fall back to the
// working directory, which the last check looks at.
TEST(WritePrivateFile, APathWithoutFolderFails) {
  const auto written = write_private_file("account.json", "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "no folder");
  EXPECT_FALSE(fs::exists("account.json"));
}

TEST(WritePrivateFile, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  test_support::TempDir dir;
  // A folder with content at the target: the rename over it fails.
  dir.write("account.json/keep", "kept");

  const auto written = write_private_file(dir / "account.json", "{}");

  ASSERT_FALSE(written.has_value());
  // The kind tells a refused system call, here the rename, from the writer's own errors such as
  // "no folder".
  EXPECT_EQ(written.error().kind(), launcher_core::IoError::Kind::Os);
  EXPECT_EQ(test_support::read_file(dir / "account.json" / "keep"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"account.json"});
}

// Temporary names have the form .account.json.<pid>.<counter>. If the first write used counter 0,
// the test occupies 1 and the second write must end up with 2.
TEST(WritePrivateFile, EachWriteTakesTheNextNameAndSkipsOneThatIsTaken) {
  test_support::TempDir dir;
  const fs::path target = dir / "account.json";
  // Has to exist before the first write, or that write's temporary name would be missed.
  CreatedNames created(dir.path());

  ASSERT_TRUE(write_private_file(target, "first").has_value());
  const std::vector<std::string> first = created.take();
  const std::string prefix = ".account.json." + std::to_string(::getpid()) + ".";
  ASSERT_EQ(first.size(), 1u);
  // rfind from position 0 matches only at the start, so this is a prefix check; what follows the
  // prefix is then read as the counter.
  ASSERT_EQ(first[0].rfind(prefix, 0), 0u) << first[0];
  const unsigned long counter = std::stoul(first[0].substr(prefix.size()));

  // Something else holds the next name: the writer must neither use nor remove it.
  const std::string taken = prefix + std::to_string(counter + 1);
  dir.write(taken, "not the writer's");
  // Discards the event of the file planted just above, so the next take() holds the writer's names
  // alone.
  created.take();

  ASSERT_TRUE(write_private_file(target, "second").has_value());

  // Trying the taken name creates nothing and so leaves no event; the one name seen is the next
  // free one.
  EXPECT_EQ(created.take(), std::vector<std::string>{prefix + std::to_string(counter + 2)});
  EXPECT_EQ(test_support::read_file(target), "second");
  EXPECT_EQ(test_support::read_file(dir / taken), "not the writer's");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"account.json", taken}));
}

// Once the rename is done the file is in place: a folder sync that fails after it is
// logged, and the write stands.
TEST(WritePrivateFile, AFolderSyncThatFailsAfterTheRenameIsLoggedAndTheWriteStands) {
  test_support::TempDir dir;
  const fs::path target = dir.write("account.json", "old");
  auto& log = test_support::LogCapture::of("orvane_launcher::account");
  log.clear();
  // Stays in force until the test ends, so it covers the whole write. One counted failure below
  // shows that the sync was tried once and not repeated.
  test_support::FailingFolderSync failing;

  const auto written = write_private_file(target, "new");

  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(failing.failures(), 1);
  EXPECT_EQ(test_support::read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"account.json"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning syncing the folder of " + target.string() + ": " +
                                                  launcher_core::IoError::from_errno(EIO).text()});
}

// The sweep at start-up: a leftover it cannot remove is logged, and the others are still
// tried.
TEST(RemoveStoredLeftovers, ALeftoverThatCannotBeRemovedIsLoggedAndTheRestAreTried) {
  test_support::TempDir dir;
  // Shaped like the writer's temporary names, with differing process numbers, as interrupted
  // writes of earlier runs would leave them.
  const std::vector<std::string> leftovers = {".account.json.10.0", ".account.json.11.1", ".account.json.12.2"};
  for (const auto& name : leftovers) dir.write(name, "{}");
  auto& log = test_support::LogCapture::of("orvane_launcher::account");
  log.clear();

  const bool refused = test_support::run_refusing_unlink([&] { remove_stored_leftovers(dir.path()); });
  // Without the filter nothing was refused, so the checks below would have no meaning.
  if (!refused) GTEST_SKIP() << "no seccomp filters here";

  // Built from a sorted set, so the expected lines are in order already; the logged ones are
  // sorted to match, since the sweep may meet the files in any order.
  std::vector<std::string> expected;
  for (const auto& name : names_in(dir.path())) {
    expected.push_back("warning removing the leftover " + (dir / name).string() + ": " +
                       launcher_core::IoError::from_errno(EPERM).text());
  }
  // Pins the names used for the expected lines: had the sweep removed one, its line would be
  // missing from the expectation too.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>(leftovers.begin(), leftovers.end()));
  std::vector<std::string> lines = log.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);

  // The same files go once unlink works again, so it was the refusal that kept them and not their
  // names.
  remove_stored_leftovers(dir.path());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace orvane_launcher::account
