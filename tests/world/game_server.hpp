#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scripted_server.hpp"
#include "tests/world/accounts_service.hpp"
#include "tests/world/request_log.hpp"

namespace orvane_world {

// The own server of one game that decides who plays, with its waitlist, on HTTPS (the
// test CA):
//   POST /api/auth/orvane/exchange   a game assertion for a server token (header set-auth-token)
//   GET  /v1/me                      {"access":{"canPlay":…}} for that token
//   POST /api/auth/sign-out          ends that token
//   GET  /v1/waitlist                the place of the game session's account in line
//   GET  /waitlist?account=EMAIL     the waitlist's page, for a browser: the account's place
//                                    and links that join, move up and switch the list off
// Admins may always play. Others start off the list, behind a line of kOthersWaiting
// players; moving up takes an account to the front, and moving up from the front lets it in.
class GameServer {
 public:
  static constexpr std::size_t kOthersWaiting = 1234;

  // `accounts` (which redeems assertions and knows game sessions) and `log` must outlive it.
  GameServer(std::string game, std::string name, AccountsService& accounts, RequestLog& log);
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  const std::string& game() const { return game_; }
  std::string origin() const { return server_.origin(); }
  std::string waitlist_api() const { return origin() + "/v1/waitlist"; }
  std::string waitlist_page() const { return origin() + "/waitlist"; }

 private:
  test_support::Answer handle(const test_support::RecordedRequest& request);
  test_support::Answer page(const std::string& email);
  test_support::Answer page_action(const std::string& action, const std::string& email);
  std::optional<std::size_t> place_of(const std::string& subject) const;
  bool can_play(const std::string& subject) const;

  const std::string game_;
  const std::string name_;
  AccountsService& accounts_;
  std::mutex mutex_;  // taken before the accounts service's, never the other way
  std::map<std::string, std::string> tokens_;  // server token -> subject
  std::set<std::string> let_in_;               // subjects
  std::vector<std::string> line_;              // subjects in order; empty: someone else
  bool waitlist_on_ = true;
  test_support::ScriptedServer server_;  // last: stopped before the state its handler reads
};

}  // namespace orvane_world
