// Kills `orvane-probe install` at points of a job and checks what a crash
// leaves: the installed version and its state.json stay whole until the new
// version is in place, state.json always reads, and a rerun finishes from the
// partial downloads left behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/installer/installer.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/no_proxies.hpp"

#ifndef ORVANE_PROBE
#error "ORVANE_PROBE names the orvane-probe executable"
#endif

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using installer_fixture::FileSpec;
using installer_fixture::release_json;

const std::string kGame = "crash-game";

struct Progress {
  std::uint64_t bytes_done = 0, bytes_total = 0, files_done = 0, files_total = 0;
  int phase = 0;
};

// A running probe whose stdout is read line by line.
class Probe {
 public:
  explicit Probe(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<char*> argv;
      std::string program = ORVANE_PROBE;
      argv.push_back(program.data());
      std::vector<std::string> copies = args;
      for (std::string& arg : copies) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~Probe() {
    kill();
    if (out_) std::fclose(out_);
  }

  std::optional<std::string> next_line() {
    char* line = nullptr;
    std::size_t capacity = 0;
    const ssize_t n = ::getline(&line, &capacity, out_);
    std::optional<std::string> text;
    if (n > 0) text.emplace(line, static_cast<std::size_t>(n) - (line[n - 1] == '\n' ? 1 : 0));
    std::free(line);
    return text;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }
  int wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

std::optional<Progress> read_progress(const std::string& line) {
  Progress p;
  if (std::sscanf(line.c_str(), "progress %lu %lu %lu %lu %d", &p.bytes_done, &p.bytes_total, &p.files_done,
                  &p.files_total, &p.phase) != 5)
    return std::nullopt;
  return p;
}

std::string content(char seed, int index, std::size_t size) {
  std::string text(size, seed);
  const std::string tag = std::to_string(index) + ":";
  text.replace(0, tag.size(), tag);
  for (std::size_t i = tag.size(); i < size; i += 97) text[i] = static_cast<char>('a' + (i / 97 + index) % 26);
  return text;
}

class InstallerCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVANE_LOG", "off", 1);
    key_file_ = dir_.write("key.pem", host_.signer().public_key_pem());
    // Version one, and version two sharing a tenth of its files.
    for (int i = 0; i < 200; ++i) {
      const std::string path = i == 0 ? "bin/game" : "data/" + std::to_string(i % 12) + "/file-" + std::to_string(i);
      one_.push_back({path, content('o', i, 20'000)});
      two_.push_back({path, i % 10 == 5 ? one_.back().content : content('t', i, 24'000)});
    }
    for (const auto* files : {&one_, &two_})
      for (const FileSpec& file : *files) host_.publish_object(file.content);
    host_.publish_release(kGame, "one", "linux-x64", release_json(kGame, "1.0", "2026-11-09T08:00:00Z", one_, "one"));
    host_.publish_release(kGame, "two", "linux-x64", release_json(kGame, "2.0", "2026-11-10T08:00:00Z", two_, "two"));
  }

  std::vector<std::string> install_args(const std::string& channel) const {
    return {"install", "--ca", test_support::test_ca().ca_file.string(), "--key", key_file_.string(),
            host_.root_url(), root_.string(), kGame, channel};
  }

  // Runs to the end; the final line.
  std::string install_to_end(const std::string& channel) {
    Probe probe(install_args(channel));
    std::string last;
    while (auto line = probe.next_line()) last = *line;
    probe.wait();
    return last;
  }

  std::optional<InstallState> current_state() {
    auto installer = Installer::create(root_, nullptr);
    auto read = runtime_.block_on(installer->state(kGame));
    if (!read) throw std::runtime_error(read.error().reason);
    return *read;
  }

  // Whether the version folder holds exactly the files of its release.
  bool is_whole(const InstallState& state, const std::vector<FileSpec>& files) {
    const fs::path dir = root_ / kGame / "versions" / state.dir;
    for (const FileSpec& file : files) {
      std::error_code error;
      if (fs::file_size(dir / file.path, error) != file.content.size() || error) return false;
      if (test_support::read_file(dir / file.path) != file.content) return false;
    }
    return true;
  }

  platform::runtime::Runtime runtime_ = platform::runtime::Runtime::create(2);
  test_support::ReleaseHost host_;
  test_support::TempDir dir_;
  fs::path root_ = dir_ / "Games";
  fs::path key_file_;
  std::vector<FileSpec> one_, two_;
};

TEST_F(InstallerCrashTest, AKilledJobLeavesAWholeVersionAndResumes) {
  struct KillPoint {
    std::string name;
    std::function<bool(const Progress&)> reached;
  };
  const std::vector<KillPoint> points = {
      {"placing starts", [](const Progress& p) { return p.phase == 1; }},
      {"first bytes", [](const Progress& p) { return p.bytes_done > 0; }},
      {"a tenth downloaded", [](const Progress& p) { return p.bytes_done * 10 > p.bytes_total && p.phase == 1; }},
      {"half the files", [](const Progress& p) { return p.files_done * 2 >= p.files_total && p.files_total > 0; }},
      {"nine tenths of the files", [](const Progress& p) { return p.files_done * 10 >= p.files_total * 9; }},
      {"finishing", [](const Progress& p) { return p.phase == 2; }},
  };
  int kills = 0, old_version_found = 0, new_version_found = 0, resumed_parts = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    fs::remove_all(root_ / kGame);
    const std::string installed = install_to_end("one");
    ASSERT_EQ(installed.substr(0, 3), "ok ") << installed;
    const auto before = current_state();
    ASSERT_TRUE(before);
    const std::string state_before = test_support::read_file(root_ / kGame / "state.json");

    {
      Probe probe(install_args("two"));
      bool killed = false;
      while (auto line = probe.next_line()) {
        const auto progress = read_progress(*line);
        if (progress && point.reached(*progress)) {
          probe.kill();
          killed = true;
          break;
        }
      }
      probe.wait();
      if (killed) ++kills;
    }

    // state.json always reads, and names a whole version.
    const auto after = current_state();
    ASSERT_TRUE(after) << "state.json does not read after a kill";
    if (after->dir == before->dir) {
      ++old_version_found;
      EXPECT_EQ(test_support::read_file(root_ / kGame / "state.json"), state_before);
      EXPECT_TRUE(is_whole(*after, one_));
    } else {
      ++new_version_found;
      EXPECT_TRUE(is_whole(*after, two_));
    }

    std::set<std::string> parts;
    for (const auto& entry : fs::directory_iterator(root_ / kGame / "downloads"))
      parts.insert(entry.path().filename().string());

    const std::string last = install_to_end("two");
    ASSERT_EQ(last.substr(0, 3), "ok ") << last;
    const auto finished = current_state();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->dir, last.substr(3));
    EXPECT_TRUE(is_whole(*finished, two_));
    // Every part file left behind went into the new version.
    for (const std::string& part : parts) {
      EXPECT_FALSE(fs::exists(root_ / kGame / "downloads" / part)) << part;
      ++resumed_parts;
    }
  }
  RecordProperty("kills", kills);
  std::printf("kills tried %d, landed %d; old version found %d, new version found %d; part files resumed %d\n",
              static_cast<int>(points.size()), kills, old_version_found, new_version_found, resumed_parts);
  EXPECT_GE(kills, 4);
}

}  // namespace
}  // namespace launcher_core
