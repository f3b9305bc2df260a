/*
 * Talks to the accounts service over HTTP and JSON. Each operation builds its body from copied
 * strings and hands method, path, optional bearer token and body to request or request_value.
 * Requests made through fetch_with resolve the path against the base address, read the answer
 * under a size cap and turn transport trouble and non-2xx statuses into an AccountsError. Answers
 * become typed values through read_answer or stay raw JSON values, and user_message turns an error
 * into a sentence for the player. Tasks started by fetch and request_value own a copy of the
 * client object, so they don't depend on the one they were called on.
 */
#include "core/accounts_client/accounts.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <sodium.h>

#include "platform/unicode/unicode.hpp"
#include "platform/http/fields.hpp"
#include "platform/json/record.hpp"
#include "platform/json/writer.hpp"
#include "platform/programming_error.hpp"
#include "platform/runtime/time.hpp"
#include "platform/url/url.hpp"

namespace launcher_core::accounts {

using platform::runtime::Task;

// ---------------------------------------------------------------------------------------
// Client
// ---------------------------------------------------------------------------------------

namespace {

// Shown for unreachable and malformed answers alike, and for a 429 or a status of 500 and up whose
// code has no sentence of its own.
constexpr std::string_view kCantReach = "Can't reach Orvane accounts right now. Try again soon.";
constexpr std::string_view kSomethingWrong = "Something went wrong. Try again.";

// Both views point at string literals, which live as long as the program, so the table owns
// nothing.
struct CodeSentence {
  std::string_view code;
  std::string_view sentence;
};

// Searched from the top for an exact match, before the status is looked at. A 429 with
// "rate_limited" therefore gives "Too many tries", while a 429 with a code not listed here gives
// kCantReach.
constexpr CodeSentence kCodeSentences[] = {
    {"not_found", "Signing in to the launcher isn't available yet."},
    {"unknown_game", "Signing in to the launcher isn't available yet."},
    {"email_taken", "Another account already uses that email address."},
    {"invalid_code", "That code isn't right, or it has expired."},
    {"rate_limited", "Too many tries. Wait a little, then try again."},
    {"invalid_flow", "That sign-in ran out. Start it again."},
    {"invalid_email", "That isn't an email address Orvane accounts can use."},
    {"provider_failed", "The sign-in wasn't confirmed. Try again."},
    {"invalid_session", "You were signed out. Sign in again."},
    {"invalid_password", "A password is 8 to 128 characters."},
    {"already_registered", "This account already has an email address."},
    {"provider_cancelled", "Sign-in was cancelled."},
    {"invalid_credentials", "That email address or password isn't right."},
    {"provider_unavailable", "That way of signing in isn't available right now."},
};

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Delete:
      return "DELETE";
  }
  // Reached only by a value outside the three enumerators. The switch has no default, so a
  // compiler can warn when a new method is added without a name.
  return "GET";
}

tl::expected<platform::url::Url, std::string> parse_absolute(std::string_view text) {
  auto parsed = platform::url::Url::parse(text);
  // The address is put before the parser's message, so that a caller handling several addresses
  // can tell which one was refused.
  if (!parsed) return tl::unexpected(std::string(text) + ": " + parsed.error().message);
  return std::move(*parsed);
}

// Reads the rest of the body under the cap; a piece that would pass it ends reading.
Task<tl::expected<std::string, AccountsError>> read_capped(platform::http::Response& response) {
  std::string body;
  for (;;) {
    auto piece = co_await response.next_chunk();
    // A body that breaks off midway counts as unreachable; what had been read so far is dropped.
    if (!piece) co_return tl::unexpected(AccountsError::unreachable());
    // Two layers: the outer one holds a read error, the inner one is empty at the end of the body.
    if (!*piece) co_return body;
    // Compared with the room left, not by adding sizes, so nothing can overflow; the subtraction
    // can't wrap because body never grows past kAnswerLimit. With 10 bytes of room, a piece of 10
    // is taken and a piece of 11 ends the read as malformed.
    if ((*piece)->size() > kAnswerLimit - body.size()) co_return tl::unexpected(AccountsError::malformed());
    body.append(**piece);
  }
}


