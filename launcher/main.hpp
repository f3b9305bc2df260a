#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/trust/signing.hpp"
#include "launcher/library/library.hpp"
#include "launcher/ui_host.hpp"
#include "launcher/version.hpp"
#include "platform/runtime/task.hpp"

// The launcher's start-up steps; the program's entry calls them in order.
namespace orvane_launcher::main {

// The library task: the start-up load, then a refresh 1800 s after the end of each
// refresh, for the life of the runtime. Never returns.
platform::runtime::Task<void> load_library(std::shared_ptr<library::Library> library);

inline constexpr std::string_view kProductName = "Orvane Launcher";

// Where the process looks for its data folder; production reads the real ones.
struct Environment {
  // An environment variable's value, or none when unset.
  std::function<std::optional<std::string>(const char* name)> variable;
  // The current user's home directory from the password database, or none.
  std::function<std::optional<std::string>()> password_home;

  static Environment of_process();
};

struct DataFolder {
  std::filesystem::path path;
  // In the shared temporary directory: no user data directory could be found.
  bool shared = false;
};

// The user's data directory joined with "Orvane Launcher": XDG_DATA_HOME when
// absolute, else the home joined with ".local/share" (HOME when set and not
// empty, else the password entry's); without either, TMPDIR (else "/tmp").
DataFolder find_data_folder(const Environment& environment);

// Creates the data folder with its missing parents. In the shared temporary
// directory, where another user could have made it first, the folder itself is
// made 0700, and a link or a folder of another user is refused. The error is
// the system's text, or why the folder is refused.
tl::expected<void, std::string> create_data_folder(const DataFolder& folder);

// Whether any argument, the program's own path included, is exactly "--after-update".
bool after_update(const std::vector<std::string>& args);

// Everything start-up takes from outside the command line; the defaults are
// the build's, so tests, the probe and the window's tests start the same way
// with loopback services.
struct Services {
  std::string release_host = default_release_host();
  std::string accounts = default_accounts_service();
  // None: the built-in release keys.
  std::optional<std::vector<launcher_core::signing::TrustedKey>> keys;
  // One more CA to trust besides the system's, for both services; the build's (none
  // unless a test build names one).
  std::optional<std::filesystem::path> extra_ca = default_extra_ca();
  // None: the running executable as the system reports it.
  std::optional<std::filesystem::path> executable;
  // None: found by the data folder rules in `environment`.
  std::optional<std::filesystem::path> data_dir;
  Environment environment = Environment::of_process();
  // The version the launcher runs as: the build's, except in a test build of a later
  // release, made to be offered as a self-update.
  std::string version = std::string(LAUNCHER_VERSION);

  static std::string default_release_host();
  static std::string default_accounts_service();
  static std::optional<std::filesystem::path> default_extra_ca();
};

// The launcher process from logging to shut-down: 0 after a normal end and
// when another launcher runs, 1 for a start-up failure, 101 for a programming
// error (its message on standard error). Blocks SIGINT, SIGTERM and SIGHUP in
// every thread; the host gets them through a signalfd.
int run(const std::vector<std::string>& args, std::unique_ptr<ui::UiHost> host, Services services);

}  // namespace orvane_launcher::main
