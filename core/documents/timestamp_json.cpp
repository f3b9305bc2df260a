#include "core/documents/timestamp_json.hpp"

#include "platform/json/record.hpp"

namespace launcher_core {

bool read_timestamp(platform::json::Reader& reader, Timestamp& out) {
  std::string_view text;
  if (!reader.read_string_view(text)) return false;
  auto timestamp = Timestamp::from_text(text);
  if (!timestamp) return reader.fail(std::move(timestamp.error()));
  out = std::move(*timestamp);
  return true;
}

tl::expected<Timestamp, platform::json::Error> timestamp_from_json(platform::json::Reader& reader) {
  return platform::json::read_value<Timestamp>(reader, read_timestamp);
}

}  // namespace launcher_core
