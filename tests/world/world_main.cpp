// orvane-world: a release host and an accounts service on 127.0.0.1 for running the whole
// launcher on one machine. Prints its addresses as one JSON line when ready, then one line
// per e-mailed code, and runs until SIGINT, SIGTERM or SIGHUP. SIGUSR1 publishes a later
// build of ember-tide, so an update is offered; SIGUSR2 (re)publishes the launcher release.
//
//   orvane-world [--folder DIR] [--launcher EXECUTABLE]
//
// DIR (made when missing; a temporary folder removed at exit when not given) receives the
// world's CA (ca.pem), the release key (release-key.pem), world.log and the demo game's
// reports (reports/{game}.json). With --launcher, that file is published as the launcher's
// release 0.1.141 on "stable": at start when it exists, and again on SIGUSR2 (so a launcher
// built against this world's addresses can be offered).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/world/accounts_service.hpp"
#include "tests/world/publish_world.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kLauncherUpdate = "0.1.141";

struct Options {
  std::optional<fs::path> folder;
  std::optional<fs::path> launcher;
};

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    if (word == "--folder") {
      options.folder = fs::absolute(argv[++i]);
    } else if (word == "--launcher") {
      options.launcher = fs::absolute(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Where standard output and world.log both get every line after the address line.
class Output {
 public:
  explicit Output(const fs::path& log) : log_(log, std::ios::app) {}
  void line(const std::string& text) {
    std::lock_guard guard(mutex_);
    std::cout << text << std::endl;
    log_ << text << std::endl;
  }

 private:
  std::mutex mutex_;
  std::ofstream log_;
};

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string new_password() { return "orvane-" + orvane_world::random_hex(5); }

}  // namespace

int main(int argc, char** argv) {
  auto options = read_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: orvane-world [--folder DIR] [--launcher EXECUTABLE]\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;
  try {
    std::unique_ptr<test_support::TempDir> temporary;
    fs::path folder;
    if (options->folder) {
      folder = *options->folder;
      fs::create_directories(folder);
    } else {
      temporary = std::make_unique<test_support::TempDir>();
      folder = temporary->path();
    }
    const orvane_world::PublishInputs inputs{ORVANE_ASSETS_DIR, ORVANE_DEMO_GAME, folder / "reports"};
    fs::create_directories(inputs.reports);

    // nginx is started before the signals are blocked, so it keeps the usual mask.
    test_support::ReleaseHost host;
    orvane_world::publish_world(host, inputs);
    const auto publish_launcher = [&] {
      std::error_code error;
      if (!options->launcher || !fs::is_regular_file(*options->launcher, error)) return false;
      orvane_world::publish_launcher(host, *options->launcher, kLauncherUpdate);
      return true;
    };
    publish_launcher();
    write_file(folder / "ca.pem", test_support::test_ca().ca_pem);
    write_file(folder / "release-key.pem", host.signer().public_key_pem());

    // Blocked in every thread before the accounts service starts its own.
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    Output output(folder / "world.log");
    orvane_world::AccountsService accounts([&output](const std::string& line) { output.line(line); });
    const orvane_world::WorldAccount player{"player@orvane.test", new_password(), false};
    const orvane_world::WorldAccount admin{"admin@orvane.test", new_password(), true};
    accounts.add_account(player);
    accounts.add_account(admin);

    const Json ready{{"releaseHost", host.root_url()},
                     {"accounts", accounts.origin()},
                     {"caFile", (folder / "ca.pem").string()},
                     {"releaseKeyFile", (folder / "release-key.pem").string()},
                     {"releaseKeyId", host.signer().key_id()},
                     {"folder", folder.string()},
                     {"reports", inputs.reports.string()},
                     {"player", {{"email", player.email}, {"password", player.password}}},
                     {"admin", {{"email", admin.email}, {"password", admin.password}}}};
    output.line(ready.dump());

    int build = 1;
    for (;;) {
      int signal = 0;
      if (sigwait(&stop, &signal) != 0) continue;
      if (signal == SIGUSR2) {
        output.line(publish_launcher() ? std::string("published orvane-launcher ") + kLauncherUpdate
                                       : std::string("no launcher to publish"));
        continue;
      }
      if (signal != SIGUSR1) break;
      const std::string version = "1." + std::to_string(build++) + ".0";
      orvane_world::publish_game_build(host, inputs, "ember-tide", version);
      output.line("published ember-tide " + version);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane-world: %s\n", error.what());
    return 1;
  }
}
