#include "launcher/main.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/held_lock.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace orvane_launcher::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

constexpr std::string_view kHeadlessLine =
    "there is no window yet: the launcher runs without one until it is stopped (Ctrl+C)";

Environment environment_of(std::map<std::string, std::string> variables, std::optional<std::string> password_home) {
  return Environment{[variables](const char* name) -> std::optional<std::string> {
                       auto found = variables.find(name);
                       if (found == variables.end()) return std::nullopt;
                       return found->second;
                     },
                     [password_home] { return password_home; }};
}

TEST(DataFolder, FollowsTheUsersDataDirectoryElseTheTemporaryOne) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<std::string> password_home;
    std::string expected;
    bool shared;
  };
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/pw", "/xdg/Orvane Launcher", false},
      {{{"XDG_DATA_HOME", "relative/xdg"}, {"HOME", "/home/u"}}, "/pw", "/home/u/.local/share/Orvane Launcher", false},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/pw", "/home/u/.local/share/Orvane Launcher", false},
      {{{"HOME", ""}}, "/pw", "/pw/.local/share/Orvane Launcher", false},
      {{}, "/pw", "/pw/.local/share/Orvane Launcher", false},
      {{{"HOME", ""}, {"TMPDIR", "/scratch"}}, std::nullopt, "/scratch/Orvane Launcher", true},
      {{{"TMPDIR", ""}}, std::nullopt, "/tmp/Orvane Launcher", true},
      {{}, std::nullopt, "/tmp/Orvane Launcher", true},
  };
  for (const auto& c : cases) {
    const auto folder = find_data_folder(environment_of(c.variables, c.password_home));
    EXPECT_EQ(folder.path, c.expected);
    EXPECT_EQ(folder.shared, c.shared) << c.expected;
  }
}

TEST(DataFolder, AfterUpdateIsOneExactArgumentAnywhere) {
  EXPECT_TRUE(after_update({"launcher", "--after-update"}));
  EXPECT_TRUE(after_update({"--after-update"}));
  EXPECT_TRUE(after_update({"launcher", "x", "--after-update", "y"}));
  EXPECT_FALSE(after_update({"launcher", "--after-update=1"}));
  EXPECT_FALSE(after_update({"launcher", "--after-updates", "-after-update"}));
}

// In the shared temporary directory another user could make the folder first.
TEST(DataFolder, TheSharedFallbackIsPrivateAndRefusesWhatIsNotTheUsersOwn) {
  TempDir tmp;
  const fs::path own = tmp / "own" / "Orvane Launcher";
  ASSERT_TRUE(create_data_folder({own, true}));
  EXPECT_EQ(test_support::mode_of(own), 0700u);
  EXPECT_TRUE(create_data_folder({own, true}));  // an existing one of the user's own is reused

  fs::create_directories(tmp / "link");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "link" / "Orvane Launcher");
  EXPECT_EQ(create_data_folder({tmp / "link" / "Orvane Launcher", true}),
            tl::unexpected(std::string("a link, not a folder of this user's own")));

  if (::geteuid() != 0) GTEST_SKIP() << "making a folder another user owns needs root";
  const fs::path planted = tmp / "planted" / "Orvane Launcher";
  fs::create_directories(planted);
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);  // nobody
  EXPECT_EQ(create_data_folder({planted, true}), tl::unexpected(std::string("a folder another user owns")));
  // A folder of the user's data directory is not judged.
  EXPECT_TRUE(create_data_folder({planted, false}));
}

// ---- Whole processes ----

struct Child {
  pid_t pid = -1;
  fs::path out;
  fs::path err;

  std::string stderr_text() const { return test_support::read_file(err); }
  std::string stdout_text() const { return test_support::read_file(out); }

