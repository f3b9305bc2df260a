#pragma once

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "platform/log/log.hpp"

namespace test_support {

// What one log target writes, as "LEVEL message" lines ("warning the launcher
// ..."). A target's sink is added on first use and never removed, so no logging
// thread sees the list change; tests clear it before the step they look at.
//
//   auto& log = LogCapture::of("orvane_launcher::instance");
//   log.clear(); ...; EXPECT_EQ(log.count("warning the launcher already running did not answer"), 1);
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static LogCapture& of(std::string_view target) { return of({target}); }
  // One list for several targets, in the order their lines were written.
  static LogCapture& of(std::initializer_list<std::string_view> targets) {
    static std::mutex made_mutex;
    static std::map<std::string, std::shared_ptr<LogCapture>, std::less<>> made;
    std::string key;
    for (const auto target : targets) key.append(target).push_back(' ');
    std::lock_guard guard(made_mutex);
    auto found = made.find(key);
    if (found == made.end()) {
      auto sink = std::make_shared<LogCapture>();
      for (const auto target : targets) platform::log::get(target)->sinks().push_back(sink);
      found = made.emplace(std::move(key), std::move(sink)).first;
    }
    return *found->second;
  }

  void clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  std::size_t count(std::string_view line) {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    const auto level = spdlog::level::to_string_view(message.level);
    lines_.push_back(std::string(level.data(), level.size()) + " " +
                     std::string(message.payload.data(), message.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

}  // namespace test_support
