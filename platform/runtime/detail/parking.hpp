#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/use_awaitable.hpp>

// The one mechanism behind tokens, one-shots, channels and blocking steps: a
// coroutine parks a completion handler, and any thread may later resume it.
// Resuming only posts to the coroutine's own executor, so no thread outside the
// runtime ever runs or touches the coroutine itself.
namespace platform::runtime::detail {

class Parked {
 public:
  virtual ~Parked() = default;
  // Destroys the parked coroutine without resuming it (the runtime is stopping).
  virtual void abandon() = 0;
};

// What is parked on one execution context. Stopping the context abandons them,
// because parked coroutines often own the object they wait on, and nothing
// else would ever free them.
class ParkingLot final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit ParkingLot(boost::asio::execution_context& context);
  void add(std::weak_ptr<Parked> parked);

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::vector<std::weak_ptr<Parked>> parked_;
  std::size_t prune_at_ = 64;
};

template <class T>
class Waiter final : public Parked {
 public:
  using Handler =
      boost::asio::any_completion_handler<void(boost::system::error_code, std::optional<T>)>;

  Waiter(boost::asio::any_io_executor executor, Handler handler)
      : pending_(Pending{std::move(executor), std::move(handler)}) {}

  // Resumes the coroutine with `value` (moved from only when delivered). Only the
  // first call delivers; returns whether this one did. Safe from any thread.
  bool complete(boost::system::error_code error, std::optional<T>&& value) {
    std::lock_guard lock(mutex_);
    if (!pending_) return false;
    // Deferred: from a runtime worker the coroutine runs there once the current step
    // is done, instead of waking an idle worker; from any other thread it wakes one.
    boost::asio::defer(pending_->executor,
                      [handler = std::move(pending_->handler), error,
                       delivered = std::move(value)]() mutable {
                        std::move(handler)(error, std::move(delivered));
                      });
    pending_.reset();
    return true;
  }

  bool pending() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value();
  }

  void abandon() override {
    std::optional<Pending> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(pending_);
    }
  }

 private:
  struct Pending {
    boost::asio::any_io_executor executor;
    Handler handler;
  };

  mutable std::mutex mutex_;
  std::optional<Pending> pending_;
};

// Suspends the calling coroutine; `attach` receives the waiter and either
// completes it at once or stores it where a later event will. A cancellation
// through the coroutine's slot (a lost race) completes it with
// operation_aborted, which the awaiting coroutine sees as an exception.
// Awaiting the result gives std::optional<T>.
template <class T, class Attach>
auto park(Attach attach) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(boost::system::error_code, std::optional<T>)>(
      [attach = std::move(attach)](auto handler) mutable {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        auto& context = boost::asio::query(executor, boost::asio::execution::context);
        auto waiter = std::make_shared<Waiter<T>>(executor, std::move(handler));
        boost::asio::use_service<ParkingLot>(context).add(waiter);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Waiter<T>>(waiter)](boost::asio::cancellation_type) {
            if (auto w = weak.lock()) w->complete(boost::asio::error::operation_aborted, std::nullopt);
          });
        }
        std::move(attach)(std::move(waiter));
      },
      boost::asio::use_awaitable);
}

}  // namespace platform::runtime::detail
