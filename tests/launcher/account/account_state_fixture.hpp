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

#include "core/accounts_client/accounts.hpp"
#include "launcher/account/account_state.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/fake_accounts.hpp"
#include "tests/support/test_ca.hpp"

namespace orvane_launcher::account::testing {

using namespace std::chrono_literals;
using test_support::Answer;
using test_support::RecordedRequest;

using test_support::accounts::discovery_json;
using test_support::accounts::failure;
using test_support::accounts::FakeService;
using test_support::accounts::json_answer;
using test_support::accounts::SessionAnswer;
using test_support::accounts::test_settings;

// What the account target logs, as "warning a session for g1: ..." lines; tests clear it
// before the step they look at.
struct AccountLog {
  static test_support::LogCapture& get() { return test_support::LogCapture::of("orvane_launcher::account"); }
};

inline const platform::runtime::Clock::time_point kFixedNow = platform::runtime::Clock::time_point(1234s);

// The account state's clock and timers on a clock the test moves.
inline platform::runtime::TaskClock manual_account_clock(test_support::ManualClock& clock) {
  platform::runtime::TaskClock account_clock;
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
    platform::runtime::TaskClock clock;
    clock.now = [] { return kFixedNow; };
    return make_state(data_dir, origin, std::move(clock), [](const std::string&) {});
  }
  std::shared_ptr<AccountState> make_state(const std::filesystem::path& data_dir, const std::string& origin,
                                           platform::runtime::TaskClock clock, AccountState::OpenUrl open_url) {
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
  // A state whose service no longer listens, and an account of that service stored in
  // the file (not yet in memory): a start or a sign-out that cannot reach anyone.
  struct Offline {
    std::shared_ptr<AccountState> state;
    Stored stored;
  };
  Offline offline_with_stored_account() {
    std::string dead_origin;
    {
      FakeService gone;
      dead_origin = gone.origin();
    }  // nothing listens there any more
    Offline offline{make_state(data_.path(), dead_origin), stored_account("t-old")};
    offline.stored.issuer = dead_origin;
    EXPECT_TRUE(write_stored(data_.path(), offline.stored));
    return offline;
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
