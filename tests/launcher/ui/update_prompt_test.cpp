/*
 * Checks how a downloaded launcher update is offered, declined, applied and restarted into, from a
 * headless window down to the file on disk. A test publishes a release, lets a real update check
 * fetch it, opens the window, then asks for the offer and answers it by click or key. The outcome
 * is read from the count of prompts built, the view's notice, the app's quitting flag, the
 * captured log and the contents of bin/launcher. The update has to be ready before the offer is
 * asked for, and the window open before a prompt can show in it.
 */
#include "launcher/ui/update_prompt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <functional>
#include <map>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/trust/signing.hpp"
#include "launcher/self_update.hpp"
#include "launcher/ui/bridge.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/question_prompt.hpp"
#include "launcher/ui/shared.hpp"
#include "launcher/ui_host.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/envelope_signer.hpp"
#include "tests/support/fake_game_report.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "toolkit/headless.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::ui {
namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using launcher_core::installer_fixture::release_json;
using self_update::kChannel;
using self_update::kGame;
using self_update::SelfUpdate;

constexpr std::string_view kPublished = "2026-11-08T10:00:00.000Z";
// The default content of a published launcher. start() writes "old build" to bin/launcher, so
// finding this text there shows that the update was put in place.
constexpr std::string_view kScript = "#!/bin/sh\necho new\n";

// The environment a process was started with, one "NAME=value" each.
std::set<std::string> environment_of(pid_t pid) {
  // Entries in /proc/<pid>/environ end in a NUL byte, hence the '\0' delimiter. A file that cannot
  // be opened gives an empty set. The set drops the order, so two environments compare equal
  // whatever order their entries stand in.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::set<std::string> out;
  for (std::string entry; std::getline(in, entry, '\0');) out.insert(entry);
  return out;
}

