/*
 * Checks the runtime's calendar, time-of-day, text parsing, formatting and clock functions against
 * tables of expected results, using the helpers D and T to build values from plain integers. Day
 * numbers count 0000-01-01 as day 0 and 9999-12-31 as day 3652424. Date arithmetic outside that
 * span yields nullopt, while relative_time clamps to the same day. Round-trip tests feed formatted
 * text back through the parsers. The clock tests swap in a fixed Clock through set_clock and
 * restore the system clock with nullptr before leaving.
 */
#include "host/runtime/datetime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace qmrt {
namespace {

// Extremes that make relative_date, relative_time and relative_datetime face inputs whose naive
// sums would overflow int64_t.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// Month and day are cast to uint8_t, so values past 255 wrap; the validity tests below pass plain
// ints straight to is_valid_date instead of going through D.
Date D(int32_t y, int m, int d) { return Date{y, static_cast<uint8_t>(m), static_cast<uint8_t>(d)}; }
// Microseconds default to 0, so T(h, m, s) names a whole second.
Time T(int h, int m, int s, uint32_t us = 0) {
  return Time{static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s), us};
}

// Gregorian rule applied to every year: divisible by 4, except centuries not divisible by 400.
// Year 0 counts as leap and 1582 gets no special case.
TEST(DateTimeCalendar, LeapYears) {
  struct Case {
    int32_t year;
    bool leap;
  };
  const Case kCases[] = {{0, true},    {1, false},    {4, true},     {100, false}, {200, false},
                         {400, true},  {1582, false}, {1900, false}, {2000, true}, {2023, false},
                         {2024, true}, {2100, false}, {9996, true},  {9999, false}};
  for (const Case& c : kCases) EXPECT_EQ(is_leap_year(c.year), c.leap) << c.year;
}

