#pragma once

// HTTP(S) client over libcurl, driven by the Asio event loop.
//
//   auto client = platform::http::Client::create(executor, {.user_agent = "OrvaneLauncher/0.1.140"});
//   if (!client) throw platform::ProgrammingError("the HTTP client builds");
//   auto response = co_await client->send(platform::http::Request("https://example.org/catalog.json"));
//   if (!response) log("{}: {}", url, response.error().message);
//   while (true) {
//     auto chunk = co_await response->next_chunk();
//     if (!chunk) ...;             // the body stopped
//     if (!*chunk) break;          // end of body
//     consume(**chunk);
//   }
//
// Certificates are always checked against the system's trust store (plus, for tests,
// one extra CA). Proxies come from the usual environment variables. Redirects are not
// followed and no content encoding is asked for: a 3xx comes back as it is.
//
// Connections are kept alive and reused. No request goes out on a kept-alive connection
// that received anything or was ended while it lay idle (a 408, a close, a TLS session
// ticket or key update, stray bytes): that one is shut, and the request goes out on
// another connection. A connection that carries another request's answer (HTTP/2
// streams) is not idle, whatever waits on it.
//
// Every wait (send, next_chunk) supports Asio per-operation cancellation, so it can be
// raced against a timer with awaitable_operators `||`; a cancelled wait completes with
// ErrorKind::Cancelled. Dropping a Response, or cancelling a send, abandons the request
// and frees its connection.
//
// Lifetime: Client and Response are handles; the connection pool lives until the last
// Client copy and the last Response are gone. Destroy them before the io_context.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "platform/runtime/cancellation.hpp"

namespace platform::http {

namespace detail {
class Driver;
class Pool;
class Transfer;
struct ResponseMaker;
}  // namespace detail

enum class ErrorKind {
  ConnectFailed,  // no connection: name resolution, refused, unreachable, proxy
  Tls,            // handshake or certificate check failed
  TimedOut,       // connect time-out, or the request's own time-out from sending
  BodyStopped,    // the response head arrived but the body broke off
  Cancelled,      // the caller cancelled the wait
  Other,          // anything else, including a request that could not be built
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message{};  // libcurl's own description, for logs
};

struct Header {
  std::string name{};
  std::string value{};
};

// Deliberately not an aggregate: g++ 12 miscompiles aggregate-initialised temporaries
// inside a co_await expression (`co_await f({.x = ...})` frees memory it does not own).
struct Request {
  explicit Request(std::string url) : url(std::move(url)) {}
  Request(std::string method, std::string url) : method(std::move(method)), url(std::move(url)) {}

  std::string method = "GET";
  std::string url;  // http or https only
  std::vector<Header> headers;
  std::optional<std::string> body;
  // From the moment the request goes out until the last body byte has been received
  // (ErrorKind::TimedOut); none by default. Making the connection, TLS handshake
  // included, comes before and counts against the client's connect time-out alone.
  std::optional<std::chrono::milliseconds> timeout;
  // Never sent twice. By itself libcurl sends a request again, on a new connection, when
  // the reused connection it went out on closes before any byte of an answer came, though
  // the server may have acted on it. Such a request fails instead (ErrorKind::Other). It
  // goes over HTTP/1.1 and reuses connections as any other. For requests a server must
  // not see twice; downloads leave it off and keep libcurl's resends.
  bool at_most_once = false;
};

enum class HttpVersion { Unknown, Http1_0, Http1_1, Http2, Http3 };

// An answer whose head (status line and headers) has arrived; the body streams through
// next_chunk(). Move-only; at most one next_chunk() wait at a time.
class Response {
 public:
  Response() = default;  // empty, like a moved-from one: next_chunk() fails
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  int status() const { return status_; }
  HttpVersion version() const { return version_; }
  // The header fields in the order received, names as the server spelled them.
  const std::vector<Header>& headers() const { return headers_; }
  // The first field of that name, compared case-insensitively.
  std::optional<std::string_view> header(std::string_view name) const;
  // The exact body length the head declares (one valid Content-Length, no Transfer-Encoding).
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the body as it arrives; nullopt at the end of the body. After the
  // end or an error, further calls give the same result. Reading slowly holds the
  // transfer back instead of buffering the body. A chunk the caller has finished with
  // may be handed back as `spare`: later bytes are received into its memory.
  boost::asio::awaitable<tl::expected<std::optional<std::string>, Error>> next_chunk(std::string spare = {});
  // The same, giving up with ErrorKind::TimedOut when nothing arrived within `limit`.
  // Cheaper per chunk than racing each wait against a timer.
  boost::asio::awaitable<tl::expected<std::optional<std::string>, Error>> next_chunk(std::string spare,
                                                                                   std::chrono::milliseconds limit);

  // Once `token` is cancelled, the wait under way and every later one end with
  // ErrorKind::Cancelled: one hook for the whole body instead of a race per chunk.
  void stop_on(const platform::runtime::CancellationToken& token);

 private:
  friend struct detail::ResponseMaker;

  boost::asio::awaitable<tl::expected<std::optional<std::string>, Error>> next_chunk_within(
      std::string spare, std::optional<std::chrono::milliseconds> limit);

  std::shared_ptr<detail::Driver> driver_;
  std::shared_ptr<detail::Transfer> transfer_;
  // Set on the driver's strand once the last bytes of a cleanly ended body were handed
  // out: later calls answer the end without a trip to the strand.
  std::shared_ptr<std::atomic<bool>> body_over_;
  // A chunk taken for a wait its caller gave up on: the next call hands it out first.
  std::shared_ptr<std::optional<std::string>> abandoned_;
  // Keeps the token's hook (stop_on, or the send that took a token) while the response lives.
  std::shared_ptr<void> stop_hook_;
  int status_ = 0;
  HttpVersion version_ = HttpVersion::Unknown;
  std::vector<Header> headers_;
};

struct ClientOptions {
  std::string user_agent{};
  // Making a connection: name, TCP and TLS handshake.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // A PEM file of one more CA to trust besides the system's store (tests only).
  std::optional<std::filesystem::path> extra_ca_file{};
};

// A handle on one connection pool. Copies share the pool and the settings; every
// request made through any copy may reuse its connections. Thread-safe.
//
// libcurl (and OpenSSL with it) is started, and the pool made, at the first send rather
// than here: a program that builds its clients before its window opens does not wait on
// them. A libcurl that fails to start then fails that send and every later one.
class Client {
 public:
  // The error text says why the client could not be built (an invalid user agent or
  // connect time-out, an unreadable CA file).
  static tl::expected<Client, std::string> create(boost::asio::any_io_executor executor, ClientOptions options);

  // Completes when the status line and all response headers have arrived.
  boost::asio::awaitable<tl::expected<Response, Error>> send(Request request) const;
  // The same, giving up with ErrorKind::TimedOut when the head has not arrived within
  // `limit`, and with ErrorKind::Cancelled once `token` is cancelled (a token cancelled
  // already gives Cancelled). Cheaper than racing the wait against a timer and the
  // token. The token also ends the body's waits, as Response::stop_on does.
  boost::asio::awaitable<tl::expected<Response, Error>> send(Request request, std::chrono::milliseconds limit,
                                                             const platform::runtime::CancellationToken& token) const;

  // Where the connection pool runs. Not on a client moved away.
  boost::asio::any_io_executor executor() const;

 private:
  explicit Client(std::shared_ptr<detail::Pool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<detail::Pool> pool_;
};

}  // namespace platform::http