namespace json = platform::json;

// Wraps the member function as a free one, the form read_optional is given below for the elements
// it reads.
bool read_u64_value(json::Reader& reader, std::uint64_t& out) { return reader.read_u64(out); }

bool read_string_lists(json::Reader& reader, std::unordered_map<std::string, std::vector<std::string>>& out) {
  return json::read_map(reader, out, json::read_string_list);
}

// The fields of each answer that reads as a plain record, by its type.
template <class T>
constexpr auto kAnswerRecord = nullptr;

// Each entry pairs a key as it stands in the JSON with a reader that stores into the matching
// field. The lambdas capture nothing and write only to the object they are handed, so one constant
// table serves every read. The number in the type, the one in the text and the entries have to
// change together.
template <>
constexpr json::Record<CodeSent, 2> kAnswerRecord<CodeSent>{
    "struct CodeSent",
    "struct CodeSent with 2 elements",
    {{{"email", [](json::Reader& r, CodeSent& c) { return r.read_string(c.email); }},
      {"resendAfterSeconds", [](json::Reader& r, CodeSent& c) { return r.read_u64(c.resend_after_seconds); }}}}};

// The longer keys have underscores here, where CodeSent and ProviderFlow use camel case, so a key
// can't be derived from its field by one rule for all records.
template <>
constexpr json::Record<Discovery, 5> kAnswerRecord<Discovery>{
    "struct Discovery",
    "struct Discovery with 5 elements",
    {{{"issuer", [](json::Reader& r, Discovery& d) { return r.read_string(d.issuer); }},
      {"providers", [](json::Reader& r, Discovery& d) { return read_string_lists(r, d.providers); }, true},
      {"email_accounts", [](json::Reader& r, Discovery& d) { return r.read_bool(d.email_accounts); }, true},
      {"provider_return", [](json::Reader& r, Discovery& d) { return read_string_lists(r, d.provider_return); },
       true},
      {"launcher", [](json::Reader& r, Discovery& d) { return r.read_bool(d.launcher); }, true}}}};

template <>
constexpr json::Record<ProviderFlow, 3> kAnswerRecord<ProviderFlow>{
    "struct ProviderFlow",
    "struct ProviderFlow with 3 elements",
    {{{"flow", [](json::Reader& r, ProviderFlow& p) { return r.read_string(p.flow); }},
      {"url", [](json::Reader& r, ProviderFlow& p) { return r.read_string(p.url); }},
      {"pollSeconds", [](json::Reader& r, ProviderFlow& p) { return r.read_u64(p.poll_seconds); }}}}};

template <>
constexpr json::Record<Grant, 1> kAnswerRecord<Grant>{
    "struct Grant",
    "struct Grant with 1 element",
    {{{"assertion", [](json::Reader& r, Grant& g) { return r.read_string(g.assertion); }}}}};

// The two numbers are read through read_optional because their fields may stay empty; status is a
// plain string.
template <>
constexpr json::Record<Answer, 3> kAnswerRecord<Answer>{
    "struct Answer",
    "struct Answer with 3 elements",
    {{{"status", [](json::Reader& r, Answer& a) { return r.read_string(a.status); }},
      {"place", [](json::Reader& r, Answer& a) { return json::read_optional(r, a.place, read_u64_value); }, true},
      {"of", [](json::Reader& r, Answer& a) { return json::read_optional(r, a.of, read_u64_value); }, true}}}};

// The whole value under "access" is left to read_standing, which does its own reading of the
// nested part.
template <>
constexpr json::Record<Me, 1> kAnswerRecord<Me>{"struct Me", "struct Me with 1 element", {{{"access", [](json::Reader& r, Me& m) { return read_standing(r, m.access); }}}}};

// Describes the body of a refused request; read_failure keeps only the code from inside its
// "error" value.
template <>
constexpr json::Record<Failure, 1> kAnswerRecord<Failure>{
    "struct Failure", "struct Failure with 1 element", {{{"error", [](json::Reader& r, Failure& f) {
                                                            return read_detail(r, f.error);
                                                          }}}}};

