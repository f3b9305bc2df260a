// The library's actions: checks before them, the jobs, questions and links.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "tests/launcher/library/library_actions_fixture.hpp"
#include "tests/support/scripted_server.hpp"

namespace orvane_launcher::library::testing {
namespace {

using test_support::names_in;

// A game the test started itself, from the game's version folder: the launcher's running
// check finds it. Stopped and reaped at the end.
class OutsideGame {
 public:
  // Throws when the start fails, so an object that exists always holds a running child. The
  // destructor relies on this when it dereferences child_ without a check.
  OutsideGame(rt::Runtime& runtime, const fs::path& program) : runtime_(runtime), child_(start_game(program, {})) {
    if (!child_) throw std::runtime_error(child_.error().text());
  }
  // The signal goes first, since the wait would otherwise last until the game ended by itself. The
  // wait takes the child by move, so child_ is used up afterwards.
  ~OutsideGame() {
    ::kill(child_->pid(), SIGTERM);
    (void)runtime_.block_on(wait_for_exit(std::move(*child_)));
  }

 private:
  // Held by reference, so the runtime must outlive this object. A local in a test body meets that,
  // because the fixture owning the runtime is destroyed later.
  rt::Runtime& runtime_;
  tl::expected<GameProcess, launcher_core::IoError> child_;
};

class ActionsTest : public LibraryActionsTest {
 protected:
  // Reads the folder on disk, not the library's state, so a test can tell that an action left the
  // installed files alone.
  std::vector<std::string> versions(const std::string& game) { return names_in(data_ / "Games" / game / "versions"); }
  bool has_job(const std::string& game) { return library_->lock()->jobs.contains(game); }
  // Writes the release straight into the locked state that the actions read, replacing any earlier
  // one. It has to be repeated after a test swaps library_ for a new one.
  void set_release(const std::string& game, const launcher_core::Release& release) {
    library_->lock()->releases[game] = release;
  }
  // Starts the action and returns at once, which lets a test click again or cancel while the job
  // runs. The returned handle must be waited on before the outcome is checked.
  rt::JoinHandle<void> act_later(const std::string& game, LibraryAction action) {
    return runtime_.handle().spawn(Library::run_action(library_, game, action));
  }
};

TEST_F(ActionsTest, NothingHappensSignedOutOrForAnUnknownGame) {
  install(kNative);
  // Reading the count also resets it, so this discards whatever the setup signalled and the zero
  // below covers the actions alone.
  signals();
  // Clearing the stored sign-in is what makes the user signed out here. The game is installed, so
  // each of the three actions would otherwise have something to act on.
  state_->lock()->stored.reset();
  for (auto action : {LibraryAction::Uninstall, LibraryAction::Website, LibraryAction::Repair}) act(kNative, action);
  sign_in();
  act("nowhere", LibraryAction::Website);
  act("nowhere", LibraryAction::Install);
  EXPECT_EQ(signals(), 0u);
  EXPECT_TRUE(ui_->questions().empty());
  EXPECT_TRUE(ui_->addresses().empty());
  // The one version put there by the setup is still present, so the signed-out Uninstall did not
  // touch the disk.
  EXPECT_EQ(versions(kNative).size(), 1u);
}

TEST_F(ActionsTest, AHeldGameOnlyOpensItsLinks) {
  // A release is on offer, so the missing game folder below comes from the hold and not from a
  // lack of anything to install.
  set_release(kHeldGame, publish(kHeldGame, "1.0", "2026-01-01T00:00:00Z"));
  for (auto action : {LibraryAction::Install, LibraryAction::Update, LibraryAction::Play, LibraryAction::Repair}) {
    act(kHeldGame, action);
  }
  EXPECT_FALSE(fs::exists(data_ / "Games" / kHeldGame));
  EXPECT_FALSE(notice(kHeldGame));
  act(kHeldGame, LibraryAction::Offer);
  act(kHeldGame, LibraryAction::Waitlist);
  act(kHeldGame, LibraryAction::Website);  // it has none
  act(kNative, LibraryAction::Website);
  act(kWebGame, LibraryAction::Play);
  act(kWebGame, LibraryAction::Offer);  // it has none
  // Six link actions give four addresses, in click order: the held game's offer and waitlist, the
  // native game's website and the web game's play page. The two without a link add nothing, not
  // even an empty address.
  EXPECT_EQ(ui_->addresses_once(4), (std::vector<std::string>{"https://vault.example/buy", "https://vault.example/wait",
                                                        "https://mossfall.example/", "https://kite.example/play"}));
}

TEST_F(ActionsTest, InstallingTheInstalledReleaseChangesNothingButRereadsTheState) {
  const auto state = install(kNative);
  // The release on offer is the very one installed, so the job finds its version already in place.
  set_release(kNative, state.release);
  library_->lock()->installed[kNative] = std::nullopt;  // re-read after the job
  // The installed game is closed, so the install goes ahead without a question.
  library_->lock()->installed[kNative] = state;
  signals();
  act(kNative, LibraryAction::Install);
  EXPECT_EQ(signals(), 2u) << "the job's start and end";
  EXPECT_EQ(versions(kNative), std::vector<std::string>{state.dir});
  EXPECT_EQ(library_->lock()->installed.at(kNative), state);
  EXPECT_FALSE(notice(kNative));
  EXPECT_TRUE(ui_->questions().empty());

  act(kNative, LibraryAction::Update);  // none on offer
  // The count was reset by the read above, so zero means that this Update started no job at all,
  // not even a short one.
  EXPECT_EQ(signals(), 0u);
}

TEST_F(ActionsTest, InstallAndUpdateRunAsJobs) {
  set_release(kNative, publish(kNative, "1.0", "2026-01-01T00:00:00Z"));
  act(kNative, LibraryAction::Install);
  ASSERT_TRUE(library_->is_installed(kNative));
  EXPECT_EQ(library_->lock()->installed.at(kNative)->release.version, "1.0");

  // The same game now has a higher version with a later date, which makes Update available. The
  // installed state must move from 1.0 to 1.1.
  set_release(kNative, publish(kNative, "1.1", "2026-02-01T00:00:00Z"));
  act(kNative, LibraryAction::Update);
  EXPECT_EQ(library_->lock()->installed.at(kNative)->release.version, "1.1");
  // A finished job has to remove its entry from the map, because an entry left behind would block
  // later actions on the game.
  EXPECT_FALSE(has_job(kNative));
  EXPECT_FALSE(notice(kNative));
}

TEST_F(ActionsTest, RepairRestoresFilesAndNeedsTheStateFile) {
  install(kNative);
  const fs::path level = version_dir(kNative) / "data" / "level.txt";
  // Only the content is damaged; the file still exists. Repair therefore has to compare contents
  // and not just look for missing files.
  test_support::write_file(level, "corrupted");
  act(kNative, LibraryAction::Repair);
  EXPECT_EQ(test_support::read_file(version_dir(kNative) / "data" / "level.txt"), "level 1.0");
  EXPECT_FALSE(notice(kNative));

  // The library's memory still says the game is installed. Repair must go by the file on disk,
  // report the failure, and then bring the memory in line, which is why the entry ends up empty.
  fs::remove(data_ / "Games" / kNative / "state.json");
  act(kNative, LibraryAction::Repair);
  EXPECT_EQ(notice(kNative), "This game is not installed");
  // The log holds exactly one line, which also shows that the successful repair before it logged
  // nothing.
  EXPECT_EQ(LibraryLog::get().lines(), std::vector<std::string>{"error g1 Repair: This game is not installed"});
  EXPECT_EQ(library_->lock()->installed.at(kNative), std::nullopt);
}

TEST_F(ActionsTest, UninstallAsksFirst) {
  install(kNative);
  // Scripted answers stand in for the user's clicks. The first run declines and must leave
  // everything in place, the second confirms.
  ui_->script({false});
  act(kNative, LibraryAction::Uninstall);
  EXPECT_TRUE(library_->is_installed(kNative));
  ui_->script({true});
  act(kNative, LibraryAction::Uninstall);
  EXPECT_FALSE(library_->is_installed(kNative));
  EXPECT_FALSE(fs::exists(data_ / "Games" / kNative));
  const ui::Question asked{"Uninstall Mossfall?",
                           "Its files are removed from this computer. You can install it again at any time.",
                           "Uninstall"};
  // Both runs asked, with identical text: declining once is not remembered, and the second
  // uninstall did not skip the question.
  EXPECT_EQ(ui_->questions(), (std::vector<ui::Question>{asked, asked}));
}

TEST_F(ActionsTest, UninstallDuringAJobDoesNothing) {
  install(kNative);
  // The job entry is planted by hand and nothing runs behind it, so the map entry alone must be
  // enough to stop the uninstall.
  library_->lock()->jobs.emplace(kNative, Job{{}, std::nullopt, JobKind::Repair});
  // A yes is ready, so if the question were asked the uninstall would go through and the state
  // file would vanish. The check on the questions alone would not show that.
  ui_->script({true});
  act(kNative, LibraryAction::Uninstall);
  EXPECT_TRUE(ui_->questions().empty());
  EXPECT_TRUE(fs::exists(data_ / "Games" / kNative / "state.json"));
}

TEST_F(ActionsTest, AGameThatRunsIsNotTouched) {
  install(kNative);
  set_release(kNative, publish(kNative, "1.1", "2026-02-01T00:00:00Z"));
  const auto before = versions(kNative);
  OutsideGame game(runtime_, program(kNative));
  // Confirming answers are ready for all three actions, yet none may be used: a game known to run
  // is refused outright, without a question.
  ui_->script({true, true, true});
  for (auto action : {LibraryAction::Update, LibraryAction::Repair, LibraryAction::Uninstall}) {
    // The notice is cleared before each action, so each has to set it itself and cannot pass on
    // the one left by the action before.
    library_->lock()->notices.erase(kNative);
    act(kNative, action);
    EXPECT_EQ(notice(kNative), "Close Mossfall first.") << library_action_name(action);
  }
  EXPECT_EQ(versions(kNative), before);
  EXPECT_TRUE(ui_->questions().empty());
  EXPECT_EQ(library_->lock()->installed.at(kNative)->release.version, "1.0");
}

// The running check fails (the /proc root is gone): the user is asked with the kind's
// answer; "Cancel" stops, the confirming answer goes ahead after one more check.
TEST_F(ActionsTest, AFailedRunningCheckAsksTheUser) {
  test_support::TempDir gone;
  const fs::path root = gone / "proc";
  // The library is replaced before the game is installed and the release set, because both go into
  // the state of the current library_ and would be lost with the old one.
  library_ = make_library(state_, processes::ProcSource{root});
  install(kNative);
  set_release(kNative, publish(kNative, "1.1", "2026-02-01T00:00:00Z"));

  ui_->script({false, false});
  act(kNative, LibraryAction::Update);
  act(kNative, LibraryAction::Repair);
  // Both answers were no, so neither job ran and the installed version stays at 1.0 although 1.1
  // is on offer.
  EXPECT_EQ(library_->lock()->installed.at(kNative)->release.version, "1.0");
  const auto questions = ui_->questions();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].message, "Is Mossfall closed?");
  EXPECT_EQ(questions[0].detail,
            "The launcher could not check whether Mossfall is still running. Close it before you go on: its files "
            "are replaced while it runs otherwise.");
  EXPECT_EQ(questions[0].confirm, "Update");
  EXPECT_EQ(questions[1].confirm, "Repair");
  EXPECT_FALSE(notice(kNative));

