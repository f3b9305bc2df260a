/*
 * Serves scripted HTTP/1.1 answers over plain TCP or TLS and records the requests it parses. One
 * thread runs an io_context that holds the accept loop and a coroutine per connection; each
 * connection goes through read_request(), record(), choose(), send() and end() until an answer
 * closes it. The test's thread scripts and inspects through State, so what both threads touch is
 * guarded by mutex_, which no coroutine holds across a suspension. An Answer only collects
 * settings; head_of() and send() turn them into bytes, even where they contradict each other, as a
 * wrong declared length does.
 */
#include "tests/support/scripted_server.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/programming_error.hpp"
#include "tests/support/test_ca.hpp"

namespace test_support {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Folds only A to Z, so the result does not depend on the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Makes an operation complete with a tuple that starts with its error code instead of throwing, so
// a dropped connection is an ordinary result for the coroutines to check.
constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

}  // namespace

// "/a?b=1" gives "/a". Without a '?' find() returns npos and the whole target is kept.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

// The first header of that name wins. A header sent with an empty value gives an empty string, not
// none.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

Answer Answer::status(int code, std::string body) {
  Answer answer;
  answer.code_ = code;
  // An empty body adds no piece, so head_of() counts a length of 0.
  if (!body.empty()) answer.pieces_.push_back({std::move(body), 0ms});
  return answer;
}

Answer Answer::redirect(int code, std::string location) {
  return status(code).header("Location", std::move(location));
}

// send() writes these bytes with no head and no chunk framing, and close() ends the connection
// after them unless then_close() says otherwise.
Answer Answer::raw(std::string bytes) {
  Answer answer;
  answer.raw_ = true;
  if (!bytes.empty()) answer.pieces_.push_back({std::move(bytes), 0ms});
  return answer;
}

// With no head and no pieces nothing is written, and the connection is closed cleanly.
Answer Answer::hang_up() { return raw(""); }

Answer Answer::silence() {
  Answer answer;
  answer.silent_ = true;
  return answer;
}

Answer& Answer::reason(std::string text) {
  reason_ = std::move(text);
  return *this;
}

// Adds and never replaces, so a name given twice is sent twice. A Content-Length,
// Transfer-Encoding or Connection given here keeps head_of() from writing its own.
Answer& Answer::header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Replaces the pieces so far but leaves a stall where it was set, so call stall() after this.
Answer& Answer::body(std::string bytes) {
  pieces_.clear();
  pieces_.push_back({std::move(bytes), 0ms});
  return *this;
}

// Goes after any body already set. The pause starts once the piece before it has been written.
Answer& Answer::piece(std::string bytes, std::chrono::milliseconds pause_before) {
  pieces_.push_back({std::move(bytes), pause_before});
  return *this;
}

// Goes into the head whatever the pieces add up to; when they differ, close() no longer keeps the
// connection.
Answer& Answer::declared_length(std::uint64_t length) {
  declared_ = length;
  return *this;
}

Answer& Answer::chunked() {
  framing_ = Framing::Chunked;
  return *this;
}

// The head then gets no generated length, and the end of the connection marks the end of the body.
Answer& Answer::until_close() {
  framing_ = Framing::UntilClose;
  return *this;
}

// Remembers how many pieces there are now, so the order of calls counts: piece(a), stall(),
// piece(b) sends a and never b. Before any piece, only the head goes out.
Answer& Answer::stall() {
  stall_after_ = pieces_.size();
  return *this;
}

// Nothing of the answer, not even its head, is sent before the gate opens. The request is already
// recorded by then.
Answer& Answer::held(std::shared_ptr<Gate> gate) {
  gate_ = std::move(gate);
  return *this;
}

Answer& Answer::then_close(Close how) {
  close_ = how;
  return *this;
}

// Takes effect only when the connection stays open after the answer, because serve() returns
// before this step otherwise.
Answer& Answer::then_unasked(Unasked what, Close after) {
  unasked_ = what;
  after_unasked_ = after;
  return *this;
}

Answer& Answer::unasked_held(std::shared_ptr<Gate> gate) {
  unasked_gate_ = std::move(gate);
  return *this;
}

