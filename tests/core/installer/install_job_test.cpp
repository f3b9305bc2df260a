#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/installer/installer.hpp"
#include "core/installer/placed_flusher.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/failing_folder_sync.hpp"
#include "tests/support/not_regular.hpp"
#include "tests/support/promptly.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using installer_fixture::FileSpec;
using installer_fixture::InstallerTest;
using test_support::mode_of;
using installer_fixture::parse_release;
using installer_fixture::ProgressLog;
using installer_fixture::release_json;
using platform::runtime::CancellationToken;
using test_support::Answer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kGame = "sample-game";
const std::string kMonday = "2026-11-09T08:00:00.000Z";
const std::string kTuesday = "2026-11-10T08:00:00.000Z";

using test_support::names_in;

std::string big(char seed, std::size_t size) {
  std::string text(size, seed);
  for (std::size_t i = 0; i < size; i += 7) text[i] = static_cast<char>(seed + i % 13);
  return text;
}

// Jobs against the nginx release host.
class InstallJobTest : public InstallerTest {
 protected:
  void SetUp() override {
    store_ = make_store(host_.root_url(), host_.signer());
    installer_ = make_installer(store_);
  }

  Release publish(std::string_view version, std::string_view published, const std::vector<FileSpec>& files) {
    for (const FileSpec& file : files) host_.publish_object(file.content);
    return parse_release(release_json(kGame, version, published, files));
  }

  void expect_installed(const InstallState& state, const std::vector<FileSpec>& files) {
    const fs::path dir = installer_->version_dir(state);
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].path);
      EXPECT_EQ(test_support::read_file(dir / files[i].path), files[i].content);
      EXPECT_EQ(mode_of(dir / files[i].path), (i == 0 || files[i].executable) ? 0755u : 0644u);
    }
    EXPECT_EQ(test_support::read_file(game_folder(kGame) / "state.json"), state.to_json());
    EXPECT_EQ(names_in(game_folder(kGame) / "versions"), std::vector<std::string>{state.dir});
    auto read = run(installer_->state(kGame));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, state);
  }

  test_support::ReleaseHost host_;
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<Installer> installer_;
  const std::vector<FileSpec> v1_ = {{"bin/game", "#!/bin/sh\necho game\n"},
                                     {"data/a.txt", "shared content"},
                                     {"data/copy/b.txt", "shared content", true},
                                     {"data/big.bin", big('a', 300'000)}};
};

TEST_F(InstallJobTest, FreshInstallPlacesEveryFileAndReportsItsProgress) {
  ProgressLog log;
  auto installed = install(*installer_, publish("1.0", kMonday, v1_), &log);
  ASSERT_TRUE(installed) << installed.error().message;
  const Release release = parse_release(release_json(kGame, "1.0", kMonday, v1_));
  EXPECT_TRUE(std::regex_match(installed->dir, std::regex(installer::version_folder_name(release) + "-[0-9a-f]{6}")))
      << installed->dir;
  EXPECT_EQ(installed->release, release);
  expect_installed(*installed, v1_);
  EXPECT_EQ(names_in(game_folder(kGame)), (std::vector<std::string>{"downloads", "state.json", "versions"}));
  EXPECT_THAT(names_in(game_folder(kGame) / "downloads"), IsEmpty());

  const std::uint64_t distinct = v1_[0].content.size() + v1_[1].content.size() + v1_[3].content.size();
  const auto records = log.records();
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[0], (InstallProgress{0, 0, 0, 4, InstallPhase::Preparing}));
  EXPECT_EQ(records[1], (InstallProgress{0, distinct, 0, 4, InstallPhase::Preparing}));
  EXPECT_EQ(records[2], (InstallProgress{0, distinct, 0, 4, InstallPhase::Placing}));
  EXPECT_EQ(records.back(), (InstallProgress{distinct, distinct, 4, 4, InstallPhase::Finishing}));
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i].files_done, records[i - 1].files_done);
}

// A power loss must never leave state.json naming files whose bytes are not on the disk:
// every placed file, then the folders that name them, are flushed before the version
// moves into place, and the moved folder and `versions` before state.json is replaced.
TEST_F(InstallJobTest, PlacedFilesAndTheirFoldersReachTheDiskBeforeTheStateNamesThem) {
  auto first = install(*installer_, publish("1.0", kMonday, v1_));
  ASSERT_TRUE(first) << first.error().message;
  const fs::path state_file = game_folder(kGame) / "state.json";
  const fs::path versions = game_folder(kGame) / "versions";
  struct Flush {
    fs::path path;
    std::string state;  // state.json at the time
    bool moved;         // whether the new version was in `versions` yet
  };
  std::mutex mutex;
  std::vector<Flush> flushes;
  InstallerOptions options;
  options.on_flushed = [&](const fs::path& path) {
    std::lock_guard lock(mutex);
    flushes.push_back({path, test_support::read_file(state_file), names_in(versions).size() == 2});
  };
  auto watched = make_installer(store_, options);

  std::vector<FileSpec> v2 = v1_;
  v2[3].content = big('z', 200'000);
  auto second = install(*watched, publish("2.0", kTuesday, v2));
  ASSERT_TRUE(second) << second.error().message;
  expect_installed(*second, v2);

  const fs::path version = versions / second->dir;
  const fs::path staging = game_folder(kGame) / ("staging-" + second->dir);
  ASSERT_EQ(flushes.size(), v2.size() + 6);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < v2.size(); ++i) files.push_back(flushes[i].path);
  std::vector<fs::path> placed;
  for (const FileSpec& file : v2) placed.push_back(staging / file.path);
  EXPECT_THAT(files, ::testing::UnorderedElementsAreArray(placed));  // flushed together, in any order
  std::vector<fs::path> folders;
  for (std::size_t i = v2.size(); i < flushes.size(); ++i) folders.push_back(flushes[i].path);
  EXPECT_EQ(folders, (std::vector<fs::path>{staging / "data/copy", staging / "bin", staging / "data", staging,
                                            version, versions}));
  for (std::size_t i = 0; i < flushes.size(); ++i) {
    EXPECT_EQ(flushes[i].state, first->to_json()) << flushes[i].path;
    EXPECT_EQ(flushes[i].moved, i >= v2.size() + 4) << flushes[i].path;
  }
}

