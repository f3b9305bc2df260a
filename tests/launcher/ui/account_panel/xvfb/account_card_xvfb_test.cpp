// The signed-out card as a player drives it on a desktop: `orvane-probe window` under Xvfb
// against a fake accounts service offering both providers, keys from xdotool, the element
// tree read back, a screenshot per step under build/screenshots/. Skipped where the X tools
// are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/fake_accounts.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::accounts::json_answer;

using test_support::element_line;
using test_support::field;

struct Box {
  float x, y, w, h;
};
Box box_of(const std::string& line) { return {field(line, "x"), field(line, "y"), field(line, "w"), field(line, "h")}; }

// Whether the frame shows `id` wholly inside the card's visible area (inside its 1 px border).
bool inside_card(const std::string& tree, const std::string& id) {
  const Box card = box_of(element_line(tree, "account-card"));
  const Box shown = box_of(element_line(tree, id));
  return shown.y >= card.y + 1 && shown.y + shown.h <= card.y + card.h - 1 && shown.x >= card.x + 1 &&
         shown.x + shown.w <= card.x + card.w - 1;
}

class AccountCardXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      if (!test_support::on_path(tool)) GTEST_SKIP() << tool << " is missing (scripts/deps installs xvfb, xdotool, imagemagick)";
    }
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    // The discovery waits for the test: the card says "Connecting…" until then.
    accounts_.answer("GET /.well-known/orvane-accounts.json",
                     json_answer(test_support::accounts::discovery_json()).held(discovery_gate_));
    accounts_.answer("POST /v1/sign-in", test_support::accounts::failure(401, "invalid_credentials"));
    const std::string flow = R"({"flow":"f1","url":")" + accounts_.origin() +
                             R"(/provider/start?flow=f1","pollSeconds":60})";
    accounts_.answer("POST /v1/provider-sign-in", json_answer(flow));
    accounts_.answer("POST /v1/provider-flows/f1/result", json_answer(R"({"pending":true})", 202));
    accounts_.answer("POST /v1/provider-flows/f1/cancel", json_answer("{}"));
    // The provider page goes to a handler that only writes it down.
    const fs::path bin = temp_.path() / "bin";
    fs::create_directories(bin);
    test_support::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ASSERT_TRUE(x_.start(probe_,
                         {ORVANE_PROBE, "window", "--data", (temp_.path() / "data").string(), "--accounts",
                          accounts_.origin(), "--ca", test_support::test_ca().ca_file.string(), "--tree",
                          tree_.string()},
                         {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")}));
    ASSERT_TRUE(wait_for("Connecting to Orvane accounts")) << tree();
    window_ = x_.run("xdotool search --onlyvisible --name '^Orvane Launcher$'");
    window_ = window_.substr(0, window_.find('\n'));
    ASSERT_FALSE(window_.empty());
    x_.run("xdotool windowfocus --sync " + window_);
  }
  void TearDown() override { discovery_gate_->open(); }

  std::string tree() const { return test_support::read_text_file(tree_); }
  bool wait_for(const std::string& needle) { return test_support::wait_for_text(tree_, needle, 60s); }
  // Waits until the last frame's line of `id` holds `needle`.
  bool wait_for_line(const std::string& id, const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (element_line(tree(), id).find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void resize(int width, int height) {
    x_.run("xdotool windowsize --sync " + window_ + " " + std::to_string(width) + " " + std::to_string(height));
    ASSERT_TRUE(wait_for("\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height))) << tree();
  }
  void key(const std::string& names) { x_.run("xdotool key --delay 30 " + names); }
  void type(const std::string& text) { x_.run("xdotool type --delay 30 '" + text + "'"); }
  void click(const std::string& id) {
    const Box b = box_of(element_line(tree(), id));
    ASSERT_GT(b.w, 0) << id << " is not in the window";
    x_.run("xdotool mousemove --window " + window_ + " " + std::to_string(static_cast<int>(b.x + b.w / 2)) + " " +
           std::to_string(static_cast<int>(b.y + b.h / 2)) + " click 1");
  }
  void shot(const std::string& name) {
    std::this_thread::sleep_for(200ms);  // the frame after the last change
    const fs::path dir = fs::path(ORVANE_BUILD_DIR) / "screenshots";
    fs::create_directories(dir);
    x_.run("import -window " + window_ + " " + (dir / ("account-xvfb-" + name + ".png")).string());
  }
  // Signs in with what is typed after the form's first field took the focus; true when
  // the service got exactly that address.
  bool signs_in_as(const std::string& email, std::size_t nth) {
    key("ctrl+a");
    type(email);
    key("Tab ctrl+a");
    type("not the password");
    key("Return");
    if (!accounts_.wait_for("POST", "/v1/sign-in", nth)) return false;
    const auto sent = accounts_.requests("POST", "/v1/sign-in");
    return sent.size() == nth && sent.back().body.find("\"" + email + "\"") != std::string::npos;
  }

  std::shared_ptr<test_support::Gate> discovery_gate_ = std::make_shared<test_support::Gate>();
  test_support::TempDir temp_;
  const fs::path tree_ = temp_.path() / "tree.jsonl";
  const fs::path opened_ = temp_.path() / "opened.txt";
  test_support::accounts::FakeService accounts_;
  test_support::Xvfb x_;
  test_support::Child probe_;
  std::string window_;
};

TEST_F(AccountCardXvfb, TypedTextLandsInTheFormAndTabKeepsEachButtonInsideTheCard) {
  resize(900, 600);
  shot("1-connecting-900x600");

  // The form replaces "Connecting…": what the player types goes to its e-mail field.
  discovery_gate_->open();
  ASSERT_TRUE(wait_for("{\"id\":\"submit\"")) << tree();
  ASSERT_TRUE(signs_in_as("ada@example.com", 1)) << tree();
  ASSERT_TRUE(wait_for("That email address or password isn't right.")) << tree();
  shot("2-typed-after-connecting-900x600");

  // From the password field, Tab reaches "Sign in", the two links and, wrapping, the
  // providers above: each wholly inside the card's visible area (inside its 1 px border).
  for (const std::string id : {"submit", "forgot", "create", "apple", "google"}) {
    key("Tab");
    ASSERT_TRUE(wait_for_line(id, "\"focused\":true")) << id << "\n" << tree();
    // The card may scroll it into view in a later frame than the one that shows the focus.
    std::string last = tree();
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !inside_card(last, id) && std::chrono::steady_clock::now() < deadline; last = tree()) {
      std::this_thread::sleep_for(20ms);
    }
    const Box card = box_of(element_line(last, "account-card"));
    const Box shown = box_of(element_line(last, id));
    EXPECT_GE(shown.y, card.y + 1) << id << "\n" << last;
    EXPECT_LE(shown.y + shown.h, card.y + card.h - 1) << id << "\n" << last;
    EXPECT_GE(shown.x, card.x + 1) << id;
    EXPECT_LE(shown.x + shown.w, card.x + card.w - 1) << id;
    shot("3-tab-to-" + id + "-900x600");
  }

  // The browser view, then Cancel: the form is back with its e-mail field focused.
  key("Return");
  ASSERT_TRUE(wait_for("Continue in your browser")) << tree();
  shot("4-browser-900x600");
  click("cancel-flow");
  ASSERT_TRUE(wait_for_line("submit", "\"id\":\"submit\"")) << tree();
  ASSERT_TRUE(accounts_.wait_for("POST", "/v1/provider-flows/f1/cancel", 1));
  ASSERT_TRUE(signs_in_as("bob@example.com", 2)) << tree();
  shot("5-typed-after-cancel-900x600");

  resize(1180, 740);
  shot("6-typed-after-cancel-1180x740");
}

}  // namespace
