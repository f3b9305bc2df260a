#include "platform/http/transfer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/close_on_exec.hpp"
#include "platform/http/fields.hpp"

namespace platform::http::detail {
namespace {

// Above this much unread body the transfer is paused until the consumer catches up.
constexpr std::size_t kBodyHighWater = 1024 * 1024;
constexpr long kReceiveBuffer = 512 * 1024;
// The most a body buffer holds: below the high-water mark, plus one read of libcurl's.
constexpr std::size_t kBodyRoom = kBodyHighWater + kReceiveBuffer;
// A body with no more than this left to come is received into memory of its own size:
// the launcher starts hundreds of small transfers at once, and a full-size buffer
// each would cost far more than their bodies.
constexpr std::uint64_t kSmallBody = 256 * 1024;
// A socket event brings a TLS record or a few: waking the consumer for each cost a
// round of thread wake-ups per 16-64 KiB. Bytes wait for this many to join them,
// or at most kGather, so a slow server still sees its bytes handed on at once.
constexpr std::size_t kHandOver = 256 * 1024;
constexpr std::chrono::milliseconds kGather{2};

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

bool has_header(const Request& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const Header& header) { return equals_ignoring_case(header.name, name); });
}

ErrorKind kind_of(CURLcode code, bool head_arrived) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::TimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::ConnectFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return head_arrived ? ErrorKind::BodyStopped : ErrorKind::Tls;
    default:
      return head_arrived ? ErrorKind::BodyStopped : ErrorKind::Other;
  }
}

Error invalid_request(std::string what) { return Error{ErrorKind::Other, std::move(what)}; }

