#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace launcher_core {

// A document time: the text exactly as read or written, and the UTC instant it
// denotes. Ordered by the instant only, never by the text.
class Timestamp {
 public:
  // Seconds since 1970-01-01T00:00:00Z (negative before) and nanoseconds 0..999999999.
  struct Instant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    auto operator<=>(const Instant&) const = default;
  };

  static std::optional<Timestamp> parse(std::string_view text);
  // A time at the given offset from UTC (in seconds); cut to whole milliseconds.
  static Timestamp from_time(Instant utc, std::int32_t offset_seconds = 0);
  static Timestamp now();
  // The reading of a decoded JSON string; the error is the message without position:
  // "{quoted text} is not an ISO 8601 time in UTC".
  static tl::expected<Timestamp, std::string> from_text(std::string_view text);

  const std::string& text() const { return text_; }
  Instant instant() const { return instant_; }

  friend bool operator==(const Timestamp& a, const Timestamp& b) { return a.instant_ == b.instant_; }
  friend auto operator<=>(const Timestamp& a, const Timestamp& b) { return a.instant_ <=> b.instant_; }

 private:
  Timestamp(std::string text, Instant instant) : text_(std::move(text)), instant_(instant) {}

  std::string text_;
  Instant instant_;
};

}  // namespace launcher_core
