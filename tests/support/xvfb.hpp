#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// An X server for a test: Xvfb with -displayfd, 1280x1024x24, no window manager, no key
// auto-repeat, and programs started on it with QT_QPA_PLATFORM=xcb.
namespace test_support {

inline bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  const std::string p = path ? path : "/usr/bin:/bin";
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

// A started program, stopped (SIGTERM, then SIGKILL after 2 s) and reaped when it goes.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

inline std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& word : words) out.push_back(word.data());
  out.push_back(nullptr);
  return out;
}

class Xvfb {
 public:
  // Starts the server; display() is empty when it did not start.
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // No key auto-repeat: on a loaded machine a typing tool can be held up between a key's press
    // and its release for longer than the repeat delay, and the key would be typed twice.
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                  "-nolisten", "tcp", "-noreset", "-r"};
    auto argv = argv_of(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&server_.pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      server_.pid = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  const std::string& display() const { return display_; }

  // Starts `args` on this display with QT_QPA_PLATFORM=xcb; false when it could not start.
  // `extra_env` entries ("NAME=value") replace inherited ones of the same name; with an
  // `output` file, standard output and standard error go there. With a `terminal` (a
  // pseudo-terminal's path) the program leads a session of its own in that terminal's
  // foreground, as a shell runs a command typed there, the terminal its standard streams.
  bool start(Child& child, std::vector<std::string> args, const std::vector<std::string>& extra_env = {},
             const std::filesystem::path& output = {}, const std::filesystem::path& terminal = {}) const {
    const auto replaced = [&extra_env](const std::string& entry) {
      for (const auto& own : extra_env) {
        if (entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0) return true;
      }
      return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string s = *e;
      if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("QT_QPA_PLATFORM=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          s.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
        continue;
      if (replaced(s)) continue;
      env.push_back(s);
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("QT_QPA_PLATFORM=xcb");
    // This display has no session bus. Without an address D-Bus would try to start one
    // over X11 from a forked child, which can hang for good in a sanitized build.
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS=";
    if (!replaced(bus)) env.push_back(bus + "unix:path=/nonexistent/orvane-test-session-bus");
    for (const auto& own : extra_env) env.push_back(own);
    auto argv = argv_of(args);
    auto envp = argv_of(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (!terminal.empty()) {
      // The new session's leader opens the terminal without O_NOCTTY after setsid: it becomes
      // the session's controlling terminal, with the leader's group in its foreground.
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
      posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
      posix_spawn_file_actions_adddup2(&actions, 0, 1);
      posix_spawn_file_actions_adddup2(&actions, 0, 2);
    }
    const bool started =
        posix_spawn(&child.pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!started) child.pid = -1;
    return started;
  }

  // Runs a shell command to its end on this display; its standard output.
  std::string run(const std::string& command) const {
    const std::string full = "DISPLAY=" + display_ + " " + command + " 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  }

 private:
  Child server_;
  std::string display_;
};

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits (at most `limit`) until the file holds `needle`.
inline bool wait_for_text(const std::filesystem::path& file, const std::string& needle,
                          std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_text_file(file).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The line of the element `id` in a window tree (`orvane-probe window --tree`: one JSON
// line per element with an id, one frame a file), or "".
inline std::string element_line(const std::string& tree, const std::string& id) {
  const auto at = tree.rfind("{\"id\":\"" + id + "\"");
  if (at == std::string::npos) return "";
  return tree.substr(at, tree.find('\n', at) - at);
}

// The number `name` of an element line, -1 when the line has none.
inline float field(const std::string& line, const std::string& name) {
  const auto at = line.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::stof(line.substr(at + name.size() + 3));
}

}  // namespace test_support
