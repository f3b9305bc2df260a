#pragma once

#include <utility>

#include <tl/expected.hpp>

#include "core/base/io_error.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/task.hpp"

namespace launcher_core {

// Runs a blocking file step on the runtime's blocking pool. A step the pool cannot
// complete gives IoError::background_failure().
template <class T, class F>
platform::runtime::Task<tl::expected<T, IoError>> on_pool(F step) {
  auto blocking = platform::runtime::spawn_blocking(std::move(step));
  auto done = co_await std::move(blocking);
  if (!done) co_return tl::unexpected(IoError::background_failure());
  co_return std::move(*done);
}

}  // namespace launcher_core
