#include "core/accounts_client/loopback_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <list>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/accounts_client/loopback_request.hpp"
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

// False when the wait failed.
Task<bool> wait_readable(tcp::socket& connection) {
  auto [error] = co_await connection.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

enum class HeadState : std::uint8_t { Partial, Complete, Broken };

// Appends what has already come, without waiting. Reads never take more than the room
// left, so a head that ends inside kHeadLimit is accepted whatever follows it; a full
// buffer without a blank line, the end of the stream or a read error is Broken.
HeadState take_waiting(tcp::socket& connection, std::string& buffer) {
  std::array<char, kReadPiece> piece;
  for (;;) {
    const std::size_t room = std::min(piece.size(), kHeadLimit - buffer.size());
    if (room == 0) return HeadState::Broken;
    boost::system::error_code error;
    const std::size_t count = connection.read_some(asio::buffer(piece.data(), room), error);
    if (error == asio::error::would_block || error == asio::error::try_again) return HeadState::Partial;
    if (error || count == 0) return HeadState::Broken;
    buffer.append(piece.data(), count);
    if (head_is_complete(buffer)) return HeadState::Complete;
  }
}

// The request head, or nothing when the peer closes, fails or sends no blank line within
// the first kHeadLimit bytes. Once `evicted` fires nothing more is waited for: a head
// already whole among the bytes that have come still counts, anything less is given up.
Task<std::optional<std::string>> read_head(tcp::socket& connection,
                                           const platform::runtime::CancellationToken& evicted) {
  boost::system::error_code ignored;
  connection.non_blocking(true, ignored);
  std::string buffer;
  for (;;) {
    auto waking = platform::runtime::first_of(wait_readable(connection), evicted.wait());
    const auto woken = co_await std::move(waking);
    const bool was_evicted = woken.index() == 1;
    if (!was_evicted && !std::get<0>(woken)) co_return std::nullopt;
    switch (take_waiting(connection, buffer)) {
      case HeadState::Complete:
        co_return buffer;
      case HeadState::Broken:
        co_return std::nullopt;
      case HeadState::Partial:
        if (was_evicted) co_return std::nullopt;
        break;
    }
  }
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

// One connection's place among those reading their request head.
struct ReadingPlace {
  platform::runtime::CancellationToken evicted;
  platform::runtime::Clock::time_point entered = platform::runtime::Clock::now();
};

// The connections still reading their request head, oldest first. Only the listener
// enters; connection tasks leave.
class ReadingConnections {
 public:
  // A place for a newly accepted connection; at the bound the oldest one still reading
  // is evicted for it, whatever it has sent.
  std::shared_ptr<ReadingPlace> enter(std::size_t at_once) {
    auto place = std::make_shared<ReadingPlace>();
    std::shared_ptr<ReadingPlace> evicted;
    {
      std::lock_guard lock(mutex_);
      if (!places_.empty() && places_.size() >= at_once) {
        evicted = std::move(places_.front());
        places_.pop_front();
      }
      places_.push_back(place);
    }
    if (evicted) evicted->evicted.cancel();
    return place;
  }

  // While the bound is reached and the oldest connection still reading has not had its
  // grace, the time that grace ends; none when a new connection may enter now.
  std::optional<platform::runtime::Clock::time_point> full_until(std::size_t at_once,
                                                                 platform::runtime::Duration grace) const {
    std::lock_guard lock(mutex_);
    if (places_.empty() || places_.size() < at_once) return std::nullopt;
    const auto ends = places_.front()->entered + grace;
    if (ends <= platform::runtime::Clock::now()) return std::nullopt;
    return ends;
  }

  // Fired by the next leave: the listener takes it before it looks at full_until, so no
  // leave between the two is missed.
  platform::runtime::CancellationToken watch_for_room() {
    std::lock_guard lock(mutex_);
    room_ = platform::runtime::CancellationToken();
    return room_;
  }

  void leave(const std::shared_ptr<ReadingPlace>& place) {
    platform::runtime::CancellationToken room;
    {
      std::lock_guard lock(mutex_);
      places_.remove(place);
      room = room_;
    }
    room.cancel();
  }

 private:
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<ReadingPlace>> places_;
  platform::runtime::CancellationToken room_;
};

// At the bound, until the oldest connection still reading has had its grace or a place
// is left.
Task<void> wait_for_room(ReadingConnections& reading, const LoopbackLimits& limits) {
  for (;;) {
    const platform::runtime::CancellationToken room = reading.watch_for_room();
    const auto until = reading.full_until(limits.at_once, limits.grace);
    if (!until) co_return;
    auto waiting = platform::runtime::first_of(platform::runtime::sleep_until(*until), room.wait());
    co_await std::move(waiting);
  }
}

// A connection task's hold on its place: given up once the head is read, and when the
// task ends however it ends. Without a list (answer_loopback) nothing evicts it.
class PlaceHold {
 public:
  PlaceHold() : place_(std::make_shared<ReadingPlace>()) {}
  PlaceHold(std::shared_ptr<ReadingConnections> reading, std::shared_ptr<ReadingPlace> place)
      : reading_(std::move(reading)), place_(std::move(place)) {}
  PlaceHold(const PlaceHold&) = delete;
  PlaceHold& operator=(const PlaceHold&) = delete;
  ~PlaceHold() { leave(); }

  const platform::runtime::CancellationToken& evicted() const { return place_->evicted; }
  void leave() {
    if (reading_) reading_->leave(place_);
    reading_.reset();
  }

 private:
  std::shared_ptr<ReadingConnections> reading_;
  std::shared_ptr<ReadingPlace> place_;
};

// Answers one request; gives the return it carried, if any. The raw bytes of the request
// line serve as its text: only ASCII is compared here, and the URL parser decodes the
// target as UTF-8 with replacement itself.
Task<std::optional<LoopbackReturn>> handle_request(tcp::socket& connection, PlaceHold& place) {
  const std::optional<std::string> head = co_await read_head(connection, place.evicted());
  place.leave();  // a whole head is answered at once, so it no longer counts towards the bound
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

// Asio makes its sockets without close-on-exec; a browser that xdg-open starts would keep
// the listener, and the port would go on taking connections after the flow has ended.
boost::system::error_code open_close_on_exec(tcp::acceptor& listener) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {errno, boost::system::system_category()};
  boost::system::error_code error;
  listener.assign(tcp::v4(), fd, error);
  if (error) ::close(fd);
  return error;
}

// The next connection, close-on-exec from its creation, as async_accept would give it.
// Each accept waits on the reactor first, as async_accept's completion does, so connection
// tasks (evicted ones closing, among them) get their turns between accepts.
Task<std::pair<boost::system::error_code, tcp::socket>> accept_close_on_exec(tcp::acceptor& listener) {
  boost::system::error_code error;
  listener.non_blocking(true, error);
  while (!error) {
    std::tie(error) = co_await listener.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (error) break;
    const int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      tcp::socket connection(listener.get_executor());
      connection.assign(tcp::v4(), fd, error);
      if (error) ::close(fd);
      co_return std::pair{error, std::move(connection)};
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
      error.assign(errno, boost::system::system_category());
  }
  co_return std::pair{error, tcp::socket(listener.get_executor())};
}

Task<void> listen_until(platform::runtime::CancellationToken stop, tcp::acceptor listener, LoopbackSender sender,
                        LoopbackLimits limits) {
  co_await platform::runtime::until_cancelled(std::move(stop),
                                              serve_loopback(std::move(listener), std::move(sender), limits));
}

// Reads and answers within the connection's time limit.
Task<std::optional<LoopbackReturn>> handle_within_limits(tcp::socket& connection, const LoopbackLimits& limits,
                                                         PlaceHold& place) {
  auto handling = platform::runtime::with_timeout(limits.connection, handle_request(connection, place));
  auto handled = co_await std::move(handling);
  if (!handled) co_return std::nullopt;
  co_return std::move(*handled);
}

void close_and_offer(tcp::socket& connection, LoopbackSender& sender, std::optional<LoopbackReturn> back) {
  boost::system::error_code ignored;
  connection.close(ignored);
  if (back) sender.offer(std::move(*back));
}

Task<void> answer_in_place(tcp::socket connection, LoopbackSender sender, LoopbackLimits limits,
                           std::shared_ptr<ReadingConnections> reading, std::shared_ptr<ReadingPlace> place) {
  PlaceHold hold(std::move(reading), std::move(place));
  std::optional<LoopbackReturn> back = co_await handle_within_limits(connection, limits, hold);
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
  boost::system::error_code error = open_close_on_exec(listener);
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
  const auto reading = std::make_shared<ReadingConnections>();
  for (;;) {
    auto [error, connection] = co_await accept_close_on_exec(listener);
    if (!error) {
      co_await wait_for_room(*reading, limits);
      auto place = reading->enter(limits.at_once);
      platform::runtime::spawn_detached(
          executor, answer_in_place(std::move(connection), sender, limits, reading, std::move(place)),
          "loopback connection");
      continue;
    }
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    co_await platform::runtime::sleep_for(kAcceptPause);
  }
}

Task<void> answer_loopback(tcp::socket connection, LoopbackSender sender, LoopbackLimits limits) {
  PlaceHold hold;  // of its own: nothing evicts it
  std::optional<LoopbackReturn> back = co_await handle_within_limits(connection, limits, hold);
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
