#include "platform/http/driver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>

#include "platform/http/close_on_exec.hpp"
#include "platform/runtime/run_on.hpp"

namespace platform::http::detail {

// One socket libcurl asked us to watch. Waits hold it alive, so a wait that completes
// after the socket was forgotten finds `forgotten` set instead of freed memory.
struct Driver::SocketWatch {
  SocketWatch(const boost::asio::strand<boost::asio::any_io_executor>& strand, curl_socket_t socket)
      : descriptor(strand), socket(socket) {}
  // The socket belongs to libcurl: never close it here.
  ~SocketWatch() {
    if (descriptor.is_open()) descriptor.release();
  }

  boost::asio::posix::stream_descriptor descriptor;
  curl_socket_t socket;
  // Tells this socket from a later one that reuses its number.
  dev_t device = 0;
  ino_t inode = 0;
  int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
  bool reading = false;
  bool writing = false;
  bool forgotten = false;
};

namespace {

// Idle body buffers kept for later transfers: as many as an install runs side by side.
constexpr std::size_t kIdleBuffers = 4;
// Idle connections kept for reuse, likewise. Each holds its TLS state (about 1 MB with a
// CA blob) and buffers; by default libcurl keeps every connection a burst opened.
constexpr long kIdleConnections = 4;

bool identify(curl_socket_t socket, dev_t& device, ino_t& inode) {
  struct stat status {};
  if (fstat(socket, &status) != 0) return false;
  device = status.st_dev;
  inode = status.st_ino;
  return true;
}

}  // namespace

// What the driver hands itself (the strand's next turn, a timer's or socket's handler)
// stays on the thread at hand: one request otherwise costs several thread wake-ups
// between send and its head.
Driver::Driver(boost::asio::any_io_executor executor, ClientSettings settings)
    : strand_(platform::runtime::task_strand(executor)), settings_(std::move(settings)), timer_(strand_) {}

tl::expected<std::shared_ptr<Driver>, std::string> Driver::make(boost::asio::any_io_executor executor,
                                                                ClientSettings settings) {
  std::unique_ptr<Driver> driver(new Driver(std::move(executor), std::move(settings)));
  // libcurl 7.88 makes the pool's wake-up socket pair without close-on-exec and offers no
  // way to ask for it; its name lookups make such pairs too. Every socket of the process
  // that lacks the mark gets it now. The launcher starts every child of its own with a
  // starter that closes them all; the mark is the second guard, for a child that a library
  // starts by a way of its own that closes nothing (as Qt's QProcess closes nothing).
  driver->multi_ = curl_multi_init();
  close_on_exec_every_socket();
  if (driver->multi_ == nullptr) return tl::unexpected(std::string("libcurl could not make a connection pool"));
  CURLMcode code = CURLM_OK;
  auto set = [&](CURLMoption option, auto value) {
    if (code == CURLM_OK) code = curl_multi_setopt(driver->multi_, option, value);
  };
  set(CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
  set(CURLMOPT_SOCKETDATA, driver.get());
  set(CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
  set(CURLMOPT_TIMERDATA, driver.get());
  set(CURLMOPT_MAXCONNECTS, kIdleConnections);  // bounds the idle ones, not the transfers
  if (code != CURLM_OK) return tl::unexpected(std::string(curl_multi_strerror(code)));

  // Whoever lets go last, the driver goes away on its strand, never beside a handler of its own.
  return std::shared_ptr<Driver>(driver.release(), [](Driver* raw) {
    auto strand = raw->strand_;
    boost::asio::post(strand, [owned = std::unique_ptr<Driver>(raw)] {});
  });
}

Driver::~Driver() {
  for (auto& [easy, transfer] : running_) take_out(*transfer);
  running_.clear();
  // Closes the pooled connections; libcurl tells on_close_socket about each.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  for (auto& [socket, watch] : sockets_) {
    watch->forgotten = true;
    watch->descriptor.release();
  }
  sockets_.clear();
}

tl::expected<std::shared_ptr<Transfer>, Error> Driver::start(const Request& request) {
  const SocketHooks hooks{&Driver::on_open_socket, &Driver::on_close_socket, this, &pool_sockets_};
  auto made = Transfer::create(request, settings_, strand_, hooks);
  if (!made) return made;
  std::shared_ptr<Transfer> transfer = std::move(*made);
  if (request.timeout) {
    transfer->when_overdue([weak = weak_from_this()](Transfer& overdue) {
      if (auto alive = weak.lock()) alive->time_out(overdue);
    });
  }
  running_.emplace(transfer->easy(), transfer);
  // Body memory is lent once the body's length shows it is worth it.
  transfer->borrow_from(&idle_buffers_);
  const CURLMcode code = curl_multi_add_handle(multi_, transfer->easy());
  if (code != CURLM_OK) {
    running_.erase(transfer->easy());
    return tl::unexpected(Error{ErrorKind::Other, curl_multi_strerror(code)});
  }
  return transfer;
}

void Driver::abandon(Transfer& transfer) {
  auto found = running_.find(transfer.easy());
  if (found == running_.end()) return;
  std::shared_ptr<Transfer> keep = std::move(found->second);
  running_.erase(found);
  take_out(transfer);
  reclaim(transfer);
  // Taking one stream out can hand bytes to the others on its connection.
  wake_for_bodies();
}

void Driver::take_out(Transfer& transfer) {
  transfer.discard_held_back();
  curl_multi_remove_handle(multi_, transfer.easy());
  pool_sockets_.release(transfer.easy());
}

void Driver::time_out(Transfer& transfer) {
  if (!running_.contains(transfer.easy())) return;
  abandon(transfer);
  transfer.fail(Error{ErrorKind::TimedOut, "no whole answer within the request's time limit"});
}

std::string Driver::take_body(Transfer& transfer, std::string spare) {
  std::string body = transfer.take_body(spare);
  keep_idle(std::move(spare));
  if (transfer.finished()) {
    if (body.empty()) reclaim(transfer);
    return body;
  }
  if (!body.empty() && transfer.wants_buffer()) lend_buffer(transfer);
  if (body.empty() || !transfer.paused()) return body;
  // Marked first: libcurl may hand over the held-back bytes, and pause again, inside the call.
  transfer.mark_resumed();
  const CURLcode code = curl_easy_pause(transfer.easy(), CURLPAUSE_CONT);
  if (code != CURLE_OK) {
    abandon(transfer);
    transfer.fail(Error{ErrorKind::BodyStopped, curl_easy_strerror(code)});
  }
  wake_for_bodies();
  collect_finished();
  return body;
}

int Driver::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  static_cast<Driver*>(self)->watch(socket, what);
  return 0;
}

int Driver::on_timer(CURLM*, long timeout_ms, void* self) {
  auto& driver = *static_cast<Driver*>(self);
  if (timeout_ms < 0) {
    // A wait under way stays: cancelling it wakes a worker just to tell it nothing.
    driver.due_.reset();
    return 0;
  }
  const auto due = Clock::now() + std::chrono::milliseconds(timeout_ms);
  driver.due_ = due;
  if (timeout_ms == 0) {
    // "As soon as possible": the strand's next turn, on this thread, rather than a
    // timer that goes through the reactor.
    boost::asio::defer(driver.strand_, [weak = driver.weak_from_this()] {
      if (auto alive = weak.lock()) alive->on_due();
    });
    return 0;
  }
  // A wait that ends earlier re-arms itself for the new time when it ends.
  if (driver.waiting_ && driver.timer_.expiry() <= due) return 0;
  driver.arm_timer(due);
  return 0;
}

void Driver::arm_timer(Clock::time_point due) {
  waiting_ = true;
  timer_.expires_at(due);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    auto alive = weak.lock();
    if (!alive) return;
    // Only the latest wait counts; an earlier one was cancelled by this re-arm.
    if (error == boost::asio::error::operation_aborted) return;
    alive->waiting_ = false;
    if (!alive->due_) return;
    if (Clock::now() < *alive->due_) {
      alive->arm_timer(*alive->due_);
      return;
    }
    alive->on_due();
  });
}

