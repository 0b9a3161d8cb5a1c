// The date-time service: day counts both ways (with year 0 a leap year of the
// count), the calendar tests and names, differences and moved dates (with the
// results that no longer fit answered as null), the waits driven by a test clock
// and message processing, and an application's validity test taking part.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/runtime/datetime.h"
#include "host/runtime/message_processing.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

// D, T and DT build date, time and date-time values from plain integers; month, day and time parts
// are narrowed to uint8_t, so callers pass values that fit.
Value D(int32_t y, int m, int d) {
  return DateValue(Date{y, static_cast<uint8_t>(m), static_cast<uint8_t>(d)});
}
Time Tod(int h, int m, int s, uint32_t us = 0) {
  return Time{static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s), us};
}
Value T(int h, int m, int s, uint32_t us = 0) { return TimeValue(Tod(h, m, s, us)); }
DateTime Dt(int32_t y, int mo, int d, int h, int mi, int s, uint32_t us = 0) {
  return DateTime{Date{y, static_cast<uint8_t>(mo), static_cast<uint8_t>(d)}, Tod(h, mi, s, us)};
}
Value DT(int32_t y, int mo, int d, int h, int mi, int s, uint32_t us = 0) {
  return DateTimeValue(Dt(y, mo, d, h, mi, s, us));
}

// A result as text, "null" for a null of any type.
std::string show(const Value& v) {
  // A null is shown as "null" whatever its type, so expected texts need not say which type the
  // null had.
  if (v.is_null()) return "null";
  switch (v.type()) {
    case kTypeDate:
      return date_text(v.as_date());
    case kTypeTime:
      return time_text(v.as_time());
    case kTypeDateTime:
      return datetime_text(v.as_datetime());
    case kTypeBoolean:
      return v.as_bool() ? "true" : "false";
    case kTypeString:
      return std::string(v.str());
    // Integers of every width print through to_int64, so a long -1 and an integer -1 both show as
    // "-1".
    default:
      return std::to_string(v.to_int64());
  }
}

// A clock that stands still until a wait sleeps or a test moves it.
class TestClock : public Clock {
 public:
  // now() answers the same value until sleep_micros or advance moves it, so a wait can progress
  // only by sleeping or through a message handler that advances the clock.
  explicit TestClock(DateTime start) : now_(start) {}
  DateTime now() override { return now_; }
  // Counts each sleep and keeps the longest, for the tests that check how a wait steps.
  void sleep_micros(int64_t micros) override {
    ++sleeps_;
    longest_sleep_ = std::max(longest_sleep_, micros);
    advance(micros);
  }
  void advance(int64_t micros) {
    // Adds the microseconds to the current fraction, moves by the whole seconds from the time with
    // its fraction dropped, then puts the remainder back. For example, 12:00:00.900000 plus 200000
    // gives total 1100000, one second and 100000, so 12:00:01.100000.
    const int64_t total = static_cast<int64_t>(now_.time.microsecond) + micros;
    now_ = *relative_datetime(DateTime{now_.date, Tod(now_.time.hour, now_.time.minute, now_.time.second)},
                              total / 1000000);
    now_.time.microsecond = static_cast<uint32_t>(total % 1000000);
  }
  int sleeps_ = 0;
  int64_t longest_sleep_ = 0;

 private:
  DateTime now_;
};

class DateTimeServiceTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    svc_ = create("n_cst_datetime");
  }
  void TearDown() override {
    // The TestClock instances are locals of the test bodies and are gone by TearDown, so the
    // runtime's clock pointer is cleared first.
    set_clock(nullptr);
    svc_ = Value();  // let go of the object before its runtime ends
    RuntimeTest::TearDown();
  }
  Value run(std::string_view fn, std::vector<Value> args) { return call(svc_, fn, std::move(args)); }
  MessageProcessing& messages() { return rt().service<MessageProcessing>(); }

  struct Case {
    const char* fn;
    std::vector<Value> args;
    const char* expected;
  };
  // Runs each case against target and compares the shown result with the expected text; the
  // arguments are joined into the failure message so a failing row names itself.
  void check(const std::vector<Case>& cases, const Value& target) {
    for (const Case& c : cases) {
      std::string args;
      for (const Value& a : c.args) args += (args.empty() ? "" : ", ") + show(a);
      EXPECT_EQ(show(call(target, c.fn, c.args)), c.expected) << c.fn << "(" << args << ")";
    }
  }
  // Most tests call the service object; the overload taking a target serves the test whose
  // application class overrides of_isvalid.
  void check(const std::vector<Case>& cases) { check(cases, svc_); }

  Value svc_;
};

