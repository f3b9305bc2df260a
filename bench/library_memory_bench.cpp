// bench/library-memory: resident memory of `orvane-probe window` (offscreen, signed in) once
// every cover is shown, with 5 and with 200 games of the large cover library (distinct
// 1280 x 720 PNG covers on nginx over HTTPS), against the same program with an empty library
// in the same run. Targets: growth per cover at most 1.25 x 1280 x 720 x 4 bytes; the 5-game
// window within 64 MiB of the empty one; 200 games with covers under 80 MB in all.
//
//   library_memory_bench [PATH-TO-orvane-probe]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/account/stored.hpp"
#include "tests/support/cover_library.hpp"
#include "tests/support/fake_accounts.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/xvfb.hpp"
#include "tests/support/stored_account.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A number field of /proc/PID/status ("VmRSS:", "RssAnon:", "Threads:"), or -1.
long status_field(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

long resident_kib(pid_t pid) { return status_field(pid, "VmRSS:"); }

std::size_t files_in(const fs::path& folder) {
  std::error_code error;
  std::size_t n = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".part") ++n;
  }
  return n;
}

// The probe's resident memory once its window shows `games` games and their covers: every
// cover is in the cache, and the resident size has held still (within 1 MiB) for 3 s.
long measure(const std::string& probe, std::size_t games, bool covers = true) {
  test_support::ReleaseHost host;
  test_support::publish_cover_library(host, games, "2026-12-01T00:00:00.000Z", covers);
  test_support::accounts::FakeService accounts;
  accounts.answer("GET /v1/session", test_support::accounts::json_answer(test_support::accounts::SessionAnswer{}.json()));
  test_support::TempDir temp;
  const fs::path data = temp.path() / "data";
  orvane_launcher::account::Stored stored = test_support::signed_in_account(accounts.origin(), "t-new");
  if (!orvane_launcher::account::write_stored(data, stored)) return -1;
  const fs::path key = temp.path() / "release-key.pem";
  test_support::write_file(key, host.signer().public_key_pem());
  const fs::path tree = temp.path() / "tree.jsonl";

  std::vector<std::string> args{probe, "window", "--data", data.string(), "--root", host.root_url(),
                                "--accounts", accounts.origin(), "--ca", test_support::test_ca().ca_file.string(),
                                "--key", key.string(), "--tree", tree.string()};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  env.emplace_back("ORVANE_LOG=error");
  auto argv = test_support::argv_of(args);
  auto envp = test_support::argv_of(env);
  test_support::Child child;
  if (posix_spawn(&child.pid, probe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;

  const std::string shown = games == 0 ? "\"id\":\"shelf\"" : "\"id\":\"game-game-" + std::to_string(games) + "\"";
  if (!test_support::wait_for_text(tree, shown, 60s)) {
    std::fprintf(stderr, "the window did not show %zu games\n", games);
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (covers && files_in(data / "Cache" / "covers") < games && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  long last = resident_kib(child.pid);
  auto still_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    const long now = resident_kib(child.pid);
    if (std::labs(now - last) > 1024) {
      last = now;
      still_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still_since > 3s) {
      break;
    }
  }
  // Anonymous memory is the heap and stacks; file-backed is mostly the shared libraries,
  // the same in every case, so growth shows in the anonymous part.
  std::printf("  (%zu games%s: %.1f MiB anonymous, %.1f MiB file-backed, %ld threads)\n", games,
              covers ? "" : ", no cover", status_field(child.pid, "RssAnon:") / 1024.0,
              status_field(child.pid, "RssFile:") / 1024.0, status_field(child.pid, "Threads:"));
  return resident_kib(child.pid);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string probe = argc > 1 ? argv[1] : ORVANE_PROBE;
  constexpr double kDecodedCover = 1280.0 * 720 * 4;
  const long empty = measure(probe, 0);
  const long five = measure(probe, 5);
  const long many = measure(probe, 200);
  const long bare = measure(probe, 200, false);
  if (empty < 0 || five < 0 || many < 0 || bare < 0) return 1;
  const double mib = 1024;
  const double per_cover = (many - empty) * 1024.0 / 200;
  std::printf("empty library:    %8.1f MiB resident\n", empty / mib);
  std::printf("5 games:          %8.1f MiB resident (%+.1f MiB; target within 64 MiB)\n", five / mib,
              (five - empty) / mib);
  std::printf("200 games:        %8.1f MiB resident (%.1f MB; target under 80 MB)\n", many / mib, many * 1024 / 1e6);
  std::printf("200 games, no cover: %6.1f MiB resident (the covers' share: %.1f MiB)\n", bare / mib,
              (many - bare) / mib);
  std::printf("growth per cover: %8.1f KiB (target at most %.0f KiB = 1.25 x 1280 x 720 x 4)\n", per_cover / 1024,
              1.25 * kDecodedCover / 1024);
  const bool met = five - empty <= 64 * 1024 && many * 1024.0 < 80e6 && per_cover <= 1.25 * kDecodedCover;
  std::printf("%s\n", met ? "targets met" : "TARGET MISSED");
  return met ? 0 : 3;
}