// An explicit then_close() wins. Otherwise the connection closes when the answer's end or its own
// "Connection: close" calls for it, and stays open in the remaining cases.
Answer::Close Answer::close() const {
  if (close_) return *close_;
  if (raw_ || framing_ == Framing::UntilClose) return Close::Clean;
  for (const auto& [name, value] : headers_) {
    if (equals_ignoring_case(name, "connection") && equals_ignoring_case(value, "close")) return Close::Clean;
  }
  // With 10 declared and pieces of 4 bytes in all, the client would take the next answer's first 6
  // bytes for this body.
  if (framing_ == Framing::ContentLength && declared_) {
    std::uint64_t sent = 0;
    for (const Piece& piece : pieces_) sent += piece.bytes.size();
    // The stream no longer lines up with the declared length; don't reuse it.
    if (sent != *declared_) return Close::Clean;
  }
  return Close::KeepAlive;
}

// Owns the thread, the listening socket and everything scripted or recorded. The public methods
// may be called from the test while connections are being served.
class ScriptedServer::State {
 public:
  // The socket listens before the constructor returns, so a client may connect at once; the kernel
  // queues it until accept_loop() gets to run.
  State(Transport transport, std::uint16_t preferred_port) : transport_(transport) {
    if (transport_ == Transport::Https) tls_.emplace(test_ca().server_context());
    io_.emplace(1);
    acceptor_.emplace(*io_);
    const auto loopback = asio::ip::make_address_v4("127.0.0.1");
    acceptor_->open(tcp::v4());
    boost::system::error_code taken;
    if (preferred_port != 0) {
      // A port the last run left in TIME_WAIT is free to listen on again.
      acceptor_->set_option(tcp::acceptor::reuse_address(true));
      // A port in use is reported in `taken` instead of thrown, so the next bind can fall back to
      // one the system picks.
      acceptor_->bind(tcp::endpoint(loopback, preferred_port), taken);
    }
    if (preferred_port == 0 || taken) acceptor_->bind(tcp::endpoint(loopback, 0));
    acceptor_->listen();
    port_ = acceptor_->local_endpoint().port();
    // Spawned before the thread starts, because run() returns at once when the io_context has no
    // work.
    asio::co_spawn(*io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_->run(); });
  }

  ~State() {
    // The thread must be joined before anything is torn down, since it may be in the middle of a
    // coroutine that uses these members.
    io_->stop();
    if (thread_.joinable()) thread_.join();
    // Destroys every connection still open, with its pending operations.
    acceptor_.reset();
    io_.reset();
  }

  Transport transport() const { return transport_; }
  std::uint16_t port() const { return port_; }

  // Each queued answer serves one request, in order, on whichever connection asks first and has no
  // handler for its path.
  void enqueue(Answer answer) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
  }

  // Stays for every later request to the path, ahead of the queue; a second call for the same path
  // replaces the first.
  void on(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::move(path)] = std::move(handler);
  }

  void otherwise(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
  }

  // Read anew for each TLS connection, so it applies to those accepted from now on. Plain HTTP
  // never looks at it.
  void delay_handshakes(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    handshake_delay_ = delay;
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Counts accepted connections, also those whose handshake failed or that never sent a request.
  std::size_t connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // Returns at once when enough requests are already there, and false on timeout. A request counts
  // from when it was read, which is before its answer is sent.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_->async_accept(no_throw);
      if (error) {
        if (error == asio::error::operation_aborted) co_return;
        continue;
      }
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        // Connections are numbered from 0 in the order they were accepted; RecordedRequest carries
        // the number, so a test can see which requests shared one.
        index = connections_++;
      }
      // Sends small writes at once, so that scripted pieces are not held back to be joined with
      // later ones.
      socket.set_option(tcp::no_delay(true));
      if (tls_) {
        // Each connection is a coroutine of its own, so one that stalls does not keep others from
        // being accepted.
        asio::co_spawn(*io_, serve_tls(std::move(socket), index), asio::detached);
      } else {
        asio::co_spawn(*io_, serve(std::move(socket), index), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_tls(tcp::socket socket, std::size_t index) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    std::chrono::milliseconds delay;
    {
      // Copied out under the lock, which is released before the pause; holding it while suspended
      // would block the test's thread.
      std::lock_guard lock(mutex_);
      delay = handshake_delay_;
    }
    if (delay > 0ms) co_await pause(delay);
    auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, no_throw);
    // A client that rejects the certificate ends here: its connection was counted, but no request
    // is recorded.
    if (error) co_return;
    co_await serve(std::move(stream), index);
  }

  // Takes the stream by value, so the coroutine's frame owns the connection and returning from it
  // closes the socket.
  template <class Stream>
  asio::awaitable<void> serve(Stream stream, std::size_t index) {
    // Holds bytes read past the end of one request, which begin the next one when a client sends
    // several without waiting.
    std::string pending;
    for (;;) {
      std::optional<RecordedRequest> request = co_await read_request(stream, pending);
      if (!request) co_return;
      request->connection = index;
      // Recorded before an answer is chosen, so a handler already finds its own request in
      // requests().
      Answer answer = choose(record(*request));
      bool keep_open = co_await send(stream, answer);
      if (!keep_open) co_return;
      if (!answer.unasked()) continue;
      if (const auto& gate = answer.unasked_gate()) {
        while (!gate->is_open()) co_await pause(2ms);
      }
      if (!co_await send_unasked(stream, *answer.unasked())) co_return;
      if (!co_await end(stream, answer.after_unasked())) co_return;
    }
  }

  // Reads one whole request through Beast's parser, keeping the exact bytes it used.
  template <class Stream>
  asio::awaitable<std::optional<RecordedRequest>> read_request(Stream& stream, std::string& pending) {
    http::request_parser<http::string_body> parser;
    // Lets a single put() go on from the header into the body instead of stopping between them.
    parser.eager(true);
    // Allows 1 << 20 = 1048576 bytes of header; the body has no limit at all.
    parser.header_limit(1 << 20);
    parser.body_limit(boost::none);
    std::string raw;
    bool continue_sent = false;
    for (;;) {
      while (!pending.empty() && !parser.is_done()) {
        boost::beast::error_code error;
        std::size_t used = parser.put(asio::buffer(pending), error);
        // need_more only means that the header is still incomplete. Any other error ends the
        // connection without an answer or a record.
        if (error && error != http::error::need_more) co_return std::nullopt;
        raw.append(pending, 0, used);
        pending.erase(0, used);
        // The parser can do nothing with what is there, so read more instead of looping on the
        // same bytes.
        if (used == 0) break;
      }
      // A client that sent "Expect: 100-continue" may hold back its body until this interim
      // answer, and both sides would wait. It is sent once per request, and not when the body has
      // already arrived whole.
      if (parser.is_header_done() && !continue_sent && !parser.is_done()) {
        auto expect = parser.get().find(http::field::expect);
        if (expect != parser.get().end() && equals_ignoring_case(expect->value(), "100-continue")) {
          continue_sent = true;
          static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [error, written] = co_await asio::async_write(stream, asio::buffer(interim), no_throw);
          if (error) co_return std::nullopt;
        }
      }
      if (parser.is_done()) break;
      char buffer[16384];
      auto [error, read] = co_await stream.async_read_some(asio::buffer(buffer), no_throw);
      if (read > 0) pending.append(buffer, read);
      // The peer closed or the connection broke; a request cut off halfway is dropped and not
      // recorded.
      if (error && read == 0) co_return std::nullopt;
    }
    const auto& message = parser.get();
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    // Beast gives the version as one number: 11 becomes "HTTP/1.1".
    request.version = "HTTP/" + std::to_string(message.version() / 10) + "." + std::to_string(message.version() % 10);
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = message.body();
    request.raw = std::move(raw);
    co_return request;
  }

  // Returns its argument and not the stored copy, which may move when requests_ grows.
  const RecordedRequest& record(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    recorded_.notify_all();
    return request;
  }

  // A handler for the path comes first, then the next queued answer, then the fallback, and a 404
  // when there is none.
  Answer choose(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      auto found = handlers_.find(request.path());
      if (found != handlers_.end()) {
        handler = found->second;
      } else if (!queue_.empty()) {
        Answer answer = std::move(queue_.front());
        queue_.pop_front();
        return answer;
      } else {
        handler = fallback_;
      }
    }
    // Called without the lock, on a copy, so a handler may call the server's own methods. It runs
    // on the server's only thread: while it blocks, no connection moves.
    if (handler) return handler(request);
    return Answer::status(404, "no scripted answer\n");
  }

  static std::string head_of(const Answer& answer) {
    std::string reason = answer.reason_text();
    if (reason.empty()) reason = std::string(http::obsolete_reason(static_cast<http::status>(answer.code())));
    std::string head = "HTTP/1.1 " + std::to_string(answer.code()) + " " + reason + "\r\n";
    bool has_length = false;
    bool has_encoding = false;
    for (const auto& [name, value] : answer.headers()) {
      head += name + ": " + value + "\r\n";
      has_length = has_length || equals_ignoring_case(name, "content-length");
      has_encoding = has_encoding || equals_ignoring_case(name, "transfer-encoding");
    }
    // These statuses carry no body, so they get a Content-Length only when one was declared.
    bool bodiless = answer.code() < 200 || answer.code() == 204 || answer.code() == 304;
    if (answer.framing() == Answer::Framing::Chunked && !has_encoding) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (answer.framing() == Answer::Framing::ContentLength && !has_length && (!bodiless || answer.declared())) {
      // Pieces of 3 and 4 bytes give 7, unless a declared length takes its place.
      std::uint64_t length = 0;
      for (const Answer::Piece& piece : answer.pieces()) length += piece.bytes.size();
      head += "Content-Length: " + std::to_string(answer.declared().value_or(length)) + "\r\n";
    }
    // Announces the coming close, before a reset as well. An until-close answer gets no such
    // header.
    if (answer.close() != Answer::Close::KeepAlive && answer.framing() != Answer::Framing::UntilClose) {
      bool has_connection = false;
      for (const auto& [name, value] : answer.headers()) has_connection |= equals_ignoring_case(name, "connection");
      if (!has_connection) head += "Connection: close\r\n";
    }
    head += "\r\n";
    return head;
  }

  // Suspends only the calling coroutine; the other connections go on meanwhile.
  asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(no_throw);
  }

  // Silence until the server shuts down, which destroys the waiting connection.
  asio::awaitable<void> stall_forever() {
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    for (;;) co_await timer.async_wait(no_throw);
  }

  // Sends the answer; returns whether the connection stays open for another request.
  template <class Stream>
  asio::awaitable<bool> send(Stream& stream, const Answer& answer) {
    if (const auto& gate = answer.gate()) {
      while (!gate->is_open()) co_await pause(2ms);
    }
    if (answer.is_silent()) co_await stall_forever();
    bool chunked = !answer.is_raw() && answer.framing() == Answer::Framing::Chunked;
    if (!answer.is_raw()) {
      std::string head = head_of(answer);
      auto [error, written] = co_await asio::async_write(stream, asio::buffer(head), no_throw);
      if (error) co_return false;
    }
    const auto& pieces = answer.pieces();
    // Runs one step past the last piece, so a stall set after it is reached too: with two pieces
    // and stall() last, it waits at i == 2. For a chunked answer that comes before the closing
    // chunk, so the body never ends.
    for (std::size_t i = 0; i <= pieces.size(); ++i) {
      if (answer.stall_after_pieces() == i) co_await stall_forever();
      if (i == pieces.size()) break;
      if (pieces[i].pause_before > 0ms) co_await pause(pieces[i].pause_before);
      std::string bytes = pieces[i].bytes;
      if (chunked) {
        if (bytes.empty()) continue;  // an empty chunk would end the body
        char size[32];
        // The size is in hexadecimal: 26 bytes are sent as "1a", a line break, the bytes and
        // another line break.
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        bytes = size + bytes + "\r\n";
      }
      auto [error, written] = co_await asio::async_write(stream, asio::buffer(bytes), no_throw);
      if (error) co_return false;
    }
    if (chunked) {
      static constexpr std::string_view last = "0\r\n\r\n";
      auto [error, written] = co_await asio::async_write(stream, asio::buffer(last), no_throw);
      if (error) co_return false;
    }
    co_return co_await end(stream, answer.close());
  }

  // Ends the connection as asked; returns whether it stays open for another request.
  template <class Stream>
  asio::awaitable<bool> end(Stream& stream, Answer::Close how) {
    switch (how) {
      case Answer::Close::KeepAlive:
        co_return true;
      case Answer::Close::Clean:
        co_await close_cleanly(stream);
        co_return false;
      case Answer::Close::Reset: {
        boost::system::error_code ignored;
        // Lingering for zero seconds makes close() send a reset and drop unsent data, instead of
        // ending the stream in order.
        stream.lowest_layer().set_option(tcp::socket::linger(true, 0), ignored);
        stream.lowest_layer().close(ignored);
        co_return false;
      }
    }
    co_return false;
  }

  // The 408 is plain HTTP and works on both transports. The other kinds are TLS records, and the
  // overloads of send_record() choose by stream type.
  template <class Stream>
  asio::awaitable<bool> send_unasked(Stream& stream, Answer::Unasked what) {
    if (what != Answer::Unasked::RequestTimeout) co_return co_await send_record(stream, what);
    static constexpr std::string_view timeout =
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(timeout), no_throw);
    co_return !error;
  }

  // A plain socket has no such records: nothing is sent, and it counts as success, so the
  // connection goes on to its after_unasked() ending.
  static asio::awaitable<bool> send_record(tcp::socket&, Answer::Unasked) { co_return true; }

  static asio::awaitable<bool> send_record(asio::ssl::stream<tcp::socket>& stream, Answer::Unasked record) {
    SSL* ssl = stream.native_handle();
    const int queued = record == Answer::Unasked::SessionTicket ? SSL_new_session_ticket(ssl)
                                                                : SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED);
    // OpenSSL did not queue the record, for instance because the session is older than TLS 1.3,
    // which brought key updates. The false makes serve() drop the connection.
    if (queued != 1) co_return false;
    // OpenSSL writes a queued ticket or key update at its next handshake step.
    auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, no_throw);
    co_return !error;
  }

  // Ends only the sending side first, so the peer sees the end of the answer while its own
  // remaining bytes are still read off.
  asio::awaitable<void> close_cleanly(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await linger_until_peer_closes(socket);
    socket.close(ignored);
  }

  asio::awaitable<void> close_cleanly(asio::ssl::stream<tcp::socket>& stream) {
    using namespace asio::experimental::awaitable_operators;
    // Sends close_notify; a peer that never answers it must not keep us here.
    asio::steady_timer timer(co_await asio::this_coro::executor, 1s);
    // Whichever finishes first cancels the other, so the shutdown takes a second at most.
    co_await (stream.async_shutdown(no_throw) || timer.async_wait(no_throw));
    boost::system::error_code ignored;
    stream.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
    co_await linger_until_peer_closes(stream.next_layer());
    stream.next_layer().close(ignored);
  }

  // Closing with unread input would reset the connection and could lose the bytes
  // just sent; drain briefly so the peer reads the whole answer.
  asio::awaitable<void> linger_until_peer_closes(tcp::socket& socket) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, 1s);
    // Kept in a named variable because the coroutine reaches its capture through this object,
    // which must live until the wait is over. Reading ends on any error, the peer's close
    // included.
    auto drain = [&socket]() -> asio::awaitable<void> {
      char buffer[4096];
      for (;;) {
        auto [error, read] = co_await socket.async_read_some(asio::buffer(buffer), no_throw);
        if (error) co_return;
      }
    };
    co_await (drain() || timer.async_wait(no_throw));
  }

  Transport transport_;
  // Set only for HTTPS; accept_loop() tests it to decide whether a connection starts with a
  // handshake.
  std::optional<asio::ssl::context> tls_;
  // Optional, as the acceptor is, so that the destructor can destroy both at a moment and in an
  // order it chooses.
  std::optional<asio::io_context> io_;
  std::optional<tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  // Guards everything declared below it. port_ needs no lock, being written before the thread
  // starts and only read afterwards.
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::deque<Answer> queue_;
  std::map<std::string, Handler> handlers_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::chrono::milliseconds handshake_delay_{0};
};

