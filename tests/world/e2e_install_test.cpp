// End-to-end installs through the real window under Xvfb, each against a world of its own:
// install with progress and play with the session handoff; update, repair, uninstall and a
// second start of the launcher.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/envelope_signer.hpp"
#include "tests/world/e2e_support.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

using InstallRun = Run;

// Follows one game from sign-in to exit. The launcher's window, its files, the world's request log
// and the report the game writes are checked against each other, and each stage starts from what
// the one before left.
TEST_F(InstallRun, InstallShowsProgressThenPlayHandsTheGameItsSession) {
  // Through a relay that holds the download halfway, so the progress is seen for sure.
  Launcher& launcher = start(through_relay());
  ASSERT_TRUE(sign_in_by_keys(launcher, "player@orvane.test", world_->player_password())) << launcher.dump();
  ASSERT_TRUE(launcher.wait_for_text("Version 1.0.0 · " + game_size_text())) << launcher.dump();

  // The allowance has to be in place before the click; otherwise the download could finish before
  // a frame with progress is seen. The -1 further down lifts the limit so the same install can
  // end.
  relay_->allow(1'000'000);
  ASSERT_TRUE(launcher.click("primary-Install"));
  ASSERT_TRUE(launcher.wait_for(installing_halfway)) << launcher.dump();
  EXPECT_TRUE(launcher.frame().has("primary-Cancel"));
  EXPECT_NE(launcher.frame().text_of("game-ember-tide").find('%'), std::string::npos);
  launcher.screenshot("install-progress");
  relay_->allow(-1);

  ASSERT_TRUE(launcher.wait_for_element("primary-Play")) << launcher.dump();
  EXPECT_TRUE(launcher.wait_for_text("Version 1.0.0 · up to date")) << launcher.dump();
  EXPECT_NE(launcher.frame().text_of("game-ember-tide").find("Installed"), std::string::npos);
  const Json installed = state();
  ASSERT_TRUE(installed.is_object());
  EXPECT_EQ(installed["release"]["game"], "ember-tide");
  EXPECT_EQ(installed["release"]["version"], "1.0.0");
  EXPECT_EQ(installed["release"]["platform"], "linux-x64");
  EXPECT_TRUE(fs::is_regular_file(version_dir() / "bin" / "ember-tide"));
  // Comparing the whole list, not just looking for the folder, also catches a leftover or
  // half-placed folder beside the one that state.json names.
  EXPECT_EQ(test_support::names_in(game_root() / "versions"), std::vector<std::string>{installed.value("dir", "")});
  launcher.screenshot("installed");
  // The launcher may ask for the release more than once, so the status is taken from the latest
  // request; the check for an empty list must come first because back() needs an element.
  const auto releases = requests_to(*world_, "releaseHost", "GET", "/games/ember-tide/stable/linux-x64.json");
  ASSERT_FALSE(releases.empty());
  EXPECT_EQ(releases.back()["status"], 200);
  const auto objects = requests_to(*world_, "releaseHost", "GET", "/objects/");
  ASSERT_GE(objects.size(), 2u) << "the program and its data file";
  // A 200 and not a 206: the held download went on within its first request and was not resumed
  // with a range.
  for (const auto& object : objects) {
    EXPECT_EQ(object["status"], 200) << object.dump();
    EXPECT_EQ(object["protocol"], "HTTP/2.0") << object.dump();
    EXPECT_EQ(object["userAgent"], "OrvaneLauncher/0.1.140") << object.dump();
  }

  ASSERT_TRUE(launcher.click("primary-Play"));
  // The report appears only once the game runs, so its existence is the sign that Play worked. It
  // also keeps what the game was given, which can still be read after the launcher has removed the
  // handoff file.
  const fs::path report = world_->report("ember-tide");
  ASSERT_TRUE(eventually([&] { return fs::exists(report); })) << launcher.dump();
  const Json shown = read_json(report);
  const Json stored = read_json(data() / "account.json");
  const fs::path handoff = data() / "Handoff" / "ember-tide.json";
  const Json& argv = shown["argv"];
  // Guards the index counted from the end: with three arguments, size() - 2 is 1, the first place
  // after the program's path, so the "++" check cannot land on argv[0].
  ASSERT_GE(argv.size(), 3u) << shown.dump();
  EXPECT_EQ(argv[0], (version_dir() / "bin" / "ember-tide").string());
  EXPECT_EQ(argv[argv.size() - 2], "++");
  EXPECT_EQ(argv.back(), "--orvane-launcher-session=" + handoff.string());
  EXPECT_EQ(shown["cwd"], (version_dir() / "bin").string());
  // Three are standard input, output and error; a fourth would be one inherited across the start.
  EXPECT_EQ(shown["fds"].size(), 3u) << "the game gets no descriptor of the launcher's: " << shown["fds"].dump();
  // The literal is octal, so the report must hold the number 384: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(shown["handoff"]["mode"], 0600);
  // The handoff is JSON kept as a string inside the report, so it is parsed a second time; the
  // last argument makes bad text give a discarded value instead of an exception.
  const Json given = Json::parse(shown["handoff"]["bytes"].get<std::string>(), nullptr, false);
  EXPECT_EQ(given["issuer"], world_->text("accounts"));
  EXPECT_EQ(given["game"], "ember-tide");
  EXPECT_EQ(given["subject"], stored["subject"]);
  EXPECT_FALSE(given.value("sessionToken", "").empty());
  EXPECT_NE(given["sessionToken"], stored["token"]) << "the game gets a game session, not the launcher's";
  EXPECT_EQ(shown["shows"], "Ember Tide · Signed in as " + stored["subject"].get<std::string>());
  // One for the game started; the access check of the game that decides for itself asks too.
  const auto sessions = requests_to(*world_, "accounts", "POST", "/v1/launcher/game-sessions");
  ASSERT_FALSE(sessions.empty());
  for (const auto& session : sessions) EXPECT_EQ(session["status"], 200);

  // The button keeps the id primary-Play while the game runs and only its label and disabled state
  // change, so the id alone proves nothing. All three conditions must hold in the same frame.
  ASSERT_TRUE(launcher.wait_for([](const Frame& f) {
    const Element* playing = f.find("primary-Play");
    return playing && playing->disabled && playing->text == "Playing" &&
           f.text_of("detail").find("Playing now") != std::string::npos;
  })) << launcher.dump();
  EXPECT_NE(launcher.frame().text_of("game-ember-tide").find("Playing"), std::string::npos);
  launcher.screenshot("playing");

  close_game(report);
  ASSERT_TRUE(launcher.wait_for([](const Frame& f) {
    const Element* play = f.find("primary-Play");
    return play && !play->disabled && play->text == "Play";
  })) << launcher.dump();
  EXPECT_EQ(launcher.frame().text_of("detail").find("Playing now"), std::string::npos);
  // Polled, because the file may go slightly later than the button changes back.
  EXPECT_TRUE(eventually([&] { return !fs::exists(handoff); })) << "the handoff file goes with the game";
}

