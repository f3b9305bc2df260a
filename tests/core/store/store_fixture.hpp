#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/store/store.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/test_ca.hpp"

// What the store's tests share: a runtime, stores that trust the test CA, and
// the warn records of the store's log target.
namespace launcher_core::store::fixture {

// Collects what the store logs while it lives.
class CapturedLog {
 public:
  CapturedLog() : logger_(platform::log::get("launcher_core::store")) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~CapturedLog() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> lines() {
    sink_->flush();
    std::vector<std::string> lines;
    std::istringstream text(stream_.str());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

 private:
  platform::log::Logger logger_;
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

class StoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<Store> make_store(const std::string& root, Timeouts timeouts = {},
                                    std::vector<signing::TrustedKey> keys = {}) {
    StoreOptions options;
    options.timeouts = timeouts;
    options.extra_ca_file = test_support::test_ca().ca_file;
    auto store = Store::create(*runtime_.handle().executor(), root, std::move(keys), "OrvaneLauncher/test",
                               std::move(options));
    if (!store) throw std::runtime_error(store.error());
    return std::move(*store);
  }

  template <class T>
  T run(platform::runtime::Task<T> task) {
    auto result = runtime_.block_on(std::move(task));
    if (!result) throw std::runtime_error("the task failed: " + result.error().reason);
    return std::move(*result);
  }

  // Declared first so it goes last: clients must be gone before their scheduler.
  platform::runtime::Runtime runtime_ = platform::runtime::Runtime::create(2);
};

}  // namespace launcher_core::store::fixture
