// The provider page of a browser sign-in as the desktop's URL handler receives it: the real
// window (`orvane-probe window`) under Xvfb against a fake accounts service, clicks from
// xdotool, and a recording xdg-open first on PATH. Skipped where the X tools are missing.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_accounts.hpp"
#include "tests/support/probe_window_xvfb.hpp"
#include "tests/support/pseudo_terminal.hpp"
#include "tests/support/recording_opener.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::accounts::json_answer;

class ProviderPageXvfb : public ::testing::Test, protected test_support::SignedOutProbeWindow {
 protected:
  // `opener_before`: shell lines the recording xdg-open runs before it records.
  explicit ProviderPageXvfb(const std::string& opener_before = "")
      : SignedOutProbeWindow({{}, fs::path(ORVANE_BUILD_DIR) / "screenshots", "provider-page-xvfb-", 200ms, ""}),
        opener_(temp_.path() / "bin", "xdg-open", opener_before) {}

  void SetUp() override {
    const std::string missing = test_support::missing_tool({"Xvfb", "xdotool", "import"});
    if (!missing.empty()) GTEST_SKIP() << missing << " is missing (scripts/deps installs xvfb, xdotool, imagemagick)";
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    accounts_.answer("GET /.well-known/orvane-accounts.json", json_answer(test_support::accounts::discovery_json()));
    accounts_.answer("POST /v1/provider-flows/f1/result", json_answer(R"({"pending":true})", 202));
    accounts_.answer("POST /v1/provider-flows/f1/cancel", json_answer("{}"));
    ASSERT_TRUE(start_signed_out(ORVANE_PROBE, environment(), "{\"id\":\"google\"", probe_options(), streams()))
        << tree();
  }

  // Options for the window's command beyond the fixture's own.
  virtual std::vector<std::string> probe_options() const { return {}; }
  // The window's environment beyond the display's: the recording xdg-open first on PATH.
  virtual std::vector<std::string> environment() const {
    return {"PATH=" + opener_.path(), "BROWSER=", "DEFAULT_BROWSER="};
  }
  virtual Streams streams() const { return {}; }

  // The provider sign-in answers flow "f1" with this page address, as written.
  void serve_page(const std::string& page) {
    std::string escaped;
    for (char c : page) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    accounts_.answer("POST /v1/provider-sign-in",
                     json_answer(R"({"flow":"f1","url":")" + escaped + R"(","pollSeconds":60})"));
  }
  std::string tree() const { return window_.tree(); }
  bool wait_for(const std::string& needle) { return window_.wait_for(needle, 60s); }
  void click(const std::string& id) { ASSERT_TRUE(window_.click(id)) << id << " is not in the window"; }
  std::vector<std::string> opened() const { return opener_.opened(); }
  bool wait_for_opened(std::size_t count) { return opener_.wait_for_opened(count, 30s); }
  void shot(const std::string& name) { window_.shot(name); }
  void resize(int width, int height) { ASSERT_TRUE(window_.resize(width, height, 60s)) << tree(); }

  const test_support::RecordingOpener opener_;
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

// The browser the handler starts holds none of the launcher's sockets: not its connections
// to the services, nor the pools' wake-up pairs, nor the return server's listener.
TEST_F(ProviderPageXvfb, TheBrowserInheritsNoSocket) {
  serve_page(accounts_.origin() + "/provider/start?flow=f1");
  click("google");
  ASSERT_TRUE(wait_for_opened(1));
  const std::vector<std::string> inherited = opener_.inherited();
  ASSERT_FALSE(inherited.empty()) << "standard input, output and error at the least";
  std::vector<std::string> sockets;
  std::copy_if(inherited.begin(), inherited.end(), std::back_inserter(sockets),
               [](const std::string& name) { return name.starts_with("socket:"); });
  EXPECT_EQ(sockets, std::vector<std::string>{});
}

// The window's process holds a pipe and, from another thread, ever new socket pairs (as
// libcurl's resolver makes one per name lookup), none of them close-on-exec.
class ProviderPageAmongInheritableDescriptorsXvfb : public ProviderPageXvfb {
 protected:
  std::vector<std::string> probe_options() const override { return {"--inheritable-descriptors"}; }
};

// What the descriptors of process `pid` without close-on-exec name.
std::vector<std::string> inheritable_descriptors(pid_t pid) {
  std::vector<std::string> names;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    std::ifstream info(fs::path("/proc") / std::to_string(pid) / "fdinfo" / entry.path().filename());
    std::string field, flags;
    while (info >> field && field != "flags:") {
    }
    info >> flags;
    constexpr unsigned long kCloseOnExec = 02000000;  // O_CLOEXEC as fdinfo shows it, in octal
    if (flags.empty() || (std::strtoul(flags.c_str(), nullptr, 8) & kCloseOnExec) != 0) continue;
    names.push_back(fs::read_symlink(entry.path(), error).string());
  }
  return names;
}

