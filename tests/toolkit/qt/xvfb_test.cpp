// The fixture window under a real X server: Xvfb started here with -displayfd, 1280x1024x24,
// no window manager. Checks what a desktop sees (xprop, xwininfo) and that xdotool's keys and
// clicks reach the element tree. Skipped with a message where Xvfb is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <QImage>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= p.size()) {
    const std::size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Runs a command to its end with DISPLAY set; its standard output.
std::string run(const std::string& display, const std::string& command) {
  const std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits (at most 10 s) until the tree file's status line matches.
bool wait_for(const std::filesystem::path& tree, const std::string& needle) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < limit) {
    if (read_file(tree).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

struct Element {
  float x = 0, y = 0, w = 0, h = 0;
};

Element element(const std::string& tree, const std::string& id) {
  std::regex line("\\{\"id\":\"" + id + "\",\"x\":([-0-9.]+),\"y\":([-0-9.]+),\"w\":([0-9.]+),\"h\":([0-9.]+)");
  std::smatch m;
  Element e;
  if (std::regex_search(tree, m, line)) e = {std::stof(m[1]), std::stof(m[2]), std::stof(m[3]), std::stof(m[4])};
  return e;
}

TEST(Xvfb, TitleClassGeometryKeysAndClicks) {
  for (const char* tool : {"Xvfb", "xprop", "xwininfo", "xdotool"}) {
    if (!on_path(tool)) GTEST_SKIP() << tool << " is missing (scripts/deps installs xvfb, x11-utils, xdotool)";
  }
  test_support::TempDir temp;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Child xvfb;
  {
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                  "-nolisten", "tcp", "-noreset"};
    auto argv = argv_of(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&xvfb.pid, "Xvfb", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;

  const auto tree = temp.path() / "tree.jsonl";
  const auto frame = temp.path() / "frame.png";
  Child fixture;
  {
    std::vector<std::string> args{ORVANE_FIXTURE_WINDOW, "--tree", tree.string(), "--frame", frame.string()};
    auto argv = argv_of(args);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("QT_QPA_PLATFORM=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
      env_strings.push_back(s);
    }
    env_strings.push_back("DISPLAY=" + display);
    env_strings.push_back("QT_QPA_PLATFORM=xcb");
    auto envp = argv_of(env_strings);
    ASSERT_EQ(posix_spawn(&fixture.pid, ORVANE_FIXTURE_WINDOW, nullptr, nullptr, argv.data(), envp.data()), 0);
  }
  ASSERT_TRUE(wait_for(tree, "\"title\":\"Orvane Launcher\"")) << read_file(tree);

  std::string id = run(display, "xdotool search --name '^Orvane Launcher$'");
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());

  const std::string props = run(display, "xprop -id " + id + " WM_NAME WM_CLASS WM_NORMAL_HINTS");
  EXPECT_NE(props.find("WM_NAME(STRING) = \"Orvane Launcher\""), std::string::npos) << props;
  EXPECT_NE(props.find(", \"com.orvane.launcher\""), std::string::npos) << props;
  EXPECT_NE(props.find("program specified minimum size: 900 by 600"), std::string::npos) << props;

  const std::string info = run(display, "xwininfo -id " + id);
  EXPECT_NE(info.find("Absolute upper-left X:  50"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  142"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 1180"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 740"), std::string::npos) << info;

  run(display, "xdotool windowfocus --sync " + id);
  run(display, "xdotool key --window " + id + " Tab");
  EXPECT_TRUE(wait_for(tree, "\"focused\":\"one\",\"last_key\":\"tab\"")) << read_file(tree);
  run(display, "xdotool key Tab");
  EXPECT_TRUE(wait_for(tree, "\"focused\":\"two\",\"last_key\":\"tab\"")) << read_file(tree);
  run(display, "xdotool key shift+Tab");
  EXPECT_TRUE(wait_for(tree, "\"focused\":\"one\",\"last_key\":\"shift-tab\"")) << read_file(tree);
  run(display, "xdotool key ctrl+a");
  EXPECT_TRUE(wait_for(tree, "\"last_key\":\"ctrl-a\",\"clicked\":\"\",\"action\":\"select-all\"")) << read_file(tree);

  const Element three = element(read_file(tree), "three");
  ASSERT_GT(three.w, 0);
  const int x = 50 + static_cast<int>(three.x + three.w / 2), y = 142 + static_cast<int>(three.y + three.h / 2);
  run(display, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
  EXPECT_TRUE(wait_for(tree, "{\"id\":\"three\",\"x\":40,\"y\":200,\"w\":200,\"h\":60,\"focused\":false,\"hovered\":true"))
      << read_file(tree);
  run(display, "xdotool click 1");
  EXPECT_TRUE(wait_for(tree, "\"focused\":\"three\",\"last_key\":\"ctrl-a\",\"clicked\":\"three\"")) << read_file(tree);

  // What the X server shows is the in-process frame.
  if (on_path("import")) {
    std::this_thread::sleep_for(200ms);
    const auto shot = temp.path() / "screen.png";
    run(display, "import -window " + id + " " + shot.string());
    QImage screen(QString::fromStdString(shot.string()));
    QImage ours(QString::fromStdString(frame.string()));
    ASSERT_FALSE(screen.isNull());
    ASSERT_FALSE(ours.isNull());
    EXPECT_EQ(screen.size(), QSize(1180, 740));
    int differing = 0;
    for (int yy = 0; yy < 740; yy += 7) {
      for (int xx = 0; xx < 1180; xx += 7) {
        const QColor a = screen.pixelColor(xx, yy), b = ours.pixelColor(xx, yy);
        if (std::abs(a.red() - b.red()) > 3 || std::abs(a.green() - b.green()) > 3 || std::abs(a.blue() - b.blue()) > 3) {
          ++differing;
        }
      }
    }
    EXPECT_LT(differing, 20) << "samples that differ between import and the in-process frame";
  }
  fixture.stop();
  xvfb.stop();
}

}  // namespace