  // Waits (at most 30 s) until stderr holds `needle`.
  bool wait_for_line(std::string_view needle) const {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < limit) {
      if (stderr_text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The exit status, or -1 when it did not end within `within` (it is then killed).
  int wait(std::chrono::steady_clock::duration within = 60s) {
    const auto limit = std::chrono::steady_clock::now() + within;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (std::chrono::steady_clock::now() > limit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
};

// Starts a program with exactly these environment variables (proxies off), its
// output in files under `logs`.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& variables,
            const fs::path& logs, const fs::path& cwd = {}) {
  static int counter = 0;
  ++counter;
  Child child;
  fs::create_directories(logs);
  child.out = logs / ("out" + std::to_string(counter));
  child.err = logs / ("err" + std::to_string(counter));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> environment = {"no_proxy=*", "ORVANE_LOG_STYLE=never"};
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  std::vector<char*> arg_pointers;
  for (const auto& arg : argv) arg_pointers.push_back(const_cast<char*>(arg.c_str()));
  arg_pointers.push_back(nullptr);
  std::vector<char*> env_pointers;
  for (const auto& entry : environment) env_pointers.push_back(const_cast<char*>(entry.c_str()));
  env_pointers.push_back(nullptr);
  if (::posix_spawn(&child.pid, argv[0].c_str(), &actions, &attributes, arg_pointers.data(), env_pointers.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return child;
}

class StartUpTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> environment() const {
    return {{"XDG_DATA_HOME", (dir_ / "xdg").string()}, {"HOME", (dir_ / "home").string()}};
  }
  fs::path data() const { return dir_ / "xdg" / "Orvane Launcher"; }

  // Offers launcher 0.1.141 on `host`, its launch file a script; the script's text.
  static std::string publish_launcher_update(test_support::ReleaseHost& host) {
    const std::string script = "#!/bin/sh\necho updated\n";
    host.publish_object(script);
    host.publish_release("orvane-launcher", "stable", "linux-x64",
                         launcher_core::installer_fixture::release_json("orvane-launcher", "0.1.141",
                                                                        "2026-11-08T10:00:00.000Z",
                                                                        {{"launcher", script, true}}));
    return script;
  }

  Child probe_launcher(std::vector<std::string> options, const std::string& probe = ORVANE_PROBE) {
    std::vector<std::string> argv = {probe, "launcher"};
    argv.insert(argv.end(), options.begin(), options.end());
    return spawn(argv, environment(), dir_ / "logs");
  }

  static bool lock_is_free(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  TempDir dir_;
};

// The production program, on paths that end before it would reach any service.
TEST_F(StartUpTest, AFolderThatCannotBeMadeOrUsedEndsWithStatusOne) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"data home a file", [&] { dir_.write("xdg", "a file"); }, "Not a directory (os error 20)"},
      {"lock a folder", [&] { fs::create_directories(data() / "instance.lock"); }, "Is a directory (os error 21)"},
      {"port a folder", [&] { fs::create_directories(data() / "instance.port"); }, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "xdg");
    c.prepare();
    auto child = spawn({ORVANE_LAUNCHER}, environment(), dir_ / "logs");
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(child.wait(), 1) << c.name;
    EXPECT_NE(child.stderr_text().find("ERROR orvane_launcher] " + data().string() + ": " + c.why), std::string::npos)
        << c.name << ": " << child.stderr_text();
  }
}

// A game starts in its own folder: a data folder left relative would name nothing there.
TEST_F(StartUpTest, ARelativeHomeGivesAnAbsoluteDataFolder) {
  const fs::path folder = dir_ / "rel" / "home" / ".local/share" / "Orvane Launcher";
  fs::create_directories(folder / "instance.lock");  // so start-up stops and names the folder
  auto child = spawn({ORVANE_LAUNCHER}, {{"HOME", "rel/home"}}, dir_ / "logs", dir_.path());
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(child.stderr_text().find("ERROR orvane_launcher] " + folder.string() + ": Is a directory"),
            std::string::npos)
      << child.stderr_text();
}

TEST_F(StartUpTest, BadServiceAddresses) {
  auto accounts = probe_launcher({"--accounts", "not an address"});
  EXPECT_EQ(accounts.wait(), 1);
  EXPECT_NE(accounts.stderr_text().find("ERROR orvane_launcher] not an address: "), std::string::npos)
      << accounts.stderr_text();
  EXPECT_TRUE(lock_is_free(data() / "instance.lock"));
  auto release = probe_launcher({"--release-host", "not an address"});
  EXPECT_EQ(release.wait(), 101);
  EXPECT_NE(release.stderr_text().find("\na release host URL: not an address"), std::string::npos)
      << release.stderr_text();
}

bool close_on_exec(pid_t pid, const fs::path& target) {
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != target) continue;
    std::ifstream info(fs::path("/proc") / std::to_string(pid) / "fdinfo" / entry.path().filename());
    std::string key;
    std::string flags;
    while (info >> key >> flags) {
      if (key == "flags:") return (std::stoul(flags, nullptr, 8) & O_CLOEXEC) != 0;
    }
  }
  return false;
}

