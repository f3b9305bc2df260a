#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <tl/expected.hpp>

#include "core/documents/answers.hpp"
#include "platform/http/client.hpp"
#include "platform/json/error.hpp"
#include "platform/json/value.hpp"
#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"
#include "platform/url/url.hpp"

// The launcher's side of the accounts service: its client (the loopback server that
// receives the browser is in loopback_server.hpp).
namespace launcher_core::accounts {

// ---------------------------------------------------------------------------------------
// Client
//
// One `Accounts` per server: the accounts service, or (through with_base) a game's own
// server or its waitlist server. Every call goes through one request routine that adds
// the common header fields, caps the answer at kAnswerLimit bytes and turns statuses and
// error bodies into AccountsError. The routine logs nothing and never retries, nor lets
// the HTTP client send a request again: a connection that closes after the request went
// out, with no answer, is Unreachable.
//
//   auto accounts = accounts::Accounts::create(executor, "https://accounts.orvane.com", user_agent);
//   if (!accounts) ...;                               // "{address}: {parser's message}"
//   auto session = co_await accounts->sign_in("a@b.example", password);
//   if (!session) log("signing in: {}", session.error().text());
// ---------------------------------------------------------------------------------------

// Answers above this many bytes are refused, error answers included.
inline constexpr std::size_t kAnswerLimit = 65536;

// The game id of the launcher's own sessions.
inline constexpr std::string_view kLauncherGame = "launcher";

// The answers of the accounts service and of games' servers besides those in
// core/documents/answers.hpp. Each reads from an object or from an array of its values in key
// order; unknown keys are skipped; a repeated key, a missing required key or a value of
// another type fails.

// A code was e-mailed.
struct CodeSent {
  std::string email;                       // the address, as the service writes it
  std::uint64_t resend_after_seconds = 0;  // required, though the launcher waits for no one

  bool operator==(const CodeSent&) const = default;
};

// The discovery document.
struct Discovery {
  std::string issuer;
  std::unordered_map<std::string, std::vector<std::string>> providers;        // provider -> clients
  bool email_accounts = false;
  std::unordered_map<std::string, std::vector<std::string>> provider_return;  // client -> return kinds
  bool launcher = false;

  bool operator==(const Discovery&) const = default;
};

// A browser sign-in started at the service.
struct ProviderFlow {
  std::string flow;                // the flow id
  std::string url;                 // the provider page to open
  std::uint64_t poll_seconds = 0;  // how often to ask for the result

  bool operator==(const ProviderFlow&) const = default;
};

// A game assertion.
struct Grant {
  std::string assertion;

  bool operator==(const Grant&) const = default;
};

// A game server's "/v1/me".
struct Me {
  Standing access;

  bool operator==(const Me&) const = default;
};

// A waitlist server's answer: `status` "waiting", "not_joined" or "off" as the server
// names it, with the place in line and the line's length when it gives them.
struct Answer {
  std::string status;
  std::optional<std::uint64_t> place;
  std::optional<std::uint64_t> of;

  bool operator==(const Answer&) const = default;
};

// The error body of every server: {"error": {"code": "..."}}.
struct Failure {
  Detail error;

  bool operator==(const Failure&) const = default;
};

// Reads a whole answer body of type T: one value, then nothing but white space. The
// answer records read by one template over their fields; Session and a plain value have
// readers of their own.
template <class T>
tl::expected<T, platform::json::Error> read_answer(std::string_view bytes);

extern template tl::expected<CodeSent, platform::json::Error> read_answer<CodeSent>(std::string_view bytes);
extern template tl::expected<Discovery, platform::json::Error> read_answer<Discovery>(std::string_view bytes);
extern template tl::expected<ProviderFlow, platform::json::Error> read_answer<ProviderFlow>(std::string_view bytes);
extern template tl::expected<Grant, platform::json::Error> read_answer<Grant>(std::string_view bytes);
extern template tl::expected<Me, platform::json::Error> read_answer<Me>(std::string_view bytes);
extern template tl::expected<Answer, platform::json::Error> read_answer<Answer>(std::string_view bytes);
extern template tl::expected<Failure, platform::json::Error> read_answer<Failure>(std::string_view bytes);
template <> tl::expected<Session, platform::json::Error> read_answer<Session>(std::string_view bytes);
// A plain JSON value (duplicate keys keep the later value).
template <> tl::expected<platform::json::Value, platform::json::Error> read_answer<platform::json::Value>(
    std::string_view bytes);

enum class Method { Get, Post, Delete };

// What went wrong with one request. Never holds a token or a body.
class AccountsError {
 public:
  enum class Kind {
    Unreachable,  // not sent, no answer head, the body broke off, or a 5xx that is no Failure
    Malformed,    // too large, not the expected JSON, or a path that does not resolve
    Failure,      // a status outside 200 to 299, with the error body's code (or "")
  };

