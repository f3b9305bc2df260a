#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// One request as the server received it.
struct RecordedRequest {
  std::string method;                                        // "GET"
  std::string target;                                        // as sent: "/objects/ab/ab12?x=1"
  std::string version;                                       // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;                                          // body bytes, de-chunked
  std::string raw;                                           // the exact bytes of head and body
  std::size_t connection = 0;                                // 0-based index of the connection it came on

  std::string path() const;  // target without its query
  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// A latch the test opens to let held answers go (Answer::held). Thread-safe.
//   auto gate = std::make_shared<test_support::Gate>();
//   server.enqueue(test_support::Answer::ok("late").held(gate));
//   ... start the client, server.wait_for_requests(1) ... gate->open();
class Gate {
 public:
  void open() { open_.store(true); }
  bool is_open() const { return open_.load(); }

 private:
  std::atomic<bool> open_{false};
};

// What the server sends for one request. Built with the static makers and the
// chained setters; everything not set behaves like an honest HTTP/1.1 server.
//
//   Answer::ok("hello")                                   200, Content-Length 5, keep-alive
//   Answer::status(404)                                   404 with an empty body
//   Answer::redirect(302, "/elsewhere")                   3xx with Location (never followed by the server)
//   Answer::ok().header("Content-Range", "bytes 0-9/10").body(...)   any headers, honest or not
//   Answer::ok().piece("ab").piece("cd", 200ms)          body in pieces with pauses before them
//   Answer::ok("abc").declared_length(10)                 declares 10, sends 3, then closes (cut short)
//   Answer::ok(big).declared_length(3)                    declares 3, sends more (extra bytes follow)
//   Answer::ok().chunked().piece("ab").piece("cd")        Transfer-Encoding: chunked, one chunk a piece
//   Answer::ok("x").until_close()                         no length: the body ends with the connection
//   Answer::ok().declared_length(100).piece("x").stall()  head, "x", then silence until shutdown
//   Answer::silence()                                     reads the request, never answers
//   Answer::hang_up()                                     reads the request, closes without a byte of answer
//   Answer::hang_up().then_close(Close::Reset)            the same with a TCP reset
//   Answer::ok("x").held(gate)                            waits for the gate before sending anything
//   Answer::raw("HTTP/1.1 200 OK\r\n...")                 exactly these bytes, then a clean close
//   Answer::ok("x").then_close(Close::Reset)              ends the connection with a TCP reset
//   Answer::ok("x").then_unasked(Unasked::KeyUpdate)      kept alive, then a TLS KeyUpdate on the idle connection
//   Answer::ok("x").then_unasked(Unasked::RequestTimeout, Close::Clean)
//                                                         kept alive, then a 408 on the idle connection, then closed
//   Answer::ok("x").then_unasked(Unasked::SessionTicket, Close::Reset).unasked_held(gate)
//                                                         the ticket and the reset wait for the gate
class Answer {
 public:
  enum class Framing { ContentLength, Chunked, UntilClose };
  // KeepAlive: read the next request; Clean: TLS close_notify then close; Reset: TCP RST, no close_notify.
  enum class Close { KeepAlive, Clean, Reset };
  // What a server may send on an idle connection: TLS 1.3 records without application
  // data, or (over either transport) "HTTP/1.1 408 Request Timeout" with Connection: close,
  // as servers send before they drop a connection that lay idle too long.
  enum class Unasked { SessionTicket, KeyUpdate, RequestTimeout };
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
  };

  static Answer status(int code, std::string body = {});
  static Answer ok(std::string body = {}) { return status(200, std::move(body)); }
  static Answer redirect(int code, std::string location);
  static Answer raw(std::string bytes);  // more raw bytes may follow with piece()
  static Answer silence();
  static Answer hang_up();