  // Confirmed, and the second check fails too: the job goes ahead on the user's word.
  ui_->script({true});
  act(kNative, LibraryAction::Update);
  EXPECT_EQ(library_->lock()->installed.at(kNative)->release.version, "1.1");
  // Two questions from the declined actions plus one from this Update make three. A second failing
  // check does not ask again, or there would be four.
  EXPECT_EQ(ui_->questions().size(), 3u);
}

TEST_F(ActionsTest, AConfirmedQuestionIsCheckedOnceMore) {
  // The first listing of /proc fails, later ones see the game that runs.
  auto lists = std::make_shared<std::atomic<int>>(0);
  processes::ProcSource proc;
  // The counter is shared through a pointer, so it stays valid after the source moves into the
  // library and is common to any copies. fetch_add returns the old value: the first call sees 0
  // and fails with EACCES, the next sees 1 and lists for real.
  proc.list = [lists](const fs::path& folder, const std::function<void(std::string_view)>& each)
      -> tl::expected<void, launcher_core::IoError> {
    if (lists->fetch_add(1) == 0) return tl::unexpected(launcher_core::IoError::from_errno(EACCES));
    return processes::list_directory(folder, each);
  };
  library_ = make_library(state_, std::move(proc));
  install(kNative);
  // The game runs before the action starts, so the only reason that the first check does not find
  // it is the failed listing.
  OutsideGame game(runtime_, program(kNative));
  ui_->script({true});
  act(kNative, LibraryAction::Repair);
  // One question from the failed check, then the notice from the second check, which found the
  // game. The user's yes does not override a check that works.
  EXPECT_EQ(ui_->questions().size(), 1u);
  EXPECT_EQ(ui_->questions()[0].confirm, "Repair");
  EXPECT_EQ(notice(kNative), "Close Mossfall first.");
  EXPECT_FALSE(has_job(kNative));
}

