// orvane-world-launcher: the launcher itself (its start-up and its window) with the services
// of a running orvane-world, found through the environment, so that the launcher started
// again after a self-update, which keeps only the environment, comes back to the same world.
//   ORVANE_WORLD       the world's folder; its world.json names the addresses, CA and key
//   ORVANE_WORLD_TREE  optional: after every painted frame this file holds the window's
//                      inspection lines (element ids and bounds)
// The data folder follows the usual rules (XDG_DATA_HOME). Built twice: as the running
// launcher, and with ORVANE_WORLD_LAUNCHER_VERSION as the later release the world offers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/main.hpp"
#include "launcher/ui/qt/qt_host.hpp"
#include "tests/probe/window_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::optional<orvane_launcher::main::Services> world_services(const fs::path& folder, std::string& why) {
  std::error_code error;
  if (!fs::is_regular_file(folder / "world.json", error)) {
    why = (folder / "world.json").string() + ": no such file (is orvane-world running with --folder there?)";
    return std::nullopt;
  }
  const auto world = nlohmann::json::parse(test_support::read_file(folder / "world.json"), nullptr, false);
  if (!world.is_object()) {
    why = (folder / "world.json").string() + ": not the world's address line";
    return std::nullopt;
  }
  auto key = launcher_core::signing::TrustedKey::from_pem(
      test_support::read_file(world.value("releaseKeyFile", std::string())));
  if (!key) {
    why = "the world's release key: " + key.error();
    return std::nullopt;
  }
  orvane_launcher::main::Services services;
  services.release_host = world.value("releaseHost", std::string());
  services.accounts = world.value("accounts", std::string());
  services.extra_ca = fs::path(world.value("caFile", std::string()));
  services.keys = std::vector{std::move(*key)};
#ifdef ORVANE_WORLD_LAUNCHER_VERSION
  services.version = ORVANE_WORLD_LAUNCHER_VERSION;
#endif
  return services;
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = std::getenv("ORVANE_WORLD");
  if (!folder || !*folder) {
    std::fprintf(stderr, "orvane-world-launcher: ORVANE_WORLD names no world folder\n");
    return 2;
  }
  std::string why;
  auto services = world_services(folder, why);
  if (!services) {
    std::fprintf(stderr, "orvane-world-launcher: %s\n", why.c_str());
    return 2;
  }
  std::optional<fs::path> tree;
  if (const char* file = std::getenv("ORVANE_WORLD_TREE"); file && *file) tree = fs::path(file);
  // Held by the host, which outlives the window's frames.
  auto subscriptions = std::make_shared<std::vector<toolkit::Subscription>>();
  auto host = std::make_unique<orvane_launcher::ui::QtHost>([tree, subscriptions](toolkit::App& app) {
    if (!tree) return;
    for (const auto& opened : app.windows()) {
      subscriptions->push_back(
          opened->on_frame([tree](toolkit::Window& window) { probe::write_window_tree(*tree, window); }));
    }
  });
  const std::vector<std::string> args(argv, argv + argc);
  return orvane_launcher::main::run(args, std::move(host), std::move(*services));
}
