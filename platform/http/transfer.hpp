#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <tl/expected.hpp>

#include "platform/http/client.hpp"
#include "platform/http/head.hpp"
#include "platform/http/pool_sockets.hpp"
#include "platform/runtime/detail/parking.hpp"

namespace platform::http::detail {

struct ClientSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{};
  std::string ca_bundle;  // PEM text trusted instead of the default file; empty: libcurl's default
  std::string ca_folder{};  // a folder of hashed certificates trusted as well; empty: none
};

// How the driver hears of the sockets libcurl opens and closes for its connections.
struct SocketHooks {
  curl_sockopt_callback opened = nullptr;
  curl_closesocket_callback closed = nullptr;
  void* driver = nullptr;          // the callbacks' argument
  PoolSockets* sockets = nullptr;  // what they keep track of
};

// One request: its easy handle and what has arrived for it so far. Lives on the
// client's strand; every member is touched only there. One coroutine at a time waits
// on it (send, then next_chunk) through wait().
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  static tl::expected<std::shared_ptr<Transfer>, Error> create(const Request& request, const ClientSettings& settings,
                                                               boost::asio::strand<boost::asio::any_io_executor> strand,
                                                               const SocketHooks& sockets);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }

  bool head_arrived() const { return head_complete_; }
  bool finished() const { return finished_; }
  // Set once finished with a failure; a transfer finished without one ended its body cleanly.
  const std::optional<Error>& failure() const { return failure_; }
  const ResponseHead& head() const { return head_; }

  // Body bytes received and not yet taken; empty when none are waiting. A spent
  // chunk handed in as `spare` keeps its memory to receive later bytes into; what
  // the transfer does not keep is left in `spare`.
  std::string take_body(std::string& spare);
  // Memory for later bytes to land in, kept when it is larger than what the transfer holds.
  void offer_buffer(std::string buffer);
  // Whether the transfer would receive its next bytes into fresh memory, for a body
  // large enough to be worth a full-size buffer.
  bool wants_buffer() const;
  // Where full-size buffers of ended transfers wait; on_body takes from it before
  // reserving fresh memory. Owned by the driver, touched on the strand only.
  void borrow_from(std::vector<std::string>* idle) { idle_ = idle; }
  // Whether a buffer is large enough to receive a body into without growing.
  static bool is_body_buffer(const std::string& buffer);
  // The memory the transfer no longer needs once its body is over: none while bytes wait.
  std::vector<std::string> reclaim_buffers();
  // Whether libcurl was told to hold the body back; the driver resumes it once the
  // consumer has taken what is waiting.
  bool paused() const { return paused_; }
  void mark_resumed() { paused_ = false; }
  // Lets libcurl hand over, to be dropped, what it holds back for a paused transfer that
  // is being taken out: this libcurl frees those bytes at removal only when no other
  // transfer shares the connection.
  void discard_held_back();

  // Records how libcurl ended the transfer; the driver calls it once it took the handle out.
  void finish(CURLcode code);
  // Ends the transfer from our side; the driver has taken it out (or never put it in).
  void fail(Error error);
  // Called on the strand once the request's own time-out has run out, counted from when
  // the request went out; it is to take the transfer out and fail it.
  void when_overdue(std::function<void(Transfer&)> give_up) { give_up_ = std::move(give_up); }

  // Completes when something above may have changed, the caller cancelled the wait
  // or `deadline` passed.
  boost::asio::awaitable<void> wait(
      boost::asio::steady_timer::time_point deadline = boost::asio::steady_timer::time_point::max());

  // Set from any thread (its owner's cancellation token fired), it ends the
  // consumer's waits from then on; the next wait sees it at once, and a wait under
  // way ends at wake_interrupted(), on the strand.
  const std::shared_ptr<std::atomic<bool>>& interruption() const { return interrupted_; }
  void wake_interrupted() { wake(); }
  bool interrupted() const { return interrupted_->load(std::memory_order_acquire); }
  // Wakes the waiter when body bytes arrived since the last call and enough of them
  // wait to be worth a hand-over, or they have waited kGather. The driver calls it
  // once libcurl is done with a socket event, so the bytes of one read wake it once.
  void wake_for_body();

 private:
  Transfer(CURL* easy, boost::asio::strand<boost::asio::any_io_executor> strand);

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  // libcurl calls it each time the request is about to go out on a connection.
  static int on_sending(void* self, char* remote_ip, char* local_ip, int remote_port, int local_port);
  // Whether the request may go out on the connection between these addresses, which
  // then carries the transfer; false when that connection was shut instead.
  bool goes_out_on(const char* local_ip, int local_port, const char* remote_ip, int remote_port);
  void header_line(std::string_view line);
  // Memory for `incoming` more bytes: what the rest of a small body needs, a
  // full-size buffer for a large one.
  void make_room(std::size_t incoming);
  bool large_body() const;
  // Whether the waiting bytes go to the consumer now rather than after more arrive.
  bool worth_handing_over() const;
  void wake();
  // Ends the parked wait once its deadline has passed; a deadline moved later re-arms it.
  void arm_deadline();
  void stop_gathering();
  // The request went out: its own time-out starts.
  void start_answer_limit();

  CURL* easy_;
  // The request's address as libcurl reads it; it must outlive the easy handle's use of it.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> address_;
  curl_slist* header_list_ = nullptr;
  std::string request_body_;
  char error_text_[CURL_ERROR_SIZE] = {};

  ResponseHead head_;
  bool head_complete_ = false;
  std::string body_;
  std::string spare_;
  bool body_arrived_ = false;
  std::optional<std::uint64_t> declared_;  // the body length the head declares
  std::uint64_t received_ = 0;              // body bytes libcurl handed over so far
  std::vector<std::string>* idle_ = nullptr;
  bool paused_ = false;
  bool discarding_ = false;  // taken out: whatever libcurl still hands over is dropped
  bool finished_ = false;
  // The pool's sockets, and the mark of those that were open when the transfer began.
  PoolSockets* sockets_ = nullptr;
  std::uint64_t pool_mark_ = 0;
  // For an at-most-once request: whether libcurl's resend was refused.
  bool at_most_once_ = false;
  bool resend_refused_ = false;
  bool sent_ = false;  // the request went out: its own time-out runs from then
  std::optional<std::chrono::milliseconds> answer_limit_;  // from sending until the last body byte
  std::function<void(Transfer&)> give_up_;
  std::shared_ptr<std::atomic<bool>> interrupted_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<Error> failure_;

  // The parked wait. A wake hands it back on the strand without going through the
  // reactor: cancelling a timer to wake it woke an idle worker for nothing each time.
  std::shared_ptr<platform::runtime::detail::Waiter<bool>> waiter_;
  // The parked wait's deadline. The timer is left running when a wait ends early and
  // re-armed only for an earlier deadline: each cancel would wake a worker too.
  boost::asio::steady_timer::time_point deadline_ = boost::asio::steady_timer::time_point::max();
  boost::asio::steady_timer wake_;
  bool timing_ = false;  // a wait of wake_ is under way
  boost::asio::steady_timer answer_due_;
  bool answer_timing_ = false;  // a wait of answer_due_ is under way
  // Runs while a few body bytes wait for more to join them.
  boost::asio::steady_timer gather_;
  bool gathering_ = false;
};

}  // namespace platform::http::detail
