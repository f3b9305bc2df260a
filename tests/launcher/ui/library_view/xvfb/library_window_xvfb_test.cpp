// The library window as a player drives it on a desktop: `orvane-probe window` under Xvfb,
// signed in against a fake accounts service, games from nginx, keys and clicks from
// xdotool, a screenshot per step under build/screenshots/. Skipped where the X tools are
// missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/base/hash.hpp"
#include "launcher/account/stored.hpp"
#include "launcher/self_update.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/fake_accounts.hpp"
#include "tests/support/fake_game_report.hpp"
#include "tests/support/probe_window_xvfb.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/xvfb.hpp"
#include "tests/support/stored_account.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher_core::installer_fixture::FileSpec;

std::string native(const std::string& id) {
  return R"({"id":")" + id + R"(","name":"Game )" + id + R"(","tagline":"A game to click through.","description":"",)" +
         R"("native":{"channel":"stable","platforms":["linux-x64"]}})";
}

using test_support::element_line;
using test_support::field;

// The prompt's cancel answer.
constexpr const char* kPromptOpen = R"({"id":"1",)";

// `orvane-probe window` on a data folder of the test's, signed in against the fake
// accounts service, with the release host's games.
class LauncherWindowXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = test_support::missing_tool({"Xvfb", "xdotool", "import"});
    if (!missing.empty()) GTEST_SKIP() << missing << " is missing (scripts/deps installs xvfb, xdotool, imagemagick)";
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
  }

  // "alpha" 1.0.0: the fake game and 24 MiB of data, whose install the host paces; the
  // data's object name.
  std::string publish_alpha_release() {
    const std::vector<FileSpec> files{{"bin/game", test_support::read_file(ORVANE_FAKE_GAME), true},
                                      {"data/world.bin", std::string(24 << 20, 'w')}};
    std::string data;
    for (const auto& file : files) data = host_.publish_object(file.content);
    host_.publish_release("alpha", "stable", "linux-x64",
                          launcher_core::installer_fixture::release_json("alpha", "1.0.0", "2026-01-01T00:00:00Z", files));
    return data;
  }

  // The stored account, which the service's session check keeps with `label`.
  void sign_in(const std::string& label = "ada@example.com") {
    test_support::accounts::SessionAnswer session;
    session.email = label;
    accounts_.answer("GET /v1/session", test_support::accounts::json_answer(session.json()));
    orvane_launcher::account::Stored stored = test_support::signed_in_account(accounts_.origin(), "t-new");
    stored.label = label;
    ASSERT_TRUE(orvane_launcher::account::write_stored(data_, stored));
  }

  // Starts the window with `extra` arguments and waits until its tree holds `ready`.
  void launch(const std::string& ready, const std::vector<std::string>& extra = {}) {
    const fs::path key = temp_.path() / "release-key.pem";
    test_support::write_file(key, host_.signer().public_key_pem());
    std::vector<std::string> args{ORVANE_PROBE, "window", "--data", data_.string(), "--root", root_url(),
                                  "--accounts", accounts_.origin(), "--ca", test_support::test_ca().ca_file.string(),
                                  "--key", key.string(), "--tree", tree_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(x_.start(probe_, args));
    ASSERT_TRUE(wait_for(ready)) << tree();
    ASSERT_TRUE(window_.find());
    window_.focus();
  }

  // Resizes the window and waits for a frame drawn at the new size.
  void resize(int width, int height) {
    ASSERT_TRUE(window_.resize(width, height, 60s)) << tree().substr(0, tree().find('\n'));
  }

  // Where the window finds its games.
  virtual std::string root_url() const { return host_.root_url(); }
  std::string tree() const { return window_.tree(); }
  bool wait_for(const std::string& needle) { return window_.wait_for(needle, 60s); }
  std::string line(const std::string& id) const { return element_line(tree(), id); }
  std::string selected() const { return test_support::read_text_file(data_ / "selected-game"); }

  void key(const std::string& name) { window_.key(name); }
  void click(const std::string& id) { ASSERT_TRUE(window_.click(id)) << id << " is not in the window"; }
  void shot(const std::string& name) { window_.shot(name); }

  test_support::TempDir temp_;
  const fs::path data_ = temp_.path() / "data";
  const fs::path tree_ = temp_.path() / "tree.jsonl";
  // About half a second for alpha's 24 MiB: frames are drawn at most ten times a second.
  test_support::ReleaseHost host_{test_support::EnvelopeSigner(), std::nullopt, 48 << 20};
  test_support::accounts::FakeService accounts_;
  test_support::Xvfb x_;
  test_support::Child probe_;
  test_support::ProbeWindow window_{
      x_, {tree_, fs::path(ORVANE_BUILD_DIR) / "screenshots", "library-xvfb-", 150ms, ""}};
};