void Driver::on_due() {
  // A time-out that libcurl moved or dropped meanwhile is not acted on.
  if (!due_ || Clock::now() < *due_) return;
  due_.reset();
  act(CURL_SOCKET_TIMEOUT, 0);
}

int Driver::on_open_socket(void* self, curl_socket_t socket, curlsocktype) {
  static_cast<Driver*>(self)->pool_sockets_.opened(socket);
  return CURL_SOCKOPT_OK;
}

int Driver::on_close_socket(void* self, curl_socket_t socket) {
  auto& driver = *static_cast<Driver*>(self);
  driver.pool_sockets_.closed(socket);
  driver.forget(socket);
  return close(socket);
}

void Driver::watch(curl_socket_t socket, int what) {
  if (what == CURL_POLL_REMOVE) {
    forget(socket);
    return;
  }
  dev_t device = 0;
  ino_t inode = 0;
  if (!identify(socket, device, inode)) return;
  auto found = sockets_.find(socket);
  // libcurl can close a socket without telling us; a new one may then have its number.
  if (found != sockets_.end() && (found->second->device != device || found->second->inode != inode)) {
    forget(socket);
    found = sockets_.end();
  }
  if (found == sockets_.end()) {
    auto fresh = std::make_shared<SocketWatch>(strand_, socket);
    boost::system::error_code error;
    fresh->descriptor.assign(socket, error);
    if (error) return;
    fresh->device = device;
    fresh->inode = inode;
    found = sockets_.emplace(socket, std::move(fresh)).first;
  }
  found->second->wanted = what;
  arm(found->second);
}

