/*
 * Exercises the launcher's update of itself, from finding a release to swapping the executable. A
 * check fetches the signed release from a local host, compares it with the running version
 * 0.1.140, installs a newer one under Updates and marks it ready; apply then puts that build in
 * place of the executable. The fixture supplies a manual clock, a replaceable executable path and
 * a counter of ready signals, so timing and placement are under the test's control. Many tests
 * damage the installed copy between these steps, since both check and apply must look at the file
 * again before relying on it.
 */
#include "launcher/self_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/trust/signing.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/not_regular.hpp"
#include "tests/support/promptly.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace orvane_launcher::self_update {
namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using namespace std::chrono_literals;
using launcher_core::Installer;
using launcher_core::Release;
using launcher_core::installer_fixture::FileSpec;
using launcher_core::installer_fixture::parse_release;
using launcher_core::installer_fixture::release_json;
using test_support::LogCapture;
using test_support::NotRegular;
using test_support::promptly;
using test_support::TempDir;

constexpr std::string_view kPublished = "2026-11-08T10:00:00.000Z";

// Describes a release with one executable file named "launcher". The default content must stay
// byte for byte what the tests pass to publish_object, because objects are requested by the hash
// of their content.
std::string launcher_release(std::string_view version, std::string_view content = "#!/bin/sh\necho new\n") {
  return release_json(kGame, version, kPublished, {{"launcher", std::string(content), true}});
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  // The captured log is reached through a static accessor and may still hold lines from an earlier
  // test, so each test starts by emptying it.
  void SetUp() override { log().clear(); }

  static LogCapture& log() { return LogCapture::of("orvane_launcher::self_update"); }

  // The store accepts the test certificate authority and the key of the default EnvelopeSigner; a
  // release signed from another seed is refused. Failure throws because the fatal gtest assertions
  // cannot be used in a function that returns a value.
  std::shared_ptr<launcher_core::store::Store> make_store(const std::string& root) {
    launcher_core::store::StoreOptions options;
    options.extra_ca_file = test_support::test_ca().ca_file;
    auto key = launcher_core::signing::TrustedKey::from_pem(test_support::EnvelopeSigner().public_key_pem());
    auto store = launcher_core::store::Store::create(*runtime_.handle().executor(), root, {*key},
                                                     "OrvaneLauncher/test", std::move(options));
    if (!store) throw std::runtime_error(store.error());
    return std::move(*store);
  }

  // Builds an updater that believes it is version 0.1.140. Each call replaces store_ and
  // installer_, so these belong to the latest updater, while the Updates folder on disk is shared
  // by every updater of the same test. The callbacks capture the fixture, which must outlive the
  // updater.
  std::shared_ptr<SelfUpdate> make_update(const std::string& root, SelfUpdate::Executable executable = {}) {
    store_ = make_store(root);
    installer_ = Installer::create(data_ / "Updates", store_);
    SelfUpdate::Parts parts{installer_, {launcher_core::Platform::LinuxX64}, store_,
                            *platform::semver::Version::parse("0.1.140"), [this] { ++ready_signals_; }};
    parts.clock.now = [this] { return clock_.now(); };
    parts.clock.sleep_until = [this](rt::Clock::time_point t) { return clock_.sleep_until(t); };
    parts.executable = executable ? executable : [this]() -> tl::expected<fs::path, launcher_core::IoError> {
      return exe_;
    };
    return SelfUpdate::create(std::move(parts));
  }

  // True means that the check ran to its end, not that it found an update: an unreachable host and
  // a failed install pass here too. Tests tell those apart by the log and ready_version().
  void check(SelfUpdate& update) { ASSERT_TRUE(runtime_.block_on(update.check())); }

  // Installs a release under Updates as an earlier run would have.
  void preinstall(std::string_view version) {
    auto release = parse_release(launcher_release(version));
    host_.publish_object("#!/bin/sh\necho new\n");
    auto installed = runtime_.block_on(installer_->install(std::move(release), rt::CancellationToken(), {}));
    ASSERT_TRUE(installed && *installed);
  }

  fs::path installed_game() const { return data_ / "Updates" / std::string(kGame); }

  // Declared first and so destroyed last: the store, which is created on this runtime's executor,
  // and the installer go before it.
  rt::Runtime runtime_ = rt::Runtime::create(2);
  test_support::ReleaseHost host_;
  TempDir data_;
  test_support::ManualClock clock_;
  std::shared_ptr<launcher_core::store::Store> store_;
  std::shared_ptr<Installer> installer_;
  // Atomic because the signal can be raised on a runtime thread while the test thread reads it.
  std::atomic<int> ready_signals_ = 0;
  // Built from data_, so it must stay declared after it.
  fs::path exe_ = data_ / "bin" / "launcher";
};

