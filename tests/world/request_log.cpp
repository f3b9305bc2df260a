/*
 * Writes answered requests to a file as JSON lines; logged wraps a handler and passes each request
 * with its status to record.
 */
#include "tests/world/request_log.hpp"

#include <nlohmann/json.hpp>

#include "tests/world/publish_world.hpp"

namespace orvane_world {

RequestLog::RequestLog(const std::filesystem::path& file) : file_(file), out_(file, std::ios::trunc) {
  if (!out_) throw std::runtime_error(file.string() + ": cannot be written");
}

void RequestLog::record(const test_support::RecordedRequest& request, int status) {
  // The line is built outside the lock, so under concurrent requests the times may be slightly out
  // of order. "bearer" is true for an Authorization header of any scheme.
  const nlohmann::ordered_json line{{"time", now_timestamp()},
                                    {"method", request.method},
                                    {"path", request.path()},
                                    {"status", status},
                                    {"userAgent", request.header("user-agent").value_or("")},
                                    {"bearer", request.header("authorization").has_value()}};
  // Paths here are ASCII, but a client may send anything: never fail on it.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard guard(mutex_);
  out_ << text << '\n' << std::flush;
}

test_support::Handler logged(RequestLog& log, test_support::Handler handler) {
  // The log is held by reference and must outlive the handler. The line is written before the
  // answer is returned; if the handler throws, nothing is recorded.
  return [&log, handler = std::move(handler)](const test_support::RecordedRequest& request) {
    test_support::Answer answer = handler(request);
    log.record(request, answer.code());
    return answer;
  };
}

}  // namespace orvane_world