TEST_F(StartUpTest, ASecondStartSignalsTheFirstAndSigtermEndsIt) {
  auto first = probe_launcher({});
  ASSERT_TRUE(first.wait_for_line(kHeadlessLine)) << first.stderr_text();
  const std::string port = test_support::read_file(data() / "instance.port");
  EXPECT_TRUE(close_on_exec(first.pid, data() / "instance.lock"));
  EXPECT_FALSE(lock_is_free(data() / "instance.lock"));

  auto second = probe_launcher({});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.stderr_text().find("did not answer"), std::string::npos) << second.stderr_text();
  EXPECT_EQ(second.stderr_text().find(kHeadlessLine), std::string::npos);
  ASSERT_TRUE(first.wait_for_line("a second start asked for the window: there is none yet"));
  EXPECT_EQ(test_support::read_file(data() / "instance.port"), port);

  ::kill(first.pid, SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(lock_is_free(data() / "instance.lock"));
  EXPECT_EQ(test_support::read_file(data() / "instance.port"), port);
  const std::string said = first.stderr_text();
  std::size_t shows = 0;
  for (auto at = said.find("a second start asked"); at != std::string::npos; at = said.find("a second start asked", at + 1)) ++shows;
  EXPECT_EQ(shows, 1u);
}

// Whether the process has its quit signals blocked, which start-up does first.
bool quit_signals_blocked(pid_t pid) {
  std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask & (1ULL << (SIGTERM - 1))) != 0;
  }
  return false;
}

bool eventually_blocked(pid_t pid) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!quit_signals_blocked(pid)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// While another process holds the lock, start-up waits: for the lock after an update (up
// to 30 s), or between its attempts to reach the running launcher (about 2 s). SIGTERM
// ends either wait at once, with status 0 and nothing written.
TEST_F(StartUpTest, ASigtermDuringStartUpsWaitsEndsThemAtOnce) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"waiting for the lock after an update", {ORVANE_LAUNCHER, "--after-update"}},
      {"signalling a launcher that does not answer", {ORVANE_LAUNCHER}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "xdg");
    fs::create_directories(data());
    dir_.write(data() / "instance.lock", "");
    const pid_t holder = test_support::hold_lock_with_flock(data() / "instance.lock", "120");
    ASSERT_GT(holder, 0) << "flock(1) is needed";
    auto child = spawn(c.argv, environment(), dir_ / "logs");
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(eventually_blocked(child.pid)) << c.name;
    const auto sent = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(child.wait(), 0) << c.name;
    // Generous: the waits it cut short last 30 s and 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s) << c.name;
    EXPECT_EQ(child.stderr_text().find("did not answer"), std::string::npos) << c.name << ": " << child.stderr_text();
    EXPECT_EQ(test_support::names_in(data()), std::vector<std::string>{"instance.lock"}) << c.name;
    test_support::release_held_lock(holder);
  }
}

