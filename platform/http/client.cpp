#include "platform/http/client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/driver.hpp"
#include "platform/http/fields.hpp"
#include "platform/http/transfer.hpp"
#include "platform/runtime/run_on.hpp"

namespace platform::http {
namespace detail {

struct ResponseMaker {
  static Response make(std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> transfer,
                       std::shared_ptr<void> stop_hook = {}) {
    Response response;
    response.stop_hook_ = std::move(stop_hook);
    response.status_ = transfer->head().status;
    response.version_ = transfer->head().version;
    response.headers_ = transfer->head().headers;
    response.driver_ = std::move(driver);
    response.transfer_ = std::move(transfer);
    response.body_over_ = std::make_shared<std::atomic<bool>>(false);
    response.abandoned_ = std::make_shared<std::optional<std::string>>();
    return response;
  }
};

// The connection pool that a Client and its copies share, made by the first send.
class Pool {
 public:
  Pool(boost::asio::any_io_executor executor, ClientSettings settings, std::optional<std::string> extra_ca)
      : executor_(std::move(executor)), settings_(std::move(settings)), extra_ca_(std::move(extra_ca)) {}

  tl::expected<std::shared_ptr<Driver>, Error> driver();
  // Set once, at construction.
  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  std::mutex mutex_;
  boost::asio::any_io_executor executor_;
  ClientSettings settings_;
  std::optional<std::string> extra_ca_;
  std::shared_ptr<Driver> driver_;
  std::optional<Error> failure_;
};

}  // namespace detail

namespace {

using ChunkResult = tl::expected<std::optional<std::string>, Error>;
using SendResult = tl::expected<Response, Error>;

Error cancelled_error() { return Error{ErrorKind::Cancelled, "the wait was cancelled"}; }

boost::asio::awaitable<bool> wait_was_cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

Error timed_out_error() { return Error{ErrorKind::TimedOut, "no data within the time limit"}; }
Error no_head_error() { return Error{ErrorKind::TimedOut, "no answer within the time limit"}; }

using Deadline = boost::asio::steady_timer::time_point;

// The token may fire on any thread: the flag is set there, the waiter woken on the strand.
std::shared_ptr<void> interrupt_on(const platform::runtime::CancellationToken& token,
                                   const std::shared_ptr<detail::Driver>& driver,
                                   const std::shared_ptr<detail::Transfer>& transfer) {
  auto interrupt = [strand = driver->strand(), flag = transfer->interruption(),
                    weak = std::weak_ptr<detail::Transfer>(transfer)] {
    flag->store(true, std::memory_order_release);
    boost::asio::post(strand, [weak] {
      if (auto alive = weak.lock()) alive->wake_interrupted();
    });
  };
  return token.on_cancel(std::move(interrupt));
}

// What a send waits with besides its caller's cancellation: an optional limit and token.
struct SendLimits {
  Deadline deadline = Deadline::max();
  std::optional<platform::runtime::CancellationToken> token;
};

// These run on the driver's strand. A cancelled caller is seen before each wait, so a
// cancellation that came in while the coroutine was busy is never missed.
boost::asio::awaitable<SendResult> send_on_strand(std::shared_ptr<detail::Driver> driver, Request request,
                                                  SendLimits limits) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  auto started = driver->start(request);
  if (!started) co_return tl::unexpected(std::move(started.error()));
  std::shared_ptr<detail::Transfer> transfer = std::move(*started);
  std::shared_ptr<void> stop_hook;
  if (limits.token) stop_hook = interrupt_on(*limits.token, driver, transfer);
  for (;;) {
    if (transfer->head_arrived()) co_return detail::ResponseMaker::make(driver, transfer, std::move(stop_hook));
    if (transfer->finished()) co_return tl::unexpected(*transfer->failure());
    const bool cancelled = co_await wait_was_cancelled();
    if (cancelled || transfer->interrupted()) {
      driver->abandon(*transfer);
      co_return tl::unexpected(cancelled_error());
    }
    if (boost::asio::steady_timer::clock_type::now() >= limits.deadline) {
      driver->abandon(*transfer);
      co_return tl::unexpected(no_head_error());
    }
    co_await transfer->wait(limits.deadline);
  }
}

boost::asio::awaitable<ChunkResult> next_chunk_on_strand(std::shared_ptr<detail::Driver> driver,
                                                         std::shared_ptr<detail::Transfer> transfer,
                                                         std::string spare,
                                                         std::shared_ptr<std::atomic<bool>> body_over,
                                                         std::optional<std::chrono::milliseconds> limit) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  const Deadline deadline = limit ? boost::asio::steady_timer::clock_type::now() + *limit : Deadline::max();
  for (;;) {
    if (transfer->interrupted()) {
      // Memory handed back still serves the transfer's later bytes or the next transfer.
      driver->keep_spare(std::move(spare));
      co_return tl::unexpected(cancelled_error());
    }
    std::string body = driver->take_body(*transfer, std::move(spare));
    if (!body.empty()) {
      if (transfer->finished() && !transfer->failure()) {
        // These are the last bytes: the transfer's memory goes back to the pool now.
        driver->take_body(*transfer, std::string());
        body_over->store(true, std::memory_order_release);
      }
      co_return ChunkResult(std::optional<std::string>(std::move(body)));
    }
    if (transfer->finished()) {
      if (transfer->failure()) co_return tl::unexpected(*transfer->failure());
      co_return ChunkResult(std::optional<std::string>());
    }
    const bool cancelled = co_await wait_was_cancelled();
    if (cancelled) co_return tl::unexpected(cancelled_error());
    if (boost::asio::steady_timer::clock_type::now() >= deadline) co_return tl::unexpected(timed_out_error());
    co_await transfer->wait(deadline);
    // A cancelled wait leaves what arrived meanwhile for the next call.
    if (co_await wait_was_cancelled()) co_return tl::unexpected(cancelled_error());
  }
}

