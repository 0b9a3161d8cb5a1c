// File times broken down and back, and universal against local time under
// fixed time zones.
#include <cstdlib>
#include <ctime>

#include "tests/os/os_fixture.h"

namespace qmrt::testing {
namespace {

using namespace qmrt::os;  // NOLINT

using KernelTimesTest = OsTest;

// kTicksAt1970 counts 100-nanosecond ticks from 1601 to 1970. An hour is 3600 seconds times 10^7
// ticks.
constexpr uint64_t kTicksAt1970 = 116444736000000000ull;
constexpr uint64_t kHour = 36000000000ull;

// The file time of a UTC calendar time.
uint64_t ticks_utc(int y, int mo, int d, int h, int mi, int s) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm reads tm as UTC whatever the zone setting, so this helper is independent of TZ. For
  // example, 1970-01-01 00:00:00 gives exactly kTicksAt1970.
  return kTicksAt1970 + static_cast<uint64_t>(timegm(&t)) * 10000000ull;
}

TEST_F(KernelTimesTest, BrokenDownAndBack) {
  Kernel k = windows();
  struct Case {
    uint64_t ticks;
    SystemTime st;
  };
  // The weekday counts from 0 for Sunday: 1970-01-01 and 2024-02-29 are Thursdays (4), and
  // 2000-12-31 is a Sunday (0). At 10,000 ticks per millisecond, 300000 ticks give 30 ms and
  // 9990000 ticks give 999 ms.
  const Case kCases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},  // a Monday
      {kTicksAt1970, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {ticks_utc(2024, 2, 29, 13, 5, 9) + 300000, {2024, 2, 4, 29, 13, 5, 9, 30}},
      {ticks_utc(2000, 12, 31, 23, 59, 59) + 9990000, {2000, 12, 0, 31, 23, 59, 59, 999}},
  };
  for (const Case& c : kCases) {
    SystemTime st;
    ASSERT_TRUE(k.file_time_to_system_time(FileTime::of(c.ticks), st));
    EXPECT_EQ(st.year, c.st.year);
    EXPECT_EQ(st.month, c.st.month);
    EXPECT_EQ(st.day_of_week, c.st.day_of_week);
    EXPECT_EQ(st.day, c.st.day);
    EXPECT_EQ(st.hour, c.st.hour);
    EXPECT_EQ(st.minute, c.st.minute);
    EXPECT_EQ(st.second, c.st.second);
    EXPECT_EQ(st.milliseconds, c.st.milliseconds);
    FileTime back;
    SystemTime any_weekday = c.st;
    any_weekday.day_of_week = 6;  // not looked at
    ASSERT_TRUE(k.system_time_to_file_time(any_weekday, back));
    // The way back ignores day_of_week and can only restore whole milliseconds, so the
    // sub-millisecond ticks are dropped before comparing.
    EXPECT_EQ(back.ticks(), c.ticks / 10000 * 10000);
  }
  SystemTime st;
  // A tick count with the top bit set is refused.
  EXPECT_FALSE(k.file_time_to_system_time(FileTime::of(0x8000000000000000ull), st));
}

TEST_F(KernelTimesTest, SystemTimeFieldsAreValidated) {
  // Each entry breaks one rule: a year before 1601, Feb 29 in 2023, month 13, month 0, day 0, hour
  // 24, minute 60, second 60, 1000 ms, year 30828, and a month or day of 257.
  const SystemTime kBad[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0}, {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0},
      {2024, 0, 0, 1, 0, 0, 0, 0},   {2024, 1, 0, 0, 0, 0, 0, 0},  {2024, 1, 0, 1, 24, 0, 0, 0},
      {2024, 1, 0, 1, 0, 60, 0, 0},  {2024, 1, 0, 1, 0, 0, 60, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
      {30828, 1, 0, 1, 0, 0, 0, 0},  {2024, 256 + 1, 0, 1, 0, 0, 0, 0}, {2024, 1, 0, 256 + 1, 0, 0, 0, 0},
  };
  Kernel k = windows();
  for (const SystemTime& st : kBad) {
    // ft is preset to 42 to show that a refused time leaves the output untouched and sets
    // kErrorInvalidParameter.
    FileTime ft = FileTime::of(42);
    EXPECT_FALSE(k.system_time_to_file_time(st, ft)) << st.year << "-" << st.month << "-" << st.day;
    EXPECT_EQ(ft.ticks(), 42u);
    EXPECT_EQ(k.last_error(), kErrorInvalidParameter);
  }
  FileTime ft;
  EXPECT_TRUE(k.system_time_to_file_time({2024, 2, 0, 29, 23, 59, 59, 999}, ft));
}