// Waits until process `pid` is seen holding an inheritable pipe and socket at once (a
// listing of its descriptors may miss a pair that another thread replaces meanwhile).
bool wait_for_inheritable_pipe_and_socket(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (true) {
    const auto held = inheritable_descriptors(pid);
    const auto holds = [&](const std::string& kind) {
      return std::any_of(held.begin(), held.end(), [&](const std::string& name) { return name.starts_with(kind); });
    };
    if (holds("pipe:") && holds("socket:")) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The processes whose parent is `pid`, ended but not reaped ones included.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == pid) children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

bool wait_for_no_children(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!children_of(pid).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The handler holds the launcher's standard input, output and error and nothing else of
// it, whatever other threads open meanwhile; once it ended the window has reaped it.
TEST_F(ProviderPageAmongInheritableDescriptorsXvfb, TheBrowserHoldsNothingButTheStandardDescriptors) {
  ASSERT_TRUE(wait_for_inheritable_pipe_and_socket(probe_.pid)) << "the window's process holds none";
  serve_page(accounts_.origin() + "/provider/start?flow=f1");
  click("google");
  ASSERT_TRUE(wait_for_opened(1));
  ASSERT_TRUE(wait_for("Continue in your browser")) << tree();
  std::ostringstream names;
  for (const std::string& name : opener_.inherited()) names << name << "; ";
  EXPECT_EQ(opener_.inherited_numbers(), (std::vector<int>{0, 1, 2})) << names.str();
  EXPECT_TRUE(wait_for_no_children(probe_.pid)) << "the ended handler was not reaped";
  shot("only-standard-descriptors-1180x740");
  resize(900, 600);
  shot("only-standard-descriptors-900x600");
}

// A program other than xdg-open on PATH that the window starts for the page: recording
// programs in a folder that is the whole PATH, and the environment that picks one.
struct PickedBrowser {
  std::string name;
  std::string picked;
  std::vector<std::string> passed_over;  // on PATH too, never started
  std::vector<std::string> environment;  // "NAME=value", beside PATH and an empty DEFAULT_BROWSER
};

// For the test's name in listings: the row's own.
void PrintTo(const PickedBrowser& row, std::ostream* out) { *out << row.name; }

class PickedBrowserAmongInheritableDescriptorsXvfb : public ProviderPageAmongInheritableDescriptorsXvfb,
                                                     public ::testing::WithParamInterface<PickedBrowser> {
 protected:
  PickedBrowserAmongInheritableDescriptorsXvfb() : picked_(path_, GetParam().picked) {
    for (const std::string& name : GetParam().passed_over) {
      passed_over_.push_back(std::make_unique<test_support::RecordingOpener>(path_, name));
    }
  }

  std::vector<std::string> environment() const override {
    std::vector<std::string> entries = {"PATH=" + path_.string(), "DEFAULT_BROWSER="};
    entries.insert(entries.end(), GetParam().environment.begin(), GetParam().environment.end());
    return entries;
  }

  const fs::path path_ = temp_.path() / "path";
  const test_support::RecordingOpener picked_;
  std::vector<std::unique_ptr<test_support::RecordingOpener>> passed_over_;
};

// The picked program, like xdg-open, holds the launcher's standard input, output and error and
// nothing else of it, and is reaped; no other is started.
TEST_P(PickedBrowserAmongInheritableDescriptorsXvfb, HoldsNothingButTheStandardDescriptors) {
  ASSERT_TRUE(wait_for_inheritable_pipe_and_socket(probe_.pid)) << "the window's process holds none";
  const std::string page = accounts_.origin() + "/provider/start?flow=f1";
  serve_page(page);
  click("google");
  ASSERT_TRUE(wait_for("Continue in your browser")) << tree();
  ASSERT_TRUE(picked_.wait_for_opened(1, 30s)) << GetParam().picked << " was not started";
  EXPECT_EQ(picked_.opened(), std::vector<std::string>{page});
  std::ostringstream names;
  for (const std::string& name : picked_.inherited()) names << name << "; ";
  EXPECT_EQ(picked_.inherited_numbers(), (std::vector<int>{0, 1, 2})) << names.str();
  EXPECT_TRUE(wait_for_no_children(probe_.pid)) << "the ended program was not reaped";
  for (const auto& program : passed_over_) {
    EXPECT_EQ(program->opened(), std::vector<std::string>{}) << program->record().stem() << " was started too";
  }
  EXPECT_EQ(opener_.opened(), std::vector<std::string>{}) << "the xdg-open off PATH was started";
}

INSTANTIATE_TEST_SUITE_P(
    Picked, PickedBrowserAmongInheritableDescriptorsXvfb,
    ::testing::Values(PickedBrowser{"FirefoxWithoutXdgOpen", "firefox", {}, {"BROWSER="}},
                      PickedBrowser{"TheProgramBrowserNamesBeforeFirefox",
                                    "orvane-test-browser",
                                    {"firefox"},
                                    {"BROWSER=orvane-test-browser"}},
                      // Qt would ask the desktop portal, over a session bus that is not there.
                      PickedBrowser{"TheSandboxsXdgOpenInASnapWithoutASessionBus",
                                    "xdg-open",
                                    {},
                                    {"BROWSER=", "SNAP=/snap/orvane-launcher/1"}}),
    [](const ::testing::TestParamInfo<PickedBrowser>& info) { return info.param.name; });

// The window runs in a terminal's foreground, as when started from a shell there, with
// `stty tostop`; its URL handler is a terminal program that sets the terminal's modes and
// writes to it before it opens the page, as a terminal browser does.
class ProviderPageOnATerminalXvfb : public ProviderPageXvfb {
 protected:
  ProviderPageOnATerminalXvfb() : ProviderPageXvfb("stty -echo\nprintf 'opening %s\\n' \"$*\"") {}

  Streams streams() const override { return {{}, terminal_.path()}; }

  test_support::PseudoTerminal terminal_{true};
};

// Outside the terminal's foreground group but in its session, the terminal would stop the
// handler for good; in a session of its own it has no terminal to be stopped by.
TEST_F(ProviderPageOnATerminalXvfb, AHandlerThatSetsTheTerminalsModesAndWritesToItOpensThePage) {
  ASSERT_FALSE(terminal_.path().empty()) << "no pseudo-terminal";
  EXPECT_EQ(terminal_.foreground(), probe_.pid) << "the window is not in the terminal's foreground";
  const std::string page = accounts_.origin() + "/provider/start?flow=f1";
  serve_page(page);
  click("google");
  ASSERT_TRUE(wait_for_opened(1)) << "the handler never opened the page; the terminal shows:\n" << terminal_.output();
  EXPECT_EQ(opened(), std::vector<std::string>{page});
  EXPECT_TRUE(terminal_.wait_for_output("opening " + page, 30s)) << terminal_.output();
  const auto modes = terminal_.modes();
  ASSERT_TRUE(modes);
  EXPECT_EQ(modes->c_lflag & ECHO, 0u) << "the handler's stty -echo did not take";
  EXPECT_TRUE(wait_for_no_children(probe_.pid)) << "the ended handler was not reaped";
  ASSERT_TRUE(wait_for("Continue in your browser")) << tree();
  shot("on-a-terminal-1180x740");
  resize(900, 600);
  shot("on-a-terminal-900x600");
}

// No program on PATH opens web addresses, and the page's address holds a right-to-left
// override, a left-to-right isolate, a line separator and a C1 next-line, percent-encoded.
// XDG_RUNTIME_DIR is not set, so Qt warns of it at start.
class ProviderPageWithNoHandlerXvfb : public ProviderPageXvfb {
 protected:
  std::vector<std::string> environment() const override {
    return {"PATH=" + (temp_.path() / "nothing").string(), "BROWSER=", "DEFAULT_BROWSER=", "XDG_RUNTIME_DIR="};
  }
  Streams streams() const override { return {output_, {}}; }

  const fs::path output_ = temp_.path() / "output";
};

TEST_F(ProviderPageWithNoHandlerXvfb, StandardErrorHoldsOnlyRecordsAndNoControlOfThePageRaw) {
  const std::string page =
      accounts_.origin() + "/provider/start?flow=f1&name=%E2%80%AEa%E2%81%A6b%E2%80%A8c%C2%85d";
  serve_page(page);
  click("google");
  ASSERT_TRUE(wait_for("Continue in your browser")) << tree();
  ASSERT_TRUE(test_support::wait_for_text(output_, "no program to open web addresses with was found for " + page, 30s))
      << test_support::read_text_file(output_);
  shot("no-handler-1180x740");
  resize(900, 600);
  shot("no-handler-900x600");

  const std::string written = test_support::read_text_file(output_);
  for (const std::string raw : {"\u202e", "\u2066", "\u2028", "\u0085"}) {
    EXPECT_EQ(written.find(raw), std::string::npos) << "raw in the output:\n" << written;
  }
  const std::regex record(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z (TRACE|DEBUG|INFO |WARN |ERROR) [^ \]]+\] .*)");
  std::istringstream lines(written);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, record)) << "not a record of the log: " << line;
  }
  EXPECT_NE(written.find(" WARN  qt] QStandardPaths: XDG_RUNTIME_DIR not set"), std::string::npos)
      << "Qt's warning is not a record:\n" << written;
}

}  // namespace
