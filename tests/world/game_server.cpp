/*
 * Answers requests for one game from state held in memory: server tokens, accounts let in and a
 * waiting line. The handler set in the constructor takes mutex_ and calls handle, and the helpers
 * behind it rely on that lock without taking it. An exchanged assertion becomes a token in
 * tokens_, which later leads back to a subject whose access can_play decides. Links on the HTML
 * page return as GET requests to page_action, which changes the shared state and redirects to the
 * page.
 */
#include "tests/world/game_server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace orvane_world {
namespace {

using test_support::Answer;
using test_support::RecordedRequest;
using Json = nlohmann::ordered_json;

constexpr std::string_view kDemoAccount = "player@orvane.test";

Answer json_answer(const Json& body, int status = 200) {
  return Answer::status(status, body.dump()).header("Content-Type", "application/json");
}

// The nested braces build an object in an object: failure(404, "not_found") sends
// {"error":{"code":"not_found"}}.
Answer failure(int status, const std::string& code) { return json_answer(Json{{"error", {{"code", code}}}}, status); }

// The scheme must match exactly, capital B and one space included; the 7 characters of "Bearer "
// are cut off and the rest is returned unchecked.
std::optional<std::string> bearer(const RecordedRequest& request) {
  auto value = request.header("authorization");
  if (!value || !value->starts_with("Bearer ")) return std::nullopt;
  return value->substr(7);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes query escaping: "a%40b" gives "a@b", since 4 * 16 + 0 is 64. A percent sign without two
// hex digits after it, as in "5%" or "%zz", is copied as it stands.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The `account` query value of a page address, or the demo account.
std::string account_in_query(const RecordedRequest& request) {
  const auto question = request.target.find('?');
  if (question == std::string::npos) return std::string(kDemoAccount);
  std::string_view query = std::string_view(request.target).substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The first match wins, and an empty "account=" gives an empty address, not the demo account.
    if (pair.starts_with("account=")) return percent_decoded(pair.substr(8));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::string(kDemoAccount);
}

std::string html_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Escapes every byte but the unreserved ones, so percent_decoded restores the text: a plus sign
// becomes %2B and does not come back as a space.
std::string query_escaped(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned because a negative char would be invalid for isalnum and would
  // index outside kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// The line starts with kOthersWaiting blank entries that only take up places, so the first account
// to join is number 1235.
GameServer::GameServer(std::string game, std::string name, AccountsService& accounts, RequestLog& log)
    : game_(std::move(game)), name_(std::move(name)), accounts_(accounts), line_(kOthersWaiting) {
  // The lock is released when the inner handler returns, before logged writes the line, so the
  // log's mutex is not taken under this one.
  server_.otherwise(logged(log, [this](const RecordedRequest& request) {
    std::lock_guard guard(mutex_);
    return handle(request);
  }));
}

// Places count from 1. The search stops at the first match, which is enough because page_action
// keeps a subject in the line at most once.
std::optional<std::size_t> GameServer::place_of(const std::string& subject) const {
  auto found = std::find(line_.begin(), line_.end(), subject);
  if (found == line_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - line_.begin()) + 1;
}

// Reads the admin flag afresh on each call, so it is not remembered in let_in_. The waitlist
// switch plays no part here.
bool GameServer::can_play(const std::string& subject) const {
  if (let_in_.contains(subject)) return true;
  auto account = accounts_.account(subject);
  return account && account->admin;
}

Answer GameServer::handle(const RecordedRequest& request) {
  const std::string route = request.method + " " + request.path();
  if (route == "POST /api/auth/orvane/exchange") {
    // With exceptions off, a malformed body parses to a discarded value, which is_object rejects,
    // so it ends as a 400.
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("assertion") || !body["assertion"].is_string()) {
      return failure(400, "bad_request");
    }
    auto subject = accounts_.redeem_assertion(body["assertion"].get<std::string>(), game_);
    if (!subject) return failure(401, "invalid_assertion");
    const std::string token = "gs-" + random_hex(16);
    tokens_[token] = *subject;
    return json_answer(Json{{"signedIn", true}}).header("set-auth-token", token);
  }
  // These two routes take the token issued by the exchange above, whereas /v1/waitlist takes a
  // game session that the accounts service knows.
  if (route == "GET /v1/me" || route == "POST /api/auth/sign-out") {
    const auto token = bearer(request);
    auto found = token ? tokens_.find(*token) : tokens_.end();
    if (found == tokens_.end()) return failure(401, "invalid_session");
    if (request.method == "POST") {
      tokens_.erase(found);
      return json_answer(Json::object());
    }
    return json_answer(Json{{"access", {{"canPlay", can_play(found->second)}}}});
  }
  if (route == "GET /v1/waitlist") {
    const auto token = bearer(request);
    auto subject = token ? accounts_.game_session_subject(*token, game_) : std::nullopt;
    // The session is checked before the switch, so a bad one gets 401 even while the waitlist is
    // off.
    if (!subject) return failure(401, "invalid_session");
    if (!waitlist_on_) return json_answer(Json{{"status", "off"}});
    if (auto place = place_of(*subject)) {
      return json_answer(Json{{"status", "waiting"}, {"place", *place}, {"of", line_.size()}});
    }
    // An account that was let in has left the line, so it gets this answer too.
    return json_answer(Json{{"status", "not_joined"}});
  }
  if (request.method == "GET" && request.path() == "/waitlist") return page(account_in_query(request));
  if (request.method == "GET" && request.path().starts_with("/waitlist/")) {
    // "/waitlist/join" passes "join" on; an unknown action gets its 404 from page_action.
    return page_action(request.path().substr(std::string_view("/waitlist/").size()), account_in_query(request));
  }
  return failure(404, "not_found");
}

Answer GameServer::page(const std::string& email) {
  const auto subject = accounts_.subject_of(email);
  if (!subject) return Answer::status(404, "<p>No account " + html_escaped(email) + " here.</p>");
  // Each link carries the account along, because the page keeps no session.
  const std::string who = "?account=" + query_escaped(email);
  std::string standing;
  std::string links;
  const auto link = [&](const std::string& action, const std::string& label) {
    links += "<p><a href=\"/waitlist/" + action + who + "\">" + label + "</a></p>";
  };
  // Access is tested before the place, so an account that can play sees no join or move-up link
  // even if it still stands in line.
  if (can_play(*subject)) {
    standing = html_escaped(email) + " can play " + html_escaped(name_) + ".";
  } else if (auto place = place_of(*subject)) {
    standing = html_escaped(email) + " is number " + std::to_string(*place) + " of " + std::to_string(line_.size()) +
               " in line.";
    link("move-up", *place == 1 ? "Move up the waitlist: play now" : "Move up the waitlist");
  } else {
    standing = html_escaped(email) + " is not on the waitlist.";
    link("join", "Join the waitlist");
  }
  link("switch", waitlist_on_ ? "Switch the waitlist off" : "Switch the waitlist on");
  const std::string html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                           html_escaped(name_) + " waitlist</title></head><body style=\"font-family:sans-serif\"><h1>" +
                           html_escaped(name_) + " waitlist</h1><p>" + (waitlist_on_ ? "" : "The waitlist is off. ") +
                           standing + "</p>" + links + "</body></html>";
  return Answer::ok(html).header("Content-Type", "text/html; charset=utf-8");
}

Answer GameServer::page_action(const std::string& action, const std::string& email) {
  const auto subject = accounts_.subject_of(email);
  if (!subject) return Answer::status(404, "<p>No account " + html_escaped(email) + " here.</p>");
  if (action == "join") {
    // Joining twice, or when already able to play, changes nothing and still redirects; this keeps
    // the entries in the line unique.
    if (!place_of(*subject) && !can_play(*subject)) line_.push_back(*subject);
  } else if (action == "move-up") {
    auto place = place_of(*subject);
    if (!place) return Answer::status(409, "<p>Join the waitlist first.</p>");
    // The place counts from 1, the vector from 0. From 1235 the entry at index 1234 is removed and
    // put back at the front; a second move up finds place 1 and lets the account in, leaving the
    // line at 1234.
    line_.erase(line_.begin() + static_cast<std::ptrdiff_t>(*place - 1));
    if (*place == 1) {
      let_in_.insert(*subject);
    } else {
      line_.insert(line_.begin(), *subject);
    }
  } else if (action == "switch") {
    waitlist_on_ = !waitlist_on_;
  } else {
    return Answer::status(404, "<p>No such page.</p>");
  }
  // The redirect leaves the browser on the plain page, so reloading it does not repeat the action.
  return Answer::redirect(303, "/waitlist?account=" + query_escaped(email));
}

}  // namespace orvane_world