TEST_F(DateTimeServiceTest, GregorianAtCycleCenturyAndYearZeroEdges) {
  struct Case {
    int64_t count;  // beyond a long: null argument
    const char* expected;
  };
  // kNull marks the row whose argument is a null long rather than a count.
  constexpr int64_t kNull = std::numeric_limits<int64_t>::max();
  // Count 0 is 0000-01-01 and 59 is 0000-02-29, so year 0 counts as a leap year. 3652424 is
  // 9999-12-31, the last day; anything past it or below 0 gives null.
  const Case kCases[] = {
      {0, "0000-01-01"},      {59, "0000-02-29"},     {60, "0000-03-01"},      {365, "0000-12-31"},
      {366, "0001-01-01"},    {1460, "0003-12-31"},   {1461, "0004-01-01"},    {36524, "0099-12-31"},
      {36525, "0100-01-01"},  {36526, "0100-01-02"},  {37984, "0103-12-31"},   {37985, "0104-01-01"},
      {146096, "0399-12-31"}, {146097, "0400-01-01"}, {3652424, "9999-12-31"}, {3652425, "null"},
      {-1, "null"},           {-146097, "null"},      {INT32_MAX, "null"},     {INT32_MIN, "null"},
      {kNull, "null"},
  };
  for (const Case& c : kCases) {
    Value arg = c.count == kNull ? Null(kTypeLong) : Long(static_cast<int32_t>(c.count));
    Value r = run("of_gregorian", {arg});
    // The result is typed as a date even when it is null.
    EXPECT_EQ(r.type(), kTypeDate);
    EXPECT_EQ(show(r), c.expected) << c.count;
  }
}

TEST_F(DateTimeServiceTest, GregorianInvertsJulianAcrossCenturies) {
  // Ranges of day counts around year 0, century and cycle edges, the Gregorian
  // switch, 1900, 2000 and the last day a date holds.
  const int64_t kCentres[] = {0, 36525, 73049, 109573, 146097, 577737, 693961, 730485, 3652424};
  for (int64_t centre : kCentres) {
    // Each centre is swept from 400 counts below to 400 above, clamped to 0 through 3652424, so
    // both ends of the range stay inside the sweep.
    for (int64_t n = std::max<int64_t>(0, centre - 400); n <= std::min<int64_t>(3652424, centre + 400); ++n) {
      const Value date = run("of_gregorian", {Long(static_cast<int32_t>(n))});
      // of_gregorian must agree with date_from_day_number for every count, and of_julian must give
      // the count back.
      ASSERT_EQ(show(date), date_text(*date_from_day_number(n))) << n;
      // Year 0 is no valid date of the service, so of_julian answers -1 there.
      ASSERT_EQ(run("of_julian", {date}).as_int32(), n < 366 ? -1 : n) << n;
    }
  }
}