TEST(SelfUpdatePaths, SidePathsLieBesideTheExecutable) {
  const auto opt = side_paths("/opt/x/launcher");
  EXPECT_EQ(opt.new_path, "/opt/x/.launcher.new");
  EXPECT_EQ(opt.old_path, "/opt/x/.launcher.old");
  // A bare name has no parent folder, so the side paths are given under "." and still lie beside
  // the executable.
  const auto bare = side_paths("launcher");
  EXPECT_EQ(bare.new_path, "./.launcher.new");
  EXPECT_EQ(bare.old_path, "./.launcher.old");
  // Linux adds " (deleted)" to the path of a running executable whose file was removed or
  // replaced; without stripping it the path would name no file.
  EXPECT_EQ(strip_deleted("/opt/x/launcher (deleted)"), "/opt/x/launcher");
  EXPECT_EQ(strip_deleted("/opt/x/launcher"), "/opt/x/launcher");
}

TEST(SelfUpdatePaths, CopyTreeKeepsModesAndRefusesAnExistingFolder) {
  TempDir dir;
  dir.write("from/bin/run", "run");
  dir.write("from/data.txt", "data");
  ::chmod((dir / "from/bin/run").c_str(), 0751);
  ::chmod((dir / "from/data.txt").c_str(), 0640);
  ASSERT_TRUE(copy_tree(dir / "from", dir / "to"));
  EXPECT_EQ(dir.read("to/bin/run"), "run");
  EXPECT_EQ(test_support::mode_of(dir / "to/bin/run"), 0751u);
  EXPECT_EQ(test_support::mode_of(dir / "to/data.txt"), 0640u);
  // The second copy meets the folder made by the first and fails with EEXIST instead of merging
  // into it.
  auto again = copy_tree(dir / "from", dir / "to");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code(), EEXIST);
}

// The copy makes its target: a file or a link already there is neither followed nor
// replaced, for a single file as for a file inside a folder.
TEST(SelfUpdatePaths, CopyTreeNeverWritesThroughWhatIsAtItsTarget) {
  TempDir dir;
  dir.write("from", "new build");
  dir.write("elsewhere", "someone's file");
  fs::create_symlink(dir / "elsewhere", dir / "link");
  dir.write("plain", "a file");
  // Both targets must fail with EEXIST. The checks after the loop show that the link still is one
  // and that neither the file behind it nor the plain file was written.
  for (const char* target : {"link", "plain"}) {
    SCOPED_TRACE(target);
    auto copied = copy_tree(dir / "from", dir / target);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().os_code(), EEXIST);
  }
  EXPECT_EQ(dir.read("elsewhere"), "someone's file");
  EXPECT_EQ(dir.read("plain"), "a file");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

// A FIFO nobody writes to, a listening socket or a device that never ends is not
// copied: the copy ends at once with the error of its open, alone or inside a folder.
TEST(SelfUpdatePaths, CopyTreeRefusesAtOnceWhatIsNotARegularFile) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  for (const auto kind : test_support::kNotRegularKinds) {
    // Clears what the previous kind left behind. In the first round there is nothing to remove,
    // which fs::remove does not treat as an error.
    fs::remove(dir / "alone");
    fs::remove(dir / "folder/planted");
    const NotRegular alone = NotRegular::anywhere(kind, dir / "alone");
    const NotRegular inside = NotRegular::at(kind, dir / "folder/planted");
    for (const NotRegular* planted : {&alone, &inside}) {
      const fs::path from = planted == &alone ? planted->path() : dir / "folder";
      SCOPED_TRACE(std::string(planted->name()) + " copied from " + from.string());
      // A target left by an earlier round would make the copy fail with EEXIST and hide the error
      // of the open.
      fs::remove_all(dir / "to");
      // A plain open of a FIFO without a writer would block, so the copy runs under promptly and a
      // hang becomes a failure of the test.
      const auto copied = promptly([&] { return copy_tree(from, dir / "to"); });
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error().os_code(), planted->refusal());
    }
  }
}

