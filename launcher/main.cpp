#include "launcher/main.hpp"

#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/accounts_client/accounts.hpp"
#include "core/installer/installer.hpp"
#include "core/base/io_error.hpp"
#include "core/trust/keys.hpp"
#include "core/documents/schema.hpp"
#include "core/store/store.hpp"
#include "launcher/account/account_state.hpp"
#include "launcher/account/stored.hpp"
#include "launcher/instance.hpp"
#include "launcher/self_update.hpp"
#include "launcher/service_addresses.hpp"
#include "launcher/shipped.hpp"
#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"
#include "platform/semver/semver.hpp"

namespace orvane_launcher::main {

namespace rt = platform::runtime;

rt::Task<void> load_library(std::shared_ptr<library::Library> library) {
  auto loading = library::Library::load(library);
  co_await std::move(loading);
  for (;;) {
    // Counted from the end of the last refresh, not on a fixed schedule.
    const auto& clock = library->clock();
    auto pause = clock.sleep_until(clock.now() + library::Library::kRefreshInterval);
    co_await std::move(pause);
    const library::RefreshHandle refresh = library->refresh();
    co_await refresh.wait();
  }
}

}  // namespace orvane_launcher::main

// ---- Start-up and shut-down -------------------------------------------------------

namespace orvane_launcher::main {

namespace {

namespace fs = std::filesystem;
using launcher_core::io_error_text;

platform::log::Logger main_log() { return platform::log::get("orvane_launcher"); }

// How long a quit waits for file and process work still running on the blocking pool.
constexpr std::chrono::seconds kQuitGrace{5};

bool is_absolute_text(const std::optional<std::string>& text) {
  return text && !text->empty() && text->front() == '/';
}

// SIGINT, SIGTERM and SIGHUP blocked in this thread and every thread it starts,
// read through a signalfd instead.
launcher_core::FileDescriptor block_quit_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) throw platform::ProgrammingError("blocked signals");
  launcher_core::FileDescriptor fd(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (!fd) throw platform::ProgrammingError("a signalfd");
  return fd;
}

library::ShippedCovers shipped_covers(const launcher_core::publish::BuiltCatalog& built) {
  library::ShippedCovers covers;
  for (const auto& [sha256, path] : built.cover_objects) {
    const auto bytes = shipped::cover(path);
    if (!bytes) continue;  // the catalog build already refused a missing cover
    covers.emplace(sha256, std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->end()));
  }
  return covers;
}

// What an interrupted self-update left beside the executable.
void remove_update_leftovers(const std::optional<fs::path>& executable) {
  fs::path path;
  if (executable) {
    path = *executable;
  } else {
    auto found = self_update::running_executable();
    if (!found) return;
    path = std::move(*found);
  }
  const auto side = self_update::side_paths(path);
  (void)self_update::remove_leftover(side.new_path);
  (void)self_update::remove_leftover(side.old_path);
}

tl::expected<fs::path, std::string> made_absolute(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return tl::unexpected(io_error_text(error.value()));
  return absolute;
}

int start_up_failure(const fs::path& data_dir, std::string_view why) {
  main_log()->error("{}: {}", data_dir.string(), why);
  return 1;
}