  static AccountsError unreachable() { return AccountsError(Kind::Unreachable, 0, {}); }
  static AccountsError malformed() { return AccountsError(Kind::Malformed, 0, {}); }
  static AccountsError failure(std::uint16_t status, std::string code) {
    return AccountsError(Kind::Failure, status, std::move(code));
  }

  Kind kind() const { return kind_; }
  // Only for Kind::Failure; 0 and "" otherwise.
  std::uint16_t status() const { return status_; }
  const std::string& code() const { return code_; }
  bool is_failure(std::uint16_t status, std::string_view code) const {
    return kind_ == Kind::Failure && status_ == status && code_ == code;
  }

  // The log text: "accounts service: unreachable", "accounts service: malformed answer",
  // "accounts service: 401 invalid_session".
  std::string text() const;

  bool operator==(const AccountsError&) const = default;

 private:
  AccountsError(Kind kind, std::uint16_t status, std::string code)
      : kind_(kind), status_(status), code_(std::move(code)) {}

  Kind kind_;
  std::uint16_t status_;
  std::string code_;
};

// The sentence the user sees for an error.
std::string user_message(const AccountsError& error);

// The `code` of an error body that reads as a Failure ({"error": {"code": "..."}}, keys
// the record does not know skipped, nothing but white space after it); none otherwise.
std::optional<std::string> read_failure(std::string_view body);

// 32 random bytes in URL-safe Base64 without padding: 43 characters of A-Z, a-z, 0-9,
// "-" and "_". Stops with the programming error "the system's random numbers" when the
// system has none.
std::string random_token();

// The settings of the HTTP client an Accounts builds. The time-outs are the production
// ones; tests shorten them and add their CA.
struct AccountsSettings {
  // Making the connection, TLS handshake included.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // The whole request, from sending until the last byte of the answer.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(15);
  std::optional<std::filesystem::path> extra_ca_file = std::nullopt;
};

// A 2xx answer as it came: its status, a copy of its header fields and its body
// (at most kAnswerLimit bytes).
struct RawAnswer {
  std::uint16_t status = 0;
  std::vector<platform::http::Header> headers;
  std::string body;

  // The first header field of that name, compared case-insensitively.
  std::optional<std::string_view> header(std::string_view name) const;
};

// A 2xx answer read as a plain JSON value, with its status and header fields. The value
// keeps every object member as it came, a repeated key included, so that a record read
// from it (read_value_answer) is held to the same rules as one read from the bytes.
struct ValueAnswer {
  std::uint16_t status = 0;
  std::vector<platform::http::Header> headers;
  platform::json::Value value;

  std::optional<std::string_view> header(std::string_view name) const;
};

// The compact JSON text of a value: no white space, object members in their order.
std::string compact_json(const platform::json::Value& value);

// Reads an answer record of type T from the value of a ValueAnswer by read_answer's rules:
// a key given twice, a missing required key or a value of another type fails.
template <class T>
tl::expected<T, platform::json::Error> read_value_answer(const platform::json::Value& value) {
  return read_answer<T>(compact_json(value));
}

class Accounts {
 public:
  // Parses `base` as an absolute address and builds the HTTP client (no redirects
  // followed, system trust store, proxies from the environment). Errors: "{base}: {the
  // parser's message}", or the HTTP client's own message when it cannot be built (for
  // example a user agent that is no valid header value).
  static tl::expected<Accounts, std::string> create(const platform::runtime::Executor& executor,
                                                    std::string_view base, std::string_view user_agent,
                                                    AccountsSettings settings = {});

  // The same client (and connection pool) against another server: "{address}: {message}"
  // when `address` is no absolute address.
  tl::expected<Accounts, std::string> with_base(std::string_view address) const;

  const platform::url::Url& base() const { return base_; }
  // "https://host", "https://host:8443", or "null" for an address without a tuple origin.
  std::string origin() const;

  // The request routine. `path` begins with "/" and replaces the base's path, query and
  // fragment; one that leads to another origin is Malformed and nothing is sent. Sends
  // `accept: application/json`, `authorization: Bearer {token}` when a token is given,
  // and with a body `content-type: application/json` and the body's compact text. Every
  // status outside 200 to 299 is an AccountsError. An empty 2xx body reads as null.
  //
  // Each call works on a copy of this Accounts, so the task may outlive it.
  template <class T>
  platform::runtime::Task<tl::expected<T, AccountsError>> request(
      Method method, std::string path, std::optional<std::string> token,
      std::optional<platform::json::Value> body) const {
    return request_as<T>(*this, method, std::move(path), std::move(token), std::move(body));
  }
  // The same, giving the answer's status and header fields besides its JSON value.
  platform::runtime::Task<tl::expected<ValueAnswer, AccountsError>> request_value(
      Method method, std::string path, std::optional<std::string> token,
      std::optional<platform::json::Value> body) const;
  // The routine up to the decoding: the 2xx answer's bytes. `body` is JSON text.
  platform::runtime::Task<tl::expected<RawAnswer, AccountsError>> fetch(Method method, std::string path,
                                                                        std::optional<std::string> token,
                                                                        std::optional<std::string> body) const;