// Year 0 is refused throughout. Counting functions answer -1, boolean tests null, and of_isvalid
// false. The first- and last-day functions hand the date back unchanged, and of_monthname answers
// "!", as it does for months outside 1 to 12.
TEST_F(DateTimeServiceTest, CalendarFunctions) {
  // of_dayofweek gives 1 for Sunday and 7 for Saturday, and weeks end on Saturday: 2000-01-01, a
  // Saturday, closes week 1, so 2000-01-02 starts week 2 and 2000-12-31 falls in week 54.
  check({
      {"of_julian", {D(2000, 1, 1)}, "730485"},
      {"of_julian", {D(1, 1, 1)}, "366"},
      {"of_julian", {D(0, 3, 1)}, "-1"},
      {"of_julian", {Null(kTypeDate)}, "null"},
      {"of_juliandaynumber", {D(2000, 1, 1)}, "1"},
      {"of_juliandaynumber", {D(2000, 12, 31)}, "366"},
      {"of_juliandaynumber", {D(1900, 12, 31)}, "365"},
      {"of_juliandaynumber", {D(1, 3, 1)}, "60"},
      {"of_juliandaynumber", {D(0, 12, 31)}, "-1"},
      {"of_juliandaynumber", {Null(kTypeDate)}, "null"},
      {"of_isleapyear", {D(2000, 5, 5)}, "true"},
      {"of_isleapyear", {D(2024, 1, 1)}, "true"},
      {"of_isleapyear", {D(1900, 1, 1)}, "false"},
      {"of_isleapyear", {D(2023, 1, 1)}, "false"},
      {"of_isleapyear", {D(0, 1, 1)}, "null"},
      {"of_isleapyear", {Null(kTypeDate)}, "null"},
      {"of_firstdayofmonth", {D(2024, 2, 29)}, "2024-02-01"},
      {"of_firstdayofmonth", {D(0, 2, 29)}, "0000-02-29"},
      {"of_firstdayofmonth", {Null(kTypeDate)}, "null"},
      {"of_lastdayofmonth", {D(2024, 2, 10)}, "2024-02-29"},
      {"of_lastdayofmonth", {D(2100, 2, 1)}, "2100-02-28"},
      {"of_lastdayofmonth", {D(2023, 4, 15)}, "2023-04-30"},
      {"of_lastdayofmonth", {D(2023, 12, 5)}, "2023-12-31"},
      {"of_lastdayofmonth", {D(0, 2, 10)}, "0000-02-10"},
      {"of_lastdayofmonth", {Null(kTypeDate)}, "null"},
      {"of_dayofweek", {D(2023, 1, 1)}, "1"},
      {"of_dayofweek", {D(2023, 1, 7)}, "7"},
      {"of_dayofweek", {D(0, 1, 1)}, "-1"},
      {"of_dayofweek", {Null(kTypeDate)}, "null"},
      {"of_isweekend", {D(2023, 1, 1)}, "true"},
      {"of_isweekday", {D(2023, 1, 1)}, "false"},
      {"of_isweekend", {D(2023, 1, 6)}, "false"},
      {"of_isweekday", {D(2023, 1, 6)}, "true"},
      {"of_isweekend", {D(0, 1, 1)}, "null"},
      {"of_isweekday", {D(0, 1, 1)}, "null"},
      {"of_isweekend", {Null(kTypeDate)}, "null"},
      {"of_weeknumber", {D(2000, 1, 1)}, "1"},  // 2000 began on a Saturday
      {"of_weeknumber", {D(2000, 1, 2)}, "2"},
      {"of_weeknumber", {D(2000, 12, 31)}, "54"},
      {"of_weeknumber", {D(2023, 1, 7)}, "1"},  // 2023 began on a Sunday
      {"of_weeknumber", {D(2023, 1, 8)}, "2"},
      {"of_weeknumber", {D(2023, 12, 31)}, "53"},
      {"of_weeknumber", {D(0, 1, 1)}, "-1"},
      {"of_weeknumber", {Null(kTypeDate)}, "null"},
      {"of_monthname", {Integer(12)}, "December"},
      {"of_monthname", {Integer(1)}, "January"},
      {"of_monthname", {Integer(0)}, "!"},
      {"of_monthname", {Integer(13)}, "!"},
      {"of_monthname", {Integer(-1)}, "!"},
      {"of_monthname", {Null(kTypeInteger)}, "!"},
      {"of_monthname", {D(2024, 3, 31)}, "March"},
      {"of_monthname", {D(0, 3, 1)}, "!"},
      {"of_monthname", {Null(kTypeDate)}, "!"},
      {"of_isvalid", {D(1, 1, 1)}, "true"},
      {"of_isvalid", {D(0, 12, 31)}, "false"},
      {"of_isvalid", {Null(kTypeDate)}, "false"},
      {"of_isvalid", {T(0, 0, 0)}, "true"},
      {"of_isvalid", {Null(kTypeTime)}, "false"},
      {"of_isvalid", {DT(2024, 2, 29, 23, 59, 59)}, "true"},
      {"of_isvalid", {DT(0, 2, 29, 12, 0, 0)}, "false"},
      {"of_isvalid", {Null(kTypeDateTime)}, "false"},
  });
}