void Driver::arm(const std::shared_ptr<SocketWatch>& watch) {
  auto wait = [&](boost::asio::posix::stream_descriptor::wait_type type, bool SocketWatch::*pending, int event) {
    (*watch).*pending = true;
    watch->descriptor.async_wait(
        type, [weak = weak_from_this(), watch, pending, event](const boost::system::error_code& error) {
          (*watch).*pending = false;
          auto alive = weak.lock();
          if (!alive || watch->forgotten || error == boost::asio::error::operation_aborted) return;
          alive->act(watch->socket, error ? CURL_CSELECT_ERR : event);
          if (!watch->forgotten) alive->arm(watch);
        });
  };
  if ((watch->wanted & CURL_POLL_IN) && !watch->reading)
    wait(boost::asio::posix::stream_descriptor::wait_read, &SocketWatch::reading, CURL_CSELECT_IN);
  if ((watch->wanted & CURL_POLL_OUT) && !watch->writing)
    wait(boost::asio::posix::stream_descriptor::wait_write, &SocketWatch::writing, CURL_CSELECT_OUT);
}

void Driver::forget(curl_socket_t socket) {
  auto found = sockets_.find(socket);
  if (found == sockets_.end()) return;
  found->second->forgotten = true;
  // Deregisters and cancels its waits without closing the socket.
  found->second->descriptor.release();
  sockets_.erase(found);
}

void Driver::act(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  wake_for_bodies();
  collect_finished();
}

void Driver::wake_for_bodies() {
  for (auto& [easy, transfer] : running_) transfer->wake_for_body();
}

void Driver::reclaim(Transfer& transfer) {
  for (std::string& buffer : transfer.reclaim_buffers()) keep_idle(std::move(buffer));
}

void Driver::keep_idle(std::string buffer) {
  if (idle_buffers_.size() >= kIdleBuffers || !Transfer::is_body_buffer(buffer)) return;
  buffer.clear();
  idle_buffers_.push_back(std::move(buffer));
}

void Driver::lend_buffer(Transfer& transfer) {
  if (idle_buffers_.empty()) return;
  transfer.offer_buffer(std::move(idle_buffers_.back()));
  idle_buffers_.pop_back();
}

void Driver::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message is gone once the handle is removed.
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(multi_, easy);
    pool_sockets_.release(easy);
    auto found = running_.find(easy);
    if (found == running_.end()) continue;
    std::shared_ptr<Transfer> transfer = std::move(found->second);
    running_.erase(found);
    transfer->finish(code);
  }
}

}  // namespace platform::http::detail
