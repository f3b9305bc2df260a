// The launcher's surroundings for bench/first-frame and bench/memory: a release host with
// a signed catalog of GAMES games (200), each with its own PNG cover and a release for
// linux-x64, and a data folder in which every one of them is installed by the real
// installer from that host, the catalog is cached, and an account is stored (so the
// window opens on the library, also offline). With --covers N only the first N covers are
// served; the others answer 404, so exactly N covers load.
//
//   build/bench/library-world --data DIR [--games N] [--covers N] [--accounts ORIGIN]
//
// Prints one JSON line when ready: {"root":..,"ca":..,"key":..,"data":..}, then serves
// until its standard input closes. DIR must not exist yet; it is left in place.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/installer/installer.hpp"
#include "core/trust/signing.hpp"
#include "core/store/store.hpp"
#include "launcher/account/stored.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/cover_library.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using launcher_core::installer_fixture::FileSpec;
using launcher_core::installer_fixture::parse_release;
using launcher_core::installer_fixture::release_json;

struct Options {
  fs::path data;
  std::size_t games = 200;
  std::optional<std::size_t> covers;
  std::string accounts = "https://127.0.0.1:9";
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--data" && has_value) {
      options.data = argv[++i];
    } else if (arg == "--games" && has_value) {
      options.games = std::stoul(argv[++i]);
    } else if (arg == "--covers" && has_value) {
      options.covers = std::stoul(argv[++i]);
    } else if (arg == "--accounts" && has_value) {
      options.accounts = argv[++i];
    } else {
      throw std::runtime_error("usage: library-world --data DIR [--games N] [--covers N] [--accounts ORIGIN]");
    }
  }
  if (options.data.empty()) throw std::runtime_error("library-world: --data DIR is required");
  if (fs::exists(options.data)) throw std::runtime_error("library-world: " + options.data.string() + " exists");
  return options;
}

// A small game of its own: a launch target and two data files.
std::vector<FileSpec> game_files(const std::string& id) {
  return {{"bin/game", "#!/bin/sh\necho " + id + "\n", true},
          {"data/level.dat", "levels of " + id + std::string(2000, 'l')},
          {"data/strings.txt", "strings of " + id + std::string(500, 's')}};
}

rt::Task<int> install_all(std::shared_ptr<launcher_core::Installer> installer,
                          std::vector<launcher_core::Release> releases) {
  int installed = 0;
  for (auto& release : releases) {
    auto job = installer->install(std::move(release), rt::CancellationToken(), [](launcher_core::InstallProgress) {});
    auto done = co_await std::move(job);
    if (!done) throw std::runtime_error("an install failed: " + done.error().message);
    ++installed;
  }
  co_return installed;
}

}  // namespace

int main(int argc, char** argv) try {
  const Options options = read_options(argc, argv);
  test_support::ReleaseHost host;
  const auto ids = test_support::publish_cover_library(host, options.games);
  for (std::size_t i = options.covers.value_or(options.games); i < options.games; ++i) {
    host.remove(test_support::ReleaseHost::object_path(test_support::sha256_hex(test_support::cover_png(i))));
  }

  std::vector<launcher_core::Release> releases;
  for (const auto& id : ids) {
    const auto files = game_files(id);
    for (const auto& file : files) host.publish_object(file.content);
    const std::string document = release_json(id, "1.0.0", "2026-11-20T10:00:00Z", files);
    host.publish_release(id, "stable", "linux-x64", document);
    releases.push_back(parse_release(document));
  }

  const fs::path key_file = options.data.parent_path() / (options.data.filename().string() + ".key.pem");
  test_support::write_file(key_file, host.signer().public_key_pem());
  std::vector<launcher_core::signing::TrustedKey> keys;
  keys.push_back(*launcher_core::signing::TrustedKey::from_pem(host.signer().public_key_pem()));

  {
    auto runtime = rt::Runtime::create(4);
    launcher_core::store::StoreOptions store_options;
    store_options.extra_ca_file = test_support::test_ca().ca_file;
    auto store = launcher_core::store::Store::create(*runtime.handle().executor(), host.root_url(), keys,
                                                     "OrvaneLauncher/bench", std::move(store_options));
    if (!store) throw std::runtime_error(store.error());
    auto installer = launcher_core::Installer::create(options.data / "Games", *store);
    auto installed = runtime.block_on(install_all(installer, std::move(releases)));
    if (!installed) throw std::runtime_error("the installs did not finish");
  }

  // As the library caches a catalog it fetched: the envelope's bytes as served.
  test_support::write_file(options.data / "Cache" / "catalog.json", test_support::read_file(host.tree() / "catalog.json"));
  orvane_launcher::account::Stored stored;
  stored.issuer = options.accounts;
  stored.subject = "bench-player";
  stored.label = "player@orvane.test";
  stored.token = "bench-session-token";
  test_support::write_file(options.data / "account.json", orvane_launcher::account::stored_json(stored));

  std::cout << R"({"root":")" << host.root_url() << R"(","ca":")" << test_support::test_ca().ca_file.string()
            << R"(","key":")" << key_file.string() << R"(","data":")" << options.data.string() << "\"}"
            << std::endl;
  // Serves until whoever started it closes our standard input.
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "%s\n", error.what());
  return 1;
}
