#include "core/accounts/loopback_server.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/accounts/loopback_request.hpp"
#include "platform/runtime/time.hpp"
#include "platform/url/url.hpp"

namespace launcher_core::accounts {

namespace asio = boost::asio;
using asio::ip::tcp;
using platform::runtime::Task;
// ---------------------------------------------------------------------------------------
// Loopback return server
// ---------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kReadPiece = 1024;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr std::string_view kReturnPath = "/orvane-return";

constexpr std::string_view kReturnPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<title>Orvane Launcher</title></head>"
    "<body style=\"font:18px system-ui,sans-serif;background:#0e1014;color:#ece9e4;"
    "max-width:28em;margin:20vh auto;padding:0 1em\">"
    "<h1 style=\"font-size:1.4em\">Back to the Orvane Launcher</h1>"
    "<p>You can close this tab and go back to the launcher.</p></body></html>";
constexpr std::string_view kNotFoundBody = "Not found";

std::string http_answer(std::string_view status, std::string_view body) {
  std::string text;
  text.reserve(320 + body.size());
  text.append("HTTP/1.1 ").append(status).append("\r\n");
  text.append("Content-Type: text/html; charset=utf-8\r\n");
  text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  text.append("Cache-Control: no-store\r\n");
  text.append("Referrer-Policy: no-referrer\r\n");
  text.append("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n");
  text.append("X-Content-Type-Options: nosniff\r\n");
  text.append("Connection: close\r\n\r\n");
  text.append(body);
  return text;
}

bool head_is_complete(std::string_view buffer) {
  return buffer.find("\r\n\r\n") != std::string_view::npos || buffer.find("\n\n") != std::string_view::npos;
}

// One read of at most `room` bytes; 0 when the peer closed or the read failed.
Task<std::size_t> read_piece(tcp::socket& connection, char* into, std::size_t room) {
  auto [error, count] =
      co_await connection.async_read_some(asio::buffer(into, room), asio::as_tuple(asio::use_awaitable));
  co_return error ? 0 : count;
}

// False when the wait failed.
Task<bool> wait_readable(tcp::socket& connection) {
  auto [error] = co_await connection.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

// The request head, or nothing when the peer closes, fails, sends nothing within
// `first_bytes` or sends no blank line within the first kHeadLimit bytes. Reads never take
// more than the room left, so a head that ends inside the limit is accepted whatever
// follows it. `spoke` is set once the first bytes have come.
Task<std::optional<std::string>> read_head(tcp::socket& connection, platform::runtime::Duration first_bytes,
                                           std::atomic<bool>& spoke) {
  std::string buffer;
  std::array<char, kReadPiece> piece;
  while (buffer.size() < kHeadLimit) {
    const std::size_t room = std::min(piece.size(), kHeadLimit - buffer.size());
    if (buffer.empty()) {
      // Waited for, not read: until `spoke` is set the bytes stay where the listener
      // can see them.
      auto waiting = platform::runtime::with_timeout(first_bytes, wait_readable(connection));
      const auto readable = co_await std::move(waiting);
      if (!readable || !*readable) co_return std::nullopt;
      spoke = true;
    }
    auto reading = read_piece(connection, piece.data(), room);
    const std::size_t count = co_await std::move(reading);
    if (count == 0) co_return std::nullopt;
    buffer.append(piece.data(), count);
    if (head_is_complete(buffer)) co_return buffer;
  }
  co_return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Answers one request; gives the return it carried, if any. The raw bytes of the request
// line serve as its text: only ASCII is compared here, and the URL parser decodes the
// target as UTF-8 with replacement itself.
Task<std::optional<LoopbackReturn>> handle_request(tcp::socket& connection,
                                                   platform::runtime::Duration first_bytes,
                                                   std::atomic<bool>& spoke) {
  const std::optional<std::string> head = co_await read_head(connection, first_bytes, spoke);
  if (!head) co_return std::nullopt;

  LoopbackRequest request = read_loopback_request(*head);
  const std::string answer = request.page ? http_answer("200 OK", kReturnPage)
                                          : http_answer("404 Not Found", kNotFoundBody);
  // The browser sees whatever arrived; a failed write changes nothing for the flow.
  co_await asio::async_write(connection, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  connection.shutdown(tcp::socket::shutdown_send, ignored);
  co_return std::move(request.back);
}

Task<void> listen_until(platform::runtime::CancellationToken stop, tcp::acceptor listener, LoopbackSender sender,
                        LoopbackLimits limits) {
  co_await platform::runtime::until_cancelled(std::move(stop),
                                              serve_loopback(std::move(listener), std::move(sender), limits));
}

// One connection being served.
struct ServedPlace {
  platform::runtime::CancellationToken evict;
  std::atomic<bool> spoke{false};
  int fd = -1;  // open for as long as the place is listed

  // Whether the peer has sent anything, read or still waiting in the socket.
  bool has_spoken() const {
    int waiting = 0;
    return spoke || (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0);
  }
};

// The connections served at once, in the order they were accepted.
class ServedConnections {
 public:
  // A place for a newly accepted connection; at the cap, the connection silent longest
  // is evicted for it. None when every place is held by one that has sent bytes.
  std::shared_ptr<ServedPlace> enter(int fd, std::size_t at_once) {
    auto place = std::make_shared<ServedPlace>();
    place->fd = fd;
    std::shared_ptr<ServedPlace> evicted;
    {
      std::lock_guard lock(mutex_);
      if (places_.size() >= at_once) {
        const auto silent = std::find_if(places_.begin(), places_.end(),
                                         [](const auto& held) { return !held->has_spoken(); });
        if (silent == places_.end()) return nullptr;
        evicted = std::move(*silent);
        places_.erase(silent);
      }
      places_.push_back(place);
    }
    if (evicted) evicted->evict.cancel();
    return place;
  }

  // Must come before the connection's socket closes: a listed place's descriptor is
  // looked at from the listener.
  void leave(const std::shared_ptr<ServedPlace>& place) {
    std::lock_guard lock(mutex_);
    places_.remove(place);
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<ServedPlace>> places_;
};

// Leaves the place when the connection task ends, however it ends: its locals go before
// its parameters, the socket among them.
class LeaveOnEnd {
 public:
  LeaveOnEnd(std::shared_ptr<ServedConnections> served, std::shared_ptr<ServedPlace> place)
      : served_(std::move(served)), place_(std::move(place)) {}
  LeaveOnEnd(const LeaveOnEnd&) = delete;
  LeaveOnEnd& operator=(const LeaveOnEnd&) = delete;
  ~LeaveOnEnd() { leave(); }

  void leave() {
    if (served_) served_->leave(place_);
    served_.reset();
  }

 private:
  std::shared_ptr<ServedConnections> served_;
  std::shared_ptr<ServedPlace> place_;
};

// Reads and answers within the connection's limits, unless evicted first.
Task<std::optional<LoopbackReturn>> handle_within_limits(tcp::socket& connection, const LoopbackLimits& limits,
                                                         ServedPlace& place) {
  auto handled = co_await platform::runtime::with_timeout(limits.connection, place.evict,
                                                          handle_request(connection, limits.first_bytes, place.spoke));
  if (!handled) co_return std::nullopt;
  co_return std::move(*handled);
}

void close_and_offer(tcp::socket& connection, LoopbackSender& sender, std::optional<LoopbackReturn> back) {
  boost::system::error_code ignored;
  connection.close(ignored);
  if (back) sender.offer(std::move(*back));
}

Task<void> answer_in_place(tcp::socket connection, LoopbackSender sender, LoopbackLimits limits,
                           std::shared_ptr<ServedConnections> served, std::shared_ptr<ServedPlace> place) {
  LeaveOnEnd listed(std::move(served), place);
  std::optional<LoopbackReturn> back = co_await handle_within_limits(connection, limits, *place);
  listed.leave();
  close_and_offer(connection, sender, std::move(back));
}

bool is_flow_id(std::string_view text) {
  return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

bool is_return_proof(std::string_view text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name or value of application/x-www-form-urlencoded: "+" is a space, "%XX" a byte,
// any other "%" stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool LoopbackSender::offer(LoopbackReturn back) {
  if (count_->held.fetch_add(1) >= kLoopbackReturnRoom) {
    count_->held.fetch_sub(1);
    return false;
  }
  if (sender_.send(std::move(back))) return true;
  count_->held.fetch_sub(1);
  return false;
}

Task<std::optional<LoopbackReturn>> LoopbackReturns::receive() { return receive_from(receiving_); }

Task<std::optional<LoopbackReturn>> LoopbackReturns::receive_from(std::shared_ptr<Receiving> receiving) {
  std::optional<LoopbackReturn> back = co_await receiving->receiver.receive();
  if (back) receiving->count->held.fetch_sub(1);
  co_return back;
}

std::optional<LoopbackReturn> LoopbackReturns::try_receive() {
  std::optional<LoopbackReturn> back = receiving_->receiver.try_receive();
  if (back) receiving_->count->held.fetch_sub(1);
  return back;
}

bool LoopbackReturns::senders_gone() const { return receiving_->count->senders == 0; }

LoopbackChannel LoopbackChannel::make() {
  auto [sender, receiver] = platform::runtime::make_channel<LoopbackReturn>();
  auto count = std::make_shared<detail::ReturnCount>();
  return LoopbackChannel{LoopbackSender(std::move(sender), count),
                         LoopbackReturns(std::make_shared<LoopbackReturns::Receiving>(
                             LoopbackReturns::Receiving{std::move(receiver), count}))};
}

Task<void> LoopbackTask::join() {
  co_await task_.join();
}

tl::expected<LoopbackServer, std::error_code> bind_loopback(const platform::runtime::Executor& executor,
                                                            LoopbackLimits limits) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  tcp::acceptor listener(executor);
  boost::system::error_code error;
  listener.open(endpoint.protocol(), error);
  if (!error) listener.bind(endpoint, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  const tcp::endpoint bound = error ? tcp::endpoint() : listener.local_endpoint(error);
  if (error) return tl::unexpected(std::error_code(error));

  LoopbackChannel channel = LoopbackChannel::make();
  platform::runtime::CancellationToken stop;
  auto task = platform::runtime::spawn(
      executor, listen_until(stop, std::move(listener), std::move(channel.sender), limits), "loopback listener");
  return LoopbackServer{std::move(channel.returns), LoopbackTask(std::move(stop), std::move(task)), bound.port()};
}

Task<void> serve_loopback(tcp::acceptor listener, LoopbackSender sender, LoopbackLimits limits) {
  const platform::runtime::Executor executor = listener.get_executor();
  const auto served = std::make_shared<ServedConnections>();
  for (;;) {
    auto [error, connection] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
    if (!error) {
      auto place = served->enter(connection.native_handle(), limits.at_once);
      if (!place) {
        boost::system::error_code ignored;
        connection.close(ignored);
        continue;
      }
      platform::runtime::spawn_detached(
          executor, answer_in_place(std::move(connection), sender, limits, served, std::move(place)),
          "loopback connection");
      continue;
    }
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    co_await platform::runtime::sleep_for(kAcceptPause);
  }
}

Task<void> answer_loopback(tcp::socket connection, LoopbackSender sender, LoopbackLimits limits) {
  ServedPlace place;  // of its own: nothing evicts it
  std::optional<LoopbackReturn> back = co_await handle_within_limits(connection, limits, place);
  close_and_offer(connection, sender, std::move(back));
}

LoopbackRequest read_loopback_request(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> parts = split(line, ' ');

  LoopbackRequest request;
  if (parts.size() == 3 && parts[0] == "GET") request.back = return_target(parts[1]);
  const bool names_return_path = parts.size() >= 2 && parts[1].substr(0, parts[1].find('?')) == kReturnPath;
  request.page = request.back || names_return_path;
  return request;
}

std::optional<LoopbackReturn> return_target(std::string_view target) {
  std::string address = "http://127.0.0.1";
  address.append(target);
  const auto url = platform::url::Url::parse(address);
  if (!url || url->path() != kReturnPath || !url->query()) return std::nullopt;

  std::optional<std::string> flow;
  std::optional<std::string> proof;
  for (std::string_view piece : split(*url->query(), '&')) {
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    const std::string name = form_decode(piece.substr(0, equals));
    std::string value = equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1));
    if (name == "flow" && !flow) flow = std::move(value);
    else if (name == "proof" && !proof) proof = std::move(value);
  }
  if (!flow || !proof || !is_flow_id(*flow) || !is_return_proof(*proof)) return std::nullopt;
  return LoopbackReturn{std::move(*flow), std::move(*proof)};
}

}  // namespace launcher_core::accounts
