#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <tl/expected.hpp>

#include "platform/http/client.hpp"
#include "platform/http/transfer.hpp"

namespace platform::http::detail {

// Runs one libcurl multi handle (one connection pool) on a strand of the caller's
// executor: libcurl's sockets are watched with Asio descriptors and its time-outs with
// one timer, so it needs no thread of its own. Every member function is called on the
// strand. Always owned through make(), whose deleter destroys it on the strand.
class Driver : public std::enable_shared_from_this<Driver> {
 public:
  static tl::expected<std::shared_ptr<Driver>, std::string> make(boost::asio::any_io_executor executor,
                                                                ClientSettings settings);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

  // Builds the request's transfer and puts it into the pool.
  tl::expected<std::shared_ptr<Transfer>, Error> start(const Request& request);
  // Takes an unfinished transfer out of the pool; its connection is closed or reused.
  void abandon(Transfer& transfer);
  // The body bytes waiting on the transfer, resuming it when it was held back.
  // `spare` is a spent chunk whose memory the transfer may reuse.
  std::string take_body(Transfer& transfer, std::string spare);
  // Keeps a spent chunk's memory for later transfers, when it is worth keeping.
  void keep_spare(std::string spare) { keep_idle(std::move(spare)); }

 private:
  struct SocketWatch;

  Driver(boost::asio::any_io_executor executor, ClientSettings settings);

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static int on_open_socket(void* self, curl_socket_t socket, curlsocktype purpose);
  static int on_close_socket(void* self, curl_socket_t socket);

  using Clock = boost::asio::steady_timer::clock_type;

  // Removes an unfinished transfer's handle from the pool, with what libcurl holds back for it.
  void take_out(Transfer& transfer);
  // Ends a transfer whose request's own time-out ran out.
  void time_out(Transfer& transfer);
  void arm_timer(Clock::time_point due);
  // libcurl's time-out has come, unless it was moved or dropped meanwhile.
  void on_due();
  void watch(curl_socket_t socket, int what);
  void arm(const std::shared_ptr<SocketWatch>& watch);
  void forget(curl_socket_t socket);
  void act(curl_socket_t socket, int events);
  void collect_finished();
  void wake_for_bodies();
  // Keeps a transfer's spent body memory for the next transfers.
  void reclaim(Transfer& transfer);
  void lend_buffer(Transfer& transfer);
  void keep_idle(std::string buffer);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  ClientSettings settings_;
  CURLM* multi_ = nullptr;
  boost::asio::steady_timer timer_;
  // When libcurl wants to be called next; the timer may wait for an earlier time.
  std::optional<Clock::time_point> due_;
  bool waiting_ = false;  // a wait of timer_ is under way
  // Body memory of ended transfers. Fresh buffers for every file cost a page fault per
  // page and the freeing of each again.
  std::vector<std::string> idle_buffers_;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  PoolSockets pool_sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
};

}  // namespace platform::http::detail
