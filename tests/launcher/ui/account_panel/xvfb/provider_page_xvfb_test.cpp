// The provider page of a browser sign-in as the desktop's URL handler receives it: the real
// window (`orvane-probe window`) under Xvfb against a fake accounts service, clicks from
// xdotool, and a recording xdg-open first on PATH. Skipped where the X tools are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

class ProviderPageXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      if (!test_support::on_path(tool)) GTEST_SKIP() << tool << " is missing (scripts/deps installs xvfb, xdotool, imagemagick)";
    }
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    accounts_.answer("GET /.well-known/orvane-accounts.json", json_answer(test_support::accounts::discovery_json()));
    accounts_.answer("POST /v1/provider-flows/f1/result", json_answer(R"({"pending":true})", 202));
    accounts_.answer("POST /v1/provider-flows/f1/cancel", json_answer("{}"));
    const fs::path bin = temp_.path() / "bin";
    fs::create_directories(bin);
    test_support::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened_.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ASSERT_TRUE(x_.start(probe_,
                         {ORVANE_PROBE, "window", "--data", (temp_.path() / "data").string(), "--accounts",
                          accounts_.origin(), "--ca", test_support::test_ca().ca_file.string(), "--tree",
                          tree_.string()},
                         {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"), "BROWSER=", "DEFAULT_BROWSER="}));
    ASSERT_TRUE(wait_for("{\"id\":\"google\"")) << tree();
    window_ = x_.run("xdotool search --onlyvisible --name '^Orvane Launcher$'");
    window_ = window_.substr(0, window_.find('\n'));
    ASSERT_FALSE(window_.empty());
  }

  // The provider sign-in answers flow "f1" with this page address, as written.
  void serve_page(const std::string& page) {
    std::string escaped;
    for (char c : page) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    accounts_.answer("POST /v1/provider-sign-in",
                     json_answer(R"({"flow":"f1","url":")" + escaped + R"(","pollSeconds":60})"));
  }
  std::string tree() const { return test_support::read_text_file(tree_); }
  bool wait_for(const std::string& needle) { return test_support::wait_for_text(tree_, needle, 60s); }
  void click(const std::string& id) {
    const std::string line = element_line(tree(), id);
    ASSERT_GT(field(line, "w"), 0) << id << " is not in the window";
    x_.run("xdotool mousemove --window " + window_ + " " +
           std::to_string(static_cast<int>(field(line, "x") + field(line, "w") / 2)) + " " +
           std::to_string(static_cast<int>(field(line, "y") + field(line, "h") / 2)) + " click 1");
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream in(fs::exists(opened_) ? test_support::read_text_file(opened_) : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool wait_for_opened(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (opened().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return opened().size() >= count;
  }
  void shot(const std::string& name) {
    std::this_thread::sleep_for(200ms);  // the frame after the last change
    const fs::path dir = fs::path(ORVANE_BUILD_DIR) / "screenshots";
    fs::create_directories(dir);
    x_.run("import -window " + window_ + " " + (dir / ("provider-page-xvfb-" + name + ".png")).string());
  }

  test_support::TempDir temp_;
  const fs::path tree_ = temp_.path() / "tree.jsonl";
  const fs::path opened_ = temp_.path() / "opened.txt";
  test_support::accounts::FakeService accounts_;
  test_support::Xvfb x_;
  test_support::Child probe_;
  std::string window_;
};

// Host 127.0.0.1 for the URL Standard, which reads "\" as "/"; host evil.test for Qt's
// lenient reading, which takes "127.0.0.1:PORT\" for a user info.
TEST_F(ProviderPageXvfb, APageThatOtherReadersTakeToAnotherHostIsNeverOpened) {
  serve_page(accounts_.origin() + "\\@evil.test/phish");
  click("google");
  ASSERT_TRUE(wait_for("Can't reach Orvane accounts right now. Try again soon.")) << tree();
  EXPECT_TRUE(accounts_.wait_for("POST", "/v1/provider-sign-in", 1));
  shot("another-host");
  EXPECT_EQ(tree().find("Continue in your browser"), std::string::npos);
  EXPECT_EQ(opened(), std::vector<std::string>{}) << "the start has returned: nothing is left to open";
}

// The page and its reopening reach the handler in the form the check read.
TEST_F(ProviderPageXvfb, ThePageAndOpenThePageAgainGiveTheHandlerTheCheckedAddress) {
  std::string spelled = accounts_.origin() + "/provider/./start?flow=f1";
  spelled.replace(0, 5, "HTTPS");
  serve_page(spelled);
  click("google");
  ASSERT_TRUE(wait_for("Continue in your browser")) << tree();
  const std::string checked = accounts_.origin() + "/provider/start?flow=f1";
  ASSERT_TRUE(wait_for_opened(1));
  EXPECT_EQ(opened(), std::vector<std::string>{checked});
  ASSERT_TRUE(wait_for("{\"id\":\"reopen\"")) << tree();
  click("reopen");
  ASSERT_TRUE(wait_for_opened(2));
  EXPECT_EQ(opened(), (std::vector<std::string>{checked, checked}));
  shot("opened-again");
}

}  // namespace
