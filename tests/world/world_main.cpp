// orvane-world: a release host, an accounts service and a game's own server on 127.0.0.1
// for running the whole launcher on one machine. Prints its addresses as one JSON line when
// ready (also kept as world.json in its folder), then one line per e-mailed code, and runs
// until SIGINT, SIGTERM or SIGHUP. SIGUSR1 publishes a later build of ember-tide, so an update
// is offered; SIGUSR2 publishes the launcher's release 0.1.141 on "stable".
//
//   orvane-world [--folder DIR] [--launcher EXECUTABLE] [--offer-launcher]
//                [--release-port PORT] [--accounts-port PORT]
//
// DIR (made when missing; a temporary folder removed at exit when not given) receives the
// world's CA (ca.pem), the release key (release-key.pem), world.json, world.log, the request
// logs (requests/*.jsonl, one JSON line per answered request) and the demo game's reports
// (reports/{game}.json). The launcher release is EXECUTABLE, by default the built
// orvane-world-launcher-next (which reports 0.1.141 and finds this world through
// ORVANE_WORLD=DIR); --offer-launcher publishes it at start instead of on SIGUSR2 only.
// The release host and the accounts service listen on the PORTs given when those are free,
// else on ports the system picks: a launcher built for the addresses of an earlier world
// then still finds this one.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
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
#include "tests/world/game_server.hpp"
#include "tests/world/publish_world.hpp"
#include "tests/world/request_log.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kLauncherUpdate = "0.1.141";

// The game that decides who plays in this world, through its own server and waitlist.
constexpr const char* kDecidingGame = "signal-drift";

struct Options {
  std::optional<fs::path> folder;
  fs::path launcher = ORVANE_WORLD_LAUNCHER_NEXT;
  bool offer_launcher = false;
  std::uint16_t release_port = 0;  // 0: one the system picks
  std::uint16_t accounts_port = 0;
};

std::optional<std::uint16_t> port_number(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int number = std::stoi(text);
  if (number < 1 || number > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--offer-launcher") {
      options.offer_launcher = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    if (word == "--folder") {
      options.folder = fs::absolute(argv[++i]);
    } else if (word == "--launcher") {
      options.launcher = fs::absolute(argv[++i]);
    } else if (word == "--release-port" || word == "--accounts-port") {
      const auto port = port_number(argv[++i]);
      if (!port) return std::nullopt;
      (word == "--release-port" ? options.release_port : options.accounts_port) = *port;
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
    std::fprintf(stderr,
                 "usage: orvane-world [--folder DIR] [--launcher EXECUTABLE] [--offer-launcher]"
                 " [--release-port PORT] [--accounts-port PORT]\n");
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
    fs::create_directories(folder / "requests");
    const fs::path release_requests = folder / "requests" / "release-host.jsonl";
    write_file(release_requests, "");  // nginx appends; a reader finds the file from the start

    // nginx is started before the signals are blocked, so it keeps the usual mask.
    test_support::ReleaseHost host(test_support::EnvelopeSigner(), release_requests, 0, options->release_port);
    write_file(folder / "ca.pem", test_support::test_ca().ca_pem);
    write_file(folder / "release-key.pem", host.signer().public_key_pem());

    // Blocked in every thread before the servers start their own.
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    Output output(folder / "world.log");
    orvane_world::RequestLog account_requests(folder / "requests" / "accounts.jsonl");
    orvane_world::RequestLog game_requests(folder / "requests" / "game-server.jsonl");
    orvane_world::AccountsService accounts([&output](const std::string& line) { output.line(line); },
                                           account_requests, options->accounts_port);
    const orvane_world::WorldAccount player{"player@orvane.test", new_password(), false};
    const orvane_world::WorldAccount admin{"admin@orvane.test", new_password(), true};
    accounts.add_account(player);
    accounts.add_account(admin);
    const std::string deciding_name = orvane_world::game_name(inputs, kDecidingGame);
    orvane_world::GameServer game_server(kDecidingGame, deciding_name, accounts, game_requests);

    orvane_world::publish_world(
        host, inputs,
        {kDecidingGame, deciding_name + " lets players in from its waitlist.", game_server.origin(),
         game_server.waitlist_api(), game_server.waitlist_page()});
    const auto publish_launcher = [&] {
      std::error_code error;
      if (!fs::is_regular_file(options->launcher, error)) return false;
      orvane_world::publish_launcher(host, options->launcher, kLauncherUpdate);
      return true;
    };
    if (options->offer_launcher && !publish_launcher()) {
      throw std::runtime_error(options->launcher.string() + ": no launcher to publish");
    }

    const Json ready{{"releaseHost", host.root_url()},
                     {"accounts", accounts.origin()},
                     {"caFile", (folder / "ca.pem").string()},
                     {"releaseKeyFile", (folder / "release-key.pem").string()},
                     {"releaseKeyId", host.signer().key_id()},
                     {"folder", folder.string()},
                     {"reports", inputs.reports.string()},
                     {"requestLogs",
                      {{"releaseHost", release_requests.string()},
                       {"accounts", account_requests.file().string()},
                       {"gameServer", game_requests.file().string()}}},
                     {"gameServer",
                      {{"game", kDecidingGame},
                       {"origin", game_server.origin()},
                       {"waitlistApi", game_server.waitlist_api()},
                       {"waitlistPage", game_server.waitlist_page()},
                       {"othersWaiting", orvane_world::GameServer::kOthersWaiting}}},
                     {"launcherUpdate",
                      {{"version", kLauncherUpdate},
                       {"file", options->launcher.string()},
                       {"published", options->offer_launcher}}},
                     {"player", {{"email", player.email}, {"password", player.password}}},
                     {"admin", {{"email", admin.email}, {"password", admin.password}}}};
    // Written whole before the line is printed, so whoever reads the line finds the file.
    write_file(folder / "world.json.tmp", ready.dump() + "\n");
    fs::rename(folder / "world.json.tmp", folder / "world.json");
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
    // A folder that stays must not name servers that are gone.
    std::error_code ignored;
    fs::remove(folder / "world.json", ignored);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane-world: %s\n", error.what());
    return 1;
  }
}
