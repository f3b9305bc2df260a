#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "tests/support/scripted_server.hpp"

namespace orvane_world {

// One JSON line per answered request, appended and flushed at once so a test reading the
// file sees every request answered so far. Only the method, the path without its query,
// the status, the user agent and whether a bearer token came: never a body, a header value
// that carries a secret, or a query. Thread-safe.
class RequestLog {
 public:
  // Creates the file, or empties it.
  explicit RequestLog(const std::filesystem::path& file);

  void record(const test_support::RecordedRequest& request, int status);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::ofstream out_;
};

// A handler that answers as `handler` does and records each request with its status.
test_support::Handler logged(RequestLog& log, test_support::Handler handler);

}  // namespace orvane_world