int run_launcher(const std::vector<std::string>& args, std::unique_ptr<ui::UiHost> host, Services services) {
  namespace rt = platform::runtime;
  // A refresh's burst of TLS connections frees tens of MiB at once; glibc's
  // sliding thresholds would keep it all resident for the life of the process.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // The log first, so that every later step can report.
  platform::log::init_from_environment();
  main_log()->info("{} {}", kProductName, services.version);
  // Before any thread starts, so every thread inherits the mask.
  launcher_core::FileDescriptor quit_signals = block_quit_signals();
  DataFolder folder = services.data_dir ? DataFolder{*services.data_dir, false} : find_data_folder(services.environment);
  // Once, here: a game starts in its own folder, where a relative handoff path
  // would name nothing.
  if (auto absolute = made_absolute(folder.path); absolute) {
    folder.path = std::move(*absolute);
  } else {
    return start_up_failure(folder.path, absolute.error());
  }
  const bool restarted = after_update(args);
  if (auto created = create_data_folder(folder); !created) return start_up_failure(folder.path, created.error());
  const fs::path data_dir = folder.path;
  // One launcher per data folder. Its waits end early on a quit signal, which then ends the process.
  auto started = instance::start(data_dir, restarted, instance::Timing::watching(quit_signals.get()));
  if (!started) return start_up_failure(data_dir, io_error_text(started.error().value()));
  if (!std::holds_alternative<instance::Owner>(*started)) return 0;
  auto owner = std::get<instance::Owner>(std::move(*started));
  // With the lock held no other launcher writes account.json here, and this one does not
  // before its tasks start: a temporary of it now is one a killed write left, token and all.
  account::remove_stored_leftovers(data_dir);
  auto keys = services.keys ? *services.keys : launcher_core::keys::trusted_keys();
  // The runtime before the accounts client, which needs its executor.
  auto runtime = rt::Runtime::create();
  const rt::Executor executor = *runtime.handle().executor();
  launcher_core::accounts::AccountsSettings account_settings;
  account_settings.extra_ca_file = services.extra_ca;
  const std::string user_agent = fmt::format("OrvaneLauncher/{}", services.version);
  auto accounts = launcher_core::accounts::Accounts::create(executor, services.accounts, user_agent, account_settings);
  if (!accounts) {
    main_log()->error("{}", accounts.error());
    owner.close_listener();
    return 1;
  }
  launcher_core::store::StoreOptions store_options;
  store_options.extra_ca_file = services.extra_ca;
  auto made_store =
      launcher_core::store::Store::create(executor, services.release_host, keys, user_agent, std::move(store_options));
  if (!made_store) throw platform::ProgrammingError(fmt::format("a release host URL: {}", made_store.error()));
  std::shared_ptr<const launcher_core::store::Store> store = std::move(*made_store);
  auto changed = rt::make_channel<library::Changed>();
  auto requests = rt::make_channel<ui::UiRequest>();
  // Each callback owns a sender of its own.
  auto changed_callback = [&changed]() -> std::function<void()> {
    return [sender = changed.sender]() mutable { sender.send(library::Changed{}); };
  };
  std::function<void(const std::string&)> open_url = [sender = requests.sender](const std::string& address) mutable {
    library::send_open_url(sender, address);
  };
  auto account = account::AccountState::create(runtime.handle(), std::move(*accounts), data_dir, changed_callback(),
                                                open_url);
  auto built = shipped::catalog();
  auto covers = shipped_covers(built);
  auto games = launcher_core::Installer::create(data_dir / "Games", store);
  library::Library::Parts library_parts{
      .runtime = runtime.handle(),
      .cache = data_dir / "Cache",
      .shipped_catalog = built.catalog,
      .store = store,
      .installer = games,
      .shipped_covers = std::move(covers),
      .changed = changed.sender,
      .requests = requests.sender,
      .account = account,
  };
  auto library = library::Library::create(std::move(library_parts));
  remove_update_leftovers(services.executable);
  auto running = platform::semver::Version::parse(services.version);
  if (!running) throw platform::ProgrammingError("the launcher's version is semver");
  self_update::SelfUpdate::Parts update_parts{launcher_core::Installer::create(data_dir / "Updates", store),
                                              launcher_core::schema::launcher_platforms(), store, *running,
                                              changed_callback()};
  if (services.executable) {
    update_parts.executable = [path = *services.executable]() -> tl::expected<fs::path, launcher_core::IoError> {
      return path;
    };
  }
  auto update = self_update::SelfUpdate::create(std::move(update_parts));
  runtime.handle().spawn_detached(account->restore(), "account restore");
  runtime.handle().spawn_detached(load_library(library), "library");
  runtime.handle().spawn_detached(update->run(), "self-update");
  ui::StartInputs inputs{runtime.handle(),          data_dir,
                         library,                   account,
                         std::move(changed.receiver), std::move(requests.receiver),
                         std::move(owner.show),     update,
                         quit_signals.get()};
  // Only the UI and the tasks hold the services from here on.
  library.reset();
  account.reset();
  update.reset();
  games.reset();
  store.reset();
  { auto dropped = std::move(changed.sender); }
  { auto dropped = std::move(requests.sender); }
  open_url = {};
  const int status = host->run(std::move(inputs));
  // Torn down in order: the host, then the runtime, then the lock.
  host.reset();
  if (const unsigned stuck = runtime.shut_down(kQuitGrace); stuck > 0) {
    // A step stuck in a system call would hold the process, and with it the lock,
    // for ever. Its thread may still use the runtime, so nothing more is torn down.
    main_log()->warn("quitting: gave up on {} blocking {} after {} s", stuck, stuck == 1 ? "step" : "steps",
                     kQuitGrace.count());
    std::fflush(nullptr);
    std::_Exit(status);
  }
  { auto stopped = std::move(runtime); }
  owner.lock.reset();
  return status;
}

}  // namespace