// A FIFO or a link where instance.port should be: the owner puts a file of its own there
// instead of hanging in open or writing through the link, and a second start reads it as
// missing.
TEST_F(StartUpTest, AnInstancePortThatIsNotARegularFileNeitherHangsNorIsFollowed) {
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo((data() / "instance.port").c_str(), 0600), 0); }},
      {"a link",
       [&] {
         dir_.write(elsewhere, "not the launcher's");
         fs::create_symlink(elsewhere, data() / "instance.port");
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "xdg");
    fs::create_directories(data());
    c.plant();
    auto owner = probe_launcher({});
    const bool up = owner.wait_for_line(kHeadlessLine);
    if (!up) ::kill(owner.pid, SIGKILL);  // hung in open, say
    ASSERT_TRUE(up) << c.name << ": " << owner.stderr_text() << " (status " << owner.wait() << ")";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data() / "instance.port"))) << c.name;
    const std::string port = test_support::read_file(data() / "instance.port");
    EXPECT_FALSE(port.empty()) << c.name;
    EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << c.name << ": " << port;
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(test_support::read_file(elsewhere), "not the launcher's") << c.name;
    }
    ::kill(owner.pid, SIGTERM);
    EXPECT_EQ(owner.wait(), 0) << c.name;

    // Now the lock is held by flock(1), and the port file is not a file again.
    fs::remove(data() / "instance.port");
    c.plant();
    const pid_t holder = test_support::hold_lock_with_flock(data() / "instance.lock", "120");
    ASSERT_GT(holder, 0) << "flock(1) is needed";
    auto second = spawn({ORVANE_LAUNCHER}, environment(), dir_ / "logs");
    EXPECT_EQ(second.wait(), 0) << c.name;
    EXPECT_NE(second.stderr_text().find("orvane_launcher::instance] the launcher already running did not answer"),
              std::string::npos)
        << c.name << ": " << second.stderr_text();
    test_support::release_held_lock(holder);
  }
}

// A FIFO or a link where instance.lock should be: start-up, its quit signals already
// blocked, neither hangs in open nor makes or locks the file a link names. It locks a
// file of its own there, and SIGTERM ends it.
TEST_F(StartUpTest, AnInstanceLockThatIsNotARegularFileNeitherHangsNorIsFollowed) {
  const fs::path lock = data() / "instance.lock";
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"a link to a file",
       [&] {
         dir_.write(elsewhere, "not the launcher's");
         fs::create_symlink(elsewhere, lock);
       }},
      {"a dangling link", [&] { fs::create_symlink(elsewhere, lock); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "xdg");
    fs::remove(elsewhere);
    fs::create_directories(data());
    c.plant();
    const bool had_target = fs::exists(elsewhere);
    auto owner = probe_launcher({});
    const bool up = owner.wait_for_line(kHeadlessLine);
    EXPECT_TRUE(up) << c.name << ": start-up hung: " << owner.stderr_text();
    if (up) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock))) << c.name;
      EXPECT_FALSE(lock_is_free(lock)) << c.name;
      if (had_target) {
        EXPECT_EQ(test_support::read_file(elsewhere), "not the launcher's") << c.name;
        EXPECT_TRUE(lock_is_free(elsewhere)) << c.name << ": locked through the link";
      } else {
        EXPECT_FALSE(fs::exists(elsewhere)) << c.name << ": made through the link";
      }
    }
    ::kill(owner.pid, SIGTERM);
    EXPECT_EQ(owner.wait(20s), 0) << c.name << ": SIGTERM did not end it";
    if (up) {
      EXPECT_TRUE(lock_is_free(lock)) << c.name;
    }
  }
}