// The first header field of that name, compared case-insensitively.
std::optional<std::string_view> first_field(const std::vector<platform::http::Header>& headers, std::string_view name) {
  // When a field is repeated, the first one wins. The view returned points into headers, so it is
  // valid only while that vector lives unchanged.
  for (const platform::http::Header& field : headers) {
    if (platform::http::equals_ignoring_case(field.name, name)) return std::string_view(field.value);
  }
  return std::nullopt;
}

}  // namespace

// Text for diagnostics, not for the player; user_message serves those. A failure with status 401
// and code "invalid_session" reads "accounts service: 401 invalid_session"; with an empty code the
// text ends after the status and a space.
std::string AccountsError::text() const {
  switch (kind_) {
    case Kind::Unreachable:
      return "accounts service: unreachable";
    case Kind::Malformed:
      return "accounts service: malformed answer";
    case Kind::Failure:
      return "accounts service: " + std::to_string(status_) + " " + code_;
  }
  return "accounts service: unreachable";
}

std::string user_message(const AccountsError& error) {
  // Only a Failure carries a code and status worth looking at; the other two kinds get the same
  // sentence.
  if (error.kind() != AccountsError::Kind::Failure) return std::string(kCantReach);
  for (const CodeSentence& entry : kCodeSentences) {
    if (entry.code == error.code()) return std::string(entry.sentence);
  }
  // Comes after the table so that a known code keeps its own sentence even with a 5xx status. An
  // unlisted code with 503 gives kCantReach, with 404 kSomethingWrong.
  if (error.status() == 429 || error.status() >= 500) return std::string(kCantReach);
  return std::string(kSomethingWrong);
}

// Encodes 32 random bytes as URL-safe base64 without padding. That is 256 bits at 6 bits a
// character, so 43 characters, drawn from letters, digits, "-" and "_", which need no escaping in
// a URL.
std::string random_token() {
  // sodium_init is idempotent and thread-safe; it fails only without a random source.
  if (sodium_init() < 0) throw platform::ProgrammingError("the system's random numbers");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The macro counts the closing zero byte as well, so the array holds 44 bytes for 43 characters,
  // and the std::string built from it below finds its end.
  char text[sodium_base64_ENCODED_LEN(sizeof bytes, kVariant)];
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, kVariant);
  // A plain memset on an array that is about to go out of scope may be optimized away;
  // sodium_memzero isn't.
  sodium_memzero(bytes, sizeof bytes);
  return std::string(text);
}

// The view points into this answer's headers, so the answer must outlive it; don't call this on a
// temporary and keep the result.
std::optional<std::string_view> RawAnswer::header(std::string_view name) const { return first_field(headers, name); }

tl::expected<Accounts, std::string> Accounts::create(const platform::runtime::Executor& executor,
                                                     std::string_view base, std::string_view user_agent,
                                                     AccountsSettings settings) {
  // The address is parsed before a client is made, so a bad one costs nothing more. Either failure
  // comes back as text, and no half-built object exists.
  auto parsed = parse_absolute(base);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  platform::http::ClientOptions options;
  options.user_agent = std::string(user_agent);
  // The connect timeout belongs to the client and covers its connections; the request timeout is
  // kept in the object and set on each request by fetch_with.
  options.connect_timeout = settings.connect_timeout;
  options.extra_ca_file = settings.extra_ca_file;
  auto client = platform::http::Client::create(executor, std::move(options));
  if (!client) return tl::unexpected(std::move(client.error()));
  return Accounts(std::move(*parsed), std::move(*client), settings.request_timeout);
}

// Gives a second object for another address and leaves this one as it is. User agent, connect
// timeout, extra CA file and request timeout carry over from create; only the base changes, and
// with it the one origin that fetch_with will send to.
tl::expected<Accounts, std::string> Accounts::with_base(std::string_view address) const {
  auto parsed = parse_absolute(address);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  return Accounts(std::move(*parsed), client_, request_timeout_);
}

std::string Accounts::origin() const { return base_.origin().serialize(); }

Task<tl::expected<RawAnswer, AccountsError>> Accounts::fetch(Method method, std::string path,
                                                             std::optional<std::string> token,
                                                             std::optional<std::string> body) const {
  // Passes a copy of the object to a static coroutine. A member coroutine would hold only the this
  // pointer, which would dangle if the object went away before the task finished.
  return fetch_with(*this, method, std::move(path), std::move(token), std::move(body));
}

