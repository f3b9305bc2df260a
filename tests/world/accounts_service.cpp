/*
 * Plays the accounts service for tests from maps held in memory. The scripted server passes each
 * request to one handler, which parses the body and bearer token and then tries the routes in
 * turn, ending in a 404. What one route creates, such as a guest token, code, flow or assertion,
 * is the key or proof a later route asks for, so the calls must come in that order. Requests and
 * the public calls that touch the maps share one mutex; the private helpers do not lock and rely
 * on their caller holding it.
 */
#include "tests/world/accounts_service.hpp"
#include "tests/world/pkce.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include <string_view>

namespace orvane_world {
namespace {

using test_support::Answer;
using test_support::RecordedRequest;
using Json = nlohmann::ordered_json;

Answer json_answer(const Json& body, int status = 200) {
  return Answer::status(status, body.dump()).header("Content-Type", "application/json");
}

// The code sits inside an object, for example {"error":{"code":"invalid_code"}}.
Answer failure(int status, const std::string& code) { return json_answer(Json{{"error", {{"code", code}}}}, status); }

// A missing key and a value of another type both read as empty text, so the routes have one case
// to refuse and no exception to handle.
std::string text_of(const Json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Text of nothing but white space returns early, as there is no last character to measure to. For
// " a@b " the first kept index is 1 and the last is 3, which gives a length of 3.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The URL-safe alphabet without padding lets the proof go into the return address's query
// unescaped.
std::string random_proof() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // The length macro counts the closing zero, so this is 44 bytes for 43 characters.
  char encoded[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(encoded, sizeof encoded, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return encoded;  // 43 characters
}

// Draws from 0 to 999999 and pads on the left, so 42 becomes "000042". The number never has more
// than six digits, so the subtraction cannot wrap.
std::string six_digits() {
  std::string code = std::to_string(randombytes_uniform(1'000'000));
  return std::string(6 - code.size(), '0') + code;
}

std::string html_page(const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Orvane test provider</title></head>"
         "<body style=\"font-family:sans-serif\">" + body + "</body></html>";
}

constexpr std::string_view kFlowPrefix = "/v1/provider-flows/";
constexpr std::string_view kProviderPage = "/provider/";

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a closing zero, hence the extra byte that pop_back drops again: 16
  // bytes need 33 here and return 32 characters.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.pop_back();
  return hex;
}

AccountsService::AccountsService(Mail mail, RequestLog& log, std::uint16_t preferred_port)
    : mail_(std::move(mail)), server_(test_support::ScriptedServer::Transport::Https, preferred_port) {
  // The lock covers the whole request, so the handler may keep pointers into the maps while it
  // builds its answer. The lambda holds `this`, which must stay at one address.
  server_.otherwise(logged(log, [this](const RecordedRequest& request) {
    std::lock_guard guard(mutex_);
    return handle(request);
  }));
}

std::optional<std::string> AccountsService::redeem_assertion(const std::string& assertion,
                                                             const std::string& audience) {
  std::lock_guard guard(mutex_);
  auto found = assertions_.find(assertion);
  // A wrong audience leaves the assertion unused, so the right game can still redeem it.
  if (found == assertions_.end() || found->second.audience != audience) return std::nullopt;
  // Copied before the erase, which destroys the entry it is read from.
  std::string subject = found->second.subject;
  assertions_.erase(found);
  return subject;
}

std::optional<std::string> AccountsService::game_session_subject(const std::string& token,
                                                                 const std::string& game) const {
  std::lock_guard guard(mutex_);
  auto found = sessions_.find(token);
  // Guests are refused here, so a subject that comes back belongs to a session made for an
  // account.
  if (found == sessions_.end() || found->second.anonymous || found->second.game != game) return std::nullopt;
  return found->second.subject;
}

// Returns a copy, so the caller holds nothing that points into the map once the lock is gone.
std::optional<WorldAccount> AccountsService::account(const std::string& subject) const {
  std::lock_guard guard(mutex_);
  const Account* found = account_of(subject);
  if (!found) return std::nullopt;
  return WorldAccount{found->email, found->password, found->admin};
}

std::optional<std::string> AccountsService::subject_of(const std::string& email) const {
  std::lock_guard guard(mutex_);
  for (const auto& [subject, account] : accounts_) {
    if (account.email == email) return subject;
  }
  return std::nullopt;
}

void AccountsService::add_account(const WorldAccount& account) {
  std::lock_guard guard(mutex_);
  // Sign-up draws from the same counter, so added and signed-up accounts never share a subject.
  const std::string subject = "user-" + std::to_string(next_subject_++);
  accounts_[subject] = Account{subject, account.email, account.password, account.admin};
}

std::optional<std::string> AccountsService::bearer(const RecordedRequest& request) const {
  auto value = request.header("authorization");
  if (!value || !value->starts_with("Bearer ")) return std::nullopt;
  // Skips the seven characters of "Bearer ", whose spelling and case must match exactly.
  return value->substr(7);
}

// The pointer stays valid while other accounts are added, since std::map does not move its
// entries. Null means a guest or an unknown subject.
const AccountsService::Account* AccountsService::account_of(const std::string& subject) const {
  auto found = accounts_.find(subject);
  return found == accounts_.end() ? nullptr : &found->second;
}

// Searches by value because the map is keyed by subject. The result is writable so that a password
// reset can change the account in place.
AccountsService::Account* AccountsService::account_by_email(const std::string& email) {
  for (auto& [subject, account] : accounts_) {
    if (account.email == email) return &account;
  }
  return nullptr;
}

// A guest has no account entry, so its answer carries a null email and admin false.
Answer AccountsService::session_answer(const std::string& token, const Session& session) const {
  Json body{{"subject", session.subject}, {"game", session.game}, {"isAnonymous", session.anonymous},
            {"sessionToken", token}};
  const Account* account = account_of(session.subject);
  body["email"] = account ? Json(account->email) : Json(nullptr);
  body["providers"] = Json::array();
  body["admin"] = account && account->admin;
  return json_answer(body);
}

// `subject` may refer to a session already in the map; adding another entry leaves that reference
// valid.
Answer AccountsService::new_session(const std::string& subject, const std::string& game) {
  const std::string token = "s-" + random_hex(16);
  sessions_[token] = Session{subject, game, false};
  return session_answer(token, sessions_[token]);
}

// The callback runs with the mutex held, so it must not call back into a method of this service
// that locks, or it would deadlock.
std::string AccountsService::send_code(const std::string& kind, const std::string& email) {
  const std::string code = six_digits();
  mail_("code " + kind + " " + email + " " + code);
  return code;
}

Answer AccountsService::handle(const RecordedRequest& request) {
  const std::string path = request.path();
  const std::string route = request.method + " " + path;
  Json body = Json::object();
  if (!request.body.empty()) {
    // With exceptions off, bad JSON yields a discarded value instead of throwing. Requiring an
    // object lets text_of look keys up; an empty body counts as {}.
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return failure(400, "bad_request");
  }
  const auto token = bearer(request);
  // An unknown token is not refused here. It leaves this null and each route decides, and a
  // non-null session implies that `token` has a value.
  const Session* session = nullptr;
  if (token) {
    auto found = sessions_.find(*token);
    if (found != sessions_.end()) session = &found->second;
  }
  const auto code_sent = [](const std::string& email) {
    return json_answer(Json{{"email", email}, {"resendAfterSeconds", 30}});
  };

  if (route == "GET /.well-known/orvane-accounts.json") {
    return json_answer(Json{{"issuer", origin()},
                            {"providers", {{"apple", {"launcher"}}, {"google", {"launcher", "web"}}}},
                            {"email_accounts", true},
                            {"provider_return", {{"launcher", {"loopback"}}}},
                            {"launcher", true}});
  }
  if (route == "POST /v1/sign-in") {
    // Only the address is trimmed; spaces in a password count. An unknown address and a wrong
    // password get the same answer.
    Account* account = account_by_email(trimmed(text_of(body, "email")));
    if (!account || account->password != text_of(body, "password")) return failure(401, "invalid_credentials");
    return new_session(account->subject, "launcher");
  }
  if (route == "POST /v1/guest-sessions") {
    const std::string guest = "g-" + random_hex(16);
    // The guest subject has no entry in the accounts map; one is made only when a sign-up is
    // verified.
    sessions_[guest] = Session{"guest-" + random_hex(4), "launcher", true};
    return session_answer(guest, sessions_[guest]);
  }
  if (route == "POST /v1/account/sign-up" || route == "POST /v1/account/resend-code" ||
      route == "POST /v1/account/verify") {
    if (!session || !session->anonymous) return failure(401, "invalid_session");
    if (route == "POST /v1/account/sign-up") {
      const std::string email = trimmed(text_of(body, "email"));
      if (email.find('@') == std::string::npos) return failure(400, "invalid_email");
      if (text_of(body, "password").size() < 8) return failure(400, "invalid_password");
      if (account_by_email(email)) return failure(409, "email_taken");
      // Keyed by the guest token, so a second sign-up from the same guest replaces the first and
      // its code. The code is mailed only after the checks above have passed.
      sign_ups_[*token] = PendingCode{email, text_of(body, "password"), send_code("sign-up", email)};
      return code_sent(email);
    }
    auto pending = sign_ups_.find(*token);
    if (pending == sign_ups_.end()) return failure(404, "not_found");
    if (route == "POST /v1/account/resend-code") {
      // Sends the stored code again rather than a new one, so the earlier mail stays usable.
      mail_("code sign-up " + pending->second.email + " " + pending->second.code);
      return code_sent(pending->second.email);
    }
    if (trimmed(text_of(body, "code")) != pending->second.code) return failure(400, "invalid_code");
    // Checked again because another guest may have verified the same address since this sign-up
    // began.
    if (account_by_email(pending->second.email)) return failure(409, "email_taken");
    const std::string subject = "user-" + std::to_string(next_subject_++);
    accounts_[subject] = Account{subject, pending->second.email, pending->second.password, false};
    sign_ups_.erase(pending);
    // The guest token becomes the new account's launcher session, as the launcher keeps it.
    sessions_[*token] = Session{subject, "launcher", false};
    return session_answer(*token, sessions_[*token]);
  }
  if (route == "POST /v1/password-reset") {
    const std::string email = trimmed(text_of(body, "email"));
    if (!account_by_email(email)) return failure(404, "not_found");
    // One pending reset per address: asking again replaces the code, and the older one stops
    // working.
    resets_[email] = PendingCode{email, "", send_code("reset", email)};
    return code_sent(email);
  }
  if (route == "POST /v1/password-reset/confirm") {
    const std::string email = trimmed(text_of(body, "email"));
    auto pending = resets_.find(email);
    Account* account = account_by_email(email);
    if (pending == resets_.end() || !account || trimmed(text_of(body, "code")) != pending->second.code) {
      return failure(400, "invalid_code");
    }
    // Tested after the code and before the erase, so a password that is too short does not use the
    // code up.
    if (text_of(body, "password").size() < 8) return failure(400, "invalid_password");
    account->password = text_of(body, "password");
    resets_.erase(pending);
    return new_session(account->subject, "launcher");
  }
  if (route == "POST /v1/provider-sign-in") {
    // The conditional makes a temporary copy in both cases, which the reference keeps alive to the
    // end of the block.
    const auto& back = body.contains("return") ? body["return"] : Json();
    if (!back.is_object() || !back.contains("port") || !back["port"].is_number_unsigned()) {
      return failure(400, "invalid_flow");
    }
    const std::string flow = "f" + random_hex(12);
    // The proof is not part of the answer below. The launcher gets it only from the browser's
    // return, which ties the end of the flow to that visit.
    flows_[flow] = Flow{text_of(body, "codeChallenge"), back["port"].get<std::uint16_t>(), random_proof(), false};
    return json_answer(Json{{"flow", flow}, {"url", origin() + std::string(kProviderPage) + flow}, {"pollSeconds", 1}});
  }
  if (request.method == "POST" && path.starts_with(kFlowPrefix)) {
    const std::string rest = path.substr(kFlowPrefix.size());
    // For "f12/cancel" the slash is at 3, so the id is "f12". Without a slash the search gives
    // npos and the whole rest is the id.
    const auto slash = rest.find('/');
    auto flow = flows_.find(rest.substr(0, slash));
    // The verifier must hash to the challenge given at the start, so knowing the flow id alone is
    // not enough to poll or cancel it.
    if (flow == flows_.end() || challenge_of(text_of(body, "codeVerifier")) != flow->second.challenge) {
      return failure(400, "invalid_flow");
    }
    if (slash != std::string::npos && rest.substr(slash) == "/cancel") {
      flows_.erase(flow);
      return json_answer(Json::object());
    }
    // Finished only once the browser has come back to the launcher with the proof, so a
    // launcher never signs in before its return page has answered the browser.
    if (!flow->second.approved || text_of(body, "returnProof") != flow->second.proof)
      return json_answer(Json{{"status", "pending"}}, 202);
    // Erased before the session is made, so a flow signs in once. The demo account must have been
    // added beforehand, or the flow ends in provider_failed.
    flows_.erase(flow);
    Account* account = account_by_email("player@orvane.test");
    if (!account) return failure(400, "provider_failed");
    return new_session(account->subject, "launcher");
  }
  if (request.method == "GET" && path.starts_with(kProviderPage)) {
    // The provider's page: one link signs in as the demo account and returns to the launcher.
    std::string rest = path.substr(kProviderPage.size());
    const bool approve = rest.ends_with("/approve");
    // Cuts the suffix so that `rest` is the bare flow id for the lookup, the link and the
    // redirect.
    if (approve) rest.resize(rest.size() - std::string_view("/approve").size());
    auto flow = flows_.find(rest);
    if (flow == flows_.end()) return Answer::status(404, html_page("<p>This sign-in is over.</p>"));
    if (!approve) {
      return Answer::ok(html_page("<h1>Orvane test provider</h1><p><a href=\"" + std::string(kProviderPage) + rest +
                                  "/approve\">Continue as player@orvane.test</a></p>"))
          .header("Content-Type", "text/html; charset=utf-8");
    }
    // Approval alone does not finish the flow: the poll above also needs the proof this redirect
    // carries to the launcher's port. Opening the link again repeats the redirect until the flow
    // is erased.
    flow->second.approved = true;
    return Answer::redirect(302, "http://127.0.0.1:" + std::to_string(flow->second.port) +
                                     "/orvane-return?flow=" + rest + "&proof=" + flow->second.proof);
  }
  if (route == "GET /v1/session") {
    if (!session) return failure(401, "invalid_session");
    return session_answer(*token, *session);
  }
  if (route == "DELETE /v1/session") {
    // Signing out with an unknown token, or none, gives the same 204, so it can be repeated.
    if (token) sessions_.erase(*token);
    return Answer::status(204);
  }
  if (route == "POST /v1/launcher/game-sessions") {
    // Only an account's launcher session can open game sessions; a game's own token cannot be used
    // to get one for another game.
    if (!session || session->anonymous || session->game != "launcher") return failure(401, "invalid_session");
    const std::string game = text_of(body, "game");
    if (game.empty()) return failure(400, "unknown_game");
    return new_session(session->subject, game);
  }
  if (route == "POST /v1/game-assertions") {
    // A game can ask only for assertions addressed to itself. The stored audience is what
    // redeem_assertion compares later.
    if (!session || session->game != text_of(body, "audience")) return failure(401, "invalid_session");
    const std::string assertion = "a-" + random_hex(16);
    assertions_[assertion] = Assertion{session->subject, session->game};
    return json_answer(Json{{"assertion", assertion}});
  }
  // Also reached by a known path with the wrong method, as the method is part of the route text.
  return failure(404, "not_found");
}

}  // namespace orvane_world