ScriptedServer::ScriptedServer(Transport transport, std::uint16_t preferred_port)
    : state_(std::make_unique<State>(transport, preferred_port)) {}
// Defaulted here, where State is complete, since unique_ptr needs the full type to delete it.
ScriptedServer::~ScriptedServer() = default;

std::uint16_t ScriptedServer::port() const { return state_->port(); }

std::string ScriptedServer::origin() const {
  std::string scheme = state_->transport() == Transport::Https ? "https" : "http";
  return scheme + "://127.0.0.1:" + std::to_string(port());
}

std::string ScriptedServer::url(std::string_view path) const { return origin() + std::string(path); }

void ScriptedServer::enqueue(Answer answer) { state_->enqueue(std::move(answer)); }
void ScriptedServer::on(std::string path, Handler handler) { state_->on(std::move(path), std::move(handler)); }
void ScriptedServer::otherwise(Handler handler) { state_->otherwise(std::move(handler)); }
void ScriptedServer::delay_handshakes(std::chrono::milliseconds delay) { state_->delay_handshakes(delay); }
std::vector<RecordedRequest> ScriptedServer::requests() const { return state_->requests(); }
std::size_t ScriptedServer::request_count() const { return state_->requests().size(); }
std::size_t ScriptedServer::connection_count() const { return state_->connection_count(); }

bool ScriptedServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait_for_requests(count, timeout);
}

}  // namespace test_support