// A blocking step that never returns (it opens a FIFO nobody writes to) holds up a
// quit for a few seconds only: the launcher says what it gave up on, ends with its
// usual status, and its lock goes with it, so the next start gets going.
TEST_F(StartUpTest, AQuitGivesUpOnABlockingStepThatNeverReturns) {
  const fs::path fifo = dir_ / "nobody writes";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto child = probe_launcher({"--stuck-step", fifo.string()});
  ASSERT_TRUE(child.wait_for_line("a blocking step opens " + fifo.string())) << child.stderr_text();
  ASSERT_TRUE(child.wait_for_line(kHeadlessLine)) << child.stderr_text();
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_NE(child.stderr_text().find("WARN  orvane_launcher] quitting: gave up on 1 blocking step after 5 s"),
            std::string::npos)
      << child.stderr_text();
  EXPECT_TRUE(lock_is_free(data() / "instance.lock"));

  auto next = probe_launcher({});
  ASSERT_TRUE(next.wait_for_line(kHeadlessLine)) << next.stderr_text();
  ::kill(next.pid, SIGTERM);
  EXPECT_EQ(next.wait(), 0);
  EXPECT_EQ(next.stderr_text().find("gave up"), std::string::npos) << next.stderr_text();
}

TEST_F(StartUpTest, LeftoversOfAnInterruptedUpdateAreRemoved) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(ORVANE_PROBE, bin / "probe");
  dir_.write("bin/.probe.new/launcher", "half a copy");
  dir_.write("bin/.probe.old", "the old build");
  auto child = probe_launcher({}, (bin / "probe").string());
  ASSERT_TRUE(child.wait_for_line(kHeadlessLine)) << child.stderr_text();
  EXPECT_EQ(test_support::names_in(bin), std::vector<std::string>{"probe"});
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(), 0);
}