// The started demo game's window, by its title; empty while none shows.
std::string game_window(const Desktop& desktop, const std::string& title) {
  // xdotool reads the name as a regular expression; the anchors keep a longer title from matching,
  // and a title with special characters would need escaping. It prints one id per line and the
  // first is taken. With no newline, find gives npos and substr returns the text whole, so empty
  // stays empty.
  const std::string found = desktop.x().run("xdotool search --onlyvisible --name " + shell_quoted("^" + title + "$"));
  return found.substr(0, found.find('\n'));
}

// Signal 0 delivers nothing and only asks whether the pid exists. An ended process still counts
// until its parent has waited for it, so this turns false only after the game is reaped.
bool running(pid_t pid) { return ::kill(pid, 0) == 0; }

// Plays the same installed game twice under one launcher. The signed-in round must come first,
// because the second replaces the Handoff folder and nothing puts it back.
TEST_F(InstallRun, PlayOpensTheGameWindowThatSaysWhoPlaysAndItsQuitButtonEndsTheGame) {
  Launcher& launcher = start(Services::of(*world_));
  ASSERT_TRUE(sign_in_by_keys(launcher, "player@orvane.test", world_->player_password())) << launcher.dump();
  ASSERT_TRUE(launcher.click("primary-Install"));
  ASSERT_TRUE(launcher.wait_for_element("primary-Play")) << launcher.dump();
  const std::string subject = read_json(data() / "account.json")["subject"].get<std::string>();
  const fs::path report = world_->report("ember-tide");
  const auto can_play = [](const Frame& f) {
    const Element* play = f.find("primary-Play");
    return play && !play->disabled && play->text == "Play";
  };

  // Signed in: the handoff reaches the game. Not signed in: the launcher cannot write the
  // handoff (its folder is a plain file), so the game starts without one.
  struct Case {
    const char* shot;
    // Also the expected result: the report's handoff must be null exactly when this is true.
    bool break_handoff;
    std::string says;
  };
  for (const Case& c : {Case{"demo-game-signed-in", false, "Signed in as " + subject},
                        Case{"demo-game-not-signed-in", true, "Not signed in"}}) {
    SCOPED_TRACE(c.shot);
    if (c.break_handoff) {
      // The folder has to go first, since a plain file cannot be written at a path that a folder
      // holds.
      fs::remove_all(data() / "Handoff");
      test_support::write_file(data() / "Handoff", "");
    }
    std::error_code ignored;
    // A report left by the previous round would end the wait below at once and be read as this
    // round's.
    fs::remove(report, ignored);
    ASSERT_TRUE(launcher.click("primary-Play"));
    ASSERT_TRUE(eventually([&] { return fs::exists(report); })) << launcher.dump();
    const Json shown = read_json(report);
    EXPECT_EQ(shown["shows"], "Ember Tide · " + c.says);
    EXPECT_EQ(shown["handoff"].is_null(), c.break_handoff) << shown.dump();
    ASSERT_TRUE(shown["window"].is_object()) << "the game opened no window: " << shown.dump();
    EXPECT_EQ(shown["window"]["title"], "Ember Tide");
    // Filled inside the polling lambda and used afterwards for the screenshot and the click. The
    // report can be there before the X server shows the window, hence the wait.
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = game_window(desktop_, "Ember Tide")).empty(); }))
        << "no visible window of the game";
    ASSERT_TRUE(launcher.wait_for([](const Frame& f) { return f.text_of("detail").find("Playing now") != std::string::npos; }))
        << launcher.dump();
    desktop_.x().run("import -window " + window + " " + shell_quoted((desktop_.shots() / (std::string(c.shot) + ".png")).string()));
    desktop_.x().run("import -window root " +
                     shell_quoted((desktop_.shots() / (std::string(c.shot) + "-over-launcher.png")).string()));

    // The player clicks Quit: the window goes, the game ends, the launcher offers Play again.
    const Json& quit = shown["window"]["quit"];
    // The centre of the button's rectangle: x 100 with width 80 gives 140. The --window option
    // makes xdotool count from the game window's corner, not the screen's.
    const int x = quit["x"].get<int>() + quit["w"].get<int>() / 2, y = quit["y"].get<int>() + quit["h"].get<int>() / 2;
    desktop_.x().run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    const pid_t game = shown["pid"].get<pid_t>();
    EXPECT_TRUE(eventually([&] { return !running(game); })) << "the game still runs after Quit";
    EXPECT_TRUE(eventually([&] { return game_window(desktop_, "Ember Tide").empty(); }));
    // The next round clicks Play again, so the button must be enabled before this one ends.
    ASSERT_TRUE(launcher.wait_for(can_play)) << launcher.dump();
  }
}