TEST_F(DateTimeServiceTest, DaysHoursYearsMonthsAndWeeks) {
  // Counts are cut to whole units: 86399 seconds is 0 days, and INT32_MAX seconds, 596523.2 hours,
  // gives 596523. Year and month differences count completed periods only, so 2000-02-29 to
  // 2001-02-28 is 0 years. 1-01-01 to 9999-12-31 is 9998 × 12 + 11 = 119987 months. A year 0 or
  // null date on either side gives null.
  check({
      {"of_days", {Long(86399)}, "0"},
      {"of_days", {Long(86400)}, "1"},
      {"of_days", {Long(-1)}, "-1"},
      {"of_days", {Null(kTypeLong)}, "null"},
      {"of_hours", {Long(3599)}, "0"},
      {"of_hours", {Long(3600)}, "1"},
      {"of_hours", {Long(INT32_MAX)}, "596523"},
      {"of_hours", {Long(-1)}, "-1"},
      {"of_hours", {Null(kTypeLong)}, "null"},
      {"of_yearsafter", {D(2000, 2, 29), D(2001, 2, 28)}, "0"},
      {"of_yearsafter", {D(2000, 2, 29), D(2001, 3, 1)}, "1"},
      {"of_yearsafter", {D(2000, 2, 29), D(2004, 2, 29)}, "4"},
      {"of_yearsafter", {D(2005, 6, 15), D(2000, 6, 16)}, "-4"},
      {"of_yearsafter", {D(2000, 6, 16), D(2000, 6, 16)}, "0"},
      {"of_yearsafter", {D(0, 6, 16), D(2000, 6, 16)}, "null"},
      {"of_yearsafter", {D(2000, 6, 16), Null(kTypeDate)}, "null"},
      {"of_monthsafter", {D(2000, 1, 31), D(2000, 2, 29)}, "0"},
      {"of_monthsafter", {D(2000, 1, 31), D(2000, 3, 1)}, "1"},
      {"of_monthsafter", {D(2000, 1, 15), D(2000, 2, 15)}, "1"},
      {"of_monthsafter", {D(2000, 1, 31), D(2000, 4, 30)}, "2"},
      {"of_monthsafter", {D(2000, 3, 1), D(2000, 1, 31)}, "-1"},
      // More than 32767 months: counted in full, not wrapped in 16 bits.
      {"of_monthsafter", {D(1, 1, 1), D(9999, 12, 31)}, "119987"},
      {"of_monthsafter", {D(9999, 12, 31), D(1, 1, 1)}, "-119987"},
      {"of_monthsafter", {Null(kTypeDate), D(2000, 1, 1)}, "null"},
      {"of_monthsafter", {D(2000, 1, 1), D(0, 1, 1)}, "null"},
      {"of_weeksafter", {D(2000, 1, 1), D(2000, 1, 7)}, "0"},
      {"of_weeksafter", {D(2000, 1, 1), D(2000, 1, 14)}, "1"},
      {"of_weeksafter", {D(2000, 1, 14), D(2000, 1, 1)}, "-1"},
      {"of_weeksafter", {D(2000, 1, 7), D(2000, 1, 1)}, "0"},
      {"of_weeksafter", {D(2000, 1, 7), Null(kTypeDate)}, "null"},
  });
}

TEST_F(DateTimeServiceTest, MillisecondsAndSeconds) {
  // Millisecond differences drop the microseconds below a millisecond, so midnight to
  // 23:59:59.999999 is 86399999. Second differences must fit a long: 2147483647 seconds after
  // 1970-01-01 is 2038-01-19 03:14:07, so one second more, or a whole century, gives null.
  check({
      {"of_millisecsafter", {T(10, 0, 0, 250000), T(9, 59, 59, 750000)}, "-500"},
      {"of_millisecsafter", {T(23, 59, 59), T(0, 0, 1)}, "-86398000"},
      {"of_millisecsafter", {T(0, 0, 0), T(23, 59, 59, 999999)}, "86399999"},
      {"of_millisecsafter", {Null(kTypeTime), T(0, 0, 1)}, "null"},
      {"of_secondsafter", {DT(2000, 1, 1, 8, 0, 0), DT(2000, 1, 1, 8, 0, 0)}, "0"},
      {"of_secondsafter", {DT(2000, 1, 1, 23, 0, 0), DT(2000, 1, 2, 1, 0, 0)}, "7200"},
      {"of_secondsafter", {DT(2000, 1, 2, 1, 0, 0), DT(2000, 1, 1, 23, 0, 0)}, "-7200"},
      {"of_secondsafter", {DT(2000, 1, 1, 12, 0, 0), DT(2000, 1, 3, 12, 0, 0)}, "172800"},
      // The widest spans a long holds, and one second more each way.
      {"of_secondsafter", {DT(1970, 1, 1, 0, 0, 0), DT(2038, 1, 19, 3, 14, 7)}, "2147483647"},
      {"of_secondsafter", {DT(1970, 1, 1, 0, 0, 0), DT(2038, 1, 19, 3, 14, 8)}, "null"},
      {"of_secondsafter", {DT(2038, 1, 19, 3, 14, 8), DT(1970, 1, 1, 0, 0, 0)}, "-2147483648"},
      {"of_secondsafter", {DT(2038, 1, 19, 3, 14, 9), DT(1970, 1, 1, 0, 0, 0)}, "null"},
      {"of_secondsafter", {DT(1900, 1, 1, 0, 0, 0), DT(2000, 1, 1, 0, 0, 0)}, "null"},
      {"of_secondsafter", {DT(0, 1, 1, 0, 0, 0), DT(2000, 1, 1, 0, 0, 0)}, "null"},
      {"of_secondsafter", {DT(2000, 1, 1, 0, 0, 0), Null(kTypeDateTime)}, "null"},
  });
}