boost::asio::awaitable<ChunkResult> end_of_body() { co_return ChunkResult(std::optional<std::string>()); }

boost::asio::awaitable<ChunkResult> chunk_of(std::string bytes) {
  co_return ChunkResult(std::optional<std::string>(std::move(bytes)));
}

// A chunk can be taken on the strand just as the caller gives up on the wait (a race
// with another operation): it is kept for the next call instead of being lost.
boost::asio::awaitable<ChunkResult> kept_if_abandoned(platform::runtime::Task<ChunkResult> reading,
                                                      std::shared_ptr<std::optional<std::string>> abandoned) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  ChunkResult result = co_await std::move(reading);
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none && result && *result) {
    *abandoned = std::move(**result);
    co_return tl::unexpected(cancelled_error());
  }
  co_return result;
}

template <class Result>
boost::asio::awaitable<Result> fail_with(Error error) {
  co_return tl::unexpected(std::move(error));
}

// Close-on-exec, unlike a stream's file: a process started meanwhile keeps nothing open.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char piece[16384];
  for (;;) {
    const ssize_t count = ::read(fd, piece, sizeof piece);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ::close(fd);
      if (count < 0) return std::nullopt;
      return text;
    }
    text.append(piece, static_cast<std::size_t>(count));
  }
}

// The extra CA's PEM text, read when the client is built so that a bad file shows at once.
tl::expected<std::string, std::string> read_extra_ca(const std::filesystem::path& extra_ca_file) {
  auto extra = read_whole_file(extra_ca_file);
  if (!extra || extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return tl::unexpected(extra_ca_file.string() + ": not a readable PEM certificate file");
  return std::move(*extra);
}

// The extra CA beside the system's certificates. libcurl takes a CA blob in place of its
// CA file and builds the blob's store anew for each connection, so the system's
// certificates come from its hashed folder, read one at a time as a peer needs them;
// only without such a folder do they join the blob.
void trust_extra_ca(detail::ClientSettings& settings, std::string extra) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info && info->capath && std::filesystem::is_directory(info->capath)) {
    settings.ca_bundle = std::move(extra);
    settings.ca_folder = info->capath;
    return;
  }
  std::string bundle;
  if (info && info->cainfo) {
    if (auto system = read_whole_file(info->cainfo)) bundle = std::move(*system);
  }
  bundle += "\n";
  bundle += extra;
  settings.ca_bundle = std::move(bundle);
}

}  // namespace

Response::Response(Response&& other) noexcept
    : driver_(std::move(other.driver_)),
      transfer_(std::move(other.transfer_)),
      body_over_(std::move(other.body_over_)),
      abandoned_(std::move(other.abandoned_)),
      stop_hook_(std::move(other.stop_hook_)),
      status_(other.status_),
      version_(other.version_),
      headers_(std::move(other.headers_)) {}

Response& Response::operator=(Response&& other) noexcept {
  if (this == &other) return *this;
  Response dropped(std::move(*this));
  driver_ = std::move(other.driver_);
  transfer_ = std::move(other.transfer_);
  body_over_ = std::move(other.body_over_);
  abandoned_ = std::move(other.abandoned_);
  stop_hook_ = std::move(other.stop_hook_);
  status_ = other.status_;
  version_ = other.version_;
  headers_ = std::move(other.headers_);
  return *this;
}

Response::~Response() {
  if (!transfer_) return;
  auto strand = driver_->strand();
  // Deferred: the strand takes it on this thread once the caller's step is done.
  boost::asio::defer(strand, [driver = std::move(driver_), transfer = std::move(transfer_)] {
    driver->abandon(*transfer);
  });
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  return detail::find_header(headers_, name);
}

