/*
 * Converts between ISO 8601 UTC text and instants, with its own calendar arithmetic on day counts
 * from 1970. Reading goes from Reader through read_fields and fields_are_valid to instant_of.
 * Writing goes from floor_div and civil_from_days to write_text, and from_time then parses what
 * was written, so its text and instant agree. Instants keep whole seconds that may be negative and
 * nanoseconds that count forward, which is why divisions of seconds here round down.
 */
#include "core/documents/timestamp.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/programming_error.hpp"
#include "platform/unicode/unicode.hpp"

namespace launcher_core {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
constexpr std::int32_t kMinYear = -9'999;
constexpr std::int32_t kMaxYear = 9'999;
// Local years beyond this cannot come back into range with an offset under a day;
// the bound only keeps the arithmetic far from overflow.
constexpr std::int32_t kLocalYearBound = 1'000'000;

constexpr const char* kOutOfRange = "local datetime out of valid range";

// Division rounding toward negative infinity, where C++ rounds toward zero. Second -1 is in day
// -1: -1 / 86400 gives 0 with a remainder of the other sign, so 1 is taken off.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must already be 1 to 12, since it indexes the table.
constexpr std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
  constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 in the proleptic Gregorian calendar. The year is counted
// from March so that the leap day falls at its end; 400 years are 146097 days.
constexpr std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  // January and February count as the end of the previous year. 1970-01-01 becomes year 1969, era
  // 4, year 369 of the era.
  const std::int64_t march_year = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(march_year, 400);
  const std::int64_t year_of_era = march_year - era * 400;                       // 0..399
  const std::int64_t month_from_march = (month + 9) % 12;                        // March is 0
  // (153 * m + 2) / 5 is the number of days before month m counted from March: April (1) gives 31,
  // January (10) gives 306.
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;  // 0..365
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  constexpr std::int64_t kEpochFromEraStart = 719'468;  // 0000-03-01 to 1970-01-01
  // For 1970-01-01 the era gives 584388 days and the day of the era is 135080; together they are
  // 719468, so the result is 0.
  return era * 146'097 + day_of_era - kEpochFromEraStart;
}

struct CivilDate {
  std::int64_t year;
  std::uint32_t month;
  std::uint32_t day;
};

