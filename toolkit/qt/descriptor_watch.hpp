#pragma once

#include <functional>
#include <memory>

#include "toolkit/app.hpp"

namespace toolkit {

// Calls `on_readable` on the UI thread, through App::guard, each time the descriptor has
// data to read, for as long as the watch lives. The callback reads the data; the
// descriptor stays the caller's. Made and ended on the UI thread of a toolkit::Application.
class DescriptorWatch {
 public:
  DescriptorWatch(App& app, int fd, std::function<void()> on_readable);
  ~DescriptorWatch();
  DescriptorWatch(const DescriptorWatch&) = delete;
  DescriptorWatch& operator=(const DescriptorWatch&) = delete;

 private:
  struct Notifier;
  std::unique_ptr<Notifier> notifier_;
};

}  // namespace toolkit