Environment Environment::of_process() {
  return Environment{
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
      },
      []() -> std::optional<std::string> {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
          return std::nullopt;
        }
        if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
        return std::string(found->pw_dir);
      }};
}

DataFolder find_data_folder(const Environment& environment) {
  if (auto xdg = environment.variable("XDG_DATA_HOME"); is_absolute_text(xdg)) {
    return {fs::path(*xdg) / kProductName, false};
  }
  std::optional<std::string> home = environment.variable("HOME");
  if (!home || home->empty()) home = environment.password_home();
  if (home && !home->empty()) return {fs::path(*home) / ".local/share" / kProductName, false};
  const auto tmpdir = environment.variable("TMPDIR");
  const fs::path base = tmpdir && !tmpdir->empty() ? fs::path(*tmpdir) : fs::path("/tmp");
  return {base / kProductName, true};
}

tl::expected<void, std::string> create_data_folder(const DataFolder& folder) {
  std::error_code error;
  if (!folder.shared) {
    fs::create_directories(folder.path, error);
    if (error) return tl::unexpected(io_error_text(error.value()));
    return {};
  }
  fs::create_directories(folder.path.parent_path(), error);
  if (error) return tl::unexpected(io_error_text(error.value()));
  if (::mkdir(folder.path.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return tl::unexpected(io_error_text(errno));
  // Someone made it first: only a folder of this user's own will do.
  struct stat info {};
  if (::lstat(folder.path.c_str(), &info) != 0) return tl::unexpected(io_error_text(errno));
  if (S_ISLNK(info.st_mode)) return tl::unexpected(std::string("a link, not a folder of this user's own"));
  if (!S_ISDIR(info.st_mode)) return tl::unexpected(io_error_text(ENOTDIR));
  if (info.st_uid != ::geteuid()) return tl::unexpected(std::string("a folder another user owns"));
  return {};
}

bool after_update(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), self_update::kAfterUpdateArgument) != args.end();
}

std::string Services::default_release_host() { return std::string(kReleaseHost); }
std::string Services::default_accounts_service() { return std::string(kAccountsService); }
std::optional<std::filesystem::path> Services::default_extra_ca() {
  if (kExtraCaFile.empty()) return std::nullopt;
  return std::filesystem::path(std::string(kExtraCaFile));
}

int run(const std::vector<std::string>& args, std::unique_ptr<ui::UiHost> host, Services services) {
  try {
    return run_launcher(args, std::move(host), std::move(services));
  } catch (const platform::ProgrammingError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    std::fflush(stderr);
    return 101;
  }
}

}  // namespace orvane_launcher::main