TEST_F(DateTimeServiceTest, RelativeDateTime) {
  // -90000 seconds is 25 hours, from 2000-03-01 00:30 back across the leap day to 2000-02-28
  // 23:30. A result may land in year 0, but a year 0 start, a result past 9999-12-31 or a null
  // argument gives null.
  check({
      {"of_relativedatetime", {DT(2000, 3, 1, 0, 30, 0), Long(-90000)}, "2000-02-28 23:30:00"},
      {"of_relativedatetime", {DT(2000, 12, 31, 23, 59, 59), Long(1)}, "2001-01-01 00:00:00"},
      {"of_relativedatetime", {DT(2000, 2, 28, 10, 0, 0), Long(86400)}, "2000-02-29 10:00:00"},
      {"of_relativedatetime", {DT(2000, 1, 1, 23, 59, 50), Long(20)}, "2000-01-02 00:00:10"},
      {"of_relativedatetime", {DT(2000, 1, 2, 0, 0, 10), Long(-20)}, "2000-01-01 23:59:50"},
      {"of_relativedatetime", {DT(2000, 1, 1, 12, 0, 0, 250000), Long(0)}, "2000-01-01 12:00:00.250000"},
      {"of_relativedatetime", {DT(2000, 1, 1, 12, 0, 0, 250000), Long(60)}, "2000-01-01 12:01:00.250000"},
      // Passing midnight rebuilds the time from a whole second.
      {"of_relativedatetime", {DT(2000, 1, 1, 23, 59, 59, 500000), Long(1)}, "2000-01-02 00:00:00"},
      {"of_relativedatetime", {DT(1970, 1, 1, 0, 0, 0), Long(INT32_MAX)}, "2038-01-19 03:14:07"},
      {"of_relativedatetime", {DT(2038, 1, 19, 3, 14, 8), Long(INT32_MIN)}, "1970-01-01 00:00:00"},
      {"of_relativedatetime", {DT(9999, 12, 31, 23, 59, 59), Long(1)}, "null"},
      {"of_relativedatetime", {DT(1, 1, 1, 0, 0, 0), Long(-1)}, "0000-12-31 23:59:59"},
      {"of_relativedatetime", {DT(0, 6, 1, 0, 0, 0), Long(1)}, "null"},
      {"of_relativedatetime", {DT(2000, 1, 1, 0, 0, 0), Null(kTypeLong)}, "null"},
      {"of_relativedatetime", {Null(kTypeDateTime), Long(1)}, "null"},
  });
}

