// The signed-out card as a player drives it on a desktop: `orvane-probe window` under Xvfb
// against a fake accounts service offering both providers, keys from xdotool, the element
// tree read back, a screenshot per step under build/screenshots/. Skipped where the X tools
// are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/support/fake_accounts.hpp"
#include "tests/support/probe_window_xvfb.hpp"
#include "tests/support/recording_opener.hpp"
#include "tests/support/tcp_table.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Answer;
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

class AccountCardXvfb : public ::testing::Test, protected test_support::SignedOutProbeWindow {
 protected:
  AccountCardXvfb()
      : SignedOutProbeWindow({{}, fs::path(ORVANE_BUILD_DIR) / "screenshots", "account-xvfb-", 200ms, "--delay 30"}) {}

  void SetUp() override {
    const std::string missing = test_support::missing_tool({"Xvfb", "xdotool", "import"});
    if (!missing.empty()) GTEST_SKIP() << missing << " is missing (scripts/deps installs xvfb, xdotool, imagemagick)";
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    // The discovery waits for the test: the card says "Connecting…" until then.
    accounts_.answer("GET /.well-known/orvane-accounts.json", discovery_answer().held(discovery_gate_));
    accounts_.answer("POST /v1/sign-in", test_support::accounts::failure(401, "invalid_credentials"));
    const std::string flow = R"({"flow":"f1","url":")" + accounts_.origin() +
                             R"(/provider/start?flow=f1","pollSeconds":60})";
    accounts_.answer("POST /v1/provider-sign-in", json_answer(flow));
    accounts_.answer("POST /v1/provider-flows/f1/result", json_answer(R"({"pending":true})", 202));
    accounts_.answer("POST /v1/provider-flows/f1/cancel", json_answer("{}"));
    ASSERT_TRUE(start_signed_out(ORVANE_PROBE, {"PATH=" + opener_.path()}, "Connecting to Orvane accounts"))
        << tree();
    window_.focus();
  }
  void TearDown() override { discovery_gate_->open(); }

  // The service's discovery answer, and what follows it on its connection.
  virtual Answer discovery_answer() const { return json_answer(test_support::accounts::discovery_json()); }

  std::string tree() const { return window_.tree(); }
  bool wait_for(const std::string& needle) { return window_.wait_for(needle, 60s); }
  bool wait_for_line(const std::string& id, const std::string& needle) {
    return window_.wait_for_line(id, needle, 30s);
  }
  void resize(int width, int height) { ASSERT_TRUE(window_.resize(width, height, 60s)) << tree(); }
  void key(const std::string& names) { window_.key(names); }
  void type(const std::string& text) { window_.type(text); }
  void click(const std::string& id) { ASSERT_TRUE(window_.click(id)) << id << " is not in the window"; }
  void shot(const std::string& name) { window_.shot(name); }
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
  // The provider page goes to a handler that only writes it down.
  const test_support::RecordingOpener opener_{temp_.path() / "bin"};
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

// The service gives up on the connection its discovery answer came on once it lies idle:
// a 408, then a reset.
class AccountCardAfterAnIdleResetXvfb : public AccountCardXvfb {
 protected:
  Answer discovery_answer() const override {
    return AccountCardXvfb::discovery_answer()
        .then_unasked(Answer::Unasked::RequestTimeout, Answer::Close::Reset)
        .unasked_held(idle_gate_);
  }

  std::shared_ptr<test_support::Gate> idle_gate_ = std::make_shared<test_support::Gate>();
};

// A sign-in typed after that goes out once, on a new connection, and signs in.
TEST_F(AccountCardAfterAnIdleResetXvfb, ASignInTypedAfterTheServiceResetItsIdleConnectionSignsIn) {
  accounts_.answer("POST /v1/sign-in", json_answer(test_support::accounts::SessionAnswer{}.json()));
  discovery_gate_->open();
  ASSERT_TRUE(wait_for("{\"id\":\"submit\"")) << tree();
  idle_gate_->open();
  // The window asks for discovery again as it takes the focus: each such connection is reset.
  ASSERT_TRUE(test_support::wait_for_no_connection_to(accounts_.port(), std::to_string(probe_.pid)))
      << "the reset never reached the window";
  std::set<std::size_t> reset;
  for (const auto& request : accounts_.requests("GET", "/.well-known/orvane-accounts.json"))
    reset.insert(request.connection);
  ASSERT_FALSE(reset.empty());
  shot("idle-reset-1-form-1180x740");

  ASSERT_TRUE(signs_in_as("ada@example.com", 1)) << tree();
  ASSERT_TRUE(wait_for("{\"id\":\"sign-out\"")) << tree();
  shot("idle-reset-2-signed-in-1180x740");
  resize(900, 600);
  shot("idle-reset-2-signed-in-900x600");

  const auto sign_ins = accounts_.requests("POST", "/v1/sign-in");
  ASSERT_EQ(sign_ins.size(), 1u);
  EXPECT_FALSE(reset.contains(sign_ins[0].connection)) << "it went out on a connection the service had reset";
}

}  // namespace