// A host of the machine itself, as the parsed address spells it: an IPv4 address in
// 127.0.0.0/8 (the parser writes every form of one in dotted decimal), "localhost" and
// the names below it (which libcurl resolves to loopback itself), also as a fully
// qualified name with its final dot, or [::1] and the IPv4 loopback mapped into IPv6.
bool is_loopback_host(std::string_view host) {
  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  constexpr std::string_view kLocalhost = "localhost";
  if (name.size() >= kLocalhost.size() &&
      equals_ignoring_case(name.substr(name.size() - kLocalhost.size()), kLocalhost) &&
      (name.size() == kLocalhost.size() || name[name.size() - kLocalhost.size() - 1] == '.'))
    return true;
  in_addr v4{};
  if (inet_pton(AF_INET, std::string(name).c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (name.size() < 2 || name.front() != '[' || name.back() != ']') return false;
  in6_addr v6{};
  if (inet_pton(AF_INET6, std::string(name.substr(1, name.size() - 2)).c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Where the request goes, and nothing more taken from its address: libcurl would turn
// user info into an Authorization of its own, and send loopback requests to the
// environment's proxy. Every other address keeps the proxy the environment names,
// no_proxy included, which libcurl reads for each transfer.
tl::expected<void, Error> set_address(CURL* easy, CURLU* address, const std::string& url) {
  const auto rejected = [](CURLUcode code) {
    return tl::unexpected(invalid_request(std::string("URL rejected: ") + curl_url_strerror(code)));
  };
  // The flags libcurl itself reads a CURLOPT_URL with.
  if (CURLUcode code = curl_url_set(address, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK)
    return rejected(code);
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (CURLUcode code = curl_url_set(address, part, nullptr, 0); code != CURLUE_OK) return rejected(code);
  }
  char* host = nullptr;
  if (CURLUcode code = curl_url_get(address, CURLUPART_HOST, &host, 0); code != CURLUE_OK) return rejected(code);
  const bool loopback = is_loopback_host(host);
  curl_free(host);
  CURLcode code = curl_easy_setopt(easy, CURLOPT_CURLU, address);
  // Nor from a .netrc file.
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  if (code == CURLE_OK && loopback) code = curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (code != CURLE_OK) return tl::unexpected(Error{ErrorKind::Other, curl_easy_strerror(code)});
  return {};
}

}  // namespace

Transfer::Transfer(CURL* easy, boost::asio::strand<boost::asio::any_io_executor> strand)
    : easy_(easy),
      address_(curl_url(), &curl_url_cleanup),
      wake_(strand, boost::asio::steady_timer::time_point::max()),
      answer_due_(strand),
      gather_(std::move(strand)) {}

Transfer::~Transfer() {
  curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

tl::expected<std::shared_ptr<Transfer>, Error> Transfer::create(
    const Request& request, const ClientSettings& settings, boost::asio::strand<boost::asio::any_io_executor> strand,
    const SocketHooks& sockets) {
  if (!is_token(request.method)) return tl::unexpected(invalid_request("invalid request method"));
  if (request.url.empty() || !is_field_value(request.url)) return tl::unexpected(invalid_request("invalid URL"));
  for (const Header& header : request.headers) {
    if (!is_token(header.name) || !is_field_value(header.value))
      return tl::unexpected(invalid_request("invalid request header field"));
  }

  CURL* easy = curl_easy_init();
  if (easy == nullptr) return tl::unexpected(Error{ErrorKind::Other, "libcurl could not make a request handle"});
  std::shared_ptr<Transfer> transfer(new Transfer(easy, std::move(strand)));
  if (!transfer->address_) return tl::unexpected(Error{ErrorKind::Other, "out of memory"});
  if (auto placed = set_address(easy, transfer->address_.get(), request.url); !placed)
    return tl::unexpected(std::move(placed.error()));

  auto append = [&](const std::string& line) {
    curl_slist* extended = curl_slist_append(transfer->header_list_, line.c_str());
    if (extended != nullptr) transfer->header_list_ = extended;
    return extended != nullptr;
  };
  for (const Header& header : request.headers) {
    // "Name;" is libcurl's spelling of a field with an empty value ("Name:" would remove it).
    if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value))
      return tl::unexpected(Error{ErrorKind::Other, "out of memory"});
  }
  // Unless asked for, libcurl would add a form content type to POSTs (bodiless ones too) and
  // wait for 100-continue.
  for (const char* name : {"Expect", "Content-Type"}) {
    if (has_header(request, name)) continue;
    if (!append(std::string(name) + ":")) return tl::unexpected(Error{ErrorKind::Other, "out of memory"});
  }

  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, transfer->error_text_);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, settings.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // A name lookup still under way when the transfer ends (its connect time-out, or taken
  // out) is left to end by itself on its own thread. Otherwise libcurl waits for it right
  // there, on the strand, and with it every other transfer of the pool.
  set(CURLOPT_QUICK_EXIT, 1L);
  // Not libcurl's own time-out, which counts the connect too: ours starts when the request goes out.
  transfer->answer_limit_ = request.timeout;
  // HTTP/1.1 for a request sent at most once: an idle connection of it says nothing
  // unasked until its server ends it, and no refused stream gets resent.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(request.at_most_once ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_PIPEWAIT, 1L);  // prefer multiplexing on a connection being set up over opening another
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HTTPHEADER, transfer->header_list_);
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, transfer.get());
  // Larger reads mean fewer body callbacks and wake-ups per megabyte.
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, transfer.get());
  set(CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec_socket);
  set(CURLOPT_SOCKOPTFUNCTION, sockets.opened);
  set(CURLOPT_SOCKOPTDATA, sockets.driver);
  set(CURLOPT_CLOSESOCKETFUNCTION, sockets.closed);
  set(CURLOPT_CLOSESOCKETDATA, sockets.driver);
  // libcurl calls it just before it writes the request: the connection it picked is
  // looked at there, the request's own time-out starts, and a resend after a reused
  // connection died with no answer comes back through it. A libcurl without the option
  // fails the request here, before anything is sent.
  transfer->at_most_once_ = request.at_most_once;
  transfer->sockets_ = sockets.sockets;
  transfer->pool_mark_ = sockets.sockets != nullptr ? sockets.sockets->mark() : 0;
  set(CURLOPT_PREREQFUNCTION, &Transfer::on_sending);
  set(CURLOPT_PREREQDATA, transfer.get());
  if (!settings.ca_bundle.empty()) {
    // The driver's settings outlive its transfers: no copy of the bundle per request.
    curl_blob blob{const_cast<char*>(settings.ca_bundle.data()), settings.ca_bundle.size(), CURL_BLOB_NOCOPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!settings.ca_folder.empty()) set(CURLOPT_CAPATH, settings.ca_folder.c_str());

  if (request.body) {
    transfer->request_body_ = *request.body;
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->request_body_.size()));
    set(CURLOPT_POSTFIELDS, transfer->request_body_.data());
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (code != CURLE_OK) return tl::unexpected(Error{ErrorKind::Other, curl_easy_strerror(code)});
  return transfer;
}