TEST_F(DateTimeServiceTest, RelativeMonthAndYear) {
  // Month moves keep the day where the target month has it and otherwise take its last day:
  // January 31 plus 1 gives February 29 in 2000 and February 28 in 2001. 95988 months is 7999
  // years, landing in 9999, while -24001 months reaches a year before 0. A year 0 start hands the
  // date back.
  check({
      {"of_relativemonth", {D(2000, 1, 31), Long(1)}, "2000-02-29"},
      {"of_relativemonth", {D(2001, 1, 31), Long(1)}, "2001-02-28"},
      {"of_relativemonth", {D(2000, 1, 31), Long(13)}, "2001-02-28"},
      {"of_relativemonth", {D(2000, 1, 31), Long(0)}, "2000-01-31"},
      {"of_relativemonth", {D(2000, 1, 31), Long(-1)}, "1999-12-31"},
      {"of_relativemonth", {D(2000, 3, 31), Long(-13)}, "1999-02-28"},
      {"of_relativemonth", {D(2000, 5, 15), Long(12)}, "2001-05-15"},
      {"of_relativemonth", {D(2000, 5, 15), Long(-12)}, "1999-05-15"},
      {"of_relativemonth", {D(2000, 1, 15), Long(95988)}, "9999-01-15"},
      // Moves whose year a date cannot hold: null, never a year wrapped in 16 bits
      // (65536 years ahead would otherwise give the start date back).
      {"of_relativemonth", {D(2000, 1, 15), Long(786432)}, "null"},
      {"of_relativemonth", {D(2000, 1, 15), Long(-24001)}, "null"},
      {"of_relativemonth", {D(2000, 1, 15), Long(INT32_MIN)}, "null"},
      {"of_relativemonth", {D(0, 1, 31), Long(1)}, "0000-01-31"},
      {"of_relativemonth", {D(0, 1, 31), Null(kTypeLong)}, "null"},
      {"of_relativemonth", {Null(kTypeDate), Long(1)}, "null"},
      {"of_relativeyear", {D(2000, 2, 29), Long(1)}, "2001-02-28"},
      {"of_relativeyear", {D(2000, 2, 29), Long(4)}, "2004-02-29"},
      {"of_relativeyear", {D(2000, 2, 29), Long(-100)}, "1900-02-28"},
      {"of_relativeyear", {D(2000, 1, 1), Long(7999)}, "9999-01-01"},
      {"of_relativeyear", {D(2000, 1, 1), Long(8000)}, "null"},
      {"of_relativeyear", {D(2000, 1, 1), Long(65536)}, "null"},
      {"of_relativeyear", {D(2000, 1, 1), Long(INT32_MAX)}, "null"},
      {"of_relativeyear", {D(0, 2, 29), Long(1)}, "0000-02-29"},
      {"of_relativeyear", {D(2000, 2, 29), Null(kTypeLong)}, "null"},
  });
}

TEST_F(DateTimeServiceTest, WaitSleepsInShortStepsWhileMessagesAreProcessed) {
  // The clock starts 2.5 seconds before the target and moves only by sleeping, in steps of at most
  // 10000 microseconds. 2500000 / 10000 gives exactly 250 sleeps, with one pass of message
  // processing for each.
  TestClock clock(Dt(2000, 1, 1, 12, 0, 0));
  set_clock(&clock);
  int handled = 0;
  std::string nested;
  // The handler calls of_days once, on its first pass, while of_wait is still running; 172800
  // seconds gives 2 days.
  messages().set_handler([&] {
    // An event that runs while the caller waits may use the service again.
    if (handled++ == 0) nested = show(call(svc_, "of_days", {Long(172800)}));
  });
  EXPECT_EQ(show(run("of_wait", {DT(2000, 1, 1, 12, 0, 2, 500000)})), "1");
  EXPECT_EQ(clock.now(), Dt(2000, 1, 1, 12, 0, 2, 500000));  // no step overshoots the target
  EXPECT_EQ(messages().passes(), 250);
  EXPECT_EQ(handled, 250);
  EXPECT_EQ(clock.sleeps_, 250);
  EXPECT_LE(clock.longest_sleep_, 10000);
  EXPECT_EQ(nested, "2");

  // Seconds from now, through of_relativedatetime and of_wait (datetime).
  EXPECT_EQ(show(run("of_wait", {ULong(3)})), "1");
  // The three seconds count from the clock's time, 12:00:02.500000, and the fraction is kept.
  EXPECT_EQ(clock.now(), Dt(2000, 1, 1, 12, 0, 5, 500000));
}

TEST_F(DateTimeServiceTest, WaitAnswersAtOnceForPastTargetsAndBadArguments) {
  TestClock clock(Dt(2000, 1, 1, 12, 0, 0));
  set_clock(&clock);
  // A target at or before now answers 1 without sleeping; a year 0 target or zero seconds answers
  // -1, and a null argument null.
  check({
      {"of_wait", {DT(2000, 1, 1, 12, 0, 0)}, "1"},
      {"of_wait", {DT(1999, 12, 31, 23, 0, 0)}, "1"},
      {"of_wait", {DT(0, 1, 1, 0, 0, 0)}, "-1"},
      {"of_wait", {Null(kTypeDateTime)}, "null"},
      {"of_wait", {ULong(0)}, "-1"},
      {"of_wait", {Null(kTypeUlong)}, "null"},
  });
  EXPECT_EQ(messages().passes(), 0);
  EXPECT_EQ(clock.sleeps_, 0);
  EXPECT_EQ(clock.now(), Dt(2000, 1, 1, 12, 0, 0));

  // A target past the last date-time a date holds cannot be waited for.
  TestClock late(Dt(9999, 12, 31, 23, 59, 0));
  set_clock(&late);
  // Sixty seconds from 23:59:00 on 9999-12-31 passes the last date-time, so the wait answers -1
  // without processing any message.
  EXPECT_EQ(show(run("of_wait", {ULong(60)})), "-1");
  EXPECT_EQ(messages().passes(), 0);
}