  // ---- The accounts service ----
  // E-mail addresses and codes are sent trimmed of white space; passwords, tokens,
  // verifiers and ids as they are.
  platform::runtime::Task<tl::expected<Discovery, AccountsError>> discovery() const;
  platform::runtime::Task<tl::expected<Session, AccountsError>> sign_in(std::string_view email,
                                                                        std::string_view password) const;
  platform::runtime::Task<tl::expected<Session, AccountsError>> guest_session() const;
  platform::runtime::Task<tl::expected<CodeSent, AccountsError>> sign_up(std::string_view guest_token,
                                                                         std::string_view email,
                                                                         std::string_view password) const;
  platform::runtime::Task<tl::expected<CodeSent, AccountsError>> resend_code(std::string_view guest_token) const;
  platform::runtime::Task<tl::expected<Session, AccountsError>> verify_code(std::string_view guest_token,
                                                                            std::string_view code) const;
  platform::runtime::Task<tl::expected<CodeSent, AccountsError>> reset_password(std::string_view email) const;
  platform::runtime::Task<tl::expected<Session, AccountsError>> confirm_reset(std::string_view email,
                                                                              std::string_view code,
                                                                              std::string_view password) const;
  // `provider` is "apple" or "google"; the browser comes back to the loopback port.
  platform::runtime::Task<tl::expected<ProviderFlow, AccountsError>> provider_sign_in(
      std::string_view provider, std::string_view code_challenge, std::uint16_t loopback_port) const;
  // Status 202: still pending (the value means nothing); any other 2xx: a Session value.
  platform::runtime::Task<tl::expected<ValueAnswer, AccountsError>> provider_result(
      std::string_view flow, std::string_view code_verifier, std::optional<std::string_view> return_proof) const;
  platform::runtime::Task<tl::expected<void, AccountsError>> cancel_provider_flow(
      std::string_view flow, std::string_view code_verifier) const;
  platform::runtime::Task<tl::expected<Session, AccountsError>> session(std::string_view token) const;
  platform::runtime::Task<tl::expected<void, AccountsError>> end_session(std::string_view token) const;
  // `game` is the catalog game id.
  platform::runtime::Task<tl::expected<Session, AccountsError>> game_session(std::string_view launcher_token,
                                                                             std::string_view game) const;
  platform::runtime::Task<tl::expected<Grant, AccountsError>> game_assertion(std::string_view game_session_token,
                                                                             std::string_view game) const;

  // ---- A game's own server (an Accounts made with with_base) ----
  // The game server's token is the answer's `set-auth-token` header field.
  platform::runtime::Task<tl::expected<ValueAnswer, AccountsError>> exchange(std::string_view assertion) const;
  platform::runtime::Task<tl::expected<Me, AccountsError>> me(std::string_view game_server_token) const;
  platform::runtime::Task<tl::expected<void, AccountsError>> sign_out(std::string_view game_server_token) const;

  // ---- A game's waitlist server (an Accounts made with with_base of the waitlist address) ----
  // GET of the waitlist address's path, without its query.
  platform::runtime::Task<tl::expected<Answer, AccountsError>> waitlist(std::string_view game_session_token) const;

 private:
  Accounts(platform::url::Url base, platform::http::Client client, std::chrono::milliseconds request_timeout)
      : base_(std::move(base)), client_(std::move(client)), request_timeout_(request_timeout) {}

  static platform::runtime::Task<tl::expected<RawAnswer, AccountsError>> fetch_with(
      Accounts self, Method method, std::string path, std::optional<std::string> token,
      std::optional<std::string> body);
  static platform::runtime::Task<tl::expected<ValueAnswer, AccountsError>> request_value_with(
      Accounts self, Method method, std::string path, std::optional<std::string> token,
      std::optional<platform::json::Value> body);

  template <class T>
  static platform::runtime::Task<tl::expected<T, AccountsError>> request_as(Accounts self, Method method,
                                                                            std::string path,
                                                                            std::optional<std::string> token,
                                                                            std::optional<platform::json::Value> body) {
    std::optional<std::string> text;
    if (body) text = compact_json(*body);
    auto raw = co_await fetch_with(std::move(self), method, std::move(path), std::move(token), std::move(text));
    if (!raw) co_return tl::unexpected(std::move(raw.error()));
    auto decoded = read_answer<T>(raw->body.empty() ? std::string_view("null") : std::string_view(raw->body));
    if (!decoded) co_return tl::unexpected(AccountsError::malformed());
    co_return std::move(*decoded);
  }

  platform::url::Url base_;
  platform::http::Client client_;
  std::chrono::milliseconds request_timeout_;
};

}  // namespace launcher_core::accounts