std::string Transfer::take_body(std::string& spare) {
  if (spare.capacity() > spare_.capacity()) std::swap(spare_, spare);
  if (body_.empty()) return {};
  stop_gathering();
  // The next bytes land in memory the consumer handed back, when it did.
  std::string next = std::move(spare_);
  spare_ = std::string();
  next.clear();
  return std::exchange(body_, std::move(next));
}

void Transfer::offer_buffer(std::string buffer) {
  if (body_.empty() && buffer.capacity() > body_.capacity()) std::swap(body_, buffer);
  if (buffer.capacity() > spare_.capacity()) spare_ = std::move(buffer);
}

bool Transfer::wants_buffer() const { return !is_body_buffer(body_) && large_body(); }

bool Transfer::large_body() const {
  if (!declared_) return true;
  return *declared_ > received_ && *declared_ - received_ > kSmallBody;
}

void Transfer::make_room(std::size_t incoming) {
  const std::size_t needed = body_.size() + incoming;
  if (needed <= body_.capacity() || body_.capacity() >= kBodyRoom) return;
  // received_ does not count `incoming` yet.
  if (declared_ && !large_body()) {
    const std::uint64_t rest = *declared_ > received_ ? *declared_ - received_ : incoming;
    body_.reserve(std::max<std::size_t>(needed, body_.size() + static_cast<std::size_t>(rest)));
    return;
  }
  if (body_.empty() && idle_ != nullptr && !idle_->empty()) {
    std::swap(body_, idle_->back());
    idle_->pop_back();
    body_.clear();
    if (body_.capacity() >= needed) return;
  }
  body_.reserve(std::max(needed, kBodyRoom));
}

bool Transfer::is_body_buffer(const std::string& buffer) { return buffer.capacity() >= kBodyRoom; }

std::vector<std::string> Transfer::reclaim_buffers() {
  std::vector<std::string> buffers;
  if (is_body_buffer(spare_)) buffers.push_back(std::exchange(spare_, std::string()));
  if (body_.empty() && is_body_buffer(body_)) buffers.push_back(std::exchange(body_, std::string()));
  return buffers;
}

void Transfer::finish(CURLcode code) {
  finished_ = true;
  if (std::exchange(answer_timing_, false)) answer_due_.cancel();
  if (code == CURLE_OK && !head_complete_) {
    // A transfer that ends cleanly has a head; libcurl refuses answers without one.
    code = CURLE_WEIRD_SERVER_REPLY;
  }
  if (code != CURLE_OK && resend_refused_) {
    failure_ = Error{ErrorKind::Other, "the connection closed before an answer came; the request is not sent again"};
  } else if (code != CURLE_OK) {
    std::string text = error_text_[0] != '\0' ? std::string(error_text_) : std::string(curl_easy_strerror(code));
    failure_ = Error{kind_of(code, head_complete_), std::move(text)};
  }
  wake();
}

void Transfer::fail(Error error) {
  finished_ = true;
  if (std::exchange(answer_timing_, false)) answer_due_.cancel();
  failure_ = std::move(error);
  wake();
}

bool Transfer::worth_handing_over() const {
  return body_.size() >= kHandOver || paused_ || (declared_ && received_ >= *declared_);
}

void Transfer::wake_for_body() {
  if (!std::exchange(body_arrived_, false) || body_.empty()) return;
  if (worth_handing_over()) {
    stop_gathering();
    wake();
    return;
  }
  if (gathering_) return;
  gathering_ = true;
  gather_.expires_after(kGather);
  // A wait that completed just before the transfer went may still run: it holds no claim on it.
  gather_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    auto alive = weak.lock();
    if (error || !alive) return;
    alive->gathering_ = false;
    alive->wake();
  });
}