TEST_F(SelfUpdateTest, IsNewerReadsSemanticVersionsOnly) {
  auto update = make_update(host_.root_url());
  EXPECT_TRUE(update->is_newer("0.1.141"));
  // Semantic versioning gives build metadata no weight in precedence, yet here 0.1.140+build
  // counts as newer than 0.1.140. A pre-release sorts below its own version, so 0.1.140-rc.1 is
  // older, while 1.0.0-alpha is still above 0.1.140. "0.2" lacks a patch number and "v0.2.0" has a
  // prefix, so neither is a semantic version.
  EXPECT_TRUE(update->is_newer("0.1.140+build"));
  EXPECT_TRUE(update->is_newer("1.0.0-alpha"));
  for (const char* text : {"0.1.140", "0.1.139", "0.1.140-rc.1", "banana", "0.2", "v0.2.0"}) {
    EXPECT_FALSE(update->is_newer(text)) << text;
  }
}

// Start-up spawns the loop and lets go of its own handle; a quit right after may drop
// the rest before the loop has first run, so the task itself must hold the updater.
TEST_F(SelfUpdateTest, TheCheckLoopHoldsTheUpdaterBeforeItFirstRuns) {
  auto update = make_update(host_.root_url());
  std::weak_ptr<SelfUpdate> watched = update;
  auto loop = update->run();
  update.reset();
  // The test's own handle is gone and the task has not started, so what keeps the updater alive is
  // the task. Dropping the task unstarted must then free it, which rules out a cycle.
  EXPECT_FALSE(watched.expired());
  { auto dropped = std::move(loop); }
  EXPECT_TRUE(watched.expired());
}

TEST_F(SelfUpdateTest, ANewerReleaseIsInstalledAndReadyOnce) {
  auto update = make_update(host_.root_url());
  host_.publish_object("#!/bin/sh\necho new\n");
  host_.publish_release(kGame, kChannel, "linux-x64", launcher_release("0.1.141"));
  check(*update);
  EXPECT_EQ(update->ready_version(), "0.1.141");
  EXPECT_EQ(ready_signals_, 1);
  check(*update);  // the ready version is not installed again
  // Still 1: a second check that finds the same version neither installs nor signals. The later
  // 0.1.142 replaces the ready version and raises the count to 2.
  EXPECT_EQ(ready_signals_, 1);
  host_.publish_object("#!/bin/sh\necho newer\n");
  host_.publish_release(kGame, kChannel, "linux-x64", launcher_release("0.1.142", "#!/bin/sh\necho newer\n"));
  check(*update);
  EXPECT_EQ(update->ready_version(), "0.1.142");
  EXPECT_EQ(ready_signals_, 2);
  EXPECT_TRUE(log().lines().empty());
}

TEST_F(SelfUpdateTest, AReleaseNotNewerIsLeftAlone) {
  for (const char* version : {"0.1.140", "0.1.139", "banana"}) {
    auto update = make_update(host_.root_url());
    host_.publish_object("#!/bin/sh\necho new\n");
    host_.publish_release(kGame, kChannel, "linux-x64", launcher_release(version));
    check(*update);
    EXPECT_FALSE(update->ready_version()) << version;
    // The game's folder must not even be created, so the version is judged before anything is
    // installed. "banana" is no version at all and is treated like an older one, without a log
    // line.
    EXPECT_FALSE(fs::exists(installed_game())) << version;
  }
  // No release at all (404) is no news either.
  host_.remove(test_support::ReleaseHost::release_path(kGame, kChannel, "linux-x64"));
  auto update = make_update(host_.root_url());
  check(*update);
  EXPECT_FALSE(update->ready_version());
  EXPECT_TRUE(log().lines().empty());
}