Task<tl::expected<RawAnswer, AccountsError>> Accounts::fetch_with(Accounts self, Method method, std::string path,
                                                                  std::optional<std::string> token,
                                                                  std::optional<std::string> body) {
  // A path starting with a single "/" replaces the base's own path: "/v1/session" against a base
  // ending in "/x" asks for "/v1/session", not "/x/v1/session".
  auto target = platform::url::Url::parse(path, self.base_);
  // A path such as "//elsewhere/x" would take the bearer token to another server.
  if (!target || !target->origin().same_origin(self.base_.origin()))
    co_return tl::unexpected(AccountsError::malformed());

  platform::http::Request request(std::string(method_name(method)), target->href());
  request.timeout = self.request_timeout_;
  // A sign-in, a code check, a session or a result request may have been acted on
  // though no answer came: never sent again behind the caller's back.
  request.at_most_once = true;
  request.headers.push_back(platform::http::Header{"accept", "application/json"});
  // The HTTP client never writes request header fields to any diagnostics.
  if (token) request.headers.push_back(platform::http::Header{"authorization", "Bearer " + *token});
  // The content type goes out only with a body, so a POST without one, such as resend_code's,
  // declares none.
  if (body) {
    request.headers.push_back(platform::http::Header{"content-type", "application/json"});
    request.body = std::move(*body);
  }

  // Whatever made the send fail, callers see only Unreachable; the cause isn't passed on.
  auto response = co_await self.client_.send(std::move(request));
  if (!response) co_return tl::unexpected(AccountsError::unreachable());

  const auto status = static_cast<std::uint16_t>(response->status());
  // Refuses an answer that declares itself too large before any of its body is read here. A
  // missing or too small declared length passes, which is why read_capped counts again.
  if (auto declared = response->content_length(); declared && *declared > kAnswerLimit)
    co_return tl::unexpected(AccountsError::malformed());
  // Read before the status is judged, since a refusal keeps its error code in the body.
  auto read = co_await read_capped(*response);
  if (!read) co_return tl::unexpected(std::move(read.error()));

  // The body's own code comes first, whatever the status. Without one, a 5xx counts as
  // unreachable, and any other status becomes a failure with an empty code. So a 503 with an HTML
  // page is Unreachable, a 503 naming "provider_unavailable" is a Failure with that code, and a
  // 404 with an HTML page is a Failure that user_message answers with kSomethingWrong.
  if (status < 200 || status > 299) {
    if (auto code = read_failure(*read)) co_return tl::unexpected(AccountsError::failure(status, std::move(*code)));
    if (status >= 500 && status <= 599) co_return tl::unexpected(AccountsError::unreachable());
    co_return tl::unexpected(AccountsError::failure(status, std::string()));
  }
  RawAnswer answer;
  answer.status = status;
  answer.headers = response->headers();
  answer.body = std::move(*read);
  co_return answer;
}

// Fits types that have a kAnswerRecord table. Session and json::Value are read differently and
// have specializations of their own.
template <class T>
tl::expected<T, json::Error> read_answer(std::string_view bytes) {
  return json::read_document<T>(bytes, json::Input::Bytes,
                                [](json::Reader& r, T& value) { return json::read_record(r, kAnswerRecord<T>, value); });
}
// The template's body is visible only in this source file, so other files can link only against
// the types instantiated here. A new plain record needs both a table above and a line in this
// list.
template tl::expected<CodeSent, json::Error> read_answer<CodeSent>(std::string_view bytes);
template tl::expected<Discovery, json::Error> read_answer<Discovery>(std::string_view bytes);
template tl::expected<ProviderFlow, json::Error> read_answer<ProviderFlow>(std::string_view bytes);
template tl::expected<Grant, json::Error> read_answer<Grant>(std::string_view bytes);
template tl::expected<Answer, json::Error> read_answer<Answer>(std::string_view bytes);
template tl::expected<Me, json::Error> read_answer<Me>(std::string_view bytes);
template tl::expected<Failure, json::Error> read_answer<Failure>(std::string_view bytes);