// The release host's tree as nginx serves it to a fresh install, except that the answer
// for one object waits until the test lets it go: the install it belongs to stays in
// progress, and on screen, until then.
class HoldingHost {
 public:
  HoldingHost(const test_support::ReleaseHost& host, std::string held_object)
      : held_path_("/" + test_support::ReleaseHost::object_path(held_object)) {
    server_.otherwise([tree = host.tree(), held = held_path_, gate = gate_](const test_support::RecordedRequest& request) {
      const fs::path file = tree / request.path().substr(1);
      std::error_code error;
      if (request.path().find("..") != std::string::npos || !fs::is_regular_file(file, error)) {
        return test_support::Answer::status(404);
      }
      auto answer = test_support::Answer::ok(test_support::read_file(file));
      if (request.path() == held) answer.held(gate);
      return answer;
    });
  }
  std::string root_url() const { return server_.origin() + "/"; }
  // Whether the held object was asked for.
  bool asked() const {
    for (const auto& request : server_.requests()) {
      if (request.path() == held_path_) return true;
    }
    return false;
  }
  void release() { gate_->open(); }

 private:
  std::string held_path_;
  std::shared_ptr<test_support::Gate> gate_ = std::make_shared<test_support::Gate>();
  test_support::ScriptedServer server_;
};

class LibraryWindowXvfb : public LauncherWindowXvfb {
 protected:
  void SetUp() override {
    LauncherWindowXvfb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A release of "alpha" whose install waits for its data until the test has seen it run.
    holding_.emplace(host_, publish_alpha_release());
    host_.publish_catalog(R"({"schema":1,"kind":"catalog","issuedAt":"2026-12-01T00:00:00.000Z","games":[)" +
                          native("alpha") + "," + native("beta") + "," + native("gamma") + "]}");
    sign_in();
    launch("\"id\":\"game-gamma\"");
  }
  std::string root_url() const override { return holding_->root_url(); }

  std::optional<HoldingHost> holding_;
};

