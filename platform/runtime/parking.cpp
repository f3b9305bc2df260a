#include "platform/runtime/detail/parking.hpp"

#include <algorithm>

namespace platform::runtime::detail {

ParkingLot::ParkingLot(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

void ParkingLot::add(std::weak_ptr<Parked> parked) {
  std::lock_guard lock(mutex_);
  if (parked_.size() >= prune_at_) {
    std::erase_if(parked_, [](const std::weak_ptr<Parked>& entry) { return entry.expired(); });
    prune_at_ = std::max<std::size_t>(64, parked_.size() * 2);
  }
  parked_.push_back(std::move(parked));
}

void ParkingLot::shutdown() {
  std::vector<std::weak_ptr<Parked>> parked;
  {
    std::lock_guard lock(mutex_);
    parked.swap(parked_);
  }
  // Abandoning destroys coroutine frames, which may release other entries;
  // each is locked first so that it outlives its own abandon().
  for (const auto& entry : parked) {
    if (auto alive = entry.lock()) alive->abandon();
  }
}

}  // namespace platform::runtime::detail