TEST_F(SelfUpdateTest, AHostOutOfReachOrUntrustedIsLoggedAtWarn) {
  auto unreachable = make_update("https://127.0.0.1:9/");
  check(*unreachable);
  auto lines = log().lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the line is compared, because the rest is the connection error. rfind with
  // position 0 looks at the beginning alone.
  EXPECT_EQ(lines[0].rfind("warning checking for a launcher update: ", 0), 0u) << lines[0];
  log().clear();
  // Signed from seed 7, whose key the store does not trust. The envelope is put at the release
  // path directly, so the host's own signer is not involved.
  host_.put(test_support::ReleaseHost::release_path(kGame, kChannel, "linux-x64"),
            test_support::EnvelopeSigner(test_support::EnvelopeSigner::Seed{7}).envelope(launcher_release("0.1.141")));
  auto untrusted = make_update(host_.root_url());
  check(*untrusted);
  EXPECT_EQ(log().lines(),
            std::vector<std::string>{"warning checking for a launcher update: No key this launcher trusts signed this document"});
  EXPECT_FALSE(untrusted->ready_version());
}

TEST_F(SelfUpdateTest, AFailedInstallIsLoggedAtError) {
  auto update = make_update(host_.root_url());
  host_.publish_release(kGame, kChannel, "linux-x64", launcher_release("0.1.141"));  // its object is missing
  check(*update);
  auto lines = log().lines();
  ASSERT_EQ(lines.size(), 1u);
  // The release was good but its files could not be had, which is logged as an error, unlike the
  // warnings for a host out of reach or an untrusted signature.
  EXPECT_EQ(lines[0].rfind("error assembling launcher 0.1.141: ", 0), 0u) << lines[0];
  EXPECT_FALSE(update->ready_version());
}