TEST_F(InstallJobTest, UpdateReusesUnchangedFilesAndRemovesThePreviousVersion) {
  auto first = install(*installer_, publish("1.0", kMonday, v1_));
  ASSERT_TRUE(first) << first.error().message;
  // Only the changed file can come from the host now.
  for (const FileSpec& file : v1_) host_.remove(host_.object_path(test_support::sha256_hex(file.content)));
  std::vector<FileSpec> v2 = v1_;
  v2[3].content = big('z', 200'000);
  ProgressLog log;
  host_.publish_object(v2[3].content);
  auto second = install(*installer_, parse_release(release_json(kGame, "2.0", kTuesday, v2)), &log);
  ASSERT_TRUE(second) << second.error().message;
  expect_installed(*second, v2);
  EXPECT_NE(second->dir, first->dir);
  EXPECT_EQ(log.records().back(), (InstallProgress{200'000, 200'000, 4, 4, InstallPhase::Finishing}));
}

TEST_F(InstallJobTest, RepairPlacesAgainAndDownloadsOnlyWhatIsDamaged) {
  const Release release = publish("1.0", kMonday, v1_);
  auto first = install(*installer_, release);
  ASSERT_TRUE(first) << first.error().message;
  const fs::path old_dir = installer_->version_dir(*first);
  test_support::write_file(old_dir / "data/big.bin", big('q', 300'000));  // same size, other bytes
  fs::remove(old_dir / "bin/game");
  fs::create_symlink(old_dir / "data/a.txt", old_dir / "data/a-link");  // not listed: ignored

  ProgressLog log;
  auto held = installer_->claim(kGame, installer::kInstallBusy);
  ASSERT_TRUE(held);
  auto repaired = run(installer_->install_claimed(release, CancellationToken(), log.callback(), true));
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_NE(repaired->dir, first->dir);
  expect_installed(*repaired, v1_);
  EXPECT_FALSE(fs::exists(old_dir));
  const auto records = log.records();
  EXPECT_EQ(records[1].bytes_total, 0u);
  const std::uint64_t damaged = v1_[0].content.size() + v1_[3].content.size();
  EXPECT_EQ(records.back(), (InstallProgress{damaged, damaged, 4, 4, InstallPhase::Finishing}));
}

// An installed file replaced by what is not a regular file (a FIFO nobody writes to, a
// listening socket, a link to a device that never ends) is damaged like any other: the
// repair downloads it again rather than waiting on it.
TEST_F(InstallJobTest, RepairDownloadsAgainAnInstalledFileThatIsNotARegularFile) {
  const Release release = publish("1.0", kMonday, v1_);
  auto installed = install(*installer_, release);
  ASSERT_TRUE(installed) << installed.error().message;
  for (const auto kind : test_support::kNotRegularKinds) {
    const fs::path file = installer_->version_dir(*installed) / "data/big.bin";
    fs::remove(file);
    const auto planted = test_support::NotRegular::at(kind, file);
    SCOPED_TRACE(planted.name());
    ProgressLog log;
    auto held = installer_->claim(kGame, installer::kInstallBusy);
    ASSERT_TRUE(held);
    installed = test_support::promptly(
        [&] { return run(installer_->install_claimed(release, CancellationToken(), log.callback(), true)); });
    ASSERT_TRUE(installed) << installed.error().message;
    expect_installed(*installed, v1_);
    const std::uint64_t damaged = v1_[3].content.size();
    EXPECT_EQ(log.records().back(), (InstallProgress{damaged, damaged, 4, 4, InstallPhase::Finishing}));
  }
}

// An intact installed file that is only the installed version's, with the mode the
// release asks for, becomes the new version's file by a second name: nothing is
// written. A file with another name elsewhere, or another mode, is copied instead,
// so nothing outside the new version can change it.
TEST_F(InstallJobTest, RepairLinksOnlyFilesThatAreTheirOwnAndCopiesTheRest) {
  const Release release = publish("1.0", kMonday, v1_);
  auto first = install(*installer_, release);
  ASSERT_TRUE(first) << first.error().message;
  const fs::path old_dir = installer_->version_dir(*first);
  const auto inode = [](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
  };
  const auto game_inode = inode(old_dir / "bin/game");
  fs::create_hard_link(old_dir / "data/big.bin", root_ / "elsewhere.bin");
  const auto big_inode = inode(old_dir / "data/big.bin");

  auto held = installer_->claim(kGame, installer::kInstallBusy);
  auto repaired = run(installer_->install_claimed(release, CancellationToken(), {}, true));
  ASSERT_TRUE(repaired) << repaired.error().message;
  expect_installed(*repaired, v1_);
  const fs::path new_dir = installer_->version_dir(*repaired);
  EXPECT_EQ(inode(new_dir / "bin/game"), game_inode);
  EXPECT_EQ(fs::hard_link_count(new_dir / "bin/game"), 1u);  // the old name went with the old version
  EXPECT_NE(inode(new_dir / "data/big.bin"), big_inode);
  EXPECT_EQ(test_support::read_file(root_ / "elsewhere.bin"), v1_[3].content);
  // data/a.txt's installed twin is executable, so it is copied and given its own mode.
  EXPECT_EQ(fs::hard_link_count(new_dir / "data/a.txt"), 1u);
}

TEST_F(InstallJobTest, ReusesAnInstalledCopyBehindASymbolicLink) {
  const Release release = publish("1.0", kMonday, v1_);
  auto first = install(*installer_, release);
  ASSERT_TRUE(first);
  const fs::path old_dir = installer_->version_dir(*first);
  fs::rename(old_dir / "data/big.bin", root_ / "elsewhere.bin");
  fs::create_symlink(root_ / "elsewhere.bin", old_dir / "data/big.bin");
  host_.remove(host_.object_path(test_support::sha256_hex(v1_[3].content)));
  auto held = installer_->claim(kGame, installer::kInstallBusy);
  auto repaired = run(installer_->install_claimed(release, CancellationToken(), {}, true));
  ASSERT_TRUE(repaired) << repaired.error().message;
  expect_installed(*repaired, v1_);
  EXPECT_FALSE(fs::is_symlink(installer_->version_dir(*repaired) / "data/big.bin"));
}

TEST_F(InstallJobTest, TheSameBuildIsInstalledOnlyWhileItsFolderIsThere) {
  const Release release = publish("1.0", kMonday, v1_);
  auto first = install(*installer_, release);
  ASSERT_TRUE(first);
  test_support::write_file(game_folder(kGame) / "staging-left-over/x", "x");

  ProgressLog log;
  auto again = install(*installer_, release, &log);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_THAT(log.records(), IsEmpty());
  EXPECT_TRUE(fs::exists(game_folder(kGame) / "staging-left-over"));  // no tidy-up ran

  fs::remove_all(installer_->version_dir(*first));
  auto reinstalled = install(*installer_, release, &log);
  ASSERT_TRUE(reinstalled) << reinstalled.error().message;
  EXPECT_NE(reinstalled->dir, first->dir);
  expect_installed(*reinstalled, v1_);
  EXPECT_FALSE(fs::exists(game_folder(kGame) / "staging-left-over"));
}

TEST_F(InstallJobTest, AnOlderBuildIsRefusedAndTheSameInstantIsAnUpdate) {
  auto newer = install(*installer_, publish("2.0", kTuesday, v1_));
  ASSERT_TRUE(newer);
  const InstallError older{"That build is older than the one installed", InstallErrorKind::Older};
  const Release monday = publish("1.0", kMonday, v1_);
  EXPECT_EQ(install(*installer_, monday), tl::unexpected(older));
  auto held = installer_->claim(kGame, installer::kInstallBusy);
  EXPECT_EQ(run(installer_->install_claimed(monday, CancellationToken(), {}, true)), tl::unexpected(older));
  held = tl::unexpected(older);  // lets the claim go
  // A second earlier, written another way, is still older.
  EXPECT_EQ(install(*installer_, publish("1.9", "2026-11-10T07:59:59Z", v1_)), tl::unexpected(older));
  // The same instant with other contents is installed.
  std::vector<FileSpec> changed = v1_;
  changed[1].content = "new content";
  auto same_time = install(*installer_, publish("2.0", "2026-11-10T08:00:00Z", changed));
  ASSERT_TRUE(same_time) << same_time.error().message;
  expect_installed(*same_time, changed);
}

// A symbolic link in place of `versions` or `downloads` is never entered: the clean-up
// removes nothing behind it (old as those files are), placing puts nothing there, and
// both become real folders again.
TEST_F(InstallJobTest, LinksInPlaceOfVersionsAndDownloadsLeaveWhatIsBehindThemAlone) {
  auto first = install(*installer_, publish("1.0", kMonday, v1_));
  ASSERT_TRUE(first) << first.error().message;
  const fs::path outside_versions = root_ / "outside-versions";
  const fs::path outside_downloads = root_ / "outside-downloads";
  test_support::write_file(outside_versions / "tree/file.txt", "keep me");
  test_support::write_file(outside_versions / "other.txt", "keep me too");
  test_support::write_file(outside_downloads / "old.part", "a week and a day old");
  const auto eight_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
  fs::last_write_time(outside_downloads / "old.part", eight_days_ago);
  for (const auto& [name, outside] : {std::pair{"versions", outside_versions}, {"downloads", outside_downloads}}) {
    fs::remove_all(game_folder(kGame) / name);
    fs::create_directory_symlink(outside, game_folder(kGame) / name);
  }

  std::vector<FileSpec> v2 = v1_;
  v2[3].content = big('z', 200'000);
  auto second = install(*installer_, publish("2.0", kTuesday, v2));
  ASSERT_TRUE(second) << second.error().message;
  expect_installed(*second, v2);
  EXPECT_FALSE(fs::is_symlink(game_folder(kGame) / "versions"));
  EXPECT_FALSE(fs::is_symlink(game_folder(kGame) / "downloads"));
  EXPECT_EQ(names_in(outside_versions), (std::vector<std::string>{"other.txt", "tree"}));
  EXPECT_EQ(test_support::read_file(outside_versions / "tree/file.txt"), "keep me");
  EXPECT_EQ(test_support::read_file(outside_versions / "other.txt"), "keep me too");
  EXPECT_EQ(names_in(outside_downloads), std::vector<std::string>{"old.part"});
  EXPECT_EQ(fs::last_write_time(outside_downloads / "old.part"), eight_days_ago);
}

// A job stopped just after its version went into place leaves its part files as second
// names of the installed files: they go with the game's next job that succeeds. So does
// a cut-short download of a content that job took from the installed version. A
// download kept for another release is left to age out.
TEST_F(InstallJobTest, PartFilesLeftBesideTheInstalledVersionGoWithTheNextSuccess) {
  auto first = install(*installer_, publish("1.0", kMonday, v1_));
  ASSERT_TRUE(first) << first.error().message;
  const fs::path downloads = game_folder(kGame) / "downloads";
  fs::create_hard_link(installer_->version_dir(*first) / v1_[3].path,
                       downloads / (test_support::sha256_hex(v1_[3].content) + ".part"));
  test_support::write_file(downloads / (test_support::sha256_hex(v1_[1].content) + ".part"), "shared");
  const std::string other = test_support::sha256_hex("another release's file") + ".part";
  test_support::write_file(downloads / other, "another release's file");

  const std::vector<FileSpec> v2 = {{"bin/game", "#!/bin/sh\necho two\n"}, {"data/new.txt", "new"}, v1_[1]};
  auto second = install(*installer_, publish("2.0", kTuesday, v2));
  ASSERT_TRUE(second) << second.error().message;
  expect_installed(*second, v2);
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{other});
}

TEST_F(InstallJobTest, ABusyGameIsLeftToItsJob) {
  auto held = installer_->claim(kGame, installer::kInstallBusy);
  ASSERT_TRUE(held);
  EXPECT_EQ(install(*installer_, publish("1.0", kMonday, v1_)),
            tl::unexpected(InstallError{"This game is already being installed or updated", InstallErrorKind::Busy}));
  EXPECT_FALSE(fs::exists(game_folder(kGame)));
  EXPECT_FALSE(installer_->claim(kGame, "x"));
}

TEST_F(InstallJobTest, APathThatWouldLeaveTheVersionFolderPlacesNothing) {
  Release release = publish("1.0", kMonday, v1_);
  release.files[2].path = "../../escaped";  // past the release rules, as a hand-made release could be
  auto installed = install(*installer_, release);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, InstallErrorKind::Invalid);
  EXPECT_THAT(installed.error().message, ::testing::StartsWith("Release path ../../escaped "));
  EXPECT_FALSE(fs::exists(game_folder(kGame) / "escaped"));
  EXPECT_FALSE(fs::exists(game_folder(kGame).parent_path() / "escaped"));
  EXPECT_EQ(names_in(game_folder(kGame)), std::vector<std::string>{"downloads"});
  EXPECT_FALSE(run(installer_->state(kGame)));
}

TEST_F(InstallJobTest, AnUnreadableStateLeavesVersionsUntilAJobSucceeds) {
  auto first = install(*installer_, publish("1.0", kMonday, v1_));
  ASSERT_TRUE(first);
  const fs::path old_dir = installer_->version_dir(*first);
  test_support::write_file(game_folder(kGame) / "state.json", R"({"schema":7})");
  EXPECT_FALSE(run(installer_->state(kGame)));

  bool old_kept_while_preparing = false;
  ProgressCallback watch = [&](InstallProgress progress) {
    if (progress.phase == InstallPhase::Placing) old_kept_while_preparing = fs::exists(old_dir / "bin/game");
  };
  auto second = run(installer_->install(publish("1.0", kMonday, v1_), CancellationToken(), watch));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(old_kept_while_preparing);
  expect_installed(*second, v1_);
  EXPECT_FALSE(fs::exists(old_dir));
}

TEST_F(InstallJobTest, AStateThatCannotBeWrittenLeavesNoTemporaryFile) {
  auto first = install(*installer_, publish("1.0", kMonday, v1_));
  ASSERT_TRUE(first);
  // A folder in the way of the rename.
  fs::remove(game_folder(kGame) / "state.json");
  test_support::write_file(game_folder(kGame) / "state.json/blocker", "x");
  auto second = install(*installer_, publish("2.0", kTuesday, v1_));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, InstallErrorKind::Disk);
  EXPECT_THAT(second.error().message, ::testing::StartsWith("Could not write the game's files: "));
  for (const std::string& name : names_in(game_folder(kGame))) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  for (const std::string& name : names_in(game_folder(kGame))) EXPECT_FALSE(name.starts_with("staging-")) << name;
}

// A disk that fails to flush the game folder once the new state.json is in place has not
// finished the update: the job ends with the failure, state.json names the new version,
// whose folder holds every file, and the previous version stays for a later job to tidy.
TEST_F(InstallJobTest, AFailedFlushAfterTheNewStateEndsTheJobAndKeepsThePreviousVersion) {
  auto first = install(*installer_, publish("1.0", kMonday, v1_));
  ASSERT_TRUE(first) << first.error().message;
  std::vector<FileSpec> v2 = v1_;
  v2[3].content = big('z', 200'000);
  const Release release = publish("2.0", kTuesday, v2);

  std::optional<Installer::JobResult> second;
  {
    test_support::FailingFolderSync failing(game_folder(kGame));
    second = install(*installer_, release);
    EXPECT_EQ(failing.failures(), 1);
  }
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().kind, InstallErrorKind::Disk);
  EXPECT_EQ(second->error().message, "Could not write the game's files: Input/output error (os error 5)");

  auto state = run(installer_->state(kGame));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->release, release);
  EXPECT_NE(state->dir, first->dir);
  const fs::path dir = installer_->version_dir(*state);
  for (const FileSpec& file : v2) EXPECT_EQ(test_support::read_file(dir / file.path), file.content) << file.path;
  for (const FileSpec& file : v1_) {
    EXPECT_EQ(test_support::read_file(installer_->version_dir(*first) / file.path), file.content) << file.path;
  }
  EXPECT_THAT(names_in(game_folder(kGame) / "versions"), ::testing::UnorderedElementsAre(first->dir, state->dir));
  EXPECT_EQ(names_in(game_folder(kGame)), (std::vector<std::string>{"downloads", "state.json", "versions"}));
}