// A store whose objects come from the scripted server, so a download can be held.
class HeldDownloadTest : public ActionsTest {
 protected:
  // The constructor body runs after the members are built, so the store is pointed at a server
  // that already exists.
  HeldDownloadTest() { take_objects_from(objects_); }
  test_support::ScriptedServer objects_;
};

TEST_F(HeldDownloadTest, ACancelledInstallLeavesNoTraceButItsPartFile) {
  const auto release = publish(kNative, "1.0", "2026-01-01T00:00:00Z");
  set_release(kNative, release);
  const std::string& bytes = fake_game_bytes();
  // The answer promises the full length but sends only the first 4096 bytes and then stalls, so
  // the download can neither finish nor fail by itself. Any other path gets a 404.
  objects_.otherwise([&bytes](const test_support::RecordedRequest& request) {
    if (request.path().find(test_support::sha256_hex(bytes)) == std::string::npos) return test_support::Answer::status(404);
    return test_support::Answer::ok().declared_length(bytes.size()).piece(bytes.substr(0, 4096)).stall();
  });
  auto first = act_later(kNative, LibraryAction::Install);
  // Once a request has arrived the job is surely under way, so the click on the next line is a
  // second one and not the first.
  ASSERT_TRUE(objects_.wait_for_requests(1));
  act(kNative, LibraryAction::Install);  // a second click while the job runs
  const fs::path part = data_ / "Games" / kNative / "downloads" / (test_support::sha256_hex(bytes) + ".part");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Cancelling before the 4096 bytes are on disk could leave no part file to check. The 30 second
  // deadline keeps a broken download from hanging the test.
  while ((!fs::exists(part) || fs::file_size(part) < 4096) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(has_job(kNative));
  act(kNative, LibraryAction::Cancel);
  // The job has ended once this returns, so the checks below see its final state and not one in
  // the middle of cleaning up.
  ASSERT_TRUE(first.wait());

  EXPECT_FALSE(has_job(kNative));
  EXPECT_FALSE(notice(kNative));
  // A cancel is the user's choice and not an error, so it leaves neither a notice nor a log line.
  EXPECT_TRUE(LibraryLog::get().lines().empty());
  EXPECT_EQ(library_->lock()->installed.at(kNative), std::nullopt);
  EXPECT_TRUE(fs::exists(part));
  std::size_t object_requests = 0;
  // The comparison adds 1 for a match and 0 otherwise. A second job started by the second click
  // would bring the count to 2.
  for (const auto& request : objects_.requests()) object_requests += request.path().find(test_support::sha256_hex(bytes)) != std::string::npos;
  EXPECT_EQ(object_requests, 1u) << "one job";
}

// The binary came whole, then the host stalled on the small data file; the player
// cancelled and clicked Install again. What had come whole is not downloaded again.
TEST_F(HeldDownloadTest, InstallAfterACancelDownloadsOnlyWhatTheCancelledJobLacked) {
  const auto release = publish(kNative, "1.0", "2026-01-01T00:00:00Z");
  set_release(kNative, release);
  const std::string& binary = fake_game_bytes();
  // Must be the exact content that the published 1.0 release holds for this file, since the server
  // finds it by the SHA-256 of these bytes.
  const std::string level = "level 1.0";
  auto stalling = std::make_shared<std::atomic<bool>>(true);
  objects_.otherwise([&binary, level, stalling](const test_support::RecordedRequest& request) {
    if (request.path().ends_with(test_support::sha256_hex(binary))) return test_support::Answer::ok(binary);
    if (!request.path().ends_with(test_support::sha256_hex(level))) return test_support::Answer::status(404);
    // Promises the 9 bytes of "level 1.0" and sends none, so the first job hangs on this file
    // until it is cancelled.
    if (*stalling) return test_support::Answer::ok().declared_length(level.size()).stall();
    return test_support::Answer::ok(level);
  });
  const auto requests_for = [this](const std::string& content) {
    std::size_t count = 0;
    for (const auto& request : objects_.requests()) count += request.path().ends_with(test_support::sha256_hex(content));
    return count;
  };
  const fs::path part = data_ / "Games" / kNative / "downloads" / (test_support::sha256_hex(binary) + ".part");

  auto first = act_later(kNative, LibraryAction::Install);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Waits for both conditions: the small file has been requested, and the binary is completely on
  // disk. Cancelling earlier could leave a partial binary, and the request counts below would no
  // longer hold.
  while ((requests_for(level) == 0 || !fs::exists(part) || fs::file_size(part) < binary.size()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  act(kNative, LibraryAction::Cancel);
  ASSERT_TRUE(first.wait());
  EXPECT_FALSE(library_->is_installed(kNative));
  EXPECT_FALSE(notice(kNative));
  // The cancelled job keeps the whole binary under its part name, which is what the next install
  // picks up.
  EXPECT_EQ(test_support::read_file(part), binary);

  *stalling = false;
  act(kNative, LibraryAction::Install);
  ASSERT_TRUE(library_->is_installed(kNative)) << notice(kNative).value_or("");
  EXPECT_EQ(test_support::read_file(program(kNative)), binary);
  EXPECT_EQ(test_support::read_file(version_dir(kNative) / "data" / "level.txt"), level);
  // These counts span both installs. The binary was requested once, by the cancelled job; the
  // small file twice, once stalled and once answered.
  EXPECT_EQ(requests_for(binary), 1u);
  EXPECT_EQ(requests_for(level), 2u);
  // A successful install uses up the part file, unlike a cancelled one.
  EXPECT_FALSE(fs::exists(part));
  std::printf("Install after a cancel downloaded %zu of the release's %zu bytes\n", level.size(),
              binary.size() + level.size());
}

TEST_F(HeldDownloadTest, AMissingObjectIsTheNoticeAndTheLog) {
  set_release(kNative, publish(kNative, "1.0", "2026-01-01T00:00:00Z"));
  objects_.otherwise([](const test_support::RecordedRequest&) { return test_support::Answer::status(404); });
  act(kNative, LibraryAction::Install);
  const auto shown = notice(kNative);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("answered 404"), std::string::npos) << *shown;
  // The log line is the notice's own text behind the game and the action, so what the user sees
  // can be found again in the log.
  EXPECT_EQ(LibraryLog::get().lines(), std::vector<std::string>{"error g1 Install: " + *shown});
  EXPECT_FALSE(library_->is_installed(kNative));
}

TEST_F(ActionsTest, WithTheUiGoneQuestionsAreNoAndAddressesDropped) {
  // The last argument leaves the library without a UI. The process folder does not exist either,
  // so the running check fails and Uninstall needs an answer that nobody can give.
  library_ = make_library(state_, processes::ProcSource{data_ / "no-proc"}, {}, false);
  install(kNative);
  act(kNative, LibraryAction::Uninstall);  // "Is Mossfall closed?" reads as no
  act(kNative, LibraryAction::Website);
  EXPECT_TRUE(library_->is_installed(kNative));
  EXPECT_TRUE(fs::exists(data_ / "Games" / kNative / "state.json"));

  // And a reply end dropped without a reply is no as well.
  auto [held_sender, held_receiver] = rt::make_channel<ui::UiRequest>();
  // The request counts as sent because the receiver is still alive. Taking it out and letting it
  // go out of scope drops the reply end, and the waiting ask must then resolve to false instead of
  // blocking forever.
  auto pending = send_ask(held_sender, ui::Question{"q", "d", "Yes"});
  EXPECT_TRUE(pending.sent);
  { auto request = held_receiver.try_receive(); }
  EXPECT_FALSE(runtime_.block_on(ui::ask(std::move(pending))).value());
}

}  // namespace
}  // namespace orvane_launcher::library::testing
