/*
 * Drives the launcher's own entry point, its self-update, its signal to a running instance and its
 * version comparison from the command line. The first two commands sort their words in a loop of
 * their own and leave the rest to read_store_options, whose result supplies the CA file and keys.
 * The launcher command then fills a Services record, picks a host and hands both to main::run,
 * while self-update builds a store and runtime, runs one check and then the requested applies. A
 * malformed command line exits with 2 before a runtime or host is made.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/installer/installer.hpp"
#include "core/documents/schema.hpp"
#include "launcher/headless_host.hpp"
#include "launcher/instance.hpp"
#include "launcher/main.hpp"
#include "launcher/self_update.hpp"
#include "launcher/version.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/semver/semver.hpp"
#include "tests/probe/commands.hpp"
#include "tests/probe/store_options.hpp"

namespace probe {

namespace fs = std::filesystem;
namespace rt = platform::runtime;

namespace {

// The headless host with one blocking step that opens a FIFO for reading and so
// waits until something opens it for writing: a step that never returns.
class StuckStepHost final : public orvane_launcher::ui::UiHost {
 public:
  explicit StuckStepHost(fs::path fifo) : fifo_(std::move(fifo)) {}

  int run(orvane_launcher::ui::StartInputs inputs) override {
    // The executor is taken and the step posted before headless_.run, because that call is given
    // the inputs by move and they must not be read afterwards. Without an executor the step is
    // skipped and the host runs as usual.
    const auto executor = inputs.runtime.executor();
    if (executor) {
      // The lambda owns a copy of the path, so a step that is still waiting does not depend on
      // this host being alive.
      rt::post_blocking(*executor, [fifo = fifo_] {
        platform::log::get("probe")->info("a blocking step opens {}", fifo.string());
        // Without O_NONBLOCK, opening a FIFO for reading blocks in the kernel until a writer
        // appears, and that wait is the whole step. A path that cannot be opened gives a negative
        // descriptor at once and the step ends.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      });
    }
    return headless_.run(std::move(inputs));
  }

 private:
  fs::path fifo_;
  orvane_launcher::ui::HeadlessHost headless_;
};

}  // namespace

// launcher [--release-host URL] [--accounts ORIGIN] [--ca FILE] [--key PEM]... [--stuck-step FIFO] [-- ARG...]
// main::run with the headless host; nothing leaves the machine by default. With
// --stuck-step, a blocking step waits on the FIFO until a writer opens it.
int launcher(Args args) {
  constexpr const char* usage =
      "launcher [--release-host URL] [--accounts ORIGIN] [--ca FILE] [--key PEM]... [--stuck-step FIFO] [-- ARG...]";
  orvane_launcher::main::Services services;
  std::optional<fs::path> stuck_step;
  services.release_host = "https://127.0.0.1:9/";
  services.accounts = "https://127.0.0.1:9";
  std::vector<std::string> store_args;
  std::vector<std::string> program_args = {"orvane-probe"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      // Everything after the first "--" goes to the launcher unread, even words that look like
      // options here. "--ca F -- --key K" leaves {"--ca", "F"} for the store options and
      // {"orvane-probe", "--key", "K"} for the launcher.
      program_args.insert(program_args.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // A flag that is the last word has no value to take, so it fails this test and falls through
    // to store_args.
    if (args[i] == "--stuck-step" && i + 1 < args.size()) {
      stuck_step = args[++i];
      continue;
    }
    if ((args[i] == "--release-host" || args[i] == "--accounts") && i + 1 < args.size()) {
      (args[i] == "--release-host" ? services.release_host : services.accounts) = args[i + 1];
      ++i;
      continue;
    }
    store_args.push_back(args[i]);
  }
  const bool keys_given =
      std::find(store_args.begin(), store_args.end(), std::string("--key")) != store_args.end();
  auto options = read_store_options(store_args, 0, usage);
  if (!options) return 2;
  services.extra_ca = options->ca;
  // services.keys is replaced only when --key was given; otherwise it keeps the value it was
  // constructed with, whatever options->keys holds.
  if (keys_given) services.keys = std::move(options->keys);
  std::unique_ptr<orvane_launcher::ui::UiHost> host;
  if (stuck_step) {
    host = std::make_unique<StuckStepHost>(*stuck_step);
  } else {
    host = std::make_unique<orvane_launcher::ui::HeadlessHost>();
  }
  return orvane_launcher::main::run(program_args, std::move(host), std::move(services));
}

// self-update [--ca FILE] [--key PEM]... [--running VERSION] [--exe PATH] [--apply]... ROOT UPDATES
// Each --apply is one apply after the check.
int self_update(Args args) {
  constexpr const char* usage =
      "self-update [--ca FILE] [--key PEM]... [--running VERSION] [--exe PATH] [--apply]... ROOT UPDATES";
  std::string running_text(orvane_launcher::LAUNCHER_VERSION);
  std::optional<fs::path> exe;
  int applies = 0;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--running" && i + 1 < args.size()) {
      running_text = args[++i];
    } else if (args[i] == "--exe" && i + 1 < args.size()) {
      exe = args[++i];
    } else if (args[i] == "--apply") {
      ++applies;
    } else {
      rest.push_back(args[i]);
    }
  }
  auto options = read_store_options(rest, 2, usage);
  if (!options) return 2;
  const auto running = platform::semver::Version::parse(running_text);
  if (!running) {
    std::fprintf(stderr, "orvane-probe: %s is not a semantic version\n", running_text.c_str());
    return 2;
  }
  // Logging and the runtime start only once both the options and the version have parsed.
  platform::log::init_from_environment();
  auto runtime = rt::Runtime::create(2);
  auto store = make_store(runtime, options->words[0], *options);
  if (!store) return 0;
  orvane_launcher::self_update::SelfUpdate::Parts parts{
      launcher_core::Installer::create(options->words[1], store), launcher_core::schema::launcher_platforms(),
      store, *running, [] {}};
  if (exe) {
    // --exe makes the executable lookup return this path; without it parts.executable keeps its
    // default.
    parts.executable = [path = *exe]() -> tl::expected<fs::path, launcher_core::IoError> { return path; };
  }
  auto update = orvane_launcher::self_update::SelfUpdate::create(std::move(parts));
  // A false result means the task itself did not finish. What the check found is read from
  // ready_version below.
  if (!runtime.block_on(update->check(), "check")) {
    std::cout << "error the check did not finish\n";
    return 0;
  }
  const auto version = update->ready_version();
  std::cout << (version ? "ready " + *version : std::string("none")) << "\n";
  // The applies run even after "none", and an error does not stop the next one. With two --apply
  // flags the version line is followed by two lines, each "ok PATH" or "error TEXT".
  for (int i = 0; i < applies; ++i) {
    auto applied = update->apply();
    std::cout << (applied ? "ok " + applied->string() : "error " + applied.error()) << "\n";
  }
  std::cout << std::flush;
  return 0;
}

// signal-running PORTFILE
int signal_running(Args args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: orvane-probe signal-running PORTFILE\n");
    return 2;
  }
  platform::log::init_from_environment();
  const bool delivered = orvane_launcher::instance::signal_running(args[0]);
  std::cout << (delivered ? "delivered" : "not delivered") << std::endl;
  return 0;
}

// is-newer RUNNING VERSION
int is_newer(Args args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: orvane-probe is-newer RUNNING VERSION\n");
    return 2;
  }
  const auto running = platform::semver::Version::parse(args[0]);
  const auto version = platform::semver::Version::parse(args[1]);
  // A text that does not parse prints "false", as do equal versions. Numbers compare as numbers
  // under semantic versioning, so 1.2.0 against 1.10.0 prints "true".
  std::cout << (running && version && *version > *running ? "true" : "false") << std::endl;
  return 0;
}

}  // namespace probe