void Transfer::stop_gathering() {
  if (!std::exchange(gathering_, false)) return;
  gather_.cancel();
}

boost::asio::awaitable<void> Transfer::wait(boost::asio::steady_timer::time_point deadline) {
  deadline_ = deadline;
  if (deadline != boost::asio::steady_timer::time_point::max() && (!timing_ || wake_.expiry() > deadline))
    arm_deadline();
  auto attach = [this](std::shared_ptr<platform::runtime::detail::Waiter<bool>> waiter) {
    waiter_ = std::move(waiter);
  };
  try {
    auto parking = platform::runtime::detail::park<bool>(std::move(attach));
    co_await std::move(parking);
  } catch (const boost::system::system_error&) {
    // The caller cancelled the wait; the caller looks at its own state.
  }
  waiter_.reset();
}

void Transfer::wake() {
  if (auto waiter = std::exchange(waiter_, nullptr)) waiter->complete({}, std::optional<bool>(true));
}

void Transfer::arm_deadline() {
  timing_ = true;
  wake_.expires_at(deadline_);
  wake_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;  // re-armed, or the transfer went
    auto alive = weak.lock();
    if (!alive) return;
    alive->timing_ = false;
    if (!alive->waiter_ || alive->deadline_ == boost::asio::steady_timer::time_point::max()) return;
    if (boost::asio::steady_timer::clock_type::now() < alive->deadline_) {
      alive->arm_deadline();
      return;
    }
    alive->wake();
  });
}

int Transfer::on_sending(void* self, char* remote_ip, char* local_ip, int remote_port, int local_port) {
  auto& transfer = *static_cast<Transfer*>(self);
  if (transfer.at_most_once_ && transfer.sent_) {
    transfer.resend_refused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (transfer.sockets_ != nullptr && !transfer.goes_out_on(local_ip, local_port, remote_ip, remote_port))
    return CURL_PREREQFUNC_OK;
  if (!std::exchange(transfer.sent_, true)) transfer.start_answer_limit();
  return CURL_PREREQFUNC_OK;
}

bool Transfer::goes_out_on(const char* local_ip, int local_port, const char* remote_ip, int remote_port) {
  const auto socket = sockets_->find(local_ip, local_port, remote_ip, remote_port);
  if (!socket) {
    sockets_->release(easy_);
    return true;
  }
  // A kept-alive connection that heard anything while idle is shut before the request
  // goes out on it: what it heard (a 408, say) would be read as the answer. The write
  // fails with nothing sent, and libcurl's resend on another connection is the first
  // time the request goes out.
  if (sockets_->shut_down_if_stirred(*socket, pool_mark_)) return false;
  sockets_->carry(*socket, easy_);
  return true;
}

void Transfer::start_answer_limit() {
  if (!answer_limit_ || !give_up_) return;
  answer_timing_ = true;
  answer_due_.expires_after(*answer_limit_);
  answer_due_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    auto alive = weak.lock();
    if (error || !alive || !alive->answer_timing_) return;
    alive->answer_timing_ = false;
    if (alive->finished_) return;
    alive->give_up_(*alive);
  });
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
  return size * count;
}

void Transfer::discard_held_back() {
  if (!paused_) return;
  paused_ = false;
  discarding_ = true;
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

void Transfer::header_line(std::string_view line) {
  // Trailers after the body are not part of the head.
  if (head_complete_) return;
  if (read_head_line(head_, line)) {
    head_complete_ = true;
    declared_ = declared_content_length(head_.headers);
    wake();
  }
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  if (transfer.discarding_) return size * count;
  // Hold the transfer back while enough is waiting; libcurl hands these bytes over again on resume.
  if (transfer.body_.size() >= kBodyHighWater) {
    transfer.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Room once per buffer: growing it piece by piece copied every byte again at each
  // doubling and faulted in fresh pages.
  transfer.make_room(size * count);
  transfer.body_.append(data, size * count);
  transfer.received_ += size * count;
  transfer.body_arrived_ = true;
  return size * count;
}

}  // namespace platform::http::detail