template <>
tl::expected<Session, json::Error> read_answer<Session>(std::string_view bytes) {
  return read_session(bytes);
}

// Gives nothing when the body isn't a failure record, such as a proxy's HTML page; fetch_with then
// goes by the status alone.
std::optional<std::string> read_failure(std::string_view body) {
  auto failure = read_answer<Failure>(body);
  if (!failure) return std::nullopt;
  return std::move(failure->error.code);
}

// Walks the value depth first and calls itself for each element and member, so the stack grows
// with the nesting. Object members are written in stored order, and a key held twice is written
// twice.
static void write_value(json::Writer& writer, const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      writer.null();
      return;
    case json::Value::Kind::Bool:
      writer.boolean(value.as_bool());
      return;
    case json::Value::Kind::Number: {
      const json::Number& number = value.as_number();
      // Each kind goes to the writer in its own type. Passing integers through a double would
      // change large ones: 9007199254740993 would come out as 9007199254740992.
      if (number.kind == json::Number::Kind::Unsigned) writer.number(number.u);
      else if (number.kind == json::Number::Kind::Signed) writer.number(number.i);
      else writer.number(number.f);
      return;
    }
    case json::Value::Kind::String:
      writer.string(value.as_string());
      return;
    case json::Value::Kind::Array:
      writer.begin_array();
      for (const json::Value& element : value.as_array()) write_value(writer, element);
      writer.end_array();
      return;
    case json::Value::Kind::Object:
      writer.begin_object();
      for (const json::Value::Member& member : value.as_object()) {
        writer.key(member.key);
        write_value(writer, member.value);
      }
      writer.end_object();
      return;
  }
}

std::string compact_json(const json::Value& value) {
  json::Writer writer(json::Writer::Style::Compact);
  write_value(writer, value);
  return writer.take();
}

// Parses with the parser's default treatment of repeated keys; request_value_with asks for KeepAll
// instead.
template <>
tl::expected<json::Value, json::Error> read_answer<json::Value>(std::string_view bytes) {
  return json::parse_document(bytes, json::Input::Bytes);
}

std::optional<std::string_view> ValueAnswer::header(std::string_view name) const { return first_field(headers, name); }

Task<tl::expected<ValueAnswer, AccountsError>> Accounts::request_value(Method method, std::string path,
                                                                       std::optional<std::string> token,
                                                                       std::optional<json::Value> body) const {
  // Copies the object into the task for the same reason as fetch.
  return request_value_with(*this, method, std::move(path), std::move(token), std::move(body));
}

Task<tl::expected<ValueAnswer, AccountsError>> Accounts::request_value_with(Accounts self, Method method,
                                                                            std::string path,
                                                                            std::optional<std::string> token,
                                                                            std::optional<json::Value> body) {
  // Stays empty when there is no body, which differs from a body holding a JSON null: that one
  // would be sent as the text "null".
  std::optional<std::string> text;
  if (body) text = compact_json(*body);
  // The static form is called directly so that self can be moved into it; self isn't used after
  // this.
  auto raw = co_await fetch_with(std::move(self), method, std::move(path), std::move(token), std::move(text));
  if (!raw) co_return tl::unexpected(std::move(raw.error()));
  // Every member is kept: a record read from the value later must still see a repeated key.
  const std::string_view bytes = raw->body.empty() ? std::string_view("null") : std::string_view(raw->body);
  // An empty body arrives here as the text "null" and gives a null value, where parsing zero bytes
  // would fail and turn a successful answer into a malformed one. The bytes are a view into
  // raw->body, so raw must not be moved from before this.
  auto value = json::parse_document(bytes, json::Input::Bytes, json::DuplicateKeys::KeepAll);
  if (!value) co_return tl::unexpected(AccountsError::malformed());
  ValueAnswer answer;
  answer.status = raw->status;
  answer.headers = std::move(raw->headers);
  answer.value = std::move(*value);
  co_return answer;
}

// ---------------------------------------------------------------------------------------
// Operations