// A launcher update that fails part way keeps under Updates what it had downloaded: the
// next check downloads only the rest.
TEST_F(SelfUpdateTest, AFailedInstallKeepsWhatItDownloadedForTheNextCheck) {
  const fs::path host_log = data_ / "host.log";
  // A host of its own that writes a request log, so the test can count how often each object was
  // asked for over both checks.
  test_support::ReleaseHost host(test_support::EnvelopeSigner(), host_log);
  const std::vector<FileSpec> files = {{"launcher", std::string(300'000, 'L'), true}, {"share/data.bin", "data"}};
  host.publish_object(files[0].content);  // the other file's object is not there yet
  host.publish_release(kGame, kChannel, "linux-x64", release_json(kGame, "0.1.141", kPublished, files));
  auto update = make_update(host.root_url());
  check(*update);
  EXPECT_FALSE(update->ready_version());

  host.publish_object(files[1].content);
  check(*update);
  EXPECT_EQ(update->ready_version(), "0.1.141");
  std::size_t launcher_requests = 0;
  for (const auto& request : test_support::read_request_log(host_log)) {
    // Adds 1 for each request whose path ends in the hash of the large file. One over both checks
    // means the second used the kept download; a fresh start would make it 2.
    launcher_requests += request.path.ends_with(test_support::sha256_hex(files[0].content));
  }
  EXPECT_EQ(launcher_requests, 1u);
  EXPECT_TRUE(test_support::names_in(installed_game() / "downloads").empty());
}

TEST_F(SelfUpdateTest, TheUpdateNowRunningIsRemovedAtTheNextCheck) {
  auto update = make_update(host_.root_url());
  preinstall("0.1.140");
  {
    // Holding the claim makes the removal fail. The check still completes with a warning and
    // leaves the folder, and the next one, after the claim is released at the end of this block,
    // removes it.
    auto claim = installer_->claim(kGame, "held");
    ASSERT_TRUE(claim);
    check(*update);
    EXPECT_EQ(log().lines(),
              std::vector<std::string>{"warning removing the update now in place: This game is being installed or updated"});
    EXPECT_TRUE(fs::exists(installed_game()));
  }
  log().clear();
  check(*update);
  EXPECT_FALSE(fs::exists(installed_game()));
  EXPECT_TRUE(log().lines().empty());
}

TEST_F(SelfUpdateTest, AnUpdateNeverAppliedIsAdoptedWithoutADownload) {
  auto update = make_update(host_.root_url());
  preinstall("0.1.141");
  // With the objects gone a download could not succeed, so becoming ready shows that the copy on
  // disk was used.
  fs::remove_all(host_.tree() / "objects");
  check(*update);
  EXPECT_EQ(update->ready_version(), "0.1.141");
  EXPECT_EQ(ready_signals_, 1);
}

// A power loss may leave an unsynced install short: it is never adopted.
TEST_F(SelfUpdateTest, AnUpdateWhoseLaunchFileIsCutShortIsRemoved) {
  auto update = make_update(host_.root_url());
  preinstall("0.1.141");
  auto state = runtime_.block_on(installer_->state(std::string(kGame)));
  ASSERT_TRUE(state && *state);
  // Cuts the 19-byte script to 3 bytes, so the file no longer matches its release.
  fs::resize_file(installer_->version_dir(**state) / "launcher", 3);
  check(*update);
  EXPECT_FALSE(update->ready_version());
  EXPECT_FALSE(fs::exists(installed_game()));
}

// A launch file that cannot be hashed (a FIFO nobody writes to, a socket, a link to a
// device that never ends) ends the check at once: the update is removed as one that
// does not match its release, and the next check can install it afresh.
TEST_F(SelfUpdateTest, AnUpdateWhoseLaunchFileIsNotARegularFileIsRemovedAtOnce) {
  auto update = make_update(host_.root_url());
  for (const auto kind : test_support::kNotRegularKinds) {
    // Installing again in each round works because the check of the round before removed the whole
    // folder.
    preinstall("0.1.141");
    auto state = runtime_.block_on(installer_->state(std::string(kGame)));
    ASSERT_TRUE(state && *state);
    const fs::path launch = installer_->version_dir(**state) / "launcher";
    fs::remove(launch);
    const NotRegular planted = NotRegular::at(kind, launch);
    SCOPED_TRACE(planted.name());
    ASSERT_TRUE(promptly([&] { return runtime_.block_on(update->check()); }));
    EXPECT_FALSE(update->ready_version());
    EXPECT_FALSE(fs::exists(installed_game()));
  }
  // The object is still on the host from preinstall, so publishing the release is enough for a
  // fresh install.
  host_.publish_release(kGame, kChannel, "linux-x64", launcher_release("0.1.141"));
  ASSERT_TRUE(promptly([&] { return runtime_.block_on(update->check()); }));
  EXPECT_EQ(update->ready_version(), "0.1.141");
}

TEST_F(SelfUpdateTest, TheFirstCheckRunsAtOnceAndTheNextFourHoursLater) {
  auto update = make_update(host_.root_url());
  host_.publish_object("#!/bin/sh\necho new\n");
  host_.publish_release(kGame, kChannel, "linux-x64", launcher_release("0.1.141"));
  const auto started = clock_.now();
  runtime_.handle().spawn_detached(update->run(), "self-update");
  // The loop sleeps after its check, so one sleeper means the first check is finished and its
  // result can be read.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(update->ready_version(), "0.1.141");
  // 14400 s is four hours. The manual clock has not moved since `started`, so the deadline can be
  // compared exactly.
  EXPECT_EQ(clock_.next_deadline(), started + 14400s);
  host_.publish_object("#!/bin/sh\necho newer\n");
  host_.publish_release(kGame, kChannel, "linux-x64", launcher_release("0.1.142", "#!/bin/sh\necho newer\n"));
  // Stops one second short of the deadline; the further second below reaches it exactly.
  clock_.advance(14399s);
  EXPECT_EQ(update->ready_version(), "0.1.141");
  clock_.advance(1s);
  // The woken check runs on a runtime thread in real time, so the wait uses the steady clock, with
  // 30 s as its limit; the manual clock would never run out.
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (update->ready_version() != "0.1.142" && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(update->ready_version(), "0.1.142");
}

TEST_F(SelfUpdateTest, MarkOfferedOffersEachVersionOnce) {
  // Nothing is ready here: the mark depends on the version text alone.
  auto update = make_update(host_.root_url());
  EXPECT_TRUE(update->mark_offered("0.1.141"));
  EXPECT_FALSE(update->mark_offered("0.1.141"));
  EXPECT_TRUE(update->mark_offered("0.1.142"));
}

// ---- apply ----

class SelfUpdateApplyTest : public SelfUpdateTest {
 protected:
  // Brings an updater to the point where apply can work. The old build gets mode 0700, unlike the
  // 0755 of the new one, so a test can see whose mode was kept. An executable passed in changes
  // where apply aims, but bin/launcher is written all the same.
  std::shared_ptr<SelfUpdate> ready_update(SelfUpdate::Executable executable = {}) {
    auto update = make_update(host_.root_url(), std::move(executable));
    host_.publish_object("#!/bin/sh\necho new\n");
    host_.publish_release(kGame, kChannel, "linux-x64", launcher_release("0.1.141"));
    check(*update);
    EXPECT_EQ(update->ready_version(), "0.1.141");
    data_.write("bin/launcher", "old build");
    ::chmod(exe_.c_str(), 0700);
    return update;
  }
};

TEST_F(SelfUpdateApplyTest, PutsTheBuildInPlaceAndIsThenDone) {
  auto update = ready_update();
  // Leftovers at the side path, here even a folder, must not stop the update. The listing below
  // shows that both side paths are gone afterwards.
  data_.write("bin/.launcher.new/stale", "from an interrupted copy");
  auto applied = update->apply();
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, exe_);
  EXPECT_EQ(data_.read("bin/launcher"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(test_support::mode_of(exe_), 0755u);
  EXPECT_EQ(test_support::names_in(data_ / "bin"), std::vector<std::string>{"launcher"});
  // Success uses up the ready version, so a second apply has nothing to do. The refusals tested
  // below keep it.
  EXPECT_FALSE(update->ready_version());
  EXPECT_EQ(update->apply(), tl::unexpected(std::string(kNothingReady)));
}

TEST_F(SelfUpdateApplyTest, NothingReadyIsSaid) {
  auto update = make_update(host_.root_url());
  EXPECT_EQ(update->apply(), tl::unexpected(std::string(kNothingReady)));
}

TEST_F(SelfUpdateApplyTest, AFolderAgainstAFileIsRefused) {
  // The target is a folder while the release is a single file, so one cannot stand in for the
  // other. The path is just returned here; the folder itself is made by the write below, before
  // apply looks at it.
  auto update = ready_update([this]() -> tl::expected<fs::path, launcher_core::IoError> { return data_ / "app"; });
  data_.write("app/launcher", "old");
  EXPECT_EQ(update->apply(), tl::unexpected(std::string(kNotInstalledTheWay)));
  EXPECT_EQ(update->ready_version(), "0.1.141");
}

TEST_F(SelfUpdateApplyTest, NoPathForTheExecutableIsSaid) {
  auto update = ready_update(
      []() -> tl::expected<fs::path, launcher_core::IoError> { return tl::unexpected(launcher_core::IoError::from_errno(ENOENT)); });
  EXPECT_EQ(update->apply(),
            tl::unexpected(std::string("Could not find the launcher's files: No such file or directory (os error 2)")));
}

TEST_F(SelfUpdateApplyTest, ALaunchFileCutShortIsNotPutInPlace) {
  auto update = ready_update();
  auto state = runtime_.block_on(installer_->state(std::string(kGame)));
  ASSERT_TRUE(state && *state);
  // The cut comes after the check accepted the file, so the refusal shows that apply compares it
  // with the release again.
  fs::resize_file(installer_->version_dir(**state) / "launcher", 3);
  EXPECT_EQ(update->apply(),
            tl::unexpected(std::string("The launcher could not update itself: launcher is not the file its release names")));
  EXPECT_EQ(data_.read("bin/launcher"), "old build");
  EXPECT_EQ(update->ready_version(), "0.1.141");
}

// The same after the update became ready: "Restart now" says why at once, rather than
// waiting on the file, and the target stays as it was.
TEST_F(SelfUpdateApplyTest, ALaunchFileThatIsNotARegularFileIsRefusedAtOnce) {
  auto update = ready_update();
  auto state = runtime_.block_on(installer_->state(std::string(kGame)));
  ASSERT_TRUE(state && *state);
  const fs::path launch = installer_->version_dir(**state) / "launcher";
  for (const auto kind : test_support::kNotRegularKinds) {
    // The state was read once, before the loop, and holds for every round: a refused apply leaves
    // the installed version where it was, and just its launch file is swapped.
    fs::remove(launch);
    const NotRegular planted = NotRegular::at(kind, launch);
    SCOPED_TRACE(planted.name());
    EXPECT_EQ(promptly([&] { return update->apply(); }),
              tl::unexpected("The launcher could not update itself: " + launcher_core::io_error_text(planted.refusal())));
    EXPECT_EQ(data_.read("bin/launcher"), "old build");
    EXPECT_EQ(update->ready_version(), "0.1.141");
  }
}

TEST_F(SelfUpdateApplyTest, AFullDiskLeavesTheTargetUntouched) {
  const fs::path mount = data_ / "small";
  // Mounting needs rights the test run may not have, so a refusal skips the test instead of
  // failing it.
  auto tmpfs = launcher_core::installer_fixture::SmallTmpfs::mount(mount);
  if (!tmpfs) GTEST_SKIP() << "mounting a tmpfs is refused here";
  const fs::path target = mount / "launcher";
  // The target is on the small file system while Updates is not, so the install has room to
  // succeed and the lack of space is met by apply.
  auto update = ready_update([target]() -> tl::expected<fs::path, launcher_core::IoError> { return target; });
  test_support::write_file(target, "old build");
  // Fill it all but a few bytes.
  test_support::write_file(mount / "filler", std::string(80u << 20, 'x').substr(0, (80u << 20) - 8192));
  const std::string big_fill(1 << 20, 'y');
  // Takes up the room the filler left. Short writes are expected once the disk is full, so the
  // results of fwrite are not looked at.
  for (int i = 0; i < 4; ++i) {
    std::FILE* f = std::fopen((mount / ("more" + std::to_string(i))).c_str(), "w");
    if (f) {
      std::fwrite(big_fill.data(), 1, big_fill.size(), f);
      std::fclose(f);
    }
  }
  EXPECT_EQ(update->apply(),
            tl::unexpected(std::string("The launcher could not update itself: No space left on device (os error 28)")));
  EXPECT_EQ(test_support::read_file(target), "old build");
  EXPECT_EQ(update->ready_version(), "0.1.141");
}

// An install under way holds the check lock: apply never waits for it.
TEST_F(SelfUpdateApplyTest, AnInstallUnderWayMakesApplyRefuseAtOnce) {
  test_support::ScriptedServer server;
  const std::string content = "#!/bin/sh\necho new\n";
  server.on("/games/orvane-launcher/stable/linux-x64.json", [&](const test_support::RecordedRequest&) {
    return test_support::Answer::ok(test_support::EnvelopeSigner().envelope(launcher_release("0.1.141")));
  });
  auto gate = std::make_shared<test_support::Gate>();
  // Every request but the release waits at the gate, which keeps the install unfinished for as
  // long as the test needs.
  server.otherwise([&](const test_support::RecordedRequest&) { return test_support::Answer::ok(content).held(gate); });
  auto update = make_update(server.url("/"));
  // Spawned rather than blocked on, so that this thread is free to call apply while the check is
  // held.
  auto checking = runtime_.handle().spawn(update->check(), "check");
  ASSERT_TRUE(server.wait_for_requests(2));  // the release, then the held object
  EXPECT_EQ(update->apply(), tl::unexpected(std::string(kStillGettingReady)));
  // Must come before the wait below, which would otherwise never end. The check then finishes
  // normally, so the refused apply did not disturb it.
  gate->open();
  ASSERT_TRUE(checking.wait());
  EXPECT_EQ(update->ready_version(), "0.1.141");
}

}  // namespace
}  // namespace orvane_launcher::self_update