std::optional<std::uint64_t> Response::content_length() const { return detail::declared_content_length(headers_); }

boost::asio::awaitable<tl::expected<std::optional<std::string>, Error>> Response::next_chunk(std::string spare) {
  return next_chunk_within(std::move(spare), std::nullopt);
}

boost::asio::awaitable<tl::expected<std::optional<std::string>, Error>> Response::next_chunk(
    std::string spare, std::chrono::milliseconds limit) {
  return next_chunk_within(std::move(spare), limit);
}

void Response::stop_on(const platform::runtime::CancellationToken& token) {
  if (!transfer_) return;
  stop_hook_ = interrupt_on(token, driver_, transfer_);
}

boost::asio::awaitable<tl::expected<std::optional<std::string>, Error>> Response::next_chunk_within(
    std::string spare, std::optional<std::chrono::milliseconds> limit) {
  if (!transfer_) return fail_with<ChunkResult>(Error{ErrorKind::Other, "the response was moved away"});
  if (*abandoned_) {
    std::string kept = std::move(**abandoned_);
    abandoned_->reset();
    return chunk_of(std::move(kept));
  }
  if (body_over_->load(std::memory_order_acquire)) {
    if (detail::Transfer::is_body_buffer(spare)) {
      boost::asio::post(driver_->strand(), [driver = driver_, transfer = transfer_, spare = std::move(spare)]() mutable {
        driver->take_body(*transfer, std::move(spare));
      });
    }
    return end_of_body();
  }
  auto reading = platform::runtime::run_on(driver_->strand(),
                                           next_chunk_on_strand(driver_, transfer_, std::move(spare), body_over_, limit));
  return kept_if_abandoned(std::move(reading), abandoned_);
}

namespace detail {

tl::expected<std::shared_ptr<Driver>, Error> Pool::driver() {
  std::lock_guard lock(mutex_);
  if (driver_) return driver_;
  if (failure_) return tl::unexpected(*failure_);
  // Thread-safe in this libcurl; done once per process and never undone.
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (started != CURLE_OK) {
    failure_ = Error{ErrorKind::Other, std::string("libcurl did not start: ") + curl_easy_strerror(started)};
    return tl::unexpected(*failure_);
  }
  if (extra_ca_) {
    trust_extra_ca(settings_, std::move(*extra_ca_));
    extra_ca_.reset();
  }
  auto made = Driver::make(executor_, std::move(settings_));
  if (!made) {
    failure_ = Error{ErrorKind::Other, std::move(made.error())};
    return tl::unexpected(*failure_);
  }
  driver_ = std::move(*made);
  return driver_;
}

}  // namespace detail

tl::expected<Client, std::string> Client::create(boost::asio::any_io_executor executor, ClientOptions options) {
  if (!detail::is_field_value(options.user_agent)) return tl::unexpected(std::string("the user agent is not a valid header value"));
  if (options.connect_timeout <= std::chrono::milliseconds(0))
    return tl::unexpected(std::string("the connect time-out must be positive"));

  detail::ClientSettings settings{std::move(options.user_agent), options.connect_timeout, {}};
  std::optional<std::string> extra_ca;
  if (options.extra_ca_file) {
    auto read = read_extra_ca(*options.extra_ca_file);
    if (!read) return tl::unexpected(std::move(read.error()));
    extra_ca = std::move(*read);
  }
  return Client(std::make_shared<detail::Pool>(std::move(executor), std::move(settings), std::move(extra_ca)));
}

boost::asio::any_io_executor Client::executor() const { return pool_->executor(); }

boost::asio::awaitable<tl::expected<Response, Error>> Client::send(Request request) const {
  if (!pool_) return fail_with<SendResult>(Error{ErrorKind::Other, "the client was moved away"});
  auto driver = pool_->driver();
  if (!driver) return fail_with<SendResult>(std::move(driver.error()));
  auto strand = (*driver)->strand();
  return platform::runtime::run_on(strand, send_on_strand(std::move(*driver), std::move(request), SendLimits{}));
}

boost::asio::awaitable<tl::expected<Response, Error>> Client::send(
    Request request, std::chrono::milliseconds limit, const platform::runtime::CancellationToken& token) const {
  if (!pool_) return fail_with<SendResult>(Error{ErrorKind::Other, "the client was moved away"});
  // Counted from here, as a timer raced against the whole send would be.
  SendLimits limits{boost::asio::steady_timer::clock_type::now() + limit, token};
  if (token.is_cancelled()) return fail_with<SendResult>(cancelled_error());
  auto driver = pool_->driver();
  if (!driver) return fail_with<SendResult>(std::move(driver.error()));
  auto strand = (*driver)->strand();
  return platform::runtime::run_on(strand, send_on_strand(std::move(*driver), std::move(request), std::move(limits)));
}

}  // namespace platform::http