namespace {

// Flows trim what the user typed; doing it here as well keeps every body clean.
std::string trimmed(std::string_view text) { return platform::unicode::trim_white_space(text); }

// Makes an owned string out of the view, so the value doesn't depend on the caller's buffer.
json::Value text(std::string_view value) { return json::Value(std::string(value)); }

// A body object with its members in the order given.
json::Value body_of(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Value object = json::Value::object();
  // Elements of an initializer_list are const, so each value is copied, even one the caller moved
  // in. Nothing looks for a key already present; callers must list each key once.
  for (const auto& [key, value] : members) object.as_object().push_back(json::Value::Member{std::string(key), value});
  return object;
}

// Reduces an answer to success or failure: an error passes through unchanged, a value is dropped.
// The inner task is taken by value, so it lives in this coroutine until it has been awaited.
Task<tl::expected<void, AccountsError>> ignoring_answer(Task<tl::expected<json::Value, AccountsError>> call) {
  auto answer = co_await std::move(call);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return tl::expected<void, AccountsError>();
}

}  // namespace

Task<tl::expected<Discovery, AccountsError>> Accounts::discovery() const {
  return request<Discovery>(Method::Get, "/.well-known/orvane-accounts.json", std::nullopt, std::nullopt);
}

// Like the other operations, a plain function, not a coroutine: the views are copied into the body
// before it returns, so they need to live only through the call. The email is trimmed, but the
// password goes out exactly as given, since a space can be part of it.
Task<tl::expected<Session, AccountsError>> Accounts::sign_in(std::string_view email, std::string_view password) const {
  return request<Session>(
      Method::Post, "/v1/sign-in", std::nullopt,
      body_of({{"game", text(kLauncherGame)}, {"email", text(trimmed(email))}, {"password", text(password)}}));
}

Task<tl::expected<Session, AccountsError>> Accounts::guest_session() const {
  return request<Session>(Method::Post, "/v1/guest-sessions", std::nullopt, body_of({{"game", text(kLauncherGame)}}));
}

// The account is named by the bearer token, so the body carries no game, unlike sign_in.
Task<tl::expected<CodeSent, AccountsError>> Accounts::sign_up(std::string_view guest_token, std::string_view email,
                                                              std::string_view password) const {
  return request<CodeSent>(Method::Post, "/v1/account/sign-up", std::string(guest_token),
                           body_of({{"email", text(trimmed(email))}, {"password", text(password)}}));
}

Task<tl::expected<CodeSent, AccountsError>> Accounts::resend_code(std::string_view guest_token) const {
  return request<CodeSent>(Method::Post, "/v1/account/resend-code", std::string(guest_token), std::nullopt);
}

// Trimming lets a code pasted with a space or line break around it still match: " 123456" is sent
// as "123456".
Task<tl::expected<Session, AccountsError>> Accounts::verify_code(std::string_view guest_token,
                                                                 std::string_view code) const {
  return request<Session>(Method::Post, "/v1/account/verify", std::string(guest_token),
                          body_of({{"code", text(trimmed(code))}}));
}

Task<tl::expected<CodeSent, AccountsError>> Accounts::reset_password(std::string_view email) const {
  return request<CodeSent>(Method::Post, "/v1/password-reset", std::nullopt,
                           body_of({{"game", text(kLauncherGame)}, {"email", text(trimmed(email))}}));
}

// Sends no token: the email and code together stand for the player. The email is trimmed just as
// in reset_password, so both steps name the same address.
Task<tl::expected<Session, AccountsError>> Accounts::confirm_reset(std::string_view email, std::string_view code,
                                                                   std::string_view password) const {
  return request<Session>(Method::Post, "/v1/password-reset/confirm", std::nullopt,
                          body_of({{"game", text(kLauncherGame)},
                                   {"email", text(trimmed(email))},
                                   {"code", text(trimmed(code))},
                                   {"password", text(password)}}));
}

