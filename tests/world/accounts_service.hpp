#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/scripted_server.hpp"
#include "tests/world/request_log.hpp"

namespace orvane_world {

struct WorldAccount {
  std::string email;
  std::string password;
  bool admin = false;
};

// A stateful accounts service on HTTPS (the test CA): e-mail sign-in, sign-up and
// password reset with codes it "e-mails" by calling `mail`, the browser sign-in with a
// provider page of its own that sends the browser back to the launcher's loopback
// return, sessions, game sessions and game assertions. State lives in memory only.
class AccountsService {
 public:
  // Called with one line for every code sent, e.g. "code sign-up new@orvane.test 123456".
  using Mail = std::function<void(const std::string& line)>;

  // Every request it answers goes to `log`, which must outlive it. It listens on
  // `preferred_port` when that one is free, else on one the system picks.
  AccountsService(Mail mail, RequestLog& log, std::uint16_t preferred_port = 0);
  AccountsService(const AccountsService&) = delete;
  AccountsService& operator=(const AccountsService&) = delete;

  void add_account(const WorldAccount& account);

  // What a game's own server asks the accounts service (in one process here). The subject
  // of a game assertion issued for `audience`, once: an assertion is used up when redeemed.
  std::optional<std::string> redeem_assertion(const std::string& assertion, const std::string& audience);
  // The subject of a live game session of `game`.
  std::optional<std::string> game_session_subject(const std::string& token, const std::string& game) const;
  // Account facts by subject: its e-mail address and whether it is an admin; none when unknown.
  std::optional<WorldAccount> account(const std::string& subject) const;
  // The subject of the account with this address.
  std::optional<std::string> subject_of(const std::string& email) const;
  std::string origin() const { return server_.origin(); }
  const test_support::ScriptedServer& server() const { return server_; }

 private:
  struct Session {
    std::string subject;
    std::string game;
    bool anonymous = false;
  };
  struct Account {
    std::string subject;
    std::string email;
    std::string password;
    bool admin = false;
  };
  struct PendingCode {
    std::string email;
    std::string password;  // the sign-up's; empty for a reset
    std::string code;
  };
  struct Assertion {
    std::string subject;
    std::string audience;
  };
  struct Flow {
    std::string challenge;
    std::uint16_t port = 0;
    std::string proof;
    bool approved = false;
  };

  test_support::Answer handle(const test_support::RecordedRequest& request);
  test_support::Answer session_answer(const std::string& token, const Session& session) const;
  test_support::Answer new_session(const std::string& subject, const std::string& game);
  const Account* account_of(const std::string& subject) const;
  Account* account_by_email(const std::string& email);
  std::optional<std::string> bearer(const test_support::RecordedRequest& request) const;
  std::string send_code(const std::string& kind, const std::string& email);

  Mail mail_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;  // by subject
  std::map<std::string, Session> sessions_;  // by token
  std::map<std::string, PendingCode> sign_ups_;  // by guest token
  std::map<std::string, PendingCode> resets_;    // by e-mail
  std::map<std::string, Flow> flows_;            // by flow id
  std::map<std::string, Assertion> assertions_;  // by assertion, until redeemed
  int next_subject_ = 1;
  test_support::ScriptedServer server_;  // last: stopped before the state its handler reads
};

// Random text of `bytes` bytes as lowercase hex, from the system's random source.
std::string random_hex(std::size_t bytes);

}  // namespace orvane_world
