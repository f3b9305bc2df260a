#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <tl/expected.hpp>

#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"

// The loopback server that receives the browser when a browser sign-in returns.
namespace launcher_core::accounts {

// ---------------------------------------------------------------------------------------
// Loopback return server
//
// While a browser sign-in runs, a small HTTP/1.1 server on 127.0.0.1 waits for the browser
// to come back to http://127.0.0.1:{port}/orvane-return?flow={flow id}&proof={proof}. It
// answers with a page that sends the user back to the launcher and hands the flow id and
// proof to the flow task.
//
//   auto server = accounts::bind_loopback(*runtime.handle().executor());
//   if (!server) ...;                     // the system's error
//   ... tell the accounts service server->port ...
//   while (auto back = co_await server->returns.receive()) check(back->flow, back->proof);
//   // dropping the server stops listening; the port then refuses connections
// ---------------------------------------------------------------------------------------

// One return from the browser.
struct LoopbackReturn {
  std::string flow;   // 1 to 128 letters and digits
  std::string proof;  // 43 characters of the URL-safe Base64 alphabet

  bool operator==(const LoopbackReturn&) const = default;
};

struct LoopbackLimits {
  // The whole handling of one connection, from the first read to the answer. A browser
  // may connect well before it sends anything, so a silent connection gets all of it too.
  platform::runtime::Duration connection = std::chrono::seconds(5);
  // Connections still reading their request head at once, so no local process can fill
  // the launcher's descriptor table through the port. At the bound the oldest one still
  // reading is closed for a new one, whatever it has sent, so local holders cannot keep
  // the browser's visit out; a head that has already come whole is answered all the same.
  std::size_t at_once = 64;
  // How long a connection keeps its place whatever comes after it: time for a request on
  // its way. At the bound the listener waits until the oldest connection still reading has
  // had this long, so holders that reopen at once cannot push the browser's connection out
  // before its request has come.
  platform::runtime::Duration grace = std::chrono::milliseconds(50);
};

// Returns not yet taken by the flow; later ones are dropped until it takes some.
inline constexpr std::size_t kLoopbackReturnRoom = 8;

namespace detail {
struct ReturnCount {
  std::atomic<std::size_t> held{0};     // offered and not yet taken
  std::atomic<std::size_t> senders{0};  // sending ends alive
};
}  // namespace detail

// A sending end of the return channel. Copies share the channel; it closes for the
// receiver once every copy is gone.
class LoopbackSender {
 public:
  // Hands the return over without waiting; false when the channel already holds
  // kLoopbackReturnRoom returns or the receiver is gone (the return is then dropped).
  bool offer(LoopbackReturn back);

  LoopbackSender(const LoopbackSender& other) : sender_(other.sender_), count_(other.count_) { ++count_->senders; }
  LoopbackSender(LoopbackSender&&) noexcept = default;
  LoopbackSender& operator=(const LoopbackSender&) = delete;
  LoopbackSender& operator=(LoopbackSender&&) = delete;
  ~LoopbackSender() {
    if (count_) --count_->senders;
  }

 private:
  friend struct LoopbackChannel;
  LoopbackSender(platform::runtime::ChannelSender<LoopbackReturn> sender, std::shared_ptr<detail::ReturnCount> count)
      : sender_(std::move(sender)), count_(std::move(count)) {
    ++count_->senders;
  }

  platform::runtime::ChannelSender<LoopbackReturn> sender_;
  std::shared_ptr<detail::ReturnCount> count_;
};

// The one receiving end. Dropping it closes the channel: later offers are dropped.
class LoopbackReturns {
 public:
  // From a runtime coroutine: the next return, or nothing once every sender is gone
  // (the listener stopped and every connection ended) and all returns were taken.
  platform::runtime::Task<std::optional<LoopbackReturn>> receive();
  std::optional<LoopbackReturn> try_receive();
  // True once every sending end is gone: no return can come any more beyond those held.
  bool senders_gone() const;

 private:
  friend struct LoopbackChannel;
  struct Receiving {
    platform::runtime::ChannelReceiver<LoopbackReturn> receiver;
    std::shared_ptr<detail::ReturnCount> count;
  };
  explicit LoopbackReturns(std::shared_ptr<Receiving> receiving) : receiving_(std::move(receiving)) {}

  static platform::runtime::Task<std::optional<LoopbackReturn>> receive_from(std::shared_ptr<Receiving> receiving);

  std::shared_ptr<Receiving> receiving_;
};

// The bounded return channel: room for kLoopbackReturnRoom returns.
struct LoopbackChannel {
  LoopbackSender sender;
  LoopbackReturns returns;

  static LoopbackChannel make();
};

// The running listener task. Dropping it (or stop()) stops the task and closes the
// listening socket; connections already accepted finish on their own.
class LoopbackTask {
 public:
  LoopbackTask(platform::runtime::CancellationToken stop, platform::runtime::JoinHandle<void> task)
      : stop_(std::move(stop)), task_(std::move(task)) {}
  LoopbackTask(LoopbackTask&& other) noexcept
      : stop_(std::exchange(other.stop_, std::nullopt)), task_(std::move(other.task_)) {}
  LoopbackTask& operator=(LoopbackTask&& other) noexcept {
    if (this == &other) return *this;
    stop();
    stop_ = std::exchange(other.stop_, std::nullopt);
    task_ = std::move(other.task_);
    return *this;
  }
  ~LoopbackTask() { stop(); }

  void stop() const {
    if (stop_) stop_->cancel();
  }
  // Completes once the listener has stopped and its socket is closed.
  platform::runtime::Task<void> join();

 private:
  std::optional<platform::runtime::CancellationToken> stop_;  // none once moved from
  platform::runtime::JoinHandle<void> task_;
};

// The handle a browser sign-in keeps while its flow runs.
struct LoopbackServer {
  LoopbackReturns returns;
  LoopbackTask task;
  std::uint16_t port;
};

// Binds 127.0.0.1 on a port the system picks and starts the listener task on `executor`
// (the runtime's executor; each task gets its own strand of it).
tl::expected<LoopbackServer, std::error_code> bind_loopback(const platform::runtime::Executor& executor,
                                                            LoopbackLimits limits = {});

// The listener task: accepts connections until stopped and answers each in a task of its
// own, with at most limits.at_once of them reading their head (see LoopbackLimits::at_once).
platform::runtime::Task<void> serve_loopback(boost::asio::ip::tcp::acceptor listener, LoopbackSender sender,
                                             LoopbackLimits limits = {});

// The task of one connection: reads the request head, answers with the page or
// "404 Not Found", closes the connection, then offers the return it found, if any.
platform::runtime::Task<void> answer_loopback(boost::asio::ip::tcp::socket connection, LoopbackSender sender,
                                              LoopbackLimits limits = {});

// The return named by a request target such as "/orvane-return?flow=abc&proof=...".
std::optional<LoopbackReturn> return_target(std::string_view target);

}  // namespace launcher_core::accounts