// A launcher killed while it wrote account.json leaves the temporary file beside it, a
// whole account with its token. The next start removes those, from any process, and
// nothing else: not a look-alike, not a folder or a link of that name, not another file's.
TEST_F(StartUpTest, TheAccountFilesLeftoverTemporariesAreRemovedAtStart) {
  const std::string account = "{\n  \"token\": \"secret\"\n}";
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Planted {
    std::string name;
    bool removed;
    std::function<void(const fs::path&)> make;
  };
  const auto file = [&](const fs::path& path) {
    dir_.write(path, account);
    ::chmod(path.c_str(), 0600);
  };
  const std::vector<Planted> planted = {
      {".account.json.1.0", true, file},
      {".account.json.4242.17", true, file},
      {".account.json.4194304.18446744073709551615", true, file},
      {".account.json.2147483647.3", true, file},
      {".account.json.x.1", false, file},
      {".account.json.1.x", false, file},
      {".account.json.1", false, file},
      {".account.json.1.", false, file},
      {".account.json..1", false, file},
      {".account.json.1.2.3", false, file},
      {".account.json.01.2", false, file},
      {".account.json.1.02", false, file},
      {".account.json.+1.2", false, file},
      {".account.json.-1.2", false, file},
      {".account.json.0.2", false, file},
      {".account.json.2147483648.2", false, file},
      {".account.json.1.18446744073709551616", false, file},
      {".account.json.1.2 ", false, file},
      {".account.jsonx.1.2", false, file},
      {"account.json.1.2", false, file},
      {".selected-game.1.2", false, file},
      {".catalog.json.1.2", false, file},
      {".account.json.5.5", false, [&](const fs::path& path) { file(path / "inside"); }},
      {".account.json.6.6", false,
       [&](const fs::path& path) {
         file(elsewhere);
         fs::create_symlink(elsewhere, path);
       }},
      {".account.json.7.7", false, [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  fs::create_directories(data());
  for (const auto& p : planted) p.make(data() / p.name);

  auto child = probe_launcher({});
  ASSERT_TRUE(child.wait_for_line(kHeadlessLine)) << child.stderr_text();
  for (const auto& p : planted) {
    EXPECT_EQ(fs::exists(fs::symlink_status(data() / p.name)), !p.removed) << p.name;
  }
  EXPECT_EQ(test_support::read_file(data() / ".account.json.5.5" / "inside"), account);
  EXPECT_EQ(test_support::read_file(elsewhere), account);
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.stderr_text().find("leftover"), std::string::npos) << child.stderr_text();
}

// A copied probe runs the launcher against a release host that offers the next
// version (its launch file a script); quitting puts the script in place. Also when
// the copy's file was replaced while it ran, so that the kernel names it "(deleted)".
TEST_F(StartUpTest, AReadyUpdateIsPutInPlaceAtQuit) {
  test_support::ReleaseHost host;
  const std::string script = publish_launcher_update(host);
  const fs::path key = dir_.write("key.pem", host.signer().public_key_pem());
  for (const bool replaced : {false, true}) {
    fs::remove_all(dir_ / "xdg");
    const fs::path bin = dir_ / "bin";
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::copy_file(ORVANE_PROBE, bin / "probe");
    auto child = probe_launcher({"--release-host", host.root_url(), "--ca", test_support::test_ca().ca_file.string(),
                                 "--key", key.string()},
                                (bin / "probe").string());
    ASSERT_TRUE(child.wait_for_line("launcher update 0.1.141 is ready: it is put in place when the launcher quits"))
        << child.stderr_text();
    if (replaced) {
      fs::copy_file(ORVANE_PROBE, bin / "fresh");
      fs::rename(bin / "fresh", bin / "probe");
    }
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(child.wait(), 0) << replaced;
    EXPECT_TRUE(test_support::read_file(bin / "probe") == script) << "the update is not in place; replaced: " << replaced;
    EXPECT_EQ(test_support::mode_of(bin / "probe"), 0755u);
    EXPECT_EQ(test_support::names_in(bin), std::vector<std::string>{"probe"}) << replaced;
    const std::string said = child.stderr_text();
    EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
    std::size_t ready_lines = 0;
    for (auto at = said.find("is ready: it is put"); at != std::string::npos; at = said.find("is ready: it is put", at + 1)) ++ready_lines;
    EXPECT_EQ(ready_lines, 1u);
  }
}

// The user a self-update runs as where ownership matters: nobody when the test runs as
// root (which may write anywhere), else the test's own user.
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 65533;

class SelfUpdateAsUserTest : public StartUpTest {
 protected:
  void SetUp() override {
    // The other user must reach the test's files.
    ::chmod(dir_.path().c_str(), 0755);
    ca_ = dir_.write("ca.pem", test_support::read_file(test_support::test_ca().ca_file));
    publish_launcher_update(host_);
    key_ = dir_.write("key.pem", host_.signer().public_key_pem());
    fs::create_directories(dir_ / "Updates");
    own(dir_ / "Updates");
  }
  static bool root() { return ::geteuid() == 0; }
  uid_t user() const { return root() ? kNobody : ::geteuid(); }
  // Gives the path to the user the update runs as.
  void own(const fs::path& path) const {
    if (!root()) return;
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
  }
  // `self-update --apply --apply` on `target` as that user; its output.
  std::string apply_twice(const fs::path& target) {
    std::vector<std::string> argv = {ORVANE_PROBE, "self-update", "--ca", ca_.string(), "--key", key_.string(),
                                     "--exe", target.string(), "--apply", "--apply", host_.root_url(),
                                     (dir_ / "Updates").string()};
    if (root()) {
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    auto child = spawn(argv, environment(), dir_ / "logs");
    EXPECT_EQ(child.wait(), 0) << child.stderr_text();
    said_ = child.stderr_text();
    return child.stdout_text();
  }

  test_support::ReleaseHost host_;
  fs::path ca_;
  fs::path key_;
  std::string said_;
};

// In a shared sticky folder another user plants the side path as a link to a file of
// the user who updates: it cannot be removed, so nothing is written, through it or
// anywhere else.
TEST_F(SelfUpdateAsUserTest, AnotherUsersLinkAtTheSidePathIsNotWrittenThrough) {
  if (!root()) GTEST_SKIP() << "planting a link as another user needs root";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv runs the update as another user";
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  const fs::path target = dir_.write("shared/launcher", "old build");
  ::chmod(target.c_str(), 0755);
  own(target);
  const fs::path mine = dir_.write("mine/notes.txt", "the user's own notes");
  own(mine.parent_path());
  own(mine);
  ::chmod(mine.c_str(), 0644);
  const fs::path planted = shared / ".launcher.new";
  fs::create_symlink(mine, planted);
  ASSERT_EQ(::lchown(planted.c_str(), kOtherUser, kOtherUser), 0);

  EXPECT_EQ(apply_twice(target),
            "ready 0.1.141\n"
            "error The launcher could not update itself: Operation not permitted (os error 1)\n"
            "error The launcher could not update itself: Operation not permitted (os error 1)\n");
  EXPECT_EQ(test_support::read_file(mine), "the user's own notes");
  EXPECT_EQ(test_support::mode_of(mine), 0644u);
  EXPECT_EQ(test_support::read_file(target), "old build");
  EXPECT_TRUE(fs::is_symlink(planted));
}

// Once the new build is renamed into place, a folder that cannot be synced (here it
// cannot be opened) is a warning, not a failure: the update is done.
TEST_F(SelfUpdateAsUserTest, AFolderSyncThatFailsAfterTheRenameStillSucceeds) {
  if (root() && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv runs the update as another user";
  const fs::path bin = dir_ / "bin";
  const fs::path target = dir_.write("bin/launcher", "old build");
  own(target);
  own(bin);
  ::chmod(bin.c_str(), 0333);  // entries can be made and renamed, the folder not opened
  const std::string said = apply_twice(target);
  ::chmod(bin.c_str(), 0755);
  EXPECT_EQ(said, "ready 0.1.141\nok " + target.string() + "\nerror No launcher update is ready\n");
  EXPECT_EQ(test_support::read_file(target), "#!/bin/sh\necho updated\n");
  EXPECT_EQ(test_support::names_in(bin), std::vector<std::string>{"launcher"});
  EXPECT_NE(said_.find("WARN  orvane_launcher::self_update] "
                       "syncing the launcher's folder: Permission denied (os error 13)"),
            std::string::npos)
      << said_;
}

// What apply writes reaches the disk before the rename, and the rename after.
TEST_F(StartUpTest, ApplySyncsTheCopyBeforeTheRenameAndTheFolderAfter) {
  test_support::ReleaseHost host;
  const std::string script = publish_launcher_update(host);
  const fs::path key = dir_.write("key.pem", host.signer().public_key_pem());
  const fs::path target = dir_.write("bin/launcher", "old build");
  const fs::path trace = dir_ / "trace";
  auto child = spawn({"/usr/bin/strace", "-f", "-y", "-o", trace.string(), "-e", "trace=fsync,rename,renameat,renameat2",
                      ORVANE_PROBE, "self-update", "--ca", test_support::test_ca().ca_file.string(), "--key",
                      key.string(), "--exe", target.string(), "--apply", host.root_url(), (dir_ / "Updates").string()},
                     environment(), dir_ / "logs");
  if (child.pid <= 0 || child.wait() != 0 || !fs::exists(trace)) GTEST_SKIP() << "tracing is refused here";
  EXPECT_EQ(child.stdout_text(), "ready 0.1.141\nok " + target.string() + "\n");
  const std::string traced = test_support::read_file(trace);
  const auto copy_sync = traced.find(".launcher.new>)");
  const auto rename = traced.find("\"" + (dir_ / "bin" / ".launcher.new").string() + "\"");
  ASSERT_NE(copy_sync, std::string::npos) << traced;
  ASSERT_NE(rename, std::string::npos) << traced;
  EXPECT_LT(copy_sync, rename);
  const auto folder_sync = traced.find("<" + (dir_ / "bin").string() + ">)", rename);
  EXPECT_NE(folder_sync, std::string::npos) << traced;
}

}  // namespace
}  // namespace orvane_launcher::main