  Answer& reason(std::string text);  // status line text; default from the code
  Answer& header(std::string name, std::string value);
  Answer& body(std::string bytes);  // replaces all pieces with this one
  Answer& piece(std::string bytes, std::chrono::milliseconds pause_before = std::chrono::milliseconds(0));
  Answer& declared_length(std::uint64_t length);  // Content-Length whatever the pieces hold
  Answer& chunked();
  Answer& until_close();
  Answer& stall();  // after the head and the pieces added so far: silence until shutdown
  Answer& held(std::shared_ptr<Gate> gate);
  Answer& then_close(Close how);
  // Once a kept-alive answer is out: this, and then the connection ends as `after` says
  // (KeepAlive: the next request is read). The TLS records are sent over HTTPS only.
  Answer& then_unasked(Unasked what, Close after = Close::KeepAlive);
  // What follows the answer on its connection (then_unasked) waits for the gate: the
  // client is done with the answer by the time the test opens it.
  Answer& unasked_held(std::shared_ptr<Gate> gate);

  // Read by the server.
  int code() const { return code_; }
  const std::string& reason_text() const { return reason_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  bool is_raw() const { return raw_; }
  bool is_silent() const { return silent_; }
  Framing framing() const { return framing_; }
  std::optional<std::uint64_t> declared() const { return declared_; }
  std::optional<std::size_t> stall_after_pieces() const { return stall_after_; }
  const std::shared_ptr<Gate>& gate() const { return gate_; }
  Close close() const;  // the effective ending, from the framing and what was set
  const std::optional<Unasked>& unasked() const { return unasked_; }
  Close after_unasked() const { return after_unasked_; }
  const std::shared_ptr<Gate>& unasked_gate() const { return unasked_gate_; }

 private:
  int code_ = 200;
  std::string reason_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<Piece> pieces_;
  bool raw_ = false;
  bool silent_ = false;
  Framing framing_ = Framing::ContentLength;
  std::optional<std::uint64_t> declared_;
  std::optional<std::size_t> stall_after_;
  std::shared_ptr<Gate> gate_;
  std::optional<Close> close_;
  std::optional<Unasked> unasked_;
  Close after_unasked_ = Close::KeepAlive;
  std::shared_ptr<Gate> unasked_gate_;
};

using Handler = std::function<Answer(const RecordedRequest&)>;

// An HTTP/1.1 server on 127.0.0.1 at a port the system picks (at `preferred_port` when
// that one is free), on its own thread, speaking HTTPS with the test CA's server
// certificate (or plain HTTP when asked).
// For each request it takes, in this order: the handler for the request's exact path
// (on), else the next queued answer (enqueue), else the fallback handler (otherwise),
// else 404. Every request is recorded before it is answered. Handlers run on the
// server's thread. The destructor stops it at once, also with clients still connected.
//
//   test_support::ScriptedServer server;
//   server.enqueue(test_support::Answer::ok("{}").header("Content-Type", "application/json"));
//   client.get(server.url("/v1/session"));          // https://127.0.0.1:PORT/v1/session
//   ASSERT_TRUE(server.wait_for_requests(1));
//   EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer t");
//   // trust: test_support::test_ca().ca_file
class ScriptedServer {
 public:
  enum class Transport { Https, Http };

  explicit ScriptedServer(Transport transport = Transport::Https, std::uint16_t preferred_port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const;
  std::string origin() const;                     // "https://127.0.0.1:PORT"
  std::string url(std::string_view path) const;  // origin() + path ("/x")

  void enqueue(Answer answer);
  void on(std::string path, Handler handler);
  void otherwise(Handler handler);
  // Each TLS handshake from now on waits this long after the connection was accepted.
  void delay_handshakes(std::chrono::milliseconds delay);

  std::vector<RecordedRequest> requests() const;  // a copy, in arrival order
  std::size_t request_count() const;
  std::size_t connection_count() const;  // connections accepted so far
  // Waits until at least `count` requests were recorded; false on time-out.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

  class State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace test_support
