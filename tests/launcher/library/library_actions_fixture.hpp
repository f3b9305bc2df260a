#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/trust/keys.hpp"
#include "core/trust/signing.hpp"
#include "core/store/store.hpp"
#include "launcher/library/library.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/launcher/account/account_state_fixture.hpp"
#include "tests/launcher/library/library_fixture.hpp"
#include "tests/support/fake_game_report.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/scripted_server.hpp"

// What the library's action, play and cover tests share: a library over the nginx release
// host (the fake game published as a release), the fake accounts service, real install
// folders, and a test UI that answers questions by script and records addresses.
namespace orvane_launcher::library::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace rt = platform::runtime;
using account::testing::json_answer;
using account::testing::SessionAnswer;
using launcher_core::installer_fixture::FileSpec;
using launcher_core::installer_fixture::parse_release;
using launcher_core::installer_fixture::release_json;

inline const std::string kNative = "g1";               // a native game
inline const std::string kSessionGame = "ember-tide";  // a native session game
// Has a web address and no native build in test_catalog.
inline const std::string kWebGame = "web1";
inline const std::string kHeldGame = "held1";  // native, held back by its game's server

// The UI's side of request_channel: answers each question with the next scripted answer
// (false when the script is empty), and records questions and addresses.
class TestUi {
 public:
  // Replaces whatever answers are left; it does not add to them.
  void script(std::vector<bool> answers) {
    std::lock_guard guard(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  // Gives a copy made under the lock, because serve() may add a question from a runtime thread at
  // the same time.
  std::vector<ui::Question> questions() const {
    std::lock_guard guard(mutex_);
    return questions_;
  }
  std::vector<std::string> addresses() const {
    std::lock_guard guard(mutex_);
    return addresses_;
  }
  // Opening an address is not awaited by the action: it lands when this task gets to it.
  std::vector<std::string> addresses_once(std::size_t count) const {
    std::unique_lock guard(mutex_);
    // Gives up after 10 seconds and returns what has arrived, so a missing address fails the
    // caller's comparison and does not hang the test.
    opened_.wait_for(guard, std::chrono::seconds(10), [&] { return addresses_.size() >= count; });
    return addresses_;
  }

  // A static coroutine that owns its TestUi through the shared pointer, so the object outlives a
  // replaced ui_ for as long as the task runs. The loop ends when receive() gives nothing more.
  static rt::Task<void> serve(std::shared_ptr<TestUi> ui, rt::ChannelReceiver<ui::UiRequest> requests) {
    while (auto request = co_await requests.receive()) {
      if (auto* ask = std::get_if<ui::UiRequest::Ask>(&request->value)) {
        // The lock is held just for the inner block and is released before the reply. The question
        // is recorded first, so a test that sees the action continue can also see the question.
        bool answer = false;
        {
          std::lock_guard guard(ui->mutex_);
          ui->questions_.push_back(ask->question);
          if (!ui->answers_.empty()) {
            answer = ui->answers_.front();
            ui->answers_.pop_front();
          }
        }
        ask->reply.send(answer);
      } else {
        std::lock_guard guard(ui->mutex_);
        ui->addresses_.push_back(std::get<ui::UiRequest::OpenUrl>(request->value).address);
        // Wakes addresses_once(), which checks its count again under the same mutex.
        ui->opened_.notify_all();
      }
    }
  }

 private:
  // Mutable, so that the const readers can lock it.
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  std::deque<bool> answers_;
  std::vector<ui::Question> questions_;
  std::vector<std::string> addresses_;
};

inline launcher_core::CatalogGame catalog_game(std::string id, std::string name) {
  launcher_core::CatalogGame game;
  game.id = std::move(id);
  game.name = std::move(name);
  game.native = launcher_core::Native{"stable", {launcher_core::Platform::LinuxX64}};
  return game;
}

// One game for each kind the tests need: native, native with a session, web, and held back. The
// native one is also the one with a website.
inline launcher_core::Catalog test_catalog() {
  launcher_core::Catalog catalog;
  catalog.schema = 1;
  catalog.kind = "catalog";
  catalog.games.push_back(catalog_game(kNative, "Mossfall"));
  catalog.games.back().website = "https://mossfall.example/";
  catalog.games.push_back(catalog_game(kSessionGame, "Ember Tide"));
  launcher_core::CatalogGame web;
  web.id = kWebGame;
  web.name = "Paper Kite";
  web.web = launcher_core::Web{"https://kite.example/play"};
  catalog.games.push_back(std::move(web));
  auto held = catalog_game(kHeldGame, "Vault");
  // Gives the held game both a waitlist and a link to buy it. sign_in() completes the picture by
  // marking this game as not allowed for the account.
  held.access = launcher_core::Access{launcher_core::Who::Game, std::nullopt, "Not yet",
                                      launcher_core::Waitlist{"https://vault.example/api", "https://vault.example/wait"},
                                      launcher_core::Link{"Buy", "https://vault.example/buy"}};
  catalog.games.push_back(std::move(held));
  return catalog;
}

class LibraryActionsTest : public account::testing::AccountStateTest {
 protected:
  LibraryActionsTest() {
    // The captures are shared between tests, so lines left by an earlier one are dropped first.
    LibraryLog::get().clear();
    account::testing::AccountLog::get().clear();
    ::setenv("ORVANE_FAKE_GAME_REPORT", report_.c_str(), 1);
    service_.answer("POST /v1/launcher/game-sessions", json_answer(session_json()));
    // The session wait runs on real time here (the fixture's fixed clock would end it at once).
    state_ = make_state(data_.path(), service_.origin(), platform::runtime::TaskClock{}, [](const std::string&) {});
    // Made after state_, which it takes as its account; until this line library_ is null.
    library_ = make_library(state_);
    sign_in();
  }
  ~LibraryActionsTest() override {
    ::unsetenv("ORVANE_FAKE_GAME_REPORT");
    // Ends games a test left running, while the fixture's members still exist.
    stop_games();
  }

  // The default token is the one that play tests expect to find in the handoff file.
  static std::string session_json(const std::string& token = "gs-1") {
    SessionAnswer answer;
    answer.game = kSessionGame;
    answer.token = token;
    answer.email = std::nullopt;
    return answer.json();
  }

  std::shared_ptr<launcher_core::store::Store> make_store(const std::string& root) {
    return make_test_store(runtime_.handle(), host_, root);
  }
  // Game files and covers come from `objects` from now on (where they can be held or
  // counted); the library is made again over the new store.
  void take_objects_from(const test_support::ScriptedServer& objects, ShippedCovers covers = {}) {
    // The order matters: the installer is built over the new store, and make_library reads both
    // store_ and installer_. The Games folder stays the same.
    store_ = make_store(objects.url("/"));
    installer_ = launcher_core::Installer::create(data_ / "Games", store_);
    library_ = make_library(state_, {}, std::move(covers));
  }

  std::shared_ptr<Library> make_library(std::shared_ptr<account::AccountState> account,
                                        processes::ProcSource proc = {}, ShippedCovers covers = {},
                                        bool with_ui = true) {
    auto [changed, changed_receiver] = rt::make_channel<Changed>();
    auto [requests, request_receiver] = rt::make_channel<ui::UiRequest>();
    // Replaces the earlier receiver, so signals() counts what the newest library sends.
    changed_ = std::make_shared<rt::ChannelReceiver<Changed>>(std::move(changed_receiver));
    // A fresh UI with no script and no records: call script() after make_library, or the answers
    // go to the old one.
    ui_ = std::make_shared<TestUi>();
    if (with_ui) {
      runtime_.handle().spawn_detached(TestUi::serve(ui_, std::move(request_receiver)), "test ui");
    } else {
      // Moved into a local so that the receiver is destroyed at the end of this block, before the
      // library exists. Its requests then have nobody to receive them.
      auto ended = std::move(request_receiver);  // the UI has ended
    }
    // Filled by position, so the values have to stay in the order in which Parts declares its
    // fields. The empty braces near the end leave the clock at its default.
    Library::Parts parts{runtime_.handle(),
                         data_ / "Cache",
                         test_catalog(),
                         launcher_core::schema::launcher_platforms(),
                         store_,
                         installer_,
                         std::move(covers),
                         std::move(changed),
                         std::move(requests),
                         std::move(account),
                         {},
                         std::move(proc)};
    return Library::create(std::move(parts));
  }

  void sign_in() {
    auto stored = stored_account();
    // An explicit refusal for the held game, set before the account is stored in the state.
    stored.allowed[kHeldGame] = false;
    sign_in_directly(stored);
  }

  // Signals sent since the last call.
  std::size_t signals() {
    // Empties the channel while counting. Tests also call this and drop the result, so that the
    // next call counts from that point.
    std::size_t count = 0;
    while (changed_->try_receive()) ++count;
    return count;
  }

  // The fake game as release 1.0 of `game`, published and installed; `installed` holds it.
  launcher_core::InstallState install(const std::string& game, const std::string& version = "1.0",
                                      const std::string& published = "2026-01-01T00:00:00Z") {
    // The release has to be on the host before the installer fetches its files.
    const launcher_core::Release release = publish(game, version, published);
    auto state = run(installer_->install(release, {}, {}));
    if (!state) throw std::runtime_error(state.error().message);
    // The installer is called directly and not through an action, so the library is told of the
    // result by hand. The lock lasts until the end of this statement.
    library_->lock()->installed[game] = *state;
    return *state;
  }
  launcher_core::Release publish(const std::string& game, const std::string& version, const std::string& published) {
    // The level file names the version, so two versions differ in their data while sharing the
    // same program bytes.
    const std::vector<FileSpec> files = {{"bin/game", fake_game_bytes(), true}, {"data/level.txt", "level " + version}};
    for (const auto& file : files) host_.publish_object(file.content);
    const std::string json = release_json(game, version, published, files);
    host_.publish_release(game, "stable", "linux-x64", json);
    // Parsed from the very text that was published, so the caller's release and the host's cannot
    // differ.
    return parse_release(json);
  }
  static const std::string& fake_game_bytes() {
    // Read once and kept for the life of the test process, as each publish needs the same bytes.
    static const std::string bytes = test_support::read_file(ORVANE_FAKE_GAME);
    return bytes;
  }

  fs::path version_dir(const std::string& game) {
    auto locked = library_->lock();
    // at() needs an entry for the game, so install() has to come first.
    return installer_->version_dir(*locked->installed.at(game));
  }
  fs::path program(const std::string& game) { return version_dir(game) / "bin" / "game"; }
  fs::path handoff(const std::string& game) const { return account::handoff_path(data_.path(), game); }

  // Blocks until the action has finished. A test that must do something while the action waits
  // spawns run_action itself.
  void act(const std::string& game, LibraryAction action) { run(Library::run_action(library_, game, action)); }

  bool playing(const std::string& game) { return library_->lock()->playing.contains(game); }
  std::optional<std::string> notice(const std::string& game) {
    auto locked = library_->lock();
    auto found = locked->notices.find(game);
    if (found == locked->notices.end()) return std::nullopt;
    return found->second;
  }
  // Waits (in real time) until the game no longer plays.
  bool wait_until_ended(const std::string& game) {
    // Polls with a limit of 30 seconds. playing() takes and releases the lock on each round, which
    // lets the library's tasks change the state in between.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (playing(game)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // The started game's report; the game is remembered so the test's end stops it.
  std::optional<test_support::FakeGameReport> report() {
    auto got = test_support::wait_for_fake_game_report(report_);
    if (got) {
      started_.push_back(got->pid);
      // Children are remembered too, because a signal sent to the game's pid does not reach them.
      for (pid_t child : got->children) started_.push_back(child);
    }
    return got;
  }
  // Sends the signal without waiting; wait_until_ended() is what awaits the end. The list is
  // cleared so that a later call, such as the destructor's, does not signal a pid the system may
  // have given to another process.
  void stop_games() {
    for (pid_t pid : started_) ::kill(pid, SIGTERM);
    started_.clear();
  }

  // Comes before store_, which is built from its address, and installer_ in turn is built over
  // store_. Moving these members would use one before it exists.
  test_support::ReleaseHost host_;
  std::shared_ptr<launcher_core::store::Store> store_ = make_store(host_.root_url());
  std::shared_ptr<launcher_core::Installer> installer_ = launcher_core::Installer::create(data_ / "Games", store_);
  const fs::path report_ = data_ / "report.json";
  std::shared_ptr<rt::ChannelReceiver<Changed>> changed_;
  std::shared_ptr<TestUi> ui_;
  std::shared_ptr<Library> library_;
  std::vector<pid_t> started_;
};

}  // namespace orvane_launcher::library::testing
