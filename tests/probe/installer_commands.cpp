// The installer: install, state and uninstall over an install root.
//
//   orvane-probe install [--ca FILE] [--key PEM]... ROOT INSTALLROOT GAME CHANNEL [--repair]
//   orvane-probe state INSTALLROOT GAME
//   orvane-probe uninstall INSTALLROOT GAME
//
// install prints every progress record as "progress BYTES_DONE BYTES_TOTAL
// FILES_DONE FILES_TOTAL PHASE" (PHASE the phase's number), then "ok DIR",
// "none" (no release for linux-x64) or "error KIND SENTENCE". SIGINT and SIGTERM
// cancel the job. state prints "ok RELEASE DIR INSTALLEDAT" (the release as
// compact JSON) or "none"; uninstall prints "ok" or "error KIND SENTENCE".
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/installer/installer.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/probe/cancel_on_signal.hpp"
#include "tests/probe/commands.hpp"
#include "tests/probe/store_options.hpp"

namespace probe {
namespace {

using launcher_core::Installer;
using launcher_core::InstallProgress;

void print_progress(InstallProgress progress) {
  std::cout << "progress " << progress.bytes_done << " " << progress.bytes_total << " " << progress.files_done << " "
            << progress.files_total << " " << static_cast<int>(progress.phase) << std::endl;
}

}  // namespace

int install(Args args) {
  std::vector<std::string> words(args.begin(), args.end());
  const auto repair_flag = std::find(words.begin(), words.end(), "--repair");
  const bool repair = repair_flag != words.end();
  if (repair) words.erase(repair_flag);
  auto options =
      read_store_options(words, 4, "install [--ca FILE] [--key PEM]... ROOT INSTALLROOT GAME CHANNEL [--repair]");
  if (!options) return 2;

  platform::runtime::CancellationToken cancel;
  CancelOnSignal on_signal(cancel, {SIGINT, SIGTERM});
  platform::log::init_from_environment();
  auto runtime = platform::runtime::Runtime::create(2);
  auto store = make_store(runtime, options->words[0], *options);
  if (!store) return 0;
  auto installer = Installer::create(options->words[1], store);
  const std::string game = options->words[2];
  const std::string channel = options->words[3];

  auto job = [&]() -> platform::runtime::Task<int> {
    auto fetching = store->fetch_release(game, channel, launcher_core::Platform::LinuxX64);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return print_error(fetched.error());
    if (!*fetched) {
      std::cout << "none\n";
      co_return 0;
    }
    const launcher_core::ProgressCallback progress = print_progress;
    Installer::JobResult result;
    if (repair) {
      auto claim = installer->claim(game, launcher_core::installer::kInstallBusy);
      if (!claim) co_return print_error(claim.error());
      auto repairing = installer->install_claimed(std::move(**fetched), cancel, progress, true);
      result = co_await std::move(repairing);
    } else {
      auto installing = installer->install(std::move(**fetched), cancel, progress);
      result = co_await std::move(installing);
    }
    if (!result) co_return print_error(result.error());
    std::cout << "ok " << result->dir << std::endl;
    co_return 0;
  };
  auto done = runtime.block_on(job());
  installer.reset();
  store.reset();
  if (!done) {
    std::fprintf(stderr, "orvane-probe: %s\n", done.error().reason.c_str());
    return 1;
  }
  return *done;
}

int state(Args args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: orvane-probe state INSTALLROOT GAME\n");
    return 2;
  }
  auto runtime = platform::runtime::Runtime::create(2);
  auto installer = Installer::create(args[0], nullptr);
  auto read = runtime.block_on(installer->state(args[1]));
  if (!read) {
    std::fprintf(stderr, "orvane-probe: %s\n", read.error().reason.c_str());
    return 1;
  }
  if (!*read) {
    std::cout << "none\n";
    return 0;
  }
  const launcher_core::InstallState& state = **read;
  std::cout << "ok " << state.release.to_json() << " " << state.dir << " " << state.installed_at.text() << "\n";
  return 0;
}

int uninstall(Args args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: orvane-probe uninstall INSTALLROOT GAME\n");
    return 2;
  }
  auto runtime = platform::runtime::Runtime::create(2);
  auto installer = Installer::create(args[0], nullptr);
  auto removed = runtime.block_on(installer->uninstall(args[1]));
  if (!removed) {
    std::fprintf(stderr, "orvane-probe: %s\n", removed.error().reason.c_str());
    return 1;
  }
  if (!*removed) return print_error(removed->error());
  std::cout << "ok\n";
  return 0;
}

}  // namespace probe