TEST_F(InstallJobTest, NotEnoughSpaceIsRefusedBeforeAnythingIsPlaced) {
  const fs::path mount_point = root_ / "Games";
  const auto mounted = installer_fixture::SmallTmpfs::mount(mount_point);
  if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct statvfs stats {};
  ASSERT_EQ(::statvfs(mount_point.c_str(), &stats), 0);
  const std::uint64_t free = std::uint64_t{stats.f_bavail} * stats.f_frsize;

  // Two paths of one 10 MiB content and a third file: the check counts every path.
  const std::string ten = std::string(10 << 20, 'x');
  const std::vector<FileSpec> files = {{"bin/game", "#!/bin/sh\n"}, {"a", ten}, {"b", ten}};
  auto refused = install(*installer_, publish("1.0", kMonday, files));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (InstallError{"Not enough disk space: this needs " +
                                               installer::size_text(2 * ten.size() + 10) + " and " +
                                               installer::size_text(free) + " is free",
                                           InstallErrorKind::Disk}));
  EXPECT_EQ(names_in(game_folder(kGame)), std::vector<std::string>{"downloads"});
}

TEST_F(InstallJobTest, SizesThatSumPastTheLargestCountAreRefusedAsTooLarge) {
  // 4096 files of the largest size sum to exactly 2^64: a wrapping total would be the
  // size of the launch file alone, and would pass the check.
  Release release = publish("1.0", kMonday, {{"bin/game", "#!/bin/sh\n"}});
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 52;
  for (int i = 0; i < 4096; ++i) {
    char sha[65];
    std::snprintf(sha, sizeof sha, "%064x", i + 1);
    release.files.push_back(ReleaseFile{"data/" + std::to_string(i), sha, kLargest, false});
  }
  auto refused = install(*installer_, release);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, InstallErrorKind::Disk);
  EXPECT_THAT(refused.error().message,
              ::testing::StartsWith("Not enough disk space: this needs " + installer::size_text(UINT64_MAX) + " and "));
  EXPECT_EQ(names_in(game_folder(kGame)), std::vector<std::string>{"downloads"});
  EXPECT_EQ(installer::download_size(release), UINT64_MAX);
}

