#pragma once

// What the end-to-end runs share: a world of their own (orvane-world on a pipe), a relay
// that can hold or cut the launcher's downloads, an X server with the launcher's window
// on it, and a player's hands on that window (clicks at element bounds, keys, screenshots).
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/installer/installer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Generous: CI may run these on two loaded cores.
inline constexpr auto kPatience = 60s;

// The tools a run needs; empty when all are there, else the missing one.
inline std::string missing_tool() {
  for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "xwininfo", "nginx", "curl"}) {
    if (!test_support::on_path(tool)) return tool;
  }
  return {};
}

#define E2E_SKIP_WITHOUT_TOOLS()                                                                            \
  do {                                                                                                      \
    if (const std::string missing = ::e2e::missing_tool(); !missing.empty())                                \
      GTEST_SKIP() << missing << " is missing (scripts/deps installs xvfb, xdotool, x11-utils, imagemagick)"; \
  } while (false)

// Polls `done` every 50 ms until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::steady_clock::duration limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// What a shell command prints.
inline std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// orvane-world in a folder of its own: its address line, then what it prints later.
class World {
 public:
  explicit World(const fs::path& folder, std::vector<std::string> extra = {}) : folder_(folder) {
    fs::create_directories(folder);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> words{ORVANE_WORLD, "--folder", folder.string()};
    for (auto& word : extra) words.push_back(std::move(word));
    auto argv = test_support::argv_of(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder / "world.err").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int failed = posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (failed != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start orvane-world");
    }
    ready = Json::parse(next_line(120s));
  }
  ~World() {
    stop();
    ::close(out_);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  std::string text(const char* key) const { return ready.at(key).get<std::string>(); }
  std::string player_password() const { return ready.at("player").at("password").get<std::string>(); }
  std::uint16_t release_port() const {
    const std::string root = text("releaseHost");  // "https://127.0.0.1:PORT/"
    return static_cast<std::uint16_t>(std::stoi(root.substr(root.rfind(':') + 1)));
  }
  fs::path report(const std::string& game) const { return fs::path(text("reports")) / (game + ".json"); }

  // The next line it prints; throws when none comes within `limit`.
  std::string next_line(std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd waiting{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("orvane-world printed nothing more");
      }
      char chunk[4096];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) throw std::runtime_error("orvane-world ended");
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Lines up to the first one that starts with `prefix`; gives that one.
  std::string line_starting(const std::string& prefix) {
    for (;;) {
      std::string line = next_line();
      if (line.starts_with(prefix)) return line;
    }
  }

  void signal(int number) const { ::kill(pid_, number); }
  // SIGTERM, which also stops its nginx, and waits for it.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  Json ready;

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A TCP relay on 127.0.0.1 in front of the release host. TLS passes through untouched (the
// certificate names 127.0.0.1), so the launcher cannot tell it from the host. It can hold the
// bytes going to the launcher after an allowance, cut every open connection, and send new
// connections elsewhere.
class Relay {
 public:
  explicit Relay(std::uint16_t upstream) : upstream_(upstream) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::runtime_error("relay: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stopping_ = true;
    poke();
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  std::string root_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Bytes forwarded to the launcher from now on; then the rest waits. Negative: no limit.
  void allow(std::int64_t bytes) {
    allowance_ = bytes;
    poke();
  }
  bool holding() const { return allowance_ == 0; }
  void cut() {
    ++cuts_;
    poke();
  }
  void point_to(std::uint16_t upstream) { upstream_ = upstream; }
  std::uint64_t bytes_to_launcher() const { return forwarded_; }

 private:
  struct Pair {
    int client;
    int upstream;
  };

  void poke() { [[maybe_unused]] auto ignored = ::write(wake_[1], "x", 1); }

  static int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  static bool write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Moves what one side has to the other; false when the pair is over.
  bool forward(int from, int to, bool to_launcher) {
    char buffer[16384];
    std::size_t room = sizeof buffer;
    if (to_launcher) {
      const std::int64_t left = allowance_;
      if (left == 0) return true;
      if (left > 0) room = std::min<std::size_t>(room, static_cast<std::size_t>(left));
    }
    const ssize_t got = ::recv(from, buffer, room, 0);
    if (got <= 0) return false;
    if (to_launcher) {
      if (allowance_ > 0) allowance_ -= got;
      forwarded_ += static_cast<std::uint64_t>(got);
    }
    return write_all(to, buffer, static_cast<std::size_t>(got));
  }

  void run() {
    std::vector<Pair> pairs;
    int cuts_seen = 0;
    const auto close_pair = [](const Pair& pair) {
      ::close(pair.client);
      ::close(pair.upstream);
    };
    while (!stopping_) {
      if (cuts_ != cuts_seen) {
        cuts_seen = cuts_;
        for (const auto& pair : pairs) close_pair(pair);
        pairs.clear();
      }
      std::vector<pollfd> watched{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const bool held = allowance_ == 0;
      for (const auto& pair : pairs) {
        watched.push_back({pair.client, POLLIN, 0});
        // A held upstream is still watched for its end, so a stopped host shows at once.
        watched.push_back({pair.upstream, static_cast<short>(held ? POLLRDHUP : POLLIN), 0});
      }
      if (::poll(watched.data(), watched.size(), 1000) < 0) continue;
      if (watched[1].revents) {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      std::vector<Pair> kept;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& up = watched[2 + 2 * i];
        const auto& down = watched[3 + 2 * i];
        bool alive = true;
        if (up.revents) alive = forward(pairs[i].client, pairs[i].upstream, false);
        if (alive && down.revents & (POLLHUP | POLLERR | POLLRDHUP) && held) alive = false;
        if (alive && down.revents & (POLLIN | POLLHUP | POLLERR)) alive = forward(pairs[i].upstream, pairs[i].client, true);
        if (alive) {
          kept.push_back(pairs[i]);
        } else {
          close_pair(pairs[i]);
        }
      }
      pairs = std::move(kept);
      if (watched[0].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          const int upstream = connect_to(upstream_);
          if (upstream < 0) {
            ::close(client);
          } else {
            pairs.push_back({client, upstream});
          }
        }
      }
    }
    for (const auto& pair : pairs) close_pair(pair);
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<std::uint16_t> upstream_;
  std::atomic<std::int64_t> allowance_{-1};
  std::atomic<std::uint64_t> forwarded_{0};
  std::atomic<int> cuts_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// One element line of the window's tree file.
struct Element {
  std::string id;
  double x = 0, y = 0, w = 0, h = 0;
  bool focused = false, disabled = false;
  std::string text;
};

// The window's state after its last painted frame.
struct Frame {
  bool active = false;
  std::vector<Element> elements;

  const Element* find(const std::string& id) const {
    for (const auto& e : elements) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }
  bool has(const std::string& id) const { return find(id) != nullptr; }
  // The whole window's texts (the root element holds every text inside it).
  std::string text() const { return elements.empty() ? std::string() : elements.front().text; }
  std::string text_of(const std::string& id) const {
    const Element* e = find(id);
    return e ? e->text : std::string();
  }
  std::vector<std::string> ids_starting(const std::string& prefix) const {
    std::vector<std::string> ids;
    for (const auto& e : elements) {
      if (e.id.starts_with(prefix)) ids.push_back(e.id);
    }
    return ids;
  }
};

inline Frame read_frame(const fs::path& tree) {
  Frame frame;
  const std::string lines = test_support::read_text_file(tree);
  std::size_t start = 0;
  bool first = true;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const Json line = Json::parse(lines.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (line.is_discarded() || !line.is_object()) continue;
    if (first) {
      first = false;
      frame.active = line.value("active", false);
      continue;
    }
    frame.elements.push_back({line.value("id", ""), line.value("x", 0.0), line.value("y", 0.0), line.value("w", 0.0),
                              line.value("h", 0.0), line.value("focused", false), line.value("disabled", false),
                              line.value("text", "")});
  }
  return frame;
}

// The X server of one run and where its screenshots go.
class Desktop {
 public:
  Desktop() : shots_(fs::path(ORVANE_BUILD_DIR) / "screenshots" / "world") { fs::create_directories(shots_); }
  bool ready() const { return !x_.display().empty(); }
  const test_support::Xvfb& x() const { return x_; }
  const fs::path& shots() const { return shots_; }

 private:
  test_support::Xvfb x_;
  fs::path shots_;
};

// Where the launcher finds its services.
struct Services {
  std::string root;
  std::string accounts;
  fs::path ca;
  fs::path key;

  static Services of(const World& world) {
    return {world.text("releaseHost"), world.text("accounts"), world.text("caFile"), world.text("releaseKeyFile")};
  }
};

// The launcher's real window (orvane-probe window: the launcher's start-up and window code
// with the services given), and a player in front of it.
class Launcher {
 public:
  Launcher(const Desktop& desktop, const fs::path& data, const Services& services, const fs::path& scratch,
           std::vector<std::string> extra_env = {})
      : Launcher(desktop, data, scratch, [&](const fs::path& tree) { return arguments(data, services, tree); },
                 std::move(extra_env)) {}
  // Any program that draws the launcher's window and writes its tree where `command` says.
  Launcher(const Desktop& desktop, const fs::path& data, const fs::path& scratch,
           const std::function<std::vector<std::string>(const fs::path& tree)>& command,
           std::vector<std::string> extra_env = {})
      : desktop_(desktop), data_(data), tree_(scratch / "tree.jsonl"), log_(scratch / "launcher.log") {
    std::error_code ignored;
    fs::remove(tree_, ignored);
    if (!desktop.x().start(child_, command(tree_), extra_env, log_)) {
      throw std::runtime_error("cannot start the launcher");
    }
  }
  static std::vector<std::string> arguments(const fs::path& data, const Services& services, const fs::path& tree) {
    return {ORVANE_PROBE,       "window",     "--data", data.string(),          "--root", services.root,
            "--accounts",       services.accounts,     "--ca",   services.ca.string(), "--key",  services.key.string(),
            "--tree",           tree.string()};
  }

  // Waits for the first painted frame and the visible window; false when neither came.
  bool wait_shown() {
    if (!eventually([&] { return !read_frame(tree_).elements.empty(); })) return false;
    return eventually([&] {
      std::string found = desktop_.x().run("xdotool search --onlyvisible --name '^Orvane Launcher$'");
      window_ = found.substr(0, found.find('\n'));
      return !window_.empty();
    });
  }

  Frame frame() const { return read_frame(tree_); }
  bool wait_for(const std::function<bool(const Frame&)>& done, std::chrono::seconds limit = kPatience) const {
    return eventually([&] { return done(frame()); }, limit);
  }
  bool wait_for_element(const std::string& id) const {
    return wait_for([&](const Frame& f) { return f.has(id); });
  }
  bool wait_for_text(const std::string& needle, std::chrono::seconds limit = kPatience) const {
    return wait_for([&](const Frame& f) { return f.text().find(needle) != std::string::npos; }, limit);
  }
  // The last frame's element lines, for a failure message.
  std::string dump() const { return test_support::read_text_file(tree_) + "--- launcher log:\n" + log(); }
  std::string log() const { return test_support::read_text_file(log_); }

  // A left click at the middle of the element's bounds; false when it is not drawn.
  bool click(const std::string& id) const {
    if (!wait_for_element(id)) return false;
    const Element* e = nullptr;
    const Frame f = frame();
    e = f.find(id);
    if (!e) return false;
    const int cx = static_cast<int>(e->x + e->w / 2), cy = static_cast<int>(e->y + e->h / 2);
    desktop_.x().run("xdotool mousemove --window " + window_ + " " + std::to_string(cx) + " " + std::to_string(cy) +
                     " click 1");
    return true;
  }
  void type(const std::string& text) const {
    desktop_.x().run("xdotool type --delay 20 --window " + window_ + " " + shell_quoted(text));
  }
  void key(const std::string& keys) const { desktop_.x().run("xdotool key --delay 40 --window " + window_ + " " + keys); }

  // The window alone as PNG under the build's screenshots/world/; its path.
  fs::path screenshot(const std::string& name) const {
    const fs::path file = desktop_.shots() / (name + ".png");
    desktop_.x().run("import -window " + window_ + " " + shell_quoted(file.string()));
    return file;
  }

  const std::string& window_id() const { return window_; }
  const fs::path& data() const { return data_; }
  pid_t pid() const { return child_.pid; }
  void kill_hard() {
    if (child_.pid <= 0) return;
    ::kill(child_.pid, SIGKILL);
    ::waitpid(child_.pid, nullptr, 0);
    child_.pid = -1;
  }
  void stop() { child_.stop(); }
  // Waits for the started program to end by itself; its wait status, or none.
  std::optional<int> wait_exit() {
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(child_.pid, &status, WNOHANG) == child_.pid; });
    if (!ended) return std::nullopt;
    child_.pid = -1;
    return status;
  }

 private:
  const Desktop& desktop_;
  fs::path data_;
  fs::path tree_;
  fs::path log_;
  test_support::Child child_;
  std::string window_;
};

// A question prompt over the window: its answer buttons carry the ids "0" and "1" (the
// message itself is in no element with an id; the screenshots show it).
inline bool asks(const Frame& frame, const std::string& confirm, const std::string& decline) {
  return frame.text_of("0") == confirm && frame.text_of("1") == decline;
}

// Ember Tide 1.0.0 as the world publishes it: the demo game's program, whose size is the
// build's own, and a one-line build file.
inline std::uint64_t game_size() {
  return fs::file_size(ORVANE_DEMO_GAME) + std::string("ember-tide 1.0.0\n").size();
}
inline std::string game_size_text() { return launcher_core::installer::size_text(game_size()); }

// The detail pane shows an install's byte progress past its start.
inline bool installing_halfway(const Frame& frame) {
  const std::string detail = frame.text_of("detail");
  return detail.find("Installing: ") != std::string::npos &&
         detail.find(" of " + game_size_text()) != std::string::npos &&
         detail.find("Installing: 0 B of") == std::string::npos;
}

inline std::string focused_id(const Frame& frame) {
  for (const auto& e : frame.elements) {
    if (e.focused) return e.id;
  }
  return {};
}

// Presses Tab until the element with `id` has the keyboard focus (at most a dozen times).
inline bool tab_to(const Launcher& launcher, const std::string& id) {
  for (int i = 0; i < 12; ++i) {
    const std::string before = focused_id(launcher.frame());
    if (before == id) return true;
    launcher.key("Tab");
    // Between two text fields nothing with an id changes; the wait then just runs out.
    launcher.wait_for([&](const Frame& f) { return focused_id(f) != before; }, 3s);
  }
  return focused_id(launcher.frame()) == id;
}

// E-mail sign-in with the keys alone. The e-mail field follows the last provider button in
// the tab order (it has the focus at first only when the service answered before the panel
// was first drawn); Tab moves on to the password, Enter submits.
inline bool sign_in_by_keys(Launcher& launcher, const std::string& email, const std::string& password) {
  if (!launcher.wait_for_element("submit") || !tab_to(launcher, "google")) return false;
  launcher.key("Tab");
  launcher.type(email);
  launcher.key("Tab");
  launcher.type(password);
  launcher.key("Return");
  return launcher.wait_for_element("sign-out");
}

// The number of colours in a rectangle of a PNG: a drawn cover has thousands, a flat
// placeholder with its letter a few hundred.
inline int colours_in(const fs::path& png, int x, int y, int w, int h) {
  const std::string out = shell("convert " + shell_quoted(png.string()) + " -crop " + std::to_string(w) + "x" +
                                std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                                " +repage -format %k info:");
  try {
    return std::stoi(out);
  } catch (...) {
    return 0;
  }
}

// Waits until every card's cover box shows its picture (not the flat placeholder with the
// game's initial), taking the screenshot `name` each time it looks; false when one never does.
inline bool covers_drawn(const Launcher& launcher, const std::string& name) {
  return eventually([&] {
    const Frame f = launcher.frame();
    const fs::path shot = launcher.screenshot(name);
    const auto cards = f.ids_starting("game-");
    if (cards.empty()) return false;
    for (const auto& id : cards) {
      const Element* card = f.find(id);
      const int cover_height = static_cast<int>(card->w * 9 / 16);
      if (colours_in(shot, static_cast<int>(card->x) + 6, static_cast<int>(card->y) + 6, static_cast<int>(card->w) - 12,
                     cover_height - 12) < 1000) {
        return false;
      }
    }
    return true;
  });
}

// A started demo game's pid from its report, to close it as a player would.
inline void close_game(const fs::path& report) {
  const Json shown = Json::parse(test_support::read_text_file(report), nullptr, false);
  if (shown.is_object() && shown.contains("pid")) ::kill(shown["pid"].get<pid_t>(), SIGTERM);
}

// The requests a world's server answered so far ("releaseHost", "accounts", "gameServer").
inline std::vector<Json> requests(const World& world, const char* server) {
  std::vector<Json> out;
  const std::string lines = test_support::read_text_file(world.ready.at("requestLogs").at(server).get<std::string>());
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    Json line = Json::parse(lines.substr(start, end - start), nullptr, false);
    if (line.is_object()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Those of one method whose path starts with `path`.
inline std::vector<Json> requests_to(const World& world, const char* server, const std::string& method,
                                     const std::string& path) {
  std::vector<Json> out;
  for (auto& request : requests(world, server)) {
    if (request.value("method", "") == method && request.value("path", "").starts_with(path)) out.push_back(request);
  }
  return out;
}

inline Json read_json(const fs::path& file) { return Json::parse(test_support::read_text_file(file), nullptr, false); }

// One run's machine: a fresh temporary folder with the data folder in it, its own X server,
// its own world, and at most one launcher at a time.
class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_SKIP_WITHOUT_TOOLS();
    ASSERT_TRUE(desktop_.ready()) << "Xvfb did not start";
    world_.emplace(temp_ / "world");
  }
  // A demo game still running when a run ends is closed with it.
  void TearDown() override {
    if (world_) close_game(world_->report("ember-tide"));
  }

  // Stops the launcher running, if any, and starts one on the same data folder.
  Launcher& start(const Services& services, std::vector<std::string> extra_env = {}) {
    launcher_.reset();
    launcher_.emplace(desktop_, data(), services, temp_.path(), std::move(extra_env));
    EXPECT_TRUE(launcher_->wait_shown()) << launcher_->dump();
    return *launcher_;
  }
  // The world's services, with the release host behind a relay.
  Services through_relay() {
    if (!relay_) relay_.emplace(world_->release_port());
    Services services = Services::of(*world_);
    services.root = relay_->root_url();
    return services;
  }

  fs::path data() const { return temp_ / "data"; }
  fs::path game_root() const { return data() / "Games" / "ember-tide"; }
  Json state() const { return read_json(game_root() / "state.json"); }
  fs::path version_dir() const {
    const Json s = state();
    return s.is_object() ? game_root() / "versions" / s.value("dir", "") : fs::path();
  }
  std::string installed_version() const {
    const Json s = state();
    return s.is_object() ? s["release"].value("version", "") : std::string();
  }

  test_support::TempDir temp_;
  Desktop desktop_;
  std::optional<World> world_;
  std::optional<Relay> relay_;
  std::optional<Launcher> launcher_;  // last: stopped before the relay and the world go
};

}  // namespace e2e