TEST_F(DateTimeServiceTest, WaitOfTwoToTheThirtyFirstSecondsOrMoreWaitsTheFullTime) {
  const DateTime start = Dt(2000, 1, 1, 0, 0, 0);
  TestClock clock(start);
  set_clock(&clock);
  // Let about 32 years pass per pass of message processing.
  messages().set_handler([&] { clock.advance(int64_t{1} << 50); });
  EXPECT_EQ(show(run("of_wait", {ULong(UINT32_MAX)})), "1");
  EXPECT_GE(datetime_seconds_after(start, clock.now()), int64_t{UINT32_MAX});
  EXPECT_LT(datetime_seconds_after(start, clock.now()), int64_t{UINT32_MAX} + (int64_t{1} << 31));
  EXPECT_GE(messages().passes(), 3);
}

TEST_F(DateTimeServiceTest, ApplicationValidityTestTakesPartThroughTheSlot) {
  // An application that knows no dates before 1900.
  std::vector<std::string> asked;
  DeclaredClass app;
  app.name = "n_cst_datetime_app";
  app.ancestor = "n_cst_datetime";
  // The override asks the ancestor first, then also refuses any year before 1900, recording each
  // date it is asked about.
  app.scripts = {{"public function boolean of_isvalid(date ad_source)", [&](Script& s) {
                    asked.push_back(date_text(s.arg(1).as_date()));
                    const bool ancestor = s.call_ancestor("of_isvalid", s.arg(1)).as_bool();
                    s.answer(Boolean(ancestor && s.arg(1).as_date().year >= 1900));
                  }}};
  Class* cls = rt().declare_class(app);
  ASSERT_NE(cls, nullptr);
  // Creates the application object directly from the declared class; the rows below run on it, not
  // on svc_.
  Value o = ObjectValue(rt().create_object(cls), cls->type_word());
  // A clock is set because the rows include of_wait.
  TestClock clock(Dt(2000, 1, 1, 0, 0, 0));
  set_clock(&clock);
  // With 1899 now invalid, inherited functions answer as they do for year 0: -1 counts, null
  // tests, the date handed back, "!" for the month name, and null for moves and differences. The
  // datetime of_isvalid consults the date override too.
  check(
      {
          {"of_isvalid", {D(1899, 12, 31)}, "false"},
          {"of_isvalid", {DT(1899, 12, 31, 0, 0, 0)}, "false"},
          {"of_julian", {D(1899, 12, 31)}, "-1"},
          {"of_julian", {D(1900, 1, 1)}, "693961"},
          {"of_isleapyear", {D(1896, 1, 1)}, "null"},
          {"of_lastdayofmonth", {D(1896, 2, 10)}, "1896-02-10"},
          {"of_monthname", {D(1899, 3, 1)}, "!"},
          {"of_relativemonth", {D(1899, 1, 31), Long(1)}, "1899-01-31"},
          {"of_relativedatetime", {DT(1899, 12, 31, 23, 0, 0), Long(7200)}, "null"},
          {"of_secondsafter", {DT(1899, 12, 31, 23, 0, 0), DT(1900, 1, 1, 0, 0, 0)}, "null"},
          {"of_weeksafter", {D(1899, 12, 31), D(1900, 1, 14)}, "null"},
          {"of_wait", {DT(1899, 12, 31, 0, 0, 0)}, "-1"},
      },
      o);
  // The moved date's February asks the leap test, which asks the override.
  asked.clear();
  EXPECT_EQ(show(call(o, "of_relativemonth", {D(1900, 1, 31), Long(1)})), "1900-02-28");
  // The first question is the input date; the second is January 1 of the moved date's year, which
  // the leap test checks.
  EXPECT_EQ(asked, (std::vector<std::string>{"1900-01-31", "1900-01-01"}));
}

}  // namespace
}  // namespace qmrt::testing
