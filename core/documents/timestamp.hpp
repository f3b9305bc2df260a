#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace launcher_core {

// A document time: the text exactly as read or written, and the UTC instant it
// denotes. Ordered and compared by the instant only, never by the text.
//
// Read: [+|-]YYYY-MM-DDTHH:MM:SS[.fraction]Z, years -9999 to 9999 of the proleptic
// Gregorian calendar, every character matched exactly; fraction digits beyond the
// ninth are dropped. Written: YYYY-MM-DDTHH:MM:SS.mmmZ, "-" only before a negative
// year, milliseconds cut (not rounded).
class Timestamp {
 public:
  // Seconds since 1970-01-01T00:00:00Z (negative before) and nanoseconds 0..999999999.
  struct Instant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    auto operator<=>(const Instant&) const = default;
  };

  // A civil date-time at an offset from UTC (east positive, less than a day).
  struct DateTime {
    std::int32_t year = 1970;  // -9999 to 9999; 0 is 1 BC
    std::uint32_t month = 1;   // 1 to 12
    std::uint32_t day = 1;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;  // 0 to 59
    std::uint32_t nanosecond = 0;
    std::int32_t offset_seconds = 0;
    bool operator==(const DateTime&) const = default;
  };

  // 1970-01-01T00:00:00.000Z, the same value from_time gives for the epoch.
  Timestamp();

  // None when the text does not follow the reading format.
  static std::optional<Timestamp> parse(std::string_view text);

  // Writes the time in the writing format and reads that text back, so the result
  // is the instant cut to whole milliseconds. Stops with platform::ProgrammingError
  // "local datetime out of valid range" when the fields are not a valid date-time
  // or the UTC time falls outside the years -9999 to 9999.
  static Timestamp from_time(const DateTime& time);
  static Timestamp from_time(Instant utc);

  // The real-time clock, cut to milliseconds.
  static Timestamp now();

  // The reading of a decoded JSON string; the error is the message without the
  // reader's position: "{quoted text} is not an ISO 8601 time in UTC".
  static tl::expected<Timestamp, std::string> from_text(std::string_view text);

  const std::string& text() const { return text_; }
  Instant instant() const { return instant_; }
  // The instant as a date-time at offset zero.
  DateTime utc() const;

  friend bool operator==(const Timestamp& a, const Timestamp& b) { return a.instant_ == b.instant_; }
  friend auto operator<=>(const Timestamp& a, const Timestamp& b) { return a.instant_ <=> b.instant_; }

 private:
  Timestamp(std::string text, Instant instant) : text_(std::move(text)), instant_(instant) {}

  std::string text_;
  Instant instant_;
};

}  // namespace launcher_core
