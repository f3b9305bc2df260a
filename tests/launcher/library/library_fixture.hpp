/*
 * Builds libraries whose time is moved by hand, together with catalog texts, published releases
 * and started programs to test them with. A test calls make_library first, since that is what
 * fills store_, installer_, signals_ and requests_. install_fake_game then publishes a release,
 * installs it and enters it in the library's state. UI requests are left waiting in requests_ for
 * the test to read, and the account state and the library share one manual clock.
 */
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include "tests/support/log_capture.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/documents/catalog.hpp"
#include "core/installer/installer.hpp"
#include "core/store/store.hpp"
#include "launcher/library/library.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/launcher/account/account_state_fixture.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

// POSIX leaves it to the program to declare this variable; Process copies the current environment
// from it.
extern char** environ;

// What the library's tests share: a runtime, a hand-moved clock, the nginx release host,
// a store and a game installer over a temporary data folder, an account state over the
// fake accounts service, the two channels, and the Library over all of them.
namespace orvane_launcher::library::testing {

using namespace std::chrono_literals;
namespace rt = platform::runtime;
using launcher_core::installer_fixture::FileSpec;
using launcher_core::installer_fixture::parse_release;
using launcher_core::installer_fixture::release_json;

// The arguments are pasted in as raw JSON without escaping. platforms is the text of an array, and
// extra has to begin with its own comma, as in ,"website":"...", because it follows the
// description directly.
inline std::string native_game(const std::string& id, const std::string& platforms = R"(["linux-x64"])",
                               const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":"Game )" + id + R"(","tagline":"","description":"")" + extra +
         R"(,"native":{"channel":"stable","platforms":)" + platforms + "}}";
}

// Takes extra in the same way as native_game; the id also becomes the last part of the game's web
// address.
inline std::string web_game(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":"Game )" + id + R"(","tagline":"","description":"")" + extra +
         R"(,"web":{"url":"https://play.example/)" + id + R"("}})";
}

inline std::string catalog_json(const std::string& issued_at, const std::vector<std::string>& games) {
  std::string text = R"({"schema":1,"kind":"catalog","issuedAt":")" + issued_at + R"(","games":[)";
  // The comma goes before each game but the first: two games give a,b, and an empty list gives [].
  for (std::size_t i = 0; i < games.size(); ++i) text += (i ? "," : "") + games[i];
  return text + "]}";
}

inline Catalog parse_catalog(const std::string& json) {
  auto catalog = launcher_core::read_catalog_document(json);
  // Throws, so a mistake in a test's own catalog text stops that test with the reader's message.
  if (!catalog) throw std::runtime_error("test catalog does not read: " + catalog.error().text());
  return std::move(*catalog);
}

inline std::string fake_game_bytes() { return test_support::read_file(ORVANE_FAKE_GAME); }

// What the library and the process scan log, as "error catalog: ..." lines; tests clear it
// before the step they look at.
struct LibraryLog {
  // Returns one shared capture, which is why both fixtures clear it when a test begins.
  static test_support::LogCapture& get() {
    return test_support::LogCapture::of({"orvane_launcher::library", "orvane_launcher::processes"});
  }
};

// A started program, stopped (SIGTERM) and reaped when it goes.
class Process {
 public:
  explicit Process(const std::filesystem::path& program, std::vector<std::string> args = {},
                   const std::optional<std::filesystem::path>& report = std::nullopt) {
    // The program's path is the first word, as argv[0]. The list is completed before pointers into
    // it are taken, since growing the vector would move the strings.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    // posix_spawn finds the end of both lists by a null pointer.
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    // Copied so that the report's path can be added for this child alone, leaving the test's own
    // environment as it is.
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    if (report) environment.push_back("ORVANE_FAKE_GAME_REPORT=" + report->string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Returns an error number, 0 for success. After the throw the destructor does not run, so no
    // signal is sent for a child that was not started. The null file actions and attributes let
    // the child inherit the folder, signal mask and open descriptors.
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start " + program.string());
    }
  }
  // Two copies would both signal and reap the same pid.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }

