#pragma once

#include <gtest/gtest.h>
#include "tests/support/log_capture.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/accounts.hpp"
#include "launcher/account/account_state.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace orvane_launcher::account::testing {

using namespace std::chrono_literals;
using test_support::Answer;
using test_support::RecordedRequest;

inline std::string discovery_json(bool launcher = true, bool email_accounts = true) {
  return std::string(R"({"issuer":"x","providers":{"apple":["launcher"],"google":["launcher","web"]},)") +
         R"("email_accounts":)" + (email_accounts ? "true" : "false") +
         R"(,"provider_return":{"launcher":["loopback"]},"launcher":)" + (launcher ? "true" : "false") + "}";
}

struct SessionAnswer {
  std::string subject = "u1";
  std::string game = "launcher";
  std::optional<std::string> token = "t-new";
  std::optional<std::string> email = "ada@example.com";
  bool admin = false;

  std::string json() const {
    std::string text = R"({"subject":")" + subject + R"(","game":")" + game + R"(","isAnonymous":false)";
    if (token) text += R"(,"sessionToken":")" + *token + "\"";
    if (email) text += R"(,"email":")" + *email + "\"";
    text += std::string(R"(,"admin":)") + (admin ? "true" : "false") + "}";
    return text;
  }
};

inline Answer json_answer(std::string body, int status = 200) {
  return Answer::status(status, std::move(body)).header("Content-Type", "application/json");
}

inline Answer failure(int status, const std::string& code) {
  return json_answer(R"({"error":{"code":")" + code + "\"}}", status);
}

// A scripted accounts service: one answer maker per "METHOD /path". By default it serves
// a usable discovery document and accepts session endings and game-server sign-outs.
class FakeService {
 public:
  using Maker = std::function<Answer(const RecordedRequest&)>;

  FakeService() {
    set("GET /.well-known/orvane-accounts.json", [](const RecordedRequest&) { return json_answer(discovery_json()); });
    set("DELETE /v1/session", [](const RecordedRequest&) { return Answer::status(204); });
    set("POST /api/auth/sign-out", [](const RecordedRequest&) { return json_answer("{}"); });
    server_.otherwise([this](const RecordedRequest& request) {
      Maker maker;
      {
        std::lock_guard guard(mutex_);
        auto found = makers_.find(request.method + " " + request.path());
        if (found == makers_.end()) return Answer::status(404);
        maker = found->second;
      }
      return maker(request);
    });
  }

  void set(const std::string& route, Maker maker) {
    std::lock_guard guard(mutex_);
    makers_[route] = std::move(maker);
  }
  void answer(const std::string& route, const Answer& answer) {
    set(route, [answer](const RecordedRequest&) { return answer; });
  }

  std::string origin() const { return server_.origin(); }

  std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server_.requests()) {
      if (request.method == method && request.path() == path) found.push_back(std::move(request));
    }
    return found;
  }
  // Waits until `count` such requests came (detached tasks send them a little later).
  bool wait_for(const std::string& method, const std::string& path, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (requests(method, path).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::vector<std::string> bearers(const std::string& method, const std::string& path) const {
    std::vector<std::string> tokens;
    for (const auto& request : requests(method, path)) tokens.push_back(request.header("authorization").value_or(""));
    return tokens;
  }
  std::size_t request_count() const { return server_.request_count(); }
  bool wait_for_requests(std::size_t count) const { return server_.wait_for_requests(count); }

 private:
  test_support::ScriptedServer server_;
  std::mutex mutex_;
  std::map<std::string, Maker> makers_;
};

// What the account target logs, as "warning a session for g1: ..." lines; tests clear it
// before the step they look at.
struct AccountLog {
  static test_support::LogCapture& get() { return test_support::LogCapture::of("orvane_launcher::account"); }
};

inline launcher_core::accounts::AccountsSettings test_settings() {
  launcher_core::accounts::AccountsSettings settings;
  // Generous: no test here waits for a time-out, and a loaded machine must not fake one.
  settings.connect_timeout = 10s;
  settings.request_timeout = 30s;
  settings.extra_ca_file = test_support::test_ca().ca_file;
  return settings;
}

inline const platform::runtime::Clock::time_point kFixedNow = platform::runtime::Clock::time_point(1234s);

// The account state's clock and timers on a clock the test moves.
inline AccountClock manual_account_clock(test_support::ManualClock& clock) {
  AccountClock account_clock;
  account_clock.now = [&clock] { return clock.now(); };
  account_clock.sleep_until = [&clock](platform::runtime::Clock::time_point deadline) {
    return clock.sleep_until(deadline);
  };
  return account_clock;
}

// A runtime, a fake service, a data folder and an AccountState over them. Members go in
// reverse order: the state before the runtime it runs on.
class AccountStateTest : public ::testing::Test {
 protected:
  std::shared_ptr<AccountState> make_state(const std::filesystem::path& data_dir, const std::string& origin) {
    AccountClock clock;
    clock.now = [] { return kFixedNow; };
    return make_state(data_dir, origin, std::move(clock), [](const std::string&) {});
  }
  std::shared_ptr<AccountState> make_state(const std::filesystem::path& data_dir, const std::string& origin,
                                           AccountClock clock, AccountState::OpenUrl open_url) {
    auto accounts = Accounts::create(*runtime_.handle().executor(), origin, "OrvaneLauncher/0.1.140", test_settings());
    if (!accounts) throw std::runtime_error(accounts.error());
    return AccountState::create(runtime_.handle(), std::move(*accounts), data_dir, [this] { ++changed_; },
                                std::move(open_url), std::move(clock));
  }

  template <class T>
  T run(platform::runtime::Task<T> task) {
    auto result = runtime_.block_on(std::move(task));
    if (!result) throw std::runtime_error(result.error().reason);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  std::string bearer(const std::string& token) const { return "Bearer " + token; }

  Stored stored_account(std::string token = "t-old") const {
    Stored stored;
    stored.issuer = service_.origin();
    stored.subject = "u1";
    stored.label = "ada@example.com";
    stored.token = std::move(token);
    return stored;
  }
  // Signs in without the network, file and memory alike.
  void sign_in_directly(const Stored& stored) {
    ASSERT_TRUE(write_stored(data_.path(), stored));
    state_->lock()->stored = stored;
  }
  std::optional<Stored> stored_now() const { return state_->lock()->stored; }
  bool account_file_exists() const { return std::filesystem::exists(data_ / "account.json"); }

  // Before the runtime: tasks may sleep on it until the runtime stops.
  test_support::ManualClock clock_;
  platform::runtime::Runtime runtime_ = platform::runtime::Runtime::create(2);
  FakeService service_;
  test_support::TempDir data_;
  std::atomic<int> changed_{0};
  std::shared_ptr<AccountState> state_ = make_state(data_.path(), service_.origin());
};

}  // namespace orvane_launcher::account::testing
