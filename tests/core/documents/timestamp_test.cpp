/*
 * Pins down how Timestamp turns text into a UTC time and a UTC time into text, mostly by running
 * small tables of cases through loops. Reading goes through parse, or from_text when the caller
 * wants an error message, and yields a value that keeps its text as given while exposing the
 * calendar fields and the instant. Writing goes through from_time or now, which produce text with
 * exactly three fraction digits. Several tests join the two directions, feeding written text back
 * to the reader and comparing instants. The tests share no state, only the two small helpers utc
 * and read.
 */
#include "core/documents/timestamp.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/programming_error.hpp"

namespace launcher_core {
namespace {

using DateTime = Timestamp::DateTime;
using Instant = Timestamp::Instant;

// Builds the expected calendar time with the trailing offset fixed at zero. Cases that need a
// local offset spell out the DateTime braces instead, with the offset in seconds as the last
// value.
DateTime utc(std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour = 0,
             std::uint32_t minute = 0, std::uint32_t second = 0, std::uint32_t nanosecond = 0) {
  return DateTime{year, month, day, hour, minute, second, nanosecond, 0};
}

// A text that fails to parse is recorded as a failure but doesn't end the test: the epoch default
// stands in, so the remaining cases of a loop still run.
Timestamp read(std::string_view text) {
  std::optional<Timestamp> timestamp = Timestamp::parse(text);
  EXPECT_TRUE(timestamp.has_value()) << text;
  return timestamp.value_or(Timestamp());
}

TEST(TimestampParseTest, ReadsTheDocumentFormatAndKeepsTheText) {
  // The fraction may have any length from one digit up, and digits past the ninth are cut rather
  // than rounded: a run of twenty nines stays at 999'999'999 and doesn't carry into the next
  // second. The year may carry a sign, "-0000" is plain year 0, and year 0 is a leap year.
  const struct {
    std::string_view text;
    DateTime time;
  } cases[] = {
      {"2026-11-07T19:19:08Z", utc(2026, 11, 7, 19, 19, 8)},
      {"2026-11-07T19:19:08.000Z", utc(2026, 11, 7, 19, 19, 8)},
      {"2026-11-07T19:19:08.5Z", utc(2026, 11, 7, 19, 19, 8, 500'000'000)},
      {"2026-11-07T19:19:08.000000001Z", utc(2026, 11, 7, 19, 19, 8, 1)},
      {"2026-11-07T19:19:08.1234567891Z", utc(2026, 11, 7, 19, 19, 8, 123'456'789)},
      {"2026-11-07T19:19:08.99999999999999999999Z", utc(2026, 11, 7, 19, 19, 8, 999'999'999)},
      {"+2026-11-07T19:19:08Z", utc(2026, 11, 7, 19, 19, 8)},
      {"-0001-01-01T00:00:00Z", utc(-1, 1, 1)},
      {"-0000-01-01T00:00:00Z", utc(0, 1, 1)},
      {"0000-02-29T00:00:00Z", utc(0, 2, 29)},
      {"-0004-02-29T00:00:00Z", utc(-4, 2, 29)},
      {"-0400-02-29T00:00:00Z", utc(-400, 2, 29)},
      {"2000-02-29T00:00:00Z", utc(2000, 2, 29)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
      {"1969-12-31T23:59:59.999Z", utc(1969, 12, 31, 23, 59, 59, 999'000'000)},
      {"-9999-01-01T00:00:00Z", utc(-9999, 1, 1)},
      {"9999-12-31T23:59:59.999999999Z", utc(9999, 12, 31, 23, 59, 59, 999'999'999)},
  };
  for (const auto& c : cases) {
    const Timestamp timestamp = read(c.text);
    EXPECT_EQ(timestamp.text(), c.text);
    EXPECT_EQ(timestamp.utc(), c.time) << c.text;
  }
}

TEST(TimestampParseTest, RefusesEverythingElse) {
  using namespace std::string_view_literals;
  // The entry ending in \0 needs the sv suffix, which keeps the NUL inside the view. Without it
  // the view would stop at the NUL and hold a valid time.
  const std::string_view refused[] = {
      "",
      "2026-11-07T19:19:08.Z",
      "20261-01-01T00:00:00Z",
      "226-01-01T00:00:00Z",
      "++2026-11-07T19:19:08Z",
      "+-2026-11-07T19:19:08Z",
      "2023-02-29T00:00:00Z",
      "2100-02-29T00:00:00Z",
      "-0100-02-29T00:00:00Z",
      "2026-04-31T00:00:00Z",
      "2026-11-00T00:00:00Z",
      "2026-00-10T00:00:00Z",
      "2026-13-10T00:00:00Z",
      "2026-1-07T19:19:08Z",
      "2026-11-07T24:00:00Z",
      "2026-11-07T23:60:00Z",
      "2026-11-07T23:59:60Z",
      "2026-11-07T19:19Z",
      "2026-11-07t19:19:08Z",
      "2026-11-07T19:19:08z",
      "2026-11-07 19:19:08Z",
      "2026-11-07T19:19:08+00:00",
      "2026-11-07T19:19:08.5",
      "2026-11-07T19:19:08",
      "2026-11-07",
      "2026-11-07T19:19:08Z ",
      " 2026-11-07T19:19:08Z",
      "2026-11-07T19:19:08ZZ",
      "2026-11-07T19:19:08Z\0"sv,
      "2026-11-07T19:19:08,5Z",
      "\uff12026-11-07T19:19:08Z",  // a full-width digit
  };
  for (const std::string_view text : refused) {
    EXPECT_FALSE(Timestamp::parse(text).has_value()) << text;
  }
}

TEST(TimestampParseTest, FollowsTheGregorianLeapRuleInEveryEra) {
  for (int year = -800; year <= 2400; ++year) {
    // The rule works for negative years too, because a remainder of zero doesn't depend on sign.
    // For -100, the remainders by 4 and 100 are 0 but the one by 400 is -100, so it is not a leap
    // year; -400 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    char text[32];
    // The sign is printed apart from the digits because %04d counts it in the width: -4 would come
    // out as "-004", one digit short of a valid year.
    std::snprintf(text, sizeof text, "%s%04d-02-29T00:00:00Z", year < 0 ? "-" : "", year < 0 ? -year : year);
    EXPECT_EQ(Timestamp::parse(text).has_value(), leap) << text;
  }
}

TEST(TimestampParseTest, DenotesTheInstantSinceTheUnixEpoch) {
  // Nanoseconds count forward from the whole second at or before the instant, even ahead of the
  // epoch. Half a second before 1970 is therefore {-1, 500'000'000}, not zero seconds and a
  // negative fraction.
  const struct {
    std::string_view text;
    Instant instant;
  } cases[] = {
      {"1970-01-01T00:00:00Z", {0, 0}},
      {"1969-12-31T23:59:59.5Z", {-1, 500'000'000}},
      {"2026-11-07T19:19:08Z", {1'794'079'148, 0}},
      {"0000-01-01T00:00:00Z", {-62'167'219'200, 0}},
      {"-9999-01-01T00:00:00Z", {-377'705'116'800, 0}},
      {"9999-12-31T23:59:59Z", {253'402'300'799, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.text).instant(), c.instant) << c.text;
  }
}

TEST(TimestampOrderTest, ComparesTheInstantNeverTheText) {
  const Timestamp whole = read("2026-11-07T19:19:08Z");
  const Timestamp millis = read("2026-11-07T19:19:08.000Z");
  EXPECT_EQ(whole, millis);
  EXPECT_FALSE(whole < millis);
  EXPECT_FALSE(millis < whole);

  // Digits past the ninth are dropped, so these denote the same instant.
  EXPECT_EQ(read("2026-11-07T19:19:08.1234567891Z"), read("2026-11-07T19:19:08.1234567892Z"));

  // Two of these pairs would sort the wrong way as text: '+' comes before '2', and "-0002" comes
  // after "-0001".
  const struct {
    std::string_view earlier;
    std::string_view later;
  } cases[] = {
      {"2026-11-07T19:19:08.999Z", "2026-11-07T19:19:09Z"},
      {"2025-12-31T23:59:59Z", "+2026-01-01T00:00:00Z"},
      {"-0001-12-31T23:59:59Z", "0000-01-01T00:00:00Z"},
      {"-0002-01-01T00:00:00Z", "-0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.999Z", "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const Timestamp earlier = read(c.earlier);
    const Timestamp later = read(c.later);
    EXPECT_LT(earlier, later) << c.earlier << " < " << c.later;
    EXPECT_GT(later, earlier);
    EXPECT_NE(earlier, later);
  }
}

TEST(TimestampFromTimeTest, WritesUtcWithMillisecondsCut) {
  // The offset is subtracted to reach UTC, and may change the date: 23:30 on 31 December at -3600
  // becomes 00:30 on 1 January of the next year.
  const struct {
    DateTime time;
    std::string_view text;
  } cases[] = {
      {utc(2026, 11, 7, 19, 19, 8), "2026-11-07T19:19:08.000Z"},
      {utc(2026, 11, 7, 12, 0, 0, 123'999'999), "2026-11-07T12:00:00.123Z"},
      {{2026, 11, 7, 21, 19, 8, 999'000'000, 2 * 3600}, "2026-11-07T19:19:08.999Z"},
      {{2026, 12, 31, 23, 30, 0, 0, -3600}, "2027-01-01T00:30:00.000Z"},
      {{2024, 3, 1, 0, 15, 0, 0, 30 * 60}, "2024-02-29T23:45:00.000Z"},
      {utc(0, 1, 1), "0000-01-01T00:00:00.000Z"},
      {utc(-1, 12, 31, 23, 59, 59, 999'999'999), "-0001-12-31T23:59:59.999Z"},
      {utc(-9999, 1, 1), "-9999-01-01T00:00:00.000Z"},
      {utc(9999, 12, 31, 23, 59, 59, 999'999'999), "9999-12-31T23:59:59.999Z"},
      {{10000, 1, 1, 1, 0, 0, 0, 2 * 3600}, "9999-12-31T23:00:00.000Z"},  // local year beyond, UTC within
  };
  for (const auto& c : cases) {
    const Timestamp timestamp = Timestamp::from_time(c.time);
    EXPECT_EQ(timestamp.text(), c.text);
    // Equality with the reread text shows that the cut applies to the stored instant as well:
    // 123'999'999 nanoseconds must be held as 123'000'000, or the two would differ.
    EXPECT_EQ(timestamp, read(c.text)) << c.text;
  }
}

TEST(TimestampFromTimeTest, WritesInstantsBeforeAndAfterTheEpoch) {
  const struct {
    Instant instant;
    std::string_view text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00.000Z"},
      {{-1, 999'999'999}, "1969-12-31T23:59:59.999Z"},
      {{1'794'079'148, 999'999}, "2026-11-07T19:19:08.000Z"},
      {{-377'705'116'800, 0}, "-9999-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    const Timestamp timestamp = Timestamp::from_time(c.instant);
    EXPECT_EQ(timestamp.text(), c.text);
    EXPECT_EQ(timestamp.instant().nanoseconds % 1'000'000, 0u);
  }
}

TEST(TimestampFromTimeTest, WrittenDatesReadBackAcrossTheWholeRange) {
  // The first bound is a midnight, so the division is exact and truncation toward zero can't shift
  // the negative day. The last bound is rounded down to the start of its day.
  constexpr std::int64_t kFirstDay = -377'705'116'800 / 86'400;
  constexpr std::int64_t kLastDay = 253'402'300'799 / 86'400;
  // A stride of 997 days samples about 7,300 dates across the range instead of visiting all 7.3
  // million.
  for (std::int64_t day = kFirstDay; day <= kLastDay; day += 997) {
    // The last second of the day, with a fraction of whole milliseconds, so that cutting loses
    // nothing and the instants can be compared exactly.
    const Instant instant{day * 86'400 + 86'399, 999'000'000};
    const Timestamp timestamp = Timestamp::from_time(instant);
    ASSERT_EQ(timestamp.instant(), instant) << timestamp.text();
    // Goes back through the calendar fields, so the conversion from DateTime must agree with the
    // one from Instant.
    ASSERT_EQ(Timestamp::from_time(timestamp.utc()).text(), timestamp.text());
  }
}

TEST(TimestampFromTimeTest, StopsOutsideTheValidRange) {
  // The first two entries are valid local times that only their offsets push out of range. The
  // last lands on a valid UTC day, yet is refused because an offset must be shorter than a full
  // day.
  const DateTime invalid[] = {
      {9999, 12, 31, 23, 0, 0, 0, -2 * 3600},   // UTC falls in year 10000
      {-9999, 1, 1, 0, 0, 0, 0, 60},            // UTC falls in year -10000
      utc(2026, 13, 1),
      utc(2023, 2, 29),
      utc(2026, 11, 7, 24),
      utc(2026, 11, 7, 23, 59, 60),
      utc(2026, 11, 7, 0, 0, 0, 1'000'000'000),
      {2026, 11, 7, 0, 0, 0, 0, 24 * 3600},
  };
  for (const DateTime& time : invalid) {
    // Caught by hand, since EXPECT_THROW alone would not check the message. Reaching the line
    // after the call means nothing was thrown.
    try {
      Timestamp::from_time(time);
      ADD_FAILURE() << time.year << "-" << time.month << "-" << time.day << " did not stop";
    } catch (const platform::ProgrammingError& error) {
      EXPECT_STREQ(error.what(), "local datetime out of valid range");
    }
  }
  // The nearest values outside each limit: the first second of year 10000, one nanosecond before
  // year -9999 begins, and a nanosecond count that makes a full second.
  const Instant out_of_range[] = {
      {253'402'300'800, 0},
      {-377'705'116'801, 999'999'999},
      {0, 1'000'000'000},
  };
  for (const Instant instant : out_of_range) {
    EXPECT_THROW(Timestamp::from_time(instant), platform::ProgrammingError) << instant.seconds;
  }
}

TEST(TimestampNowTest, IsTheClockCutToMillisecondsAndReadsBack) {
  // Cutting can put the stamp almost a millisecond behind the clock, so the lower bound is moved
  // back by that much.
  const auto before = std::chrono::system_clock::now() - std::chrono::milliseconds(1);
  const Timestamp now = Timestamp::now();
  const auto after = std::chrono::system_clock::now();

  // YYYY-MM-DDTHH:MM:SS.mmmZ: exactly three fraction digits before the zone.
  const std::string& text = now.text();
  // Stops here on a wrong length, because substr below throws when its start lies past the end.
  ASSERT_EQ(text.size(), 24u) << text;
  EXPECT_EQ(text.substr(19, 1), ".");
  EXPECT_EQ(text.find_first_not_of("0123456789", 20), 23u) << text;
  const std::optional<Timestamp> reread = Timestamp::parse(now.text());
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->instant(), now.instant());

  const auto since_epoch = std::chrono::seconds(now.instant().seconds) +
                           std::chrono::nanoseconds(now.instant().nanoseconds);
  // The clock's tick may be coarser than a nanosecond, so the conversion has to be explicit.
  const std::chrono::system_clock::time_point stamped(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  EXPECT_LE(before, stamped);
  EXPECT_LE(stamped, after);
}

TEST(TimestampFromTextTest, NamesTheTextInQuotedForm) {
  // The message shows the input escaped: a real newline appears as a backslash and n, and inner
  // quotes gain a backslash.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"2026-11-07", R"("2026-11-07" is not an ISO 8601 time in UTC)"},
      {"", R"("" is not an ISO 8601 time in UTC)"},
      {"2026-11-07T19:19:08Z\n", R"("2026-11-07T19:19:08Z\n" is not an ISO 8601 time in UTC)"},
      {"say \"now\"", R"("say \"now\"" is not an ISO 8601 time in UTC)"},
  };
  for (const auto& c : cases) {
    const auto result = Timestamp::from_text(c.text);
    // Must stop the test, as error() may not be read from a result that holds a value.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.error);
  }
  const auto good = Timestamp::from_text("+2026-11-07T19:19:08.5Z");
  ASSERT_TRUE(good.has_value());
  // Accepted text is not rewritten: the plus sign and the single fraction digit survive.
  EXPECT_EQ(good->text(), "+2026-11-07T19:19:08.5Z");
}

TEST(TimestampTest, DefaultsToTheEpochAsFromTimeWritesIt) {
  const Timestamp epoch;
  EXPECT_EQ(epoch.text(), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(epoch.instant(), Instant{});
  EXPECT_EQ(epoch.text(), Timestamp::from_time(Instant{}).text());
}

}  // namespace
}  // namespace launcher_core