TEST_F(KernelTimesTest, LocalTimeFollowsTheZoneAtEachInstant) {
  Kernel k = windows();
  struct Case {
    const char* zone;
    uint64_t utc;
    int64_t offset_minutes;
  };
  const Case kCases[] = {
      {"Europe/Berlin", ticks_utc(2024, 1, 15, 12, 0, 0), 60},
      {"Europe/Berlin", ticks_utc(2024, 7, 15, 12, 0, 0), 120},
      {"Asia/Kolkata", ticks_utc(2024, 7, 15, 12, 0, 0), 330},
      {"America/Sao_Paulo", ticks_utc(2024, 7, 15, 12, 0, 0), -180},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(settings().set_time_zone(c.zone));
    FileTime local, back;
    ASSERT_TRUE(k.file_time_to_local(FileTime::of(c.utc), local));
    // A minute is 600000000 ticks. Berlin gives 60 in winter and 120 in summer, Kolkata gives 330
    // and Sao Paulo gives -180, each with no change in the other season tested.
    EXPECT_EQ(static_cast<int64_t>(local.ticks() - c.utc), c.offset_minutes * 600000000LL) << c.zone;
    ASSERT_TRUE(k.local_to_file_time(local, back));
    EXPECT_EQ(back.ticks(), c.utc) << c.zone;
  }
  // An unknown zone and a path-like name are both refused, and the last zone set successfully
  // stays in force.
  EXPECT_FALSE(settings().set_time_zone("Nowhere/Atlantis"));
  EXPECT_FALSE(settings().set_time_zone("../../etc/passwd"));
  EXPECT_EQ(settings().time_zone(), "America/Sao_Paulo");
}

TEST_F(KernelTimesTest, ConversionsRoundTripUnderTwoZones) {
  Kernel k = windows();
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    ASSERT_TRUE(settings().set_time_zone(zone));
    // The step of 7 h 13 min is longer than an hour, so at most one sample lands in each repeated
    // hour. Four years give each zone four such hours, well under the bound of 8.
    int repeated = 0;
    // Every 7 hours and 13 minutes over four years, across every change of the clocks.
    for (uint64_t u = ticks_utc(2021, 1, 1, 0, 0, 0); u < ticks_utc(2025, 1, 1, 0, 0, 0);
         u += 7 * kHour + 13 * 600000000ull) {
      FileTime local, back, again;
      ASSERT_TRUE(k.file_time_to_local(FileTime::of(u), local));
      ASSERT_TRUE(k.local_to_file_time(local, back));
      if (back.ticks() != u) {
        // Only an hour the clock repeats has two instants; the earlier one answers.
        ++repeated;
        // The earlier instant lies exactly one hour before, and it must map back to the same local
        // time.
        EXPECT_EQ(back.ticks(), u - kHour) << zone;
        ASSERT_TRUE(k.file_time_to_local(back, again));
        EXPECT_EQ(again.ticks(), local.ticks()) << zone;
      }
    }
    EXPECT_LE(repeated, 8) << zone;
  }
}

TEST_F(KernelTimesTest, RepeatedAndSkippedHours) {
  ASSERT_TRUE(settings().set_time_zone("Europe/Berlin"));
  Kernel k = windows();
  // 2024-10-27 02:30 happens twice in Berlin: first at 00:30 UTC (summer time).
  FileTime utc;
  ASSERT_TRUE(k.local_to_file_time(FileTime::of(ticks_utc(2024, 10, 27, 2, 30, 0)), utc));
  EXPECT_EQ(utc.ticks(), ticks_utc(2024, 10, 27, 0, 30, 0));
  // 2024-03-31 02:30 never happens: the offset from before the change applies.
  ASSERT_TRUE(k.local_to_file_time(FileTime::of(ticks_utc(2024, 3, 31, 2, 30, 0)), utc));
  // Before the change Berlin is one hour ahead, so 02:30 local becomes 01:30 UTC.
  EXPECT_EQ(utc.ticks(), ticks_utc(2024, 3, 31, 1, 30, 0));
}

TEST_F(KernelTimesTest, TheZoneIsPutBackWithTheRuntime) {
  const char* before = std::getenv("TZ");
  // <unset> separates an unset TZ from an empty one when comparing before and after.
  std::string saved = before ? before : "<unset>";
  {
    Runtime other;
    ASSERT_TRUE(os_settings(other).set_time_zone("Asia/Tokyo"));
    // Setting a zone writes TZ with a leading colon. Destroying the Runtime at the end of the
    // block must restore the earlier value, or leave TZ unset.
    EXPECT_STREQ(std::getenv("TZ"), ":Asia/Tokyo");
  }
  const char* after = std::getenv("TZ");
  EXPECT_EQ(after ? after : "<unset>", saved);
}

}  // namespace
}  // namespace qmrt::testing