// A job that fails after some downloads completed, then a second job of the same release
// against a second release host, whose request log shows what the second job downloaded.
class KeptDownloadsTest : public InstallerTest {
 protected:
  void SetUp() override {
    options_.retry_wait = 50ms;
    first_ = make_installer(make_store(first_host_.root_url(), first_host_.signer()), options_);
    second_ = make_installer(make_store(second_host_.root_url(), second_host_.signer()), options_);
  }

  // The release on both hosts; the first lacks the last file's object.
  Release publish(const std::vector<FileSpec>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i + 1 < files.size()) first_host_.publish_object(files[i].content);
      second_host_.publish_object(files[i].content);
    }
    return parse_release(release_json(kGame, "1.0", kMonday, files));
  }

  fs::path part_of(const std::string& content) const {
    return game_folder(kGame) / "downloads" / (test_support::sha256_hex(content) + ".part");
  }

  // The bytes of each distinct content of the release.
  static std::uint64_t release_bytes(const std::vector<FileSpec>& files) {
    std::set<std::string> seen;
    std::uint64_t bytes = 0;
    for (const FileSpec& file : files) {
      if (seen.insert(file.content).second) bytes += file.content.size();
    }
    return bytes;
  }

  void expect_installed(const InstallState& state, const std::vector<FileSpec>& files) {
    const fs::path dir = second_->version_dir(state);
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].path);
      EXPECT_EQ(test_support::read_file(dir / files[i].path), files[i].content);
      EXPECT_EQ(mode_of(dir / files[i].path), (i == 0 || files[i].executable) ? 0755u : 0644u);
      // Its own file: nothing a later download writes can reach it.
      EXPECT_EQ(fs::hard_link_count(dir / files[i].path), 1u);
    }
    EXPECT_EQ(names_in(game_folder(kGame) / "versions"), std::vector<std::string>{state.dir});
  }

  const fs::path second_log_ = root_ / "second-host.log";
  test_support::ReleaseHost first_host_;
  test_support::ReleaseHost second_host_{test_support::EnvelopeSigner(), second_log_};
  InstallerOptions options_;
  std::shared_ptr<Installer> first_;
  std::shared_ptr<Installer> second_;
};