// One installation goes through every stage in order: 1.0.0, updated to 1.1.0, damaged and
// repaired, then removed. The last part needs only a running launcher, not a game.
TEST_F(InstallRun, UpdateRepairUninstallAndASecondStartThatRaisesTheFirstWindow) {
  const Services services = Services::of(*world_);
  start(services);
  ASSERT_TRUE(sign_in_by_keys(*launcher_, "player@orvane.test", world_->player_password())) << launcher_->dump();
  ASSERT_TRUE(launcher_->click("primary-Install"));
  ASSERT_TRUE(launcher_->wait_for_element("primary-Play")) << launcher_->dump();
  ASSERT_EQ(installed_version(), "1.0.0");

  // A newer build; the launcher sees it at its next start.
  world_->signal(SIGUSR1);
  // Waits until the world says the build is out; a launcher started earlier could still be offered
  // 1.0.0 as the newest.
  world_->line_starting("published ember-tide 1.1.0");
  Launcher& launcher = start(services);
  ASSERT_TRUE(launcher.wait_for_element("primary-Update")) << launcher.dump();
  // 17 B is the new data/build.txt alone: "ember-tide" is 10 bytes, the space 1, "1.1.0" 5 and the
  // newline 1. The unchanged program is not counted.
  EXPECT_TRUE(launcher.wait_for_text("Version 1.0.0 installed · 1.1.0 is available (17 B to download)"))
      << launcher.dump();
  EXPECT_NE(launcher.frame().text_of("game-ember-tide").find("Update available"), std::string::npos);
  EXPECT_TRUE(launcher.frame().has("secondary-Play"));
  EXPECT_TRUE(covers_drawn(launcher, "update-offered")) << "the covers come back at the next start";

  ASSERT_TRUE(launcher.click("primary-Update"));
  ASSERT_TRUE(eventually([&] { return installed_version() == "1.1.0"; })) << launcher.dump();
  ASSERT_TRUE(launcher.wait_for_text("Version 1.1.0 · up to date")) << launcher.dump();
  EXPECT_EQ(test_support::names_in(game_root() / "versions"), std::vector<std::string>{state().value("dir", "")})
      << "the old version goes once the new one is in place";
  const fs::path build = version_dir() / "data" / "build.txt";
  EXPECT_EQ(test_support::read_text_file(build), "ember-tide 1.1.0\n");

  // A file damaged by hand comes back with "Repair" (into a freshly placed version folder).
  test_support::write_file(build, "damaged");
  // Repair leaves the version at 1.1.0, so waiting for the version would pass at once. The
  // folder's name does change, and that marks the end of the repair.
  const std::string damaged_dir = state().value("dir", "");
  ASSERT_TRUE(launcher.click("secondary-Repair"));
  ASSERT_TRUE(eventually([&] { return state().value("dir", "") != damaged_dir; })) << launcher.dump();
  EXPECT_TRUE(launcher.wait_for_text("Version 1.1.0 · up to date")) << launcher.dump();
  EXPECT_EQ(test_support::read_text_file(version_dir() / "data" / "build.txt"), "ember-tide 1.1.0\n");
  // Relies on the program being the first file in the release's list.
  EXPECT_EQ(test_support::sha256_hex(test_support::read_file(version_dir() / "bin" / "ember-tide")),
            state()["release"]["files"][0]["sha256"]);
  EXPECT_EQ(test_support::names_in(game_root() / "versions"), std::vector<std::string>{state().value("dir", "")});

  // "Uninstall" asks first; "Cancel" keeps the game.
  ASSERT_TRUE(launcher.click("secondary-Uninstall"));
  ASSERT_TRUE(launcher.wait_for([](const Frame& f) { return asks(f, "Uninstall", "Cancel"); })) << launcher.dump();
  launcher.screenshot("uninstall-question");
  // Button "1" is the second answer, Cancel, and "0" the first, Uninstall. The question must be
  // gone before the next click, or the second wait could match the old one.
  ASSERT_TRUE(launcher.click("1"));
  ASSERT_TRUE(launcher.wait_for([](const Frame& f) { return !f.has("0"); }));
  EXPECT_EQ(installed_version(), "1.1.0");
  ASSERT_TRUE(launcher.click("secondary-Uninstall"));
  ASSERT_TRUE(launcher.wait_for([](const Frame& f) { return asks(f, "Uninstall", "Cancel"); }));
  ASSERT_TRUE(launcher.click("0"));
  ASSERT_TRUE(launcher.wait_for_element("primary-Install")) << launcher.dump();
  EXPECT_FALSE(fs::exists(game_root() / "state.json"));
  EXPECT_TRUE(test_support::names_in(game_root() / "versions").empty());
  launcher.screenshot("uninstalled");

  // A second start only raises the first window: put another window over it first.
  if (!test_support::on_path("xmessage")) GTEST_SKIP() << "xmessage is missing (x11-utils)";
  test_support::Child cover;
  // The -name option sets the name by which both xdotool and xwininfo find this window below.
  ASSERT_TRUE(desktop_.x().start(cover, {"/usr/bin/xmessage", "-name", "cover", "-geometry", "900x500+100+200",
                                         "A window over the launcher"}));
  std::string cover_id;
  ASSERT_TRUE(eventually([&] {
    cover_id = desktop_.x().run("xdotool search --onlyvisible --classname '^cover$'");
    cover_id = cover_id.substr(0, cover_id.find('\n'));
    return !cover_id.empty();
  }));
  // xwininfo lists the root's children from the top of the stack down.
  const auto on_top = [&]() -> std::string {
    // Whichever title comes earlier in the text is higher in the stack: ours at 120 and theirs at
    // 480 gives "launcher". If either is absent the result is empty, which matches neither wait.
    const std::string children = desktop_.x().run("xwininfo -root -children");
    const auto ours = children.find("\"Orvane Launcher\": (\"");
    const auto theirs = children.find("\"cover\": (");
    if (ours == std::string::npos || theirs == std::string::npos) return {};
    return ours < theirs ? "launcher" : "cover";
  };
  // Without this, the later check for "launcher" could pass although nothing was raised.
  ASSERT_TRUE(eventually([&] { return on_top() == "cover"; }));
  const std::string port = test_support::read_text_file(data() / "instance.port");

  test_support::Child second;
  const fs::path second_tree = temp_ / "second-tree.jsonl";
  // The same data folder is what lets the second start meet the first. Its tree file is its own,
  // so that file's existence would betray a window.
  ASSERT_TRUE(desktop_.x().start(second, Launcher::arguments(data(), services, second_tree), {},
                                 temp_ / "second.log"));
  int status = -1;
  ASSERT_TRUE(eventually([&] {
    // WNOHANG returns 0 while the process runs, so the poll goes on. Once it is reaped, the pid is
    // cleared because the system may give that number to another process.
    if (::waitpid(second.pid, &status, WNOHANG) != second.pid) return false;
    second.pid = -1;
    return true;
  })) << "the second start did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test_support::read_text_file(temp_ / "second.log");
  EXPECT_TRUE(eventually([&] { return on_top() == "launcher"; })) << "the first window was not raised";
  EXPECT_FALSE(fs::exists(second_tree)) << "the second start opened a window";
  // An unchanged port shows that the second start did not take over the first one's file.
  EXPECT_EQ(test_support::read_text_file(data() / "instance.port"), port);
  const std::string visible = desktop_.x().run("xdotool search --onlyvisible --name '^Orvane Launcher$'");
  // Each id ends with a newline, so the newlines count the windows: 0 would mean none visible, 2 a
  // second launcher window.
  EXPECT_EQ(std::count(visible.begin(), visible.end(), '\n'), 1) << visible;
  launcher.screenshot("raised-by-second-start");
  cover.stop();
}

}  // namespace