// The inverse of days_from_civil, undoing its steps in reverse order.
constexpr CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t shifted = days + 719'468;
  const std::int64_t era = floor_div(shifted, 146'097);
  const std::int64_t day_of_era = shifted - era * 146'097;  // 0..146096
  // The leap days are taken out before dividing by 365, so that the last day of a leap year stays
  // in its year. Day 146096 gives 146096 - 100 + 4 - 1 = 145999, which is year 399; without the
  // last term it would be 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula: day 30 gives 152 / 153 = 0, still March, and day 31 gives 157 / 153
  // = 1, April.
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<std::uint32_t>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month =
      static_cast<std::uint32_t>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  // January and February were counted with the year before, so they get their calendar year back
  // here.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11'017);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).day == 31);

constexpr std::int64_t kMinSeconds = days_from_civil(kMinYear, 1, 1) * kSecondsPerDay;
// Both bounds are inclusive; this one is the last second of December 31, not the midnight that
// starts it.
constexpr std::int64_t kMaxSeconds = days_from_civil(kMaxYear, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;

// Reads the text element by element; every character must match exactly.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return position_ == text_.size(); }

  // A mismatch leaves the position alone, so a caller can try an optional character and go on.
  bool take(char c) {
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }

  bool take_digit(std::uint32_t& digit) {
    if (position_ >= text_.size()) return false;
    const char c = text_[position_];
    if (c < '0' || c > '9') return false;
    digit = static_cast<std::uint32_t>(c - '0');
    ++position_;
    return true;
  }

  // Exactly `count` decimal digits.
  bool take_number(int count, std::uint32_t& value) {
    // At most four digits are asked for here, so the value cannot overflow. A failure part way
    // leaves digits consumed, which is harmless because read_fields then gives up.
    value = 0;
    for (int i = 0; i < count; ++i) {
      std::uint32_t digit;
      if (!take_digit(digit)) return false;
      value = value * 10 + digit;
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// The numbers as read, not yet checked against the calendar.
struct Fields {
  std::int64_t year = 0;
  std::uint32_t month = 0, day = 0, hour = 0, minute = 0, second = 0, nanosecond = 0;
};

std::optional<Fields> read_fields(std::string_view text) {
  Reader in(text);
  Fields f;
  const bool negative = in.take('-');
  // Tried only when there was no "-", so one sign at most is accepted.
  if (!negative) in.take('+');
  std::uint32_t year;
  if (!in.take_number(4, year)) return std::nullopt;
  f.year = negative ? -static_cast<std::int64_t>(year) : year;
  if (!in.take('-') || !in.take_number(2, f.month) || !in.take('-') || !in.take_number(2, f.day))
    return std::nullopt;
  if (!in.take('T') || !in.take_number(2, f.hour) || !in.take(':') || !in.take_number(2, f.minute) ||
      !in.take(':') || !in.take_number(2, f.second))
    return std::nullopt;
  if (in.take('.')) {
    std::uint32_t digit;
    // A point must be followed by at least one digit; "00.Z" is refused.
    if (!in.take_digit(digit)) return std::nullopt;
    int digits = 0;
    std::uint32_t scale = kNanosPerSecond;
    do {
      // Each digit is worth a tenth of the one before: ".05" adds 0 * 100000000 and then 5 *
      // 10000000. Digits past the ninth are still consumed, so the closing "Z" can be found.
      if (digits++ < 9) {
        scale /= 10;
        f.nanosecond += digit * scale;
      }
    } while (in.take_digit(digit));
  }
  if (!in.take('Z') || !in.at_end()) return std::nullopt;
  return f;
}

// The month is tested before the day because days_in_month relies on it. Second 60 is refused, so
// a leap second cannot be read.
bool fields_are_valid(const Fields& f) {
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= days_in_month(f.year, f.month) &&
         f.hour <= 23 && f.minute <= 59 && f.second <= 59 && f.nanosecond < kNanosPerSecond;
}

Timestamp::Instant instant_of(const Fields& f) {
  const std::int64_t seconds = days_from_civil(f.year, f.month, f.day) * kSecondsPerDay +
                               f.hour * 3'600 + f.minute * 60 + f.second;
  // The fraction is added forward even before 1970: half a second before the epoch is second -1
  // with 500000000 nanoseconds.
  return {seconds, f.nanosecond};
}

bool in_range(Timestamp::Instant instant) {
  return instant.seconds >= kMinSeconds && instant.seconds <= kMaxSeconds &&
         instant.nanoseconds < kNanosPerSecond;
}

std::string write_text(Timestamp::Instant utc) {
  // Rounding down keeps second_of_day within 0 to 86399: second -1 becomes day -1 at 23:59:59.
  const std::int64_t days = floor_div(utc.seconds, kSecondsPerDay);
  const std::int64_t second_of_day = utc.seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  char buffer[40];
  // The sign is written apart from the year because the width of four would count it: year -5 must
  // give "-0005", not "-005".
  const int length = std::snprintf(
      buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03uZ", date.year < 0 ? "-" : "",
      static_cast<long long>(std::llabs(date.year)), date.month, date.day,
      static_cast<long long>(second_of_day / 3'600), static_cast<long long>(second_of_day / 60 % 60),
      static_cast<long long>(second_of_day % 60), utc.nanoseconds / 1'000'000);
  // snprintf returns the length it needed, so a value at or above the buffer size would mean cut
  // text.
  platform::expect(length > 0 && static_cast<std::size_t>(length) < sizeof buffer, "a UTC time formats");
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

Timestamp::Timestamp() : Timestamp("1970-01-01T00:00:00.000Z", Instant{}) {}

std::optional<Timestamp> Timestamp::parse(std::string_view text) {
  const std::optional<Fields> fields = read_fields(text);
  if (!fields || !fields_are_valid(*fields)) return std::nullopt;
  // Keeps the caller's text unchanged, so a time read without a fraction is not given one.
  return Timestamp(std::string(text), instant_of(*fields));
}

Timestamp Timestamp::from_time(const DateTime& time) {
  // The local year may lie just outside the range, since the offset can bring it back:
  // 10000-01-01T00:00 at +3600 is 23:00 UTC on 9999-12-31. The final range check is left to the
  // Instant overload.
  const bool valid = time.year >= -kLocalYearBound && time.year <= kLocalYearBound &&
                     time.offset_seconds > -kSecondsPerDay && time.offset_seconds < kSecondsPerDay &&
                     fields_are_valid({time.year, time.month, time.day, time.hour, time.minute,
                                       time.second, time.nanosecond});
  platform::expect(valid, kOutOfRange);
  Instant local = instant_of({time.year, time.month, time.day, time.hour, time.minute, time.second,
                              time.nanosecond});
  // East is positive, so the offset is subtracted: 12:00 at +3600 is 11:00 UTC.
  local.seconds -= time.offset_seconds;
  return from_time(local);
}

Timestamp Timestamp::from_time(Instant utc) {
  platform::expect(in_range(utc), kOutOfRange);
  // Parsing the written text cuts the instant to what the text says: 1234567 nanoseconds are
  // written as ".001" and come back as 1000000.
  std::optional<Timestamp> read_back = parse(write_text(utc));
  platform::expect(read_back.has_value(), "a written timestamp reads back");
  return std::move(*read_back);
}

Timestamp Timestamp::now() {
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  // Rounding down keeps the nanoseconds non-negative for a clock set before 1970.
  const std::int64_t seconds = floor_div(nanos, kNanosPerSecond);
  return from_time(Instant{seconds, static_cast<std::uint32_t>(nanos - seconds * kNanosPerSecond)});
}

tl::expected<Timestamp, std::string> Timestamp::from_text(std::string_view text) {
  std::optional<Timestamp> timestamp = parse(text);
  if (!timestamp) return tl::unexpected(platform::unicode::quoted(text) + " is not an ISO 8601 time in UTC");
  return std::move(*timestamp);
}

Timestamp::DateTime Timestamp::utc() const {
  // The same split as in write_text, but with the full nanoseconds kept; parsed text may hold more
  // than milliseconds.
  const std::int64_t days = floor_div(instant_.seconds, kSecondsPerDay);
  const std::int64_t second_of_day = instant_.seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  return DateTime{
      .year = static_cast<std::int32_t>(date.year),
      .month = date.month,
      .day = date.day,
      .hour = static_cast<std::uint32_t>(second_of_day / 3'600),
      .minute = static_cast<std::uint32_t>(second_of_day / 60 % 60),
      .second = static_cast<std::uint32_t>(second_of_day % 60),
      .nanosecond = instant_.nanoseconds,
      .offset_seconds = 0,
  };
}

}  // namespace launcher_core