// A headless application whose one window has the library view as its root, over a real
// SelfUpdate with a test install root and an injected executable path.
class UpdatePromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag and the log capture outlive a fixture, and some tests end with their prompt still
    // open. Without this reset the next test would start from what the last one left behind.
    UPDATE_PROMPT_OPEN = false;
    log().clear();
  }
  void TearDown() override {
    // Runs after a failed assertion too, so a launcher started by a test does not outlive it.
    // waitpid then reaps the child, leaving no zombie.
    for (pid_t pid : children_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  void decline_then_quit(const std::function<void()>& decline);

  static test_support::LogCapture& log() { return test_support::LogCapture::of("orvane_launcher::ui"); }

  // Both arguments have defaults: without an executable the update replaces exe_, and without a
  // root it reads from host_. The default callback captures the fixture, so the update must not be
  // used after the fixture is gone.
  std::shared_ptr<SelfUpdate> make_update(SelfUpdate::Executable executable = {}, std::optional<std::string> root = {}) {
    launcher_core::store::StoreOptions options;
    options.extra_ca_file = test_support::test_ca().ca_file;
    // The store trusts the public key of the test signer, the same signer that wraps the scripted
    // server's releases further down.
    auto key = launcher_core::signing::TrustedKey::from_pem(test_support::EnvelopeSigner().public_key_pem());
    auto store = launcher_core::store::Store::create(*runtime_.handle().executor(), root.value_or(host_.root_url()), {*key},
                                                     "OrvaneLauncher/test", std::move(options));
    // gtest's ASSERT macros need a function returning void, so a failure here is thrown instead.
    if (!store) throw std::runtime_error(store.error());
    auto installer = launcher_core::Installer::create(data_ / "Updates", *store);
    // The running version is 0.1.140, which makes the 0.1.141 and 0.1.142 the tests publish newer
    // than it.
    SelfUpdate::Parts parts{installer, {launcher_core::Platform::LinuxX64}, *store,
                            *platform::semver::Version::parse("0.1.140"), [] {}};
    parts.executable = executable ? std::move(executable)
                                  : [this]() -> tl::expected<fs::path, launcher_core::IoError> { return exe_; };
    return SelfUpdate::create(std::move(parts));
  }

  // Publishes `version` with `content` as its launcher and lets the update check find it.
  void make_ready(SelfUpdate& update, std::string_view version, std::string_view content = kScript) {
    // The same bytes go into the object and into the release's launcher entry. The check is run to
    // its end here, so the version is ready, with nothing still in flight, when this returns.
    host_.publish_object(std::string(content));
    host_.publish_release(kGame, kChannel, "linux-x64",
                          release_json(kGame, version, kPublished, {{"launcher", std::string(content), true}}));
    ASSERT_TRUE(runtime_.block_on(update.check()));
    ASSERT_EQ(update.ready_version(), version);
  }

  // Opens the window with update in the shared state; a null update stands for a launcher that has
  // no self-update.
  void start(std::shared_ptr<SelfUpdate> update) {
    update_ = update;
    data_.write("bin/launcher", "old build");
    // Set before the window opens, because the root view built below reads this global.
    app_.set_global(std::make_shared<Shared>(Shared{.runtime = runtime_.handle(),
                                                    .font = std::make_shared<const std::string>("Sans"),
                                                    .data_dir = data_.path(),
                                                    .update = update}));
    // Counts the prompts as they are built, so a prompt that was closed and offered again still
    // shows up as a second one.
    app_.set_prompt_builder([this](const toolkit::PromptRequest& request, toolkit::Window& window, toolkit::App& app) {
      ++prompts_;
      return build_prompt(request, window, app);
    });
    toolkit::WindowOptions options;
    options.bounds = {0, 0, 1180, 740};
    options.show = true;
    auto opened = app_.open_window(options, [this](toolkit::Window&) {
      view_ = std::make_shared<LibraryView>(app_.global<Shared>());
      return view_;
    });
    ASSERT_TRUE(opened);
    window_ = *opened;
    app_.run_until_idle();
  }

  // Every text of the prompt's card, one per line.
  std::string prompt_texts() {
    window_->draw();
    // The prompt's buttons have their index as id. The card is two parents above button "0"; with
    // no prompt on screen, or a shorter chain of parents, the result is empty.
    auto* button = window_->find("0");
    if (!button || !button->layout.parent || !button->layout.parent->layout.parent) return {};
    std::string out;
    // Visits a node before its children, so the lines come out in tree order: title, message, then
    // the buttons. It is a std::function because it calls itself.
    std::function<void(const toolkit::Node&)> collect = [&](const toolkit::Node& n) {
      if (n.kind == toolkit::Node::Kind::text) out += n.text + "\n";
      for (const auto& c : n.children) collect(*c);
    };
    collect(*button->layout.parent->layout.parent);
    return out;
  }
  void press(const char* key) {
    window_->dispatch_key_down({*toolkit::Keystroke::parse(key), ""});
    app_.run_until_idle();
  }

  // Members are destroyed in reverse order, so the runtime, declared first, outlasts the update
  // and the app that hold its handle or executor.
  rt::Runtime runtime_ = rt::Runtime::create(2);
  test_support::ReleaseHost host_;
  test_support::TempDir data_;
  // Built from data_, so it has to be declared after it.
  fs::path exe_ = data_ / "bin" / "launcher";
  toolkit::HeadlessApp app_;
  std::shared_ptr<SelfUpdate> update_;
  std::shared_ptr<LibraryView> view_;
  std::shared_ptr<toolkit::Window> window_;
  int prompts_ = 0;
  std::vector<pid_t> children_;
};

TEST_F(UpdatePromptTest, AReadyUpdateIsOfferedOnceHoweverManyRedraws) {
  auto update = make_update();
  make_ready(*update, "0.1.141");
  start(update);
  // All five calls come before the app runs its pending work, as several redraws in a row would.
  for (int i = 0; i < 5; ++i) show_update_ready(app_);
  app_.run_until_idle();
  EXPECT_EQ(prompts_, 1);
  ASSERT_TRUE(window_->has_prompt());
  const auto inspection = window_->inspect();
  ASSERT_TRUE(inspection.find("0") && inspection.find("1"));
  EXPECT_EQ(inspection.find("0")->text, "Restart now");
  EXPECT_EQ(inspection.find("1")->text, "Later");
  EXPECT_EQ(prompt_texts(),
            "A launcher update is ready\n"
            "Orvane Launcher 0.1.141 has been downloaded. Restart now to use it, or choose Later and it updates the "
            "next time you quit.\n"
            "Restart now\nLater\n");
}

// Declines the offer, then quits: no second offer of that version, the update put in place
// at quit without a log line.
void UpdatePromptTest::decline_then_quit(const std::function<void()>& decline) {
  auto update = make_update();
  make_ready(*update, "0.1.141");
  start(update);
  show_update_ready(app_);
  ASSERT_TRUE(window_->has_prompt());
  decline();
  app_.run_until_idle();
  EXPECT_FALSE(window_->has_prompt());
  EXPECT_FALSE(UPDATE_PROMPT_OPEN);
  // The prompt is closed and the flag is down by now, so neither holds back a second offer; the
  // count staying at 1 shows that the declined version is remembered.
  show_update_ready(app_);
  app_.run_until_idle();
  EXPECT_EQ(prompts_, 1);
  EXPECT_FALSE(app_.quitting());
  // Quitting applies the declined update: the file changes from "old build" to the published
  // script, and no version is left ready.
  on_quit(update);
  EXPECT_EQ(data_.read("bin/launcher"), kScript);
  EXPECT_FALSE(update->ready_version());
  EXPECT_TRUE(log().lines().empty());
}

TEST_F(UpdatePromptTest, LaterIsNeverAskedAgainAndTheUpdateLandsAtQuit) {
  decline_then_quit([this] { window_->click("1"); });
}

TEST_F(UpdatePromptTest, EscapeIsLater) {
  decline_then_quit([this] { press("escape"); });
}

TEST_F(UpdatePromptTest, LaterWhileANewerVersionGotReadyOffersItAtOnce) {
  auto update = make_update();
  make_ready(*update, "0.1.141");
  start(update);
  show_update_ready(app_);
  // The newer version gets ready while the prompt for 0.1.141 is still open. The test does not ask
  // for an offer again, so the second prompt comes from the decline itself.
  make_ready(*update, "0.1.142", "#!/bin/sh\necho newer\n");
  window_->click("1");
  app_.run_until_idle();
  EXPECT_EQ(prompts_, 2);
  ASSERT_TRUE(window_->has_prompt());
  EXPECT_NE(prompt_texts().find("Orvane Launcher 0.1.142 has been downloaded."), std::string::npos) << prompt_texts();
}

TEST_F(UpdatePromptTest, RestartNowStartsTheNewBuildWithNothingButNullStreams) {
  auto update = make_update();
  // The new build is a program that writes down how it was started: arguments, process group,
  // directory, signal mask and open descriptors.
  make_ready(*update, "0.1.141", test_support::read_file(ORVANE_FAKE_GAME));
  start(update);
  const fs::path report = data_ / "report.json";
  ::setenv("ORVANE_FAKE_GAME_REPORT", report.c_str(), 1);
  // The single-instance lock as start-up holds it, and a descriptor left without close-on-exec.
  const int lock = ::open((data_ / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  // A flock belongs to the open file description, which a child shares through an inherited
  // descriptor. If the new launcher kept a copy of this one, the lock would stay held after the
  // close below.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  // Taken while the report variable is set, so the expected environment includes it, as the
  // child's must.
  std::set<std::string> expected_environment;
  for (char** e = environ; *e; ++e) expected_environment.insert(*e);

  show_update_ready(app_);
  press("enter");
  ::unsetenv("ORVANE_FAKE_GAME_REPORT");
  auto got = test_support::wait_for_fake_game_report(report);
  ::close(lock);
  ASSERT_TRUE(got);
  // Handed to TearDown before the expectations, so the process is ended whatever they find.
  children_.push_back(got->pid);

  EXPECT_TRUE(app_.quitting());
  EXPECT_FALSE(update->ready_version());
  EXPECT_EQ(got->argv, (std::vector<std::string>{exe_.string(), "--after-update"}));
  // The new launcher leads a process group of its own, so a signal sent to the old launcher's
  // group does not reach it.
  EXPECT_EQ(got->pgid, got->pid);
  EXPECT_EQ(got->cwd, fs::current_path().string());
  // A blocked signal mask survives exec, so a mask left in place at the start would show here.
  EXPECT_TRUE(got->blocked.empty());
  EXPECT_EQ(got->fds, (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
  EXPECT_EQ(environment_of(got->pid), expected_environment);
  // Nothing holds the lock once this process lets go of it: the new launcher can take it.
  const int again = ::open((data_ / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
  ::close(again);
}

TEST_F(UpdatePromptTest, AChangeSignalOffersTheReadyUpdateAHundredMillisecondsAfterIt) {
  auto update = make_update();
  make_ready(*update, "0.1.141");
  start(update);
  auto [changed, receiver] = rt::make_channel<library::Changed>();
  app_.spawn(watch_update_ready(std::move(receiver), app_.async()));
  // Moves the manual clock one millisecond at a time and runs pending work after each step, so
  // that a timer fires in its own millisecond and not at the end of a longer jump.
  const auto pass = [this](int ms) {
    for (int i = 0; i < ms; ++i) {
      app_.manual().advance(std::chrono::milliseconds(1));
      app_.run_until_idle();
    }
  };
  // Ten signals go out at 0, 5, ... 45 ms and the clock ends at 50. Another 49 ms makes 99, and
  // one more makes 100, counted from the first signal. A wait restarted by each signal would last
  // until 145 ms.
  for (int i = 0; i < 10; ++i) {
    changed.send({});
    pass(5);
  }
  pass(49);
  EXPECT_EQ(prompts_, 0) << "nothing at 99 ms";
  pass(1);
  EXPECT_EQ(prompts_, 1);
  EXPECT_TRUE(window_->has_prompt());
  changed.send({});
  pass(300);
  EXPECT_EQ(prompts_, 1) << "one prompt however many redraws";
}

// The self-update loop installs a newer build (its download held): "Restart now" says so
// in the header and restarts nothing.
TEST_F(UpdatePromptTest, RestartNowWhileANewerUpdateIsBeingGotReadyRestartsNothing) {
  const std::string first(kScript), newer = "#!/bin/sh\necho newer\n";
  // Atomic because the test switches it while the server's handlers may be reading it.
  std::atomic<bool> offer_newer{false};
  auto gate = std::make_shared<test_support::Gate>();
  test_support::ScriptedServer server;
  server.on("/games/orvane-launcher/stable/linux-x64.json", [&](const test_support::RecordedRequest&) {
    const bool n = offer_newer.load();
    return test_support::Answer::ok(test_support::EnvelopeSigner().envelope(
        release_json(kGame, n ? "0.1.142" : "0.1.141", kPublished, {{"launcher", n ? newer : first, true}})));
  });
  // Whatever is not the release document is a launcher download. The newer one is held at the
  // gate, which keeps the second check unfinished for as long as the test needs.
  server.otherwise([&](const test_support::RecordedRequest&) {
    return offer_newer.load() ? test_support::Answer::ok(newer).held(gate) : test_support::Answer::ok(first);
  });
  auto update = make_update({}, server.url("/"));
  ASSERT_TRUE(runtime_.block_on(update->check()));
  ASSERT_EQ(update->ready_version(), "0.1.141");
  start(update);
  show_update_ready(app_);
  ASSERT_TRUE(window_->has_prompt());

  offer_newer = true;
  const std::size_t before = server.requests().size();
  // Spawned on the runtime instead of blocked on, so this thread is free to press the key while
  // the download hangs.
  auto checking = runtime_.handle().spawn(update->check(), "check");
  ASSERT_TRUE(server.wait_for_requests(before + 2));  // the release, then the held download
  press("enter");
  EXPECT_FALSE(app_.quitting());
  EXPECT_EQ(view_->notice, self_update::kStillGettingReady);
  // The older update, 0.1.141, was ready before the second check began, yet it is not put in place
  // either.
  EXPECT_EQ(data_.read("bin/launcher"), "old build");
  const auto header = window_->inspect();
  EXPECT_NE(header.to_json_lines().find(self_update::kStillGettingReady), std::string::npos);
  // Once the download is let go the check finishes, and the newer version takes the place of
  // 0.1.141 as the one ready.
  gate->open();
  ASSERT_TRUE(checking.wait());
  EXPECT_EQ(update->ready_version(), "0.1.142");
}

TEST_F(UpdatePromptTest, ARestartThatCannotStartShowsTheSystemsText) {
  auto update = make_update();
  // The content has neither a program header nor a #! line, so the system refuses to execute it.
  // By then the file has already been replaced, which is why the last expectation finds this text
  // there.
  make_ready(*update, "0.1.141", "not a program at all");
  start(update);
  show_update_ready(app_);
  window_->click("0");
  app_.run_until_idle();
  EXPECT_FALSE(app_.quitting());
  EXPECT_EQ(view_->notice, "Exec format error");
  EXPECT_EQ(data_.read("bin/launcher"), "not a program at all") << "the update stays in place";
}

TEST_F(UpdatePromptTest, AFailedApplyBecomesTheNotice) {
  // The executable's path cannot be found, so applying fails before any file is replaced. The
  // notice puts the launcher's own words in front of the system's error text.
  auto update = make_update(
      []() -> tl::expected<fs::path, launcher_core::IoError> { return tl::unexpected(launcher_core::IoError::from_errno(ENOENT)); });
  make_ready(*update, "0.1.141");
  start(update);
  show_update_ready(app_);
  press("enter");
  EXPECT_FALSE(app_.quitting());
  EXPECT_EQ(view_->notice, "Could not find the launcher's files: No such file or directory (os error 2)");
  // At quit the same failure is one error line, and the launcher quits all the same.
  on_quit(update);
  EXPECT_EQ(log().lines(), (std::vector<std::string>{
                               "error Could not find the launcher's files: No such file or directory (os error 2)"}));
}

TEST_F(UpdatePromptTest, WithoutASelfUpdateNothingIsOfferedOrRestarted) {
  start(nullptr);
  show_update_ready(app_);
  app_.run_until_idle();
  EXPECT_EQ(prompts_, 0);
  // Called directly, since without a prompt there is no button to reach it through. With a null
  // update it neither quits nor leaves a notice.
  restart_after_update(*view_, *window_);
  EXPECT_FALSE(app_.quitting());
  EXPECT_FALSE(view_->notice);
  on_quit(nullptr);
  EXPECT_TRUE(log().lines().empty());
}

}  // namespace
}  // namespace orvane_launcher::ui
