#pragma once

// A scripted accounts service on 127.0.0.1 (HTTPS with the test CA) and the answers it
// gives, for the account state's tests and the end-to-end runs through it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/accounts_client/accounts.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/test_ca.hpp"

namespace test_support::accounts {

using namespace std::chrono_literals;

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
  std::uint16_t port() const { return server_.port(); }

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
  std::mutex mutex_;
  std::map<std::string, Maker> makers_;
  test_support::ScriptedServer server_;  // last: stopped before the makers its handler reads
};

inline launcher_core::accounts::AccountsSettings test_settings() {
  launcher_core::accounts::AccountsSettings settings;
  // Generous: no test here waits for a time-out, and a loaded machine must not fake one.
  settings.connect_timeout = 10s;
  settings.request_timeout = 30s;
  settings.extra_ca_file = test_support::test_ca().ca_file;
  return settings;
}

}  // namespace test_support::accounts
