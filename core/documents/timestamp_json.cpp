/*
 * Reads a JSON string as a Timestamp; `out` is assigned only on success, and bad time text is
 * reported through the reader.
 */
#include "core/documents/timestamp_json.hpp"

#include <string_view>
#include <utility>

namespace launcher_core {

bool read_timestamp(platform::json::Reader& reader, Timestamp& out) {
  std::string_view text;
  if (!reader.read_string_view(text)) return false;
  auto timestamp = Timestamp::from_text(text);
  if (!timestamp) return reader.fail(std::move(timestamp.error()));
  out = std::move(*timestamp);
  return true;
}

}  // namespace launcher_core