  pid_t pid() const { return pid_; }
  // Returns once the child has ended, so a program that ignores SIGTERM would hold the caller
  // here.
  void stop() {
    // Also guards kill() itself, for which 0 and -1 do not mean one process but a group or every
    // process it may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second call, such as the destructor's after an explicit stop(), do nothing. By then
    // the pid may belong to another process.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Counts the unit signals on changed_channel.
class Signals {
 public:
  explicit Signals(rt::ChannelReceiver<Changed> receiver) : receiver_(std::move(receiver)) {}
  // Drains what arrived and gives how many since the last call.
  int take() {
    // Does not wait: a signal that arrives after the loop is counted by the next call.
    int count = 0;
    while (receiver_.try_receive()) ++count;
    return count;
  }

 private:
  rt::ChannelReceiver<Changed> receiver_;
};

// A store over `root` that trusts the test host's signer and the test CA.
inline std::shared_ptr<launcher_core::store::Store> make_test_store(const rt::Handle& runtime,
                                                                    const test_support::ReleaseHost& host,
                                                                    const std::string& root) {
  launcher_core::store::StoreOptions options;
  options.extra_ca_file = test_support::test_ca().ca_file;
  // The host's own public key is read, so the releases it signs are accepted. A key that does not
  // parse throws, as does a store that cannot be created.
  auto key = launcher_core::signing::TrustedKey::from_pem(host.signer().public_key_pem());
  if (!key) throw std::runtime_error(key.error());
  auto store = launcher_core::store::Store::create(*runtime.executor(), root, {*key},
                                                   "OrvaneLauncher/test", std::move(options));
  if (!store) throw std::runtime_error(store.error());
  return std::move(*store);
}

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() { LibraryLog::get().clear(); }

  std::shared_ptr<launcher_core::store::Store> make_store(const std::string& root) {
    return make_test_store(runtime_.handle(), host_, root);
  }

  // A library over the fixture's parts; its shipped catalog as given.
  std::shared_ptr<Library> make_library(Catalog shipped, processes::ProcSource proc = {},
                                        std::optional<std::string> store_root = std::nullopt) {
    auto changed = rt::make_channel<Changed>();
    auto requests = rt::make_channel<ui::UiRequest>();
    // emplace drops the receivers of a library made earlier, so signals_ and requests_ belong to
    // the newest one.
    signals_.emplace(std::move(changed.receiver));
    requests_.emplace(std::move(requests.receiver));
    // A test can name another root to have the store read from a different server; otherwise the
    // release host is used.
    store_ = make_store(store_root.value_or(host_.root_url()));
    installer_ = launcher_core::Installer::create(data_ / "Games", store_);
    // Fields that are not named, such as the platforms, keep their defaults. The clock is the
    // manual one, so the library's time moves when the test advances clock_.
    Library::Parts parts{
        .runtime = runtime_.handle(),
        .cache = data_ / "Cache",
        .shipped_catalog = std::move(shipped),
        .store = store_,
        .installer = installer_,
        .changed = std::move(changed.sender),
        .requests = std::move(requests.sender),
        .account = account_,
        .clock = account::testing::manual_account_clock(clock_),
        .proc = std::move(proc),
    };
    return Library::create(std::move(parts));
  }

  // Unwraps one level: a failure of the task itself throws. A result that carries its own error,
  // such as an install's, comes back as the value, and the caller has to check it.
  template <class T>
  T run(rt::Task<T> task) {
    auto result = runtime_.block_on(std::move(task));
    if (!result) throw std::runtime_error(result.error().reason);
    // A task without a value has nothing to move out, so this line is left out for void.
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  // Publishes the fake game as a release of `game` (bin/game and a data file) and
  // gives the release.
  Release publish_fake_game(const std::string& game, const std::string& version = "1.0.0",
                            const std::string& published_at = "2026-01-01T00:00:00Z") {
    const std::vector<FileSpec> files{{"bin/game", fake_game_bytes(), true}, {"data/level.txt", "level " + version}};
    for (const auto& file : files) host_.publish_object(file.content);
    const std::string json = release_json(game, version, published_at, files);
    // Published under the same channel and platform that native_game() names by default.
    host_.publish_release(game, "stable", "linux-x64", json);
    return parse_release(json);
  }

  // Installs the fake game with the library's installer and records it in `installed`.
  InstallState install_fake_game(Library& library, const std::string& game) {
    // Needs installer_, so make_library has to have been called. The release is published while
    // the arguments are evaluated, before install() starts.
    auto installed = run(installer_->install(publish_fake_game(game), {}, {}));
    if (!installed) throw std::runtime_error("install failed: " + installed.error().message);
    // Recorded by hand because the installer was called directly; the lock is released at the end
    // of the statement.
    library.lock()->installed[game] = *installed;
    return *installed;
  }

  std::filesystem::path game_program(const InstallState& state) const {
    return installer_->version_dir(state) / "bin" / "game";
  }

  // Before the runtime: tasks may sleep on it until the runtime stops.
  test_support::ManualClock clock_;
  // Declared before the parts that run on it, so they are destroyed first, then the runtime, then
  // the clock.
  rt::Runtime runtime_ = rt::Runtime::create(2);
  test_support::ReleaseHost host_;
  account::testing::FakeService service_;
  test_support::TempDir data_;
  // Built by a lambda called on the spot, so that a failed creation can throw. It uses the clock,
  // runtime, service and data folder, and has to stay below them.
  std::shared_ptr<account::AccountState> account_ = [this] {
    auto accounts = account::Accounts::create(*runtime_.handle().executor(), service_.origin(),
                                              "OrvaneLauncher/test", account::testing::test_settings());
    if (!accounts) throw std::runtime_error(accounts.error());
    return account::AccountState::create(runtime_.handle(), std::move(*accounts), data_.path(), [] {},
                                         [](const std::string&) {}, account::testing::manual_account_clock(clock_));
  }();
  // Empty until make_library fills it, as are the three members below.
  std::shared_ptr<launcher_core::store::Store> store_;
  std::shared_ptr<launcher_core::Installer> installer_;
  std::optional<Signals> signals_;
  std::optional<rt::ChannelReceiver<ui::UiRequest>> requests_;
};

}  // namespace orvane_launcher::library::testing