TEST_F(LibraryWindowXvfb, KeysClicksInstallUninstallAndSignOut) {
  shot("1-start");
  ASSERT_TRUE(wait_for("Game alpha"));

  key("Right");
  ASSERT_TRUE(test_support::wait_for_text(data_ / "selected-game", "beta")) << selected();
  EXPECT_EQ(selected(), "beta");
  ASSERT_TRUE(wait_for("Game beta A game"));
  shot("2-right-selects-beta");

  click("game-gamma");
  ASSERT_TRUE(test_support::wait_for_text(data_ / "selected-game", "gamma")) << selected();
  EXPECT_EQ(selected(), "gamma");
  shot("3-click-selects-gamma");

  key("Tab");
  ASSERT_TRUE(wait_for("{\"id\":\"sign-out\"")) << tree();
  for (int i = 0; i < 200 && line("sign-out").find("\"focused\":true") == std::string::npos; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(line("sign-out").find("\"focused\":true"), std::string::npos) << line("sign-out");
  shot("4-tab-focuses-sign-out");

  click("game-alpha");
  ASSERT_TRUE(wait_for("\"id\":\"primary-Install\"")) << tree();
  click("primary-Install");
  // The data's answer waits, so the install shows until it is let go.
  const bool installing = wait_for("Installing: ");
  holding_->release();
  ASSERT_TRUE(installing) << tree();
  ASSERT_TRUE(wait_for("Version 1.0.0 · up to date")) << tree();
  EXPECT_TRUE(holding_->asked());
  shot("5-installed");

  // The prompt's answers are the tree's elements "0" (confirm) and "1" (cancel); its question
  // ("Uninstall Game alpha?") is in the screenshot.
  click("secondary-Uninstall");
  ASSERT_TRUE(wait_for(kPromptOpen)) << tree();
  EXPECT_NE(line("0").find("\"text\":\"Uninstall\""), std::string::npos) << line("0");
  shot("6-uninstall-prompt");
  key("Escape");
  for (int i = 0; i < 200 && tree().find(kPromptOpen) != std::string::npos; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(tree().find(kPromptOpen), std::string::npos);
  EXPECT_NE(tree().find("Version 1.0.0 · up to date"), std::string::npos) << "Escape keeps the game";
  EXPECT_TRUE(fs::exists(data_ / "Games" / "alpha"));
  shot("7-escape-keeps");

  click("secondary-Uninstall");
  ASSERT_TRUE(wait_for(kPromptOpen)) << tree();
  key("Return");
  ASSERT_TRUE(wait_for("\"id\":\"primary-Install\"")) << tree();
  EXPECT_FALSE(fs::exists(data_ / "Games" / "alpha" / "state.json"));
  shot("8-enter-removes");

  click("sign-out");
  ASSERT_TRUE(wait_for("{\"id\":\"0\"")) << tree();
  EXPECT_NE(line("0").find("\"text\":\"Sign out\""), std::string::npos) << line("0");
  shot("9-sign-out-prompt");
  key("Return");
  ASSERT_TRUE(wait_for("{\"id\":\"account-card\"")) << tree();
  shot("10-signed-out");
}

// The id of the element the tree reports focused, or "nothing".
std::string focused_in(const std::string& tree) {
  const auto at = tree.find("\"focused\":true");
  if (at == std::string::npos) return "nothing";
  const auto line = tree.rfind("{\"id\":\"", at) + 7;
  return tree.substr(line, tree.find('"', line) - line);
}

// "alpha" with a website, so that a button follows the main one in tab order whatever the
// game's state.
class FocusXvfb : public LauncherWindowXvfb {
 protected:
  void SetUp() override {
    LauncherWindowXvfb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    publish_alpha_release();
    std::string alpha = native("alpha");
    alpha.insert(alpha.rfind(",\"native\""), R"(,"website":"https://alpha.example/")");
    host_.publish_catalog(R"({"schema":1,"kind":"catalog","issuedAt":"2026-12-01T00:00:00.000Z","games":[)" + alpha +
                          "," + native("beta") + "]}");
    sign_in();
    // The launcher hands its environment on to the game it starts.
    ::setenv("ORVANE_FAKE_GAME_REPORT", report_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("ORVANE_FAKE_GAME_REPORT"); }

  std::string focused() const { return focused_in(tree()); }
  bool wait_focused(const std::string& id) {
    for (int i = 0; i < 3000 && focused() != id; ++i) std::this_thread::sleep_for(20ms);
    return focused() == id;
  }
  // Tab until `id` holds the focus, at most `limit` times.
  bool tab_to(const std::string& id, int limit = 8) {
    for (int i = 0; i < limit && focused() != id; ++i) {
      const std::string before = focused();
      key("Tab");
      for (int j = 0; j < 200 && focused() == before; ++j) std::this_thread::sleep_for(20ms);
    }
    return focused() == id;
  }
  // Runs `step` while noting the focused element of every frame written meanwhile.
  std::set<std::string> focus_during(const std::function<void()>& step) {
    std::set<std::string> seen;
    std::atomic<bool> stop = false;
    std::thread watch([&] {
      while (!stop) {
        const std::string frame = tree();
        if (frame.find(kPromptOpen) == std::string::npos && frame.find("\"id\":\"detail\"") != std::string::npos) {
          seen.insert(focused_in(frame));
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    step();
    stop = true;
    watch.join();
    return seen;
  }

  const fs::path report_ = temp_.path() / "game-report.json";
};

// At both sizes, keys only: Install's place goes to Cancel and then Play; the disabled
// "Playing" button hands the focus on to "Visit website"; an uninstall confirmed in its
// prompt leaves it there too. The ring follows, as the keys showed it.
TEST_F(FocusXvfb, TheFocusAfterInstallPlayAndUninstall) {
  launch("\"id\":\"primary-Install\"");
  for (const auto& [width, height] : {std::pair{1180, 740}, std::pair{900, 600}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    if (width != 1180) resize(width, height);
    ASSERT_TRUE(tab_to("primary-Install")) << tree();

    const auto installing = focus_during([&] {
      key("Return");
      ASSERT_TRUE(wait_for("Version 1.0.0 · up to date")) << tree();
      ASSERT_TRUE(wait_focused("primary-Play")) << tree();
    });
    for (const std::string& id : installing) {
      EXPECT_TRUE(id == "primary-Install" || id == "primary-Cancel" || id == "primary-Play") << id;
    }
    shot("focus-after-install-" + size);
    key("Tab");
    EXPECT_TRUE(wait_focused("secondary-Repair")) << tree();
    key("shift+Tab");
    ASSERT_TRUE(wait_focused("primary-Play")) << tree();

    fs::remove(report_);
    key("Return");
    ASSERT_TRUE(wait_for("Playing now")) << tree();
    EXPECT_TRUE(wait_focused("secondary-Website")) << tree();
    EXPECT_NE(line("primary-Play").find("\"disabled\":true"), std::string::npos) << line("primary-Play");
    EXPECT_NE(line("primary-Play").find("\"focused\":false"), std::string::npos) << line("primary-Play");
    shot("focus-after-play-" + size);
    const auto report = test_support::wait_for_fake_game_report(report_);
    ASSERT_TRUE(report) << "the game did not start";
    ::kill(report->pid, SIGTERM);
    ASSERT_TRUE(wait_for("{\"id\":\"secondary-Uninstall\"")) << tree();

    ASSERT_TRUE(tab_to("secondary-Uninstall")) << tree();
    const auto uninstalling = focus_during([&] {
      key("Return");
      ASSERT_TRUE(wait_for(kPromptOpen)) << tree();
      key("Return");
      ASSERT_TRUE(wait_for("{\"id\":\"primary-Install\"")) << tree();
      ASSERT_TRUE(wait_focused("secondary-Website")) << tree();
    });
    for (const std::string& id : uninstalling) {
      EXPECT_TRUE(id == "secondary-Uninstall" || id == "secondary-Website") << id;
    }
    EXPECT_FALSE(fs::exists(data_ / "Games" / "alpha" / "state.json"));
    shot("focus-after-uninstall-" + size);
  }
}

// Two hundred web games, cached as an earlier run left them so that the window's first
// library frame has every one, and `selected-game` naming one far along the shelf.
void two_hundred_games_remembering(const test_support::ReleaseHost& host, const fs::path& data,
                                   const std::string& remembered) {
  std::string games;
  for (int i = 1; i <= 200; ++i) {
    const std::string id = "g" + std::to_string(i);
    games += std::string(i > 1 ? "," : "") + R"({"id":")" + id + R"(","name":"Game )" + id +
             R"(","tagline":"","description":"","web":{"url":"https://)" + id + R"(.example/"}})";
  }
  host.publish_catalog(R"({"schema":1,"kind":"catalog","issuedAt":"2026-12-01T00:00:00.000Z","games":[)" + games +
                       "]}");
  fs::create_directories(data / "Cache");
  fs::copy_file(host.tree() / "catalog.json", data / "Cache" / "catalog.json");
  test_support::write_file(data / "selected-game", remembered);
}

// The window opens with the remembered game's card in view, whether the account was
// signed in at start or the player signs in at the smallest window.
TEST_F(LauncherWindowXvfb, ARememberedGameFarAlongTheShelfOpensInView) {
  two_hundred_games_remembering(host_, data_, "g150");
  sign_in();
  launch("\"id\":\"game-g150\"");
  ASSERT_TRUE(wait_for("\"id\":\"detail\"")) << tree();
  EXPECT_NE(line("detail").find("Game g150"), std::string::npos) << line("detail");
  const std::string shelf = line("shelf"), card = line("game-g150");
  EXPECT_GE(field(card, "x"), field(shelf, "x")) << card;
  EXPECT_LE(field(card, "x") + field(card, "w"), field(shelf, "x") + field(shelf, "w") + 0.01f) << card;
  EXPECT_EQ(selected(), "g150");
  shot("remembered-far-1180x740");
}

TEST_F(LauncherWindowXvfb, ARememberedGameOpensInViewWhenThePlayerSignsInAtTheSmallestWindow) {
  two_hundred_games_remembering(host_, data_, "g150");
  accounts_.answer("POST /v1/sign-in",
                   test_support::accounts::json_answer(test_support::accounts::SessionAnswer{}.json()));
  launch("\"id\":\"submit\"");
  resize(900, 600);
  // The e-mail field follows the last provider button in tab order. Each Tab waits for the
  // frame that moves the focus, so that one drawn late does not take a second Tab past it
  // (from one field to the other, neither named in the tree, it waits its full time).
  for (int i = 0; i < 20 && focused_in(tree()) != "google"; ++i) {
    const std::string before = focused_in(tree());
    key("Tab");
    for (int j = 0; j < 250 && focused_in(tree()) == before; ++j) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(focused_in(tree()), "google") << tree();
  key("Tab");
  x_.run("xdotool type --delay 20 'ada@example.com'");
  key("Tab");
  x_.run("xdotool type --delay 20 'pass word'");
  key("Return");
  ASSERT_TRUE(wait_for("\"id\":\"game-g150\"")) << tree();
  ASSERT_TRUE(wait_for("\"id\":\"detail\"")) << tree();
  EXPECT_NE(line("detail").find("Game g150"), std::string::npos) << line("detail");
  const std::string shelf = line("shelf"), card = line("game-g150");
  EXPECT_GE(field(card, "x"), field(shelf, "x")) << card;
  EXPECT_LE(field(card, "x") + field(card, "w"), field(shelf, "x") + field(shelf, "w") + 0.01f) << card;
  EXPECT_FLOAT_EQ(field(shelf, "w"), 900.f - 96.f);
  shot("remembered-far-after-sign-in-900x600");
}

// The smallest window with the offline notice, a ready launcher update and a long account
// label: every element keeps inside the 52 px header, the restart button and "Sign out" on
// one line each, the notice cut with "…".
TEST_F(LauncherWindowXvfb, TheHeaderAtTheSmallestWindowKeepsEverythingInside) {
  const std::string build = test_support::read_file(ORVANE_FAKE_GAME);
  host_.publish_object(build);
  host_.publish_release(orvane_launcher::self_update::kGame, orvane_launcher::self_update::kChannel, "linux-x64",
                        launcher_core::installer_fixture::release_json(orvane_launcher::self_update::kGame, "0.1.141",
                                                                       "2026-11-08T10:00:00.000Z",
                                                                       {{"launcher", build, true}}));
  // The catalog's address is a folder: the host answers with a redirect, so the library is
  // offline while the launcher's own release still comes.
  host_.put("catalog.json/index.html", "");
  test_support::write_file(temp_.path() / "bin" / "launcher", "old build");
  sign_in("a.rather.long.account.label.for.the.header@players.orvane.example");
  launch("\"text\":\"Restart now\"", {"--executable", (temp_.path() / "bin" / "launcher").string()});
  click("1");  // Later
  ASSERT_TRUE(wait_for("\"id\":\"restart\"")) << tree();
  ASSERT_TRUE(wait_for("\"id\":\"notice\"")) << tree();
  for (int i = 0; i < 200 && tree().find(kPromptOpen) != std::string::npos; ++i) std::this_thread::sleep_for(20ms);

  float one_line_pill = 0, one_line_sign_out = 0;
  for (const auto& [width, height] : {std::pair{1180, 740}, std::pair{900, 600}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    if (width != 1180) resize(width, height);
    const std::string header = line("header");
    ASSERT_FALSE(header.empty()) << tree();
    EXPECT_FLOAT_EQ(field(header, "h"), 52.f);
    EXPECT_FLOAT_EQ(field(header, "w"), static_cast<float>(width));
    for (const char* id : {"notice", "restart", "account-label", "sign-out"}) {
      const std::string element = line(id);
      ASSERT_FALSE(element.empty()) << id;
      EXPECT_GE(field(element, "x"), field(header, "x")) << element;
      EXPECT_GE(field(element, "y"), field(header, "y")) << element;
      EXPECT_LE(field(element, "x") + field(element, "w"), field(header, "x") + field(header, "w") + 0.01f) << element;
      EXPECT_LE(field(element, "y") + field(element, "h"), field(header, "y") + field(header, "h") + 0.01f) << element;
    }
    EXPECT_NE(line("restart").find("\"text\":\"Restart to update the launcher to 0.1.141\""), std::string::npos);
    EXPECT_NE(line("notice").find("\"text\":\"Can't"), std::string::npos) << line("notice");
    EXPECT_NE(line("notice").find("…\"}"), std::string::npos) << line("notice");
    // One line each: as tall at the smallest window as at the first.
    if (width == 1180) {
      one_line_pill = field(line("restart"), "h");
      one_line_sign_out = field(line("sign-out"), "h");
    }
    EXPECT_FLOAT_EQ(field(line("restart"), "h"), one_line_pill);
    EXPECT_FLOAT_EQ(field(line("sign-out"), "h"), one_line_sign_out);
    EXPECT_LT(one_line_pill, 40.f);
    shot("header-" + size);
  }
}

}  // namespace