// Every download that completed and matched its digest is kept for the next job, which
// downloads only what it does not hold yet, checks what it takes against its digest, and
// lets go of the kept files once it has succeeded.
TEST_F(KeptDownloadsTest, AFailedJobKeepsWhatItDownloadedForTheNext) {
  const std::vector<FileSpec> files = {{"bin/game", big('g', 200'000)},
                                       {"data/a.bin", big('a', 150'000)},
                                       {"data/copy/a.bin", big('a', 150'000)},
                                       {"data/b.txt", "some text", true},
                                       {"data/last.bin", big('l', 50'000)}};
  const std::string& game = files[0].content;
  const std::string& a = files[1].content;
  const std::string& b = files[3].content;
  const std::string& last = files[4].content;
  const auto path_of = [](const std::string& content) { return "/" + test_support::ReleaseHost::object_path(test_support::sha256_hex(content)); };
  struct Requested {
    std::string path;
    std::string range;
    bool operator<(const Requested& other) const { return std::tie(path, range) < std::tie(other.path, other.range); }
    bool operator==(const Requested&) const = default;
  };
  struct Case {
    std::string name;
    std::function<void()> change;  // what happens to the kept files between the jobs
    std::set<Requested> requested;  // by the second job
    std::uint64_t downloaded;
  };
  const std::vector<Case> cases = {
      {"kept as they were", [] {}, {{path_of(last), ""}}, last.size()},
      {"a kept file damaged on disk",
       [&] {
         std::string damaged = a;
         damaged[75'000] ^= 1;
         test_support::write_file(part_of(a), damaged);
       },
       {{path_of(a), ""}, {path_of(last), ""}},
       a.size() + last.size()},
      {"a kept file cut short", [&] { fs::resize_file(part_of(game), 120'000); },
       {{path_of(game), "bytes=120000-"}, {path_of(last), ""}},
       game.size() - 120'000 + last.size()},
      // Another name of it may be changed by whoever holds it: it is never taken, and
      // nothing the job does reaches it, its mode included.
      {"a kept file given another name",
       [&] {
         fs::create_hard_link(part_of(b), root_ / "elsewhere");
         fs::permissions(root_ / "elsewhere", fs::perms(0600));
       },
       {{path_of(b), ""}, {path_of(last), ""}},
       b.size() + last.size()},
  };
  const Release release = publish(files);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_folder(kGame));
    fs::remove(root_ / "elsewhere");
    if (fs::exists(second_log_)) fs::resize_file(second_log_, 0);  // nginx keeps it open, appending

    auto failed = install(*first_, release);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (InstallError{"127.0.0.1 answered 404 for a game file", InstallErrorKind::Unreachable}));
    EXPECT_EQ(names_in(game_folder(kGame)), std::vector<std::string>{"downloads"});
    for (const std::string* kept : {&game, &a, &b}) {
      EXPECT_EQ(test_support::read_file(part_of(*kept)), *kept);
      EXPECT_EQ(fs::hard_link_count(part_of(*kept)), 1u);
    }
    EXPECT_FALSE(fs::exists(part_of(last)));
    c.change();

    ProgressLog log;
    auto installed = install(*second_, release, &log);
    ASSERT_TRUE(installed) << installed.error().message;
    expect_installed(*installed, files);
    EXPECT_THAT(names_in(game_folder(kGame) / "downloads"), IsEmpty());

    const auto requests = test_support::read_request_log(second_log_);
    std::set<Requested> requested;
    for (const auto& request : requests) {
      if (request.path.starts_with("/objects/")) requested.insert({request.path, request.range});
    }
    EXPECT_EQ(requested, c.requested);
    const std::uint64_t downloaded = test_support::object_bytes(requests);
    EXPECT_EQ(downloaded, c.downloaded);
    std::printf("%s: the second job downloaded %llu of the release's %llu bytes\n", c.name.c_str(),
                static_cast<unsigned long long>(downloaded), static_cast<unsigned long long>(release_bytes(files)));

    // Kept bytes count as done, once each, and never beyond the total.
    const auto records = log.records();
    ASSERT_FALSE(records.empty());
    const std::uint64_t total = release_bytes(files);
    EXPECT_EQ(records.back(), (InstallProgress{total, total, files.size(), files.size(), InstallPhase::Finishing}));
    for (const InstallProgress& record : records) EXPECT_LE(record.bytes_done, record.bytes_total);
  }
  EXPECT_EQ(test_support::read_file(root_ / "elsewhere"), b);
  EXPECT_EQ(mode_of(root_ / "elsewhere"), 0600u);
}

// Kept downloads already take their room on the disk: the next job needs room only for
// the rest. On a nearly full disk it would otherwise refuse to run at all.
TEST_F(KeptDownloadsTest, KeptDownloadsNeedNoRoomAgain) {
  const auto mounted = installer_fixture::SmallTmpfs::mount(root_ / "Games");
  if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  // 80 MiB, of which 64 are kept free: room for one copy of the release, not two.
  const std::vector<FileSpec> files = {
      {"bin/game", "#!/bin/sh\n"}, {"data/big.bin", big('b', 8 << 20)}, {"data/last.bin", big('l', 1 << 20)}};
  const Release release = publish(files);
  auto failed = install(*first_, release);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, InstallErrorKind::Unreachable);
  ASSERT_EQ(fs::file_size(part_of(files[1].content)), files[1].content.size());

  auto installed = install(*second_, release);
  ASSERT_TRUE(installed) << installed.error().message;
  expect_installed(*installed, files);
  EXPECT_EQ(test_support::object_bytes(test_support::read_request_log(second_log_)), files[2].content.size());
}

// Jobs against a scripted server, for what nginx will not do on cue.
class ScriptedJobTest : public InstallerTest {
 protected:
  void SetUp() override {
    options_.retry_wait = 40ms;
    installer_ = make_installer(make_store(server_.url("/"), signer_), options_);
  }

  static std::string object_path(const std::string& content) {
    const std::string sha = test_support::sha256_hex(content);
    return "/objects/" + sha.substr(0, 2) + "/" + sha;
  }

  // Serves each content whole at its object path.
  void serve(const std::vector<FileSpec>& files) {
    for (const FileSpec& file : files) {
      server_.on(object_path(file.content), [content = file.content](const test_support::RecordedRequest&) {
        return Answer::ok(content);
      });
    }
  }

  test_support::EnvelopeSigner signer_;
  test_support::ScriptedServer server_;
  InstallerOptions options_;
  std::shared_ptr<Installer> installer_;
};

TEST_F(ScriptedJobTest, RetriesAfterPausesAndTakesBackWhatFailedAttemptsReported) {
  const std::string content = big('r', 100'000);
  const std::vector<FileSpec> files = {{"bin/game", content}};
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  server_.on(object_path(content), [&](const test_support::RecordedRequest&) {
    std::lock_guard lock(mutex);
    arrivals.push_back(std::chrono::steady_clock::now());
    switch (arrivals.size()) {
      case 1:  // half, then the connection ends: a stopped download
        return Answer::ok(content.substr(0, 50'000)).declared_length(content.size());
      case 2:
        return Answer::status(503);
      default:
        return Answer::status(206, content.substr(50'000)).header("Content-Range", "bytes 50000-99999/100000");
    }
  });
  ProgressLog log;
  auto installed = install(*installer_, parse_release(release_json(kGame, "1.0", kMonday, files)), &log);
  ASSERT_TRUE(installed) << installed.error().message;
  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_GE(arrivals[1] - arrivals[0], 80ms);
  EXPECT_GE(arrivals[2] - arrivals[1], 160ms);
  const auto requests = server_.requests();
  EXPECT_EQ(requests[1].header("Range"), "bytes=50000-");
  EXPECT_EQ(requests[2].header("Range"), "bytes=50000-");
  const auto records = log.records();
  EXPECT_EQ(records.back(), (InstallProgress{100'000, 100'000, 1, 1, InstallPhase::Finishing}));
  // Each failed attempt's bytes came back off the count.
  const auto fell = std::adjacent_find(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return b.bytes_done < a.bytes_done;
  });
  EXPECT_NE(fell, records.end());
}

// The disk writes back a large placed file while the network still brings the others:
// the second file's answer waits for the first file's flush, which would otherwise
// only come once every download had ended.
TEST_F(ScriptedJobTest, ALargePlacedFileGoesToTheDiskWhileOthersStillDownload) {
  const std::vector<FileSpec> files = {{"bin/game", big('a', installer::PlacedFlusher::kFlushAtOnceFrom)},
                                       {"data/late.bin", big('b', 90'000)}};
  auto first_flushed = std::make_shared<test_support::Gate>();
  server_.on(object_path(files[0].content),
             [&](const test_support::RecordedRequest&) { return Answer::ok(files[0].content); });
  server_.on(object_path(files[1].content),
             [&](const test_support::RecordedRequest&) { return Answer::ok(files[1].content).held(first_flushed); });
  std::mutex mutex;
  std::vector<std::string> flushed;
  options_.on_flushed = [&](const fs::path& path) {
    std::lock_guard lock(mutex);
    flushed.push_back(path.filename().string());
    if (path.filename() == "game") first_flushed->open();
  };
  auto watched = make_installer(make_store(server_.url("/"), signer_), options_);

  auto installed = install(*watched, parse_release(release_json(kGame, "1.0", kMonday, files)));
  first_flushed->open();  // a job that waited in vain has given up by now; the server may end
  ASSERT_TRUE(installed) << installed.error().message;
  for (const FileSpec& file : files)
    EXPECT_EQ(test_support::read_file(watched->version_dir(*installed) / file.path), file.content);
  std::lock_guard lock(mutex);
  ASSERT_GE(flushed.size(), 2u);
  EXPECT_EQ(flushed[0], "game");
  EXPECT_EQ(flushed[1], "late.bin");
}

TEST_F(ScriptedJobTest, ThreeCorruptDownloadsEndTheJobWithTheLastError) {
  const std::string content = "the real bytes";
  const std::vector<FileSpec> files = {{"bin/game", content}};
  server_.on(object_path(content), [](const test_support::RecordedRequest&) { return Answer::ok("the fake bytes"); });
  const auto started = std::chrono::steady_clock::now();
  auto installed = install(*installer_, parse_release(release_json(kGame, "1.0", kMonday, files)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 240ms);
  EXPECT_EQ(installed, tl::unexpected(InstallError{"A downloaded game file did not match its release",
                                                   InstallErrorKind::Corrupt}));
  EXPECT_EQ(server_.request_count(), 3u);
  EXPECT_EQ(names_in(game_folder(kGame)), std::vector<std::string>{"downloads"});
}

TEST_F(ScriptedJobTest, CancellingKeepsTheStateAndThePartFileForResume) {
  const std::vector<FileSpec> v1 = {{"bin/game", "version one"}};
  serve(v1);
  auto first = install(*installer_, parse_release(release_json(kGame, "1.0", kMonday, v1)));
  ASSERT_TRUE(first) << first.error().message;
  const std::string state_text = test_support::read_file(game_folder(kGame) / "state.json");

  const std::string content = big('c', 80'000);
  const std::vector<FileSpec> v2 = {{"bin/game", content}};
  server_.on(object_path(content), [&](const test_support::RecordedRequest& request) {
    if (!request.header("Range")) return Answer::ok().declared_length(content.size()).piece(content.substr(0, 30'000)).stall();
    return Answer::status(206, content.substr(30'000)).header("Content-Range", "bytes 30000-79999/80000");
  });
  const Release release = parse_release(release_json(kGame, "2.0", kTuesday, v2));
  CancellationToken cancel;
  const fs::path part = game_folder(kGame) / "downloads" / (test_support::sha256_hex(content) + ".part");
  ProgressCallback cancel_once_bytes_arrive = [&](InstallProgress progress) {
    if (progress.bytes_done >= 30'000) cancel.cancel();
  };
  auto cancelled = run(installer_->install(release, cancel, cancel_once_bytes_arrive));
  EXPECT_EQ(cancelled, tl::unexpected(InstallError::cancelled()));
  EXPECT_EQ(test_support::read_file(game_folder(kGame) / "state.json"), state_text);
  EXPECT_EQ(names_in(game_folder(kGame) / "versions"), std::vector<std::string>{first->dir});
  EXPECT_EQ(fs::file_size(part), 30'000u);
  for (const std::string& name : names_in(game_folder(kGame))) EXPECT_FALSE(name.starts_with("staging-")) << name;
  EXPECT_TRUE(installer_->claim(kGame, "x"));

  auto resumed = install(*installer_, release);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(server_.requests().back().header("Range"), "bytes=30000-");
  EXPECT_EQ(test_support::read_file(installer_->version_dir(*resumed) / "bin/game"), content);
}

TEST_F(ScriptedJobTest, AFailingGroupStopsTheOthersBeforeTheJobReturns) {
  // Three slow downloads, and one file that cannot be had.
  std::vector<FileSpec> files;
  for (char seed : {'a', 'b', 'c'}) files.push_back({std::string("slow-") + seed, big(seed, 40'000)});
  files.push_back({"missing", "nowhere to be found"});
  files.insert(files.begin(), FileSpec{"bin/game", "#!/bin/sh\n"});
  serve({files[0]});
  for (std::size_t i = 1; i <= 3; ++i) {
    server_.on(object_path(files[i].content), [content = files[i].content](const test_support::RecordedRequest&) {
      Answer answer = Answer::ok().declared_length(content.size());
      for (std::size_t at = 0; at < content.size(); at += 1'000) answer.piece(content.substr(at, 1'000), 50ms);
      return answer;
    });
  }
  auto installed = install(*installer_, parse_release(release_json(kGame, "1.0", kMonday, files)));
  EXPECT_EQ(installed, tl::unexpected(InstallError{"127.0.0.1 answered 404 for a game file",
                                                   InstallErrorKind::Unreachable}));
  EXPECT_EQ(names_in(game_folder(kGame)), std::vector<std::string>{"downloads"});
  EXPECT_TRUE(installer_->claim(kGame, "x"));
  // Nothing is still writing: the partial downloads stay as they were left.
  const auto sizes_now = [this] {
    std::map<std::string, std::uintmax_t> sizes;
    for (const std::string& name : names_in(game_folder(kGame) / "downloads"))
      sizes[name] = fs::file_size(game_folder(kGame) / "downloads" / name);
    return sizes;
  };
  const auto sizes = sizes_now();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sizes_now(), sizes);
  // The job did not wait for the slow downloads to finish: each was stopped part way.
  // The file that had come whole stays whole, for the next job.
  EXPECT_EQ(sizes.size(), 4u);
  for (const auto& [name, size] : sizes) {
    if (name == test_support::sha256_hex(files[0].content) + ".part") {
      EXPECT_EQ(size, files[0].content.size());
    } else {
      EXPECT_LT(size, 40'000u) << name;
    }
  }
}

}  // namespace
}  // namespace launcher_core
