// Kills `orvane-probe install` at points of a job and checks what a crash
// leaves: the installed version and its state.json stay whole until the new
// version is in place, state.json always reads, and a rerun finishes from the
// downloads left behind, downloading only what they lack.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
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
// A bound on the bytes of the files a job has in flight at once: four of the largest.
constexpr std::uint64_t kInFlight = installer::kFileGroupsAtOnce * 24'000;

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
    for (const test_support::ReleaseHost* host : {&host_, &rerun_host_}) {
      for (const auto* files : {&one_, &two_})
        for (const FileSpec& file : *files) host->publish_object(file.content);
      host->publish_release(kGame, "one", "linux-x64", release_json(kGame, "1.0", "2026-11-09T08:00:00Z", one_, "one"));
      host->publish_release(kGame, "two", "linux-x64", release_json(kGame, "2.0", "2026-11-10T08:00:00Z", two_, "two"));
    }
  }

  std::vector<std::string> install_args(const std::string& channel, const test_support::ReleaseHost& host) const {
    return {"install", "--ca", test_support::test_ca().ca_file.string(), "--key", key_file_.string(),
            host.root_url(), root_.string(), kGame, channel};
  }
  std::vector<std::string> install_args(const std::string& channel) const { return install_args(channel, host_); }

  // Runs to the end; the final line.
  std::string install_to_end(const std::string& channel, const test_support::ReleaseHost& host) {
    Probe probe(install_args(channel, host));
    std::string last;
    while (auto line = probe.next_line()) last = *line;
    probe.wait();
    return last;
  }

  // The bytes updating one to two downloads when nothing is held.
  std::uint64_t update_bytes() const {
    std::set<std::string> installed;
    for (const FileSpec& file : one_) installed.insert(file.content);
    std::uint64_t bytes = 0;
    for (const FileSpec& file : two_) {
      if (!installed.contains(file.content)) bytes += file.content.size();
    }
    return bytes;
  }

  std::optional<InstallState> current_state() {
    auto installer = Installer::create(root_, nullptr);
    auto read = runtime_.block_on(installer->state(kGame));
    if (!read) throw std::runtime_error(read.error().reason);
    return *read;
  }

  std::string install_to_end(const std::string& channel) { return install_to_end(channel, host_); }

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

  // Whether no file of the version has another name (a part file kept in downloads).
  bool has_own_files(const InstallState& state, const std::vector<FileSpec>& files) {
    const fs::path dir = root_ / kGame / "versions" / state.dir;
    for (const FileSpec& file : files) {
      if (fs::hard_link_count(dir / file.path) != 1) return false;
    }
    return true;
  }

  // The bytes that updating one to two must still download, after what the part files
  // in downloads hold (a whole content, or the start of one).
  std::uint64_t still_to_download() {
    std::set<std::string> installed;
    for (const FileSpec& file : one_) installed.insert(file.content);
    std::uint64_t missing = 0;
    for (const FileSpec& file : two_) {
      if (installed.contains(file.content)) continue;
      const fs::path part = root_ / kGame / "downloads" / (test_support::sha256_hex(file.content) + ".part");
      std::uint64_t held = 0;
      std::error_code error;
      if (fs::is_regular_file(part, error)) {
        const std::string bytes = test_support::read_file(part);
        if (bytes.size() <= file.content.size() && file.content.starts_with(bytes)) held = bytes.size();
      }
      missing += file.content.size() - held;
    }
    return missing;
  }

  platform::runtime::Runtime runtime_ = platform::runtime::Runtime::create(2);
  test_support::ReleaseHost host_;
  test_support::TempDir dir_;
  // The rerun after a kill downloads from here, so its log holds only the rerun's requests.
  const fs::path rerun_log_ = dir_ / "rerun-host.log";
  test_support::ReleaseHost rerun_host_{test_support::EnvelopeSigner(), rerun_log_};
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

    std::optional<Progress> at_kill;  // the last progress the killed job reported
    {
      Probe probe(install_args("two"));
      while (auto line = probe.next_line()) {
        const auto progress = read_progress(*line);
        if (progress && point.reached(*progress)) {
          probe.kill();
          at_kill = progress;
          break;
        }
      }
      probe.wait();
      if (at_kill) ++kills;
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
    const std::uint64_t missing = still_to_download();

    if (fs::exists(rerun_log_)) fs::resize_file(rerun_log_, 0);  // nginx keeps it open, appending
    const std::string last = install_to_end("two", rerun_host_);
    ASSERT_EQ(last.substr(0, 3), "ok ") << last;
    const auto finished = current_state();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->dir, last.substr(3));
    EXPECT_TRUE(is_whole(*finished, two_));
    // The rerun downloads only what the killed job had not got whole: the rest of the
    // files in flight, and the files it had not started.
    const std::uint64_t downloaded = test_support::object_bytes(test_support::read_request_log(rerun_log_));
    if (at_kill) {
      // At most what had not come by the last report, and the few chunks of each file
      // in flight that were received but not yet written when the kill came.
      EXPECT_LE(downloaded, at_kill->bytes_total - at_kill->bytes_done + kInFlight);
    }
    if (after->dir == before->dir) {
      EXPECT_EQ(downloaded, missing);
      EXPECT_TRUE(has_own_files(*finished, two_));
      // Every part file left behind went into the new version, and went with its success.
      for (const std::string& part : parts) {
        EXPECT_FALSE(fs::exists(root_ / kGame / "downloads" / part)) << part;
        ++resumed_parts;
      }
    } else {
      // The version was in place before the kill: nothing is downloaded again. A part
      // file the job had no time to let go of is another name of an installed file.
      EXPECT_EQ(downloaded, 0u);
      for (const std::string& part : parts) {
        const fs::path left = root_ / kGame / "downloads" / part;
        if (fs::exists(left)) {
          EXPECT_EQ(fs::hard_link_count(left), 2u) << part;
        }
      }
    }
    std::printf("killed at %s: the rerun downloaded %llu of the update's %llu bytes (%llu not yet held)\n",
                point.name.c_str(), static_cast<unsigned long long>(downloaded),
                static_cast<unsigned long long>(update_bytes()), static_cast<unsigned long long>(missing));
  }
  RecordProperty("kills", kills);
  std::printf("kills tried %d, landed %d; old version found %d, new version found %d; part files resumed %d\n",
              static_cast<int>(points.size()), kills, old_version_found, new_version_found, resumed_parts);
  EXPECT_GE(kills, 4);
}

}  // namespace
}  // namespace launcher_core