Task<tl::expected<ProviderFlow, AccountsError>> Accounts::provider_sign_in(std::string_view provider,
                                                                           std::string_view code_challenge,
                                                                           std::uint16_t loopback_port) const {
  // The port is widened to 64 bits to pick the value's unsigned number form. For port 49152 the
  // member "return" becomes {"kind":"loopback","port":49152}.
  json::Value back = body_of({{"kind", text("loopback")}, {"port", json::Value(std::uint64_t{loopback_port})}});
  return request<ProviderFlow>(Method::Post, "/v1/provider-sign-in", std::nullopt,
                               body_of({{"game", text(kLauncherGame)},
                                        {"provider", text(provider)},
                                        {"codeChallenge", text(code_challenge)},
                                        {"via", text("browser")},
                                        {"return", std::move(back)}}));
}

Task<tl::expected<ValueAnswer, AccountsError>> Accounts::provider_result(
    std::string_view flow, std::string_view code_verifier, std::optional<std::string_view> return_proof) const {
  json::Value body = body_of({{"codeVerifier", text(code_verifier)}});
  // Without a proof the key is left out altogether, not sent as null.
  if (return_proof) body.as_object().push_back(json::Value::Member{"returnProof", text(*return_proof)});
  // Uses request_value, so the caller gets the status and headers along with the value, not just a
  // record.
  return request_value(Method::Post, "/v1/provider-flows/" + std::string(flow) + "/result", std::nullopt,
                       std::move(body));
}

// Sends the same codeVerifier member as provider_result, with no bearer token; the answer's
// content is ignored.
Task<tl::expected<void, AccountsError>> Accounts::cancel_provider_flow(std::string_view flow,
                                                                       std::string_view code_verifier) const {
  return ignoring_answer(request<json::Value>(Method::Post, "/v1/provider-flows/" + std::string(flow) + "/cancel",
                                              std::nullopt, body_of({{"codeVerifier", text(code_verifier)}})));
}

Task<tl::expected<Session, AccountsError>> Accounts::session(std::string_view token) const {
  return request<Session>(Method::Get, "/v1/session", std::string(token), std::nullopt);
}

// Same path as session, told apart only by the method.
Task<tl::expected<void, AccountsError>> Accounts::end_session(std::string_view token) const {
  return ignoring_answer(request<json::Value>(Method::Delete, "/v1/session", std::string(token), std::nullopt));
}

Task<tl::expected<Session, AccountsError>> Accounts::game_session(std::string_view launcher_token,
                                                                  std::string_view game) const {
  return request<Session>(Method::Post, "/v1/launcher/game-sessions", std::string(launcher_token),
                          body_of({{"game", text(game)}}));
}

// The game is sent under the key "audience" here, not "game" as in game_session, and the bearer is
// the game session's token, not the launcher's.
Task<tl::expected<Grant, AccountsError>> Accounts::game_assertion(std::string_view game_session_token,
                                                                  std::string_view game) const {
  return request<Grant>(Method::Post, "/v1/game-assertions", std::string(game_session_token),
                        body_of({{"audience", text(game)}}));
}

// Sends no bearer token, as the assertion in the body takes its place. The path resolves against
// whatever base this object holds; with_base gives an object for another server.
Task<tl::expected<ValueAnswer, AccountsError>> Accounts::exchange(std::string_view assertion) const {
  return request_value(Method::Post, "/api/auth/orvane/exchange", std::nullopt,
                       body_of({{"assertion", text(assertion)}}));
}

Task<tl::expected<Me, AccountsError>> Accounts::me(std::string_view game_server_token) const {
  return request<Me>(Method::Get, "/v1/me", std::string(game_server_token), std::nullopt);
}

// Sends an empty object, so the request has the body "{}" and a JSON content type, where
// end_session sends neither.
Task<tl::expected<void, AccountsError>> Accounts::sign_out(std::string_view game_server_token) const {
  return ignoring_answer(request<json::Value>(Method::Post, "/api/auth/sign-out", std::string(game_server_token),
                                              json::Value::object()));
}

// Unlike the other operations it has no fixed path, so it must be called on an object whose base
// is the waitlist address, made with create or with_base.
Task<tl::expected<Answer, AccountsError>> Accounts::waitlist(std::string_view game_session_token) const {
  // The base is the waitlist address itself; its query and fragment stay behind.
  return request<Answer>(Method::Get, base_.path(), std::string(game_session_token), std::nullopt);
}

}  // namespace launcher_core::accounts