TEST(DateTimeCalendar, ValidDatesAndTimes) {
  struct DateCase {
    int32_t y;
    int m;
    int d;
    bool valid;
  };
  // Valid years run 0..9999. Month 256 + 1 checks that is_valid_date sees the full int, since a
  // uint8_t cast would wrap 257 to 1 and pass.
  const DateCase kDates[] = {{0, 1, 1, true},      {0, 2, 29, true},         {1, 2, 29, false},
                             {1900, 2, 29, false}, {2000, 2, 29, true},      {9999, 12, 31, true},
                             {10000, 1, 1, false}, {-1, 12, 31, false},      {2024, 0, 1, false},
                             {2024, 13, 1, false}, {2024, 4, 31, false},     {2024, 1, 0, false},
                             {2024, 1, 32, false}, {2024, 256 + 1, 1, false}};
  for (const DateCase& c : kDates) {
    EXPECT_EQ(is_valid_date(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
    // date_from_parts must accept exactly the dates is_valid_date accepts.
    EXPECT_EQ(date_from_parts(c.y, c.m, c.d).has_value(), c.valid) << c.y << "-" << c.m << "-" << c.d;
  }
  struct TimeCase {
    int h;
    int m;
    int s;
    int64_t us;
    bool valid;
  };
  // Microseconds must lie in 0..999999; us is int64_t so that -1 reaches the check as negative.
  const TimeCase kTimes[] = {{0, 0, 0, 0, true},   {23, 59, 59, 999999, true}, {24, 0, 0, 0, false},
                             {0, 60, 0, 0, false}, {0, 0, 60, 0, false},       {0, 0, 0, 1000000, false},
                             {-1, 0, 0, 0, false}, {0, 0, 0, -1, false}};
  for (const TimeCase& c : kTimes) {
    EXPECT_EQ(is_valid_time(c.h, c.m, c.s, c.us), c.valid) << c.h << ":" << c.m << ":" << c.s << "." << c.us;
    EXPECT_EQ(time_from_parts(c.h, c.m, c.s, c.us).has_value(), c.valid);
  }
  // The default DateTime must itself be valid, while a bad date part makes the whole DateTime
  // invalid.
  EXPECT_TRUE(is_valid(kDefaultDateTime));
  EXPECT_FALSE(is_valid(DateTime{D(2024, 2, 30), kDefaultTime}));
}

TEST(DateTimeCalendar, DayNumbersRoundTripDayByDay) {
  struct Range {
    int32_t first_year;
    int32_t last_year;
  };
  // Ranges straddle the start of year 0, the 1582 calendar change (no gap is expected), the
  // non-leap century 1900, the leap century 2000 and the top year 9999.
  const Range kRanges[] = {{0, 5}, {1581, 1583}, {1899, 1901}, {1999, 2001}, {9998, 9999}};
  for (const Range& r : kRanges) {
    // expected starts at January 1 of the range and rises by one per day, so a skipped or doubled
    // day makes both conversions disagree from that day on.
    int64_t expected = day_number(D(r.first_year, 1, 1));
    for (int32_t y = r.first_year; y <= r.last_year; ++y) {
      for (int m = 1; m <= 12; ++m) {
        for (int d = 1; d <= days_in_month(y, m); ++d) {
          const Date date = D(y, m, d);
          ASSERT_EQ(day_number(date), expected) << date_text(date);
          ASSERT_EQ(date_from_day_number(expected), date) << expected;
          ++expected;
        }
      }
    }
  }
}

TEST(DateTimeCalendar, KnownDayNumbers) {
  struct Case {
    Date date;
    int64_t number;
  };
  // Worked values: year 0 is leap, so 0001-01-01 is day 366 and 0004-01-01 is 366 + 3 × 365 =
  // 1461. A 400-year cycle is 146097 days, and 1970-01-01 is day 719528.
  const Case kCases[] = {{D(0, 1, 1), 0},         {D(0, 2, 29), 59},       {D(0, 3, 1), 60},
                         {D(1, 1, 1), 366},       {D(4, 1, 1), 1461},      {D(400, 1, 1), 146097},
                         {D(1970, 1, 1), 719528}, {D(2000, 1, 1), 730485}, {D(9999, 12, 31), 3652424}};
  for (const Case& c : kCases) EXPECT_EQ(day_number(c.date), c.number) << date_text(c.date);
  // Day numbers just outside 0..3652424, and kInt64Min, must give nullopt rather than wrap.
  EXPECT_EQ(date_from_day_number(-1), std::nullopt);
  EXPECT_EQ(date_from_day_number(3652425), std::nullopt);
  EXPECT_EQ(date_from_day_number(kInt64Min), std::nullopt);
  // days_after counts from the first date to the second: 2000 is leap, so one year is 366 days and
  // the reverse is -366. Since 1900 is not leap, Feb 28 to Mar 1 is 1 day.
  EXPECT_EQ(days_after(D(2000, 1, 1), D(2001, 1, 1)), 366);
  EXPECT_EQ(days_after(D(2001, 1, 1), D(2000, 1, 1)), -366);
  EXPECT_EQ(days_after(D(1900, 2, 28), D(1900, 3, 1)), 1);
}

TEST(DateTimeCalendar, DayOfWeek) {
  struct Case {
    Date date;
    int weekday;  // 1 Sunday .. 7 Saturday
  };
  // With 1 as Sunday, the 1970-01-01 Thursday is 5 and the first day of the range, 0000-01-01, is
  // a Saturday, 7.
  const Case kCases[] = {{D(2023, 1, 1), 1},   {D(1970, 1, 1), 5}, {D(2000, 1, 1), 7},
                         {D(2000, 2, 29), 3},  {D(0, 1, 1), 7},    {D(9999, 12, 31), 6},
                         {D(1582, 10, 15), 6}, {D(2024, 3, 7), 5}, {D(2024, 3, 11), 2}};
  for (const Case& c : kCases) EXPECT_EQ(day_of_week(c.date), c.weekday) << date_text(c.date);
}

TEST(DateTimeCalendar, RelativeDates) {
  struct Case {
    Date from;
    int64_t days;
    std::optional<Date> expected;
  };
  // Steps cross February in leap and non-leap years and year ends. Anything landing before
  // 0000-01-01 or after 9999-12-31 must give nullopt, including the int64 extremes.
  const Case kCases[] = {{D(2000, 2, 28), 1, D(2000, 2, 29)},
                         {D(2000, 2, 29), 1, D(2000, 3, 1)},
                         {D(1900, 2, 28), 1, D(1900, 3, 1)},
                         {D(2023, 12, 31), 1, D(2024, 1, 1)},
                         {D(2024, 1, 1), -1, D(2023, 12, 31)},
                         {D(2024, 3, 1), -1, D(2024, 2, 29)},
                         {D(2000, 1, 1), 366, D(2001, 1, 1)},
                         {D(2024, 5, 5), 0, D(2024, 5, 5)},
                         {D(0, 1, 1), 0, D(0, 1, 1)},
                         {D(0, 1, 1), -1, std::nullopt},
                         {D(9999, 12, 31), 1, std::nullopt},
                         {D(2000, 1, 1), kInt64Max, std::nullopt},
                         {D(2000, 1, 1), kInt64Min, std::nullopt}};
  for (const Case& c : kCases) {
    EXPECT_EQ(relative_date(c.from, c.days), c.expected) << date_text(c.from) << " + " << c.days;
  }
}

TEST(DateTimeTimeOfDay, SecondsDifferenceIgnoresFractions) {
  // Only whole seconds count, and the sign follows second minus first: 1 - 86399 = -86398.
  // Likewise 10:00:00.999999 to 10:00:01 counts 1 though they are a microsecond apart.
  EXPECT_EQ(seconds_after(T(23, 59, 59), T(0, 0, 1)), -86398);
  EXPECT_EQ(seconds_after(T(0, 0, 0), T(23, 59, 59)), 86399);
  EXPECT_EQ(seconds_after(T(10, 0, 0, 999999), T(10, 0, 1, 0)), 1);
  EXPECT_EQ(seconds_after(T(10, 0, 0, 0), T(10, 0, 0, 999999)), 0);
}

TEST(DateTimeTimeOfDay, RelativeTimeStaysWithinTheDay) {
  struct Case {
    Time from;
    int64_t seconds;
    Time expected;
  };
  // relative_time never crosses midnight: 23:59:50 + 10 would be 24:00:00 and is held at 23:59:59.
  // A move that stays inside the day keeps the microseconds, but a clamped result has zero
  // fraction.
  const Case kCases[] = {{T(23, 59, 50), 9, T(23, 59, 59)},
                         {T(23, 59, 50), 10, T(23, 59, 59)},
                         {T(0, 0, 10), -10, T(0, 0, 0)},
                         {T(0, 0, 10), -11, T(0, 0, 0)},
                         {T(12, 0, 0, 500000), 1, T(12, 0, 1, 500000)},
                         {T(23, 59, 59, 500000), 1, T(23, 59, 59)},  // the clamp carries no fraction
                         {T(0, 0, 0, 500000), -1, T(0, 0, 0)},
                         {T(6, 0, 0), 3600 * 12, T(18, 0, 0)},
                         {T(6, 0, 0), kInt64Max, T(23, 59, 59)},
                         {T(6, 0, 0), kInt64Min, T(0, 0, 0)}};
  for (const Case& c : kCases) {
    EXPECT_EQ(relative_time(c.from, c.seconds), c.expected) << time_text(c.from) << " + " << c.seconds;
  }
}

TEST(DateTimeTimeOfDay, DateTimeSecondsAcrossDays) {
  const DateTime kJan1Late{D(2024, 1, 1), T(23, 0, 0)};
  const DateTime kJan2Early{D(2024, 1, 2), T(1, 0, 0)};
  // 23:00 on Jan 1 to 01:00 on Jan 2 is two hours, 7200 seconds, and the reverse is negative.
  EXPECT_EQ(datetime_seconds_after(kJan1Late, kJan2Early), 7200);
  EXPECT_EQ(datetime_seconds_after(kJan2Early, kJan1Late), -7200);
  // datetime_seconds counts from 0000-01-01 00:00:00, so one day and one second give 86400 + 1.
  EXPECT_EQ(datetime_seconds(DateTime{D(0, 1, 2), T(0, 0, 1)}), 86401);

  struct Case {
    DateTime from;
    int64_t seconds;
    std::optional<DateTime> expected;
  };
  // relative_datetime carries across days and keeps the fraction. -90000 is 25 hours: 2000-03-01
  // 00:30 minus 24 h is 02-29 00:30, and one more hour gives 02-28 23:30. Unlike relative_time,
  // results outside the calendar range give nullopt rather than a clamp.
  const Case kCases[] = {
      {{D(2024, 12, 31), T(23, 59, 59)}, 1, DateTime{D(2025, 1, 1), T(0, 0, 0)}},
      {{D(2000, 3, 1), T(0, 30, 0)}, -90000, DateTime{D(2000, 2, 28), T(23, 30, 0)}},
      {{D(2000, 3, 1), T(0, 30, 0, 250)}, 86400, DateTime{D(2000, 3, 2), T(0, 30, 0, 250)}},
      {{D(9999, 12, 31), T(23, 59, 59)}, 1, std::nullopt},
      {{D(0, 1, 1), T(0, 0, 0)}, -1, std::nullopt},
      {{D(2000, 1, 1), T(0, 0, 0)}, kInt64Max, std::nullopt},
      {{D(2000, 1, 1), T(0, 0, 0)}, kInt64Min, std::nullopt}};
  for (const Case& c : kCases) {
    EXPECT_EQ(relative_datetime(c.from, c.seconds), c.expected)
        << datetime_text(c.from) << " + " << c.seconds;
  }
}

TEST(DateTimeValues, Ordering) {
  // Ordering runs field by field: year, month, day, then hour through microsecond.
  EXPECT_LT(D(1999, 12, 31), D(2000, 1, 1));
  EXPECT_LT(D(2000, 1, 31), D(2000, 2, 1));
  EXPECT_LT(T(9, 59, 59, 999999), T(10, 0, 0));
  EXPECT_LT((DateTime{D(2000, 1, 1), T(23, 0, 0)}), (DateTime{D(2000, 1, 2), T(0, 0, 0)}));
  // The default date is 1900-01-01 and the default time is midnight.
  EXPECT_EQ(kDefaultDate, D(1900, 1, 1));
  EXPECT_EQ(kDefaultTime, T(0, 0, 0));
}

TEST(DateTimeText, DatesFromText) {
  struct Case {
    const char* text;
    std::optional<Date> expected;
  };
  // Accepted forms are y-m-d with '-' or '/', m/d/y with either separator, and d-Mon-y with
  // English month names in any case, after trimming surrounding blanks. Two-digit years pivot:
  // 00..49 go to the 2000s and 50..99 to the 1900s. Mixed separators, 3-digit years, 3-digit
  // months or days, trailing text, a leading month name, and numbers too long for any integer are
  // rejected.
  const Case kCases[] = {
      {"2031-12-24", D(2031, 12, 24)},
      {"2031/12/24", D(2031, 12, 24)},
      {"2031-1-2", D(2031, 1, 2)},
      {"12/24/2031", D(2031, 12, 24)},
      {"12-24-2031", D(2031, 12, 24)},
      {"3/7/2024", D(2024, 3, 7)},
      {"03/07/2024", D(2024, 3, 7)},
      {"3/7/24", D(2024, 3, 7)},
      {"3/7/49", D(2049, 3, 7)},
      {"3/7/50", D(1950, 3, 7)},
      {"3/7/99", D(1999, 3, 7)},
      {"24-Dec-2031", D(2031, 12, 24)},
      {"24-december-2031", D(2031, 12, 24)},
      {"1/JAN/00", D(2000, 1, 1)},
      {"  2031-12-24  ", D(2031, 12, 24)},
      {"\t2031-12-24", D(2031, 12, 24)},
      {"0000-02-29", D(0, 2, 29)},
      {"0005-01-01", D(5, 1, 1)},
      {"9999-12-31", D(9999, 12, 31)},
      // Rejected.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2031-12-24x", std::nullopt},
      {"2031-12/24", std::nullopt},
      {"2031-13-01", std::nullopt},
      {"2031-00-10", std::nullopt},
      {"2031-12-00", std::nullopt},
      {"2031-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2/29/1900", std::nullopt},
      {"12/24/031", std::nullopt},
      {"12/24/2031/1", std::nullopt},
      {"123/4/2031", std::nullopt},
      {"2031-123-01", std::nullopt},
      {"2031-12-024", std::nullopt},
      {"24-Dek-2031", std::nullopt},
      {"24-Dec-2031x", std::nullopt},
      {"Dec-24-2031", std::nullopt},
      {"2031-12-", std::nullopt},
      {"-12-24", std::nullopt},
      {"10000-01-01", std::nullopt},
      {"2031 12 24", std::nullopt},
      {"2031-12-24 18:30", std::nullopt},
      {"99999999999999999999-1-1", std::nullopt},
      {"1/1/99999999999999999999", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(date_from_text(c.text), c.expected) << "'" << c.text << "'";
}

TEST(DateTimeText, TimesFromText) {
  struct Case {
    const char* text;
    std::optional<Time> expected;
  };
  // Accepted forms are h:mm or h:mm:ss, optionally with a fraction. After '.' it is 1 to 6 digits
  // scaled to microseconds, and after ':' it is milliseconds 0..999, so ":30" is 30000 µs. An
  // AM/PM suffix in any case, with or without a space, requires hour 1..12; 12 AM becomes 0 and 12
  // PM stays 12. Hours and minutes take at most two digits.
  const Case kCases[] = {
      {"18:30:00", T(18, 30, 0)},
      {"06:30 PM", T(18, 30, 0)},
      {"6:30 am", T(6, 30, 0)},
      {"6:30am", T(6, 30, 0)},
      {"12:00 AM", T(0, 0, 0)},
      {"12:00 PM", T(12, 0, 0)},
      {"12:30:15 pm", T(12, 30, 15)},
      {"00:00:00", T(0, 0, 0)},
      {"23:59:59", T(23, 59, 59)},
      {"18:30", T(18, 30, 0)},
      {" 18:30 ", T(18, 30, 0)},
      {"18:30:00.250", T(18, 30, 0, 250000)},
      {"18:30:00.5", T(18, 30, 0, 500000)},
      {"18:30:00.000001", T(18, 30, 0, 1)},
      {"23:59:59.999999", T(23, 59, 59, 999999)},
      {"18:30:00:250", T(18, 30, 0, 250000)},
      {"9:5:7:30", T(9, 5, 7, 30000)},  // milliseconds written without leading zeros
      {"9:5:7:250", T(9, 5, 7, 250000)},
      {"9:5:7", T(9, 5, 7)},
      // Rejected.
      {"", std::nullopt},
      {" ", std::nullopt},
      {"24:00:00", std::nullopt},
      {"23:60", std::nullopt},
      {"23:59:60", std::nullopt},
      {"18", std::nullopt},
      {"18:", std::nullopt},
      {"18:30:", std::nullopt},
      {"18:30:00.", std::nullopt},
      {"18:30:00.1234567", std::nullopt},
      {"18:30:00:1000", std::nullopt},
      {"18:30:00.250:1", std::nullopt},
      {"13:00 PM", std::nullopt},
      {"0:30 AM", std::nullopt},
      {"6:30 xm", std::nullopt},
      {"6:30 amx", std::nullopt},
      {"6:30 a", std::nullopt},
      {"18.30", std::nullopt},
      {"018:30", std::nullopt},
      {"18:030", std::nullopt},
      {"-1:00", std::nullopt},
      {"2031-12-24 18:30:00", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(time_from_text(c.text), c.expected) << "'" << c.text << "'";
}

TEST(DateTimeText, DateTimesFromText) {
  struct Case {
    const char* text;
    std::optional<DateTime> expected;
  };
  // The date may stand alone (midnight) or be followed by a time after blanks or a single 'T'. A
  // 24-hour time with a PM suffix fails because 18 is outside 1..12, and a time alone is rejected.
  const Case kCases[] = {
      {"2031-12-24 18:30:00", DateTime{D(2031, 12, 24), T(18, 30, 0)}},
      {"2031-12-24", DateTime{D(2031, 12, 24), T(0, 0, 0)}},
      {"2031-12-24 ", DateTime{D(2031, 12, 24), T(0, 0, 0)}},
      {"2031-12-24   06:30 PM", DateTime{D(2031, 12, 24), T(18, 30, 0)}},
      {"2031-12-24T18:30:00.5", DateTime{D(2031, 12, 24), T(18, 30, 0, 500000)}},
      {"12/24/2031 6:30 am", DateTime{D(2031, 12, 24), T(6, 30, 0)}},
      {"24-Oct-2031", DateTime{D(2031, 10, 24), T(0, 0, 0)}},
      {"24-Oct-2031T07:00", DateTime{D(2031, 10, 24), T(7, 0, 0)}},
      {"3/7/2024 9:5:7:30", DateTime{D(2024, 3, 7), T(9, 5, 7, 30000)}},
      // Rejected.
      {"", std::nullopt},
      {"2031-12-24 xx", std::nullopt},
      {"2031-12-24 18:30:00 extra", std::nullopt},
      {"2031-12-24 18:30:00 PM", std::nullopt},
      {"2031-12-24T", std::nullopt},
      {"18:30:00", std::nullopt},
      {"2031-02-30 18:30:00", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(datetime_from_text(c.text), c.expected) << "'" << c.text << "'";
}

TEST(DateTimeText, TimesOfDayRoundTrip) {
  // A step prime to 60 and 3600 reaches every second, minute and hour value.
  for (int64_t s = 0; s < kSecondsPerDay; s += 37) {
    // About 2336 samples; microseconds are set only when s is a multiple of 7, so forms with and
    // without a fraction are both parsed back. Both the default text and the 12-hour six-digit
    // pattern must read back to exactly the same Time.
    const Time t = T(static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60),
                     static_cast<uint32_t>(s % 7 == 0 ? s % 1000000 : 0));
    ASSERT_EQ(time_from_text(time_text(t)), t) << time_text(t);
    ASSERT_EQ(time_from_text(format_time(t, "h:mm:ss.ffffff AM/PM")), t) << time_text(t);
  }
}

TEST(DateTimeFormat, DatePatterns) {
  struct Case {
    Date date;
    const char* pattern;
    const char* expected;
  };
  // Pattern letters match in any case: yyyy pads to four digits, yy keeps the last two, m and d
  // give no padding, mm and dd pad, and mmm(m) and ddd(d) give short or full English names. Quoted
  // text and backslash-escaped characters are copied as written, and an empty or [General] pattern
  // gives yyyy-mm-dd.
  const Case kCases[] = {
      {D(5, 1, 1), "yyyy", "0005"},
      {D(2031, 12, 24), "yyyy-mm-dd", "2031-12-24"},
      {D(2024, 3, 7), "yyyy-mm-dd", "2024-03-07"},
      {D(2024, 3, 7), "YYYY-MM-DD", "2024-03-07"},
      {D(2024, 3, 7), "m/d/yy", "3/7/24"},
      {D(2005, 3, 7), "yy", "05"},
      {D(2024, 3, 7), "dd.mm.yyyy", "07.03.2024"},
      {D(2024, 3, 7), "mmmm d, yyyy", "March 7, 2024"},
      {D(2024, 3, 7), "ddd mmm dd", "Thu Mar 07"},
      {D(2024, 3, 7), "dddd", "Thursday"},
      {D(2024, 3, 7), "\"Year\" yyyy", "Year 2024"},
      {D(2024, 3, 7), "\\d yyyy", "d 2024"},
      {D(2024, 3, 7), "[General]", "2024-03-07"},
      {D(2024, 3, 7), "[general]", "2024-03-07"},
      {D(2024, 3, 7), "", "2024-03-07"},
      {D(0, 2, 29), "", "0000-02-29"},
  };
  for (const Case& c : kCases) EXPECT_EQ(format_date(c.date, c.pattern), c.expected) << c.pattern;
}

TEST(DateTimeFormat, TimePatterns) {
  struct Case {
    Time time;
    const char* pattern;
    const char* expected;
  };
  // Fraction letters cut rather than round, so 999999 µs under fff gives 999, and f keeps only the
  // first digit. An am/pm or a/p marker switches h to a 12-hour clock with hour 0 shown as 12, and
  // the marker keeps the case written in the pattern. [General] shows six fraction digits; with
  // zero microseconds the empty pattern gives hh:mm:ss.
  const Case kCases[] = {
      {T(13, 5, 9, 30000), "hh:mm:ss:fff", "13:05:09:030"},
      {T(9, 5, 7, 999999), "hh:mm:ss:fff", "09:05:07:999"},  // cut, not rounded
      {T(13, 5, 9, 30000), "fff", "030"},
      {T(13, 5, 9, 30000), "ffffff", "030000"},
      {T(13, 5, 9, 30000), "f", "0"},
      {T(13, 5, 9), "h:mm am/pm", "1:05 pm"},
      {T(13, 5, 9), "hh:mm AM/PM", "01:05 PM"},
      {T(0, 30, 0), "h:mm a/p", "12:30 a"},
      {T(12, 0, 0), "h:mm AM/PM", "12:00 PM"},
      {T(13, 5, 9), "h:m:s", "13:5:9"},
      {T(13, 5, 9), "mm:ss", "05:09"},
      {T(13, 5, 9, 30000), "[General]", "13:05:09.030000"},
      {T(13, 5, 9), "", "13:05:09"},
  };
  for (const Case& c : kCases) EXPECT_EQ(format_time(c.time, c.pattern), c.expected) << c.pattern;
}

TEST(DateTimeFormat, DateTimePatternsTellMonthsFromMinutes) {
  const DateTime kValue{D(2024, 3, 7), T(13, 5, 9, 30000)};
  struct Case {
    const char* pattern;
    const char* expected;
  };
  // "mm" means minutes right after an hour field or right before a seconds field, and months
  // otherwise: a lone "mm" is 03 and "hh mm" is 05.
  const Case kCases[] = {
      {"yyyy-mm-dd hh:mm:ss", "2024-03-07 13:05:09"},
      {"mm/dd/yyyy hh:mm", "03/07/2024 13:05"},
      {"mm", "03"},
      {"hh mm", "13 05"},
      {"mm ss", "05 09"},
      {"dddd, mmmm d yyyy h:mm:ss.fff am/pm", "Thursday, March 7 2024 1:05:09.030 pm"},
      {"", "2024-03-07 13:05:09.030000"},
  };
  for (const Case& c : kCases) EXPECT_EQ(format_datetime(kValue, c.pattern), c.expected) << c.pattern;
  // At midnight with no microseconds, datetime_text shows no fraction.
  EXPECT_EQ(datetime_text(DateTime{D(2024, 3, 7), T(0, 0, 0)}), "2024-03-07 00:00:00");
}

TEST(DateTimeFormat, DefaultFormsAreTheirPatternsRendered) {
  // The default forms are written field by field; they must read as their
  // patterns render, out-of-range fields and years of any width included.
  for (int32_t year : {-12345, -1, 0, 7, 999, 1900, 2026, 9999, 10000, 123456})
    for (int month : {0, 1, 9, 12, 13})
      for (int day : {0, 1, 9, 31}) {
        // Fields beyond the calendar, such as negative years, years over 9999, and month or day 0
        // and 13, must still print the same way as the "yyyy-mm-dd" pattern.
        const Date d{year, static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
        EXPECT_EQ(date_text(d), format_date(d, "yyyy-mm-dd")) << year << "-" << month << "-" << day;
      }
  for (int hour : {0, 9, 23, 24})
    for (int minute : {0, 5, 59, 60})
      for (uint32_t micros : {0u, 1u, 999u, 123456u, 999999u, 1000000u, 4000000000u}) {
        const Time t{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), 7, micros};
        // The six-digit fraction pattern is chosen only when micros is nonzero, so time_text must
        // switch forms exactly at zero, even for out-of-range micros up to 4000000000.
        EXPECT_EQ(time_text(t), format_time(t, micros ? "hh:mm:ss.ffffff" : "hh:mm:ss")) << hour << " " << micros;
        // datetime_text is the date text, one space, then time_text.
        EXPECT_EQ(datetime_text(DateTime{D(2026, 12, 14), t}), "2026-12-14 " + time_text(t));
      }
}

TEST(DateTimeClock, TheSystemClockFollowsAZoneSetWithinTheSecond) {
  // The system clock keeps the last second it converted to local time; a zone
  // set meanwhile (by tzset alone, or through the host) is converted afresh.
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may replace the string that getenv pointed to.
  const std::string before = saved ? saved : "";
  auto zone = [](const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  };
  zone("UTC0");
  // The first two readings probably fall in the same second; east follows a tzset alone, so the
  // clock must notice the changed zone without being told.
  const DateTime utc = now();
  zone("<+09>-9");
  const DateTime east = now();
  zone("<+09>-9");
  // The same zone reported through the host must give the same local time as east.
  note_time_zone_change();
  const DateTime east_again = now();
  // The caller's TZ is restored, or removed if it was unset, before the checks, and the clock is
  // told once more so later readings are converted in that zone.
  if (saved) zone(before.c_str());
  else {
    unsetenv("TZ");
    tzset();
  }
  note_time_zone_change();
  // Nine hours apart, give or take the seconds the calls took.
  EXPECT_NEAR(static_cast<double>(datetime_seconds_after(utc, east)), 9 * 3600, 5) << datetime_text(utc);
  EXPECT_NEAR(static_cast<double>(datetime_seconds_after(east, east_again)), 0, 5);
}

// Returns one stored value on every call, so now, today and current_time can be compared exactly.
class FixedClock : public Clock {
 public:
  explicit FixedClock(DateTime value) : value_(value) {}
  DateTime now() override { return value_; }

 private:
  DateTime value_;
};

TEST(DateTimeClock, ReplacedClockAndSystemClock) {
  const DateTime kFixed{D(2031, 12, 24), T(18, 30, 0, 250000)};
  FixedClock fixed(kFixed);
  // set_clock takes a bare pointer; nullptr restores the system clock, and that happens before
  // fixed goes out of scope.
  set_clock(&fixed);
  EXPECT_EQ(now(), kFixed);
  EXPECT_EQ(today(), kFixed.date);
  EXPECT_EQ(current_time(), kFixed.time);
  set_clock(nullptr);

  const DateTime system = now();
  EXPECT_TRUE(is_valid(system)) << datetime_text(system);
  // A date other than the fixed one shows the system clock is back in use.
  EXPECT_NE(system.date, kFixed.date);
  EXPECT_GE(system.date.year, 2020);

  const double before = cpu_seconds();
  // The volatile sink keeps the loop from being optimised away, so some CPU time passes;
  // cpu_seconds must never be negative or go backwards.
  volatile uint64_t sink = 0;
  for (uint64_t i = 0; i < 2000000; ++i) sink = sink + i;
  EXPECT_GE(before, 0.0);
  EXPECT_GE(cpu_seconds(), before);
}

}  // namespace
}  // namespace qmrt
