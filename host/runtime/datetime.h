// The runtime's date, time of day and date-time values.
//
// Dates follow the proleptic Gregorian calendar over the years 0 to 9999; year 0
// exists and is a leap year, so the day count runs without a gap from 0000-01-01
// (day 0). A time of day carries microseconds. The text conversions answer
// std::nullopt for a text that holds no date or time (an empty or blank text
// included); each caller turns that into the platform's answer it needs (a null
// value, or the default values below).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmrt {

struct Date {
  int32_t year;
  uint8_t month;
  uint8_t day;
  friend constexpr bool operator==(const Date&, const Date&) = default;
  friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

struct Time {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint32_t microsecond;
  friend constexpr bool operator==(const Time&, const Time&) = default;
  friend constexpr auto operator<=>(const Time&, const Time&) = default;
};

struct DateTime {
  Date date;
  Time time;
  friend constexpr bool operator==(const DateTime&, const DateTime&) = default;
  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;
};

inline constexpr int32_t kMinYear = 0;
inline constexpr int32_t kMaxYear = 9999;
inline constexpr int64_t kSecondsPerDay = 86400;

// What a freshly declared variable holds.
inline constexpr Date kDefaultDate{1900, 1, 1};
inline constexpr Time kDefaultTime{0, 0, 0, 0};
inline constexpr DateTime kDefaultDateTime{kDefaultDate, kDefaultTime};

// ---- Calendar -------------------------------------------------------------------

bool is_leap_year(int32_t year);              // arithmetic rule; year 0 is a leap year
int days_in_month(int32_t year, int month);   // 0 for a month outside 1..12
bool is_valid_date(int32_t y, int m, int d);  // a real day within kMinYear..kMaxYear
bool is_valid_time(int h, int m, int s, int64_t us);
bool is_valid(const Date& d);
bool is_valid(const Time& t);
bool is_valid(const DateTime& dt);

std::optional<Date> date_from_parts(int32_t y, int m, int d);  // nullopt for impossible parts
std::optional<Time> time_from_parts(int h, int m, int s, int64_t us = 0);

int64_t day_number(const Date& d);                               // day 0 = 0000-01-01
std::optional<Date> date_from_day_number(int64_t n);             // nullopt outside the year range
int64_t days_after(const Date& from, const Date& to);            // to - from; negative when to is earlier
std::optional<Date> relative_date(const Date& d, int64_t days);  // nullopt when leaving the range
int day_of_week(const Date& d);                                  // 1 Sunday .. 7 Saturday

// ---- Time of day ----------------------------------------------------------------

int64_t seconds_of_day(const Time& t);  // whole seconds since midnight
// Whole seconds from `from` to `to`; the microseconds play no part.
int64_t seconds_after(const Time& from, const Time& to);
// `t` moved by `seconds` within its own day. A move that would pass midnight
// stops at the day's edge: before 00:00:00 the answer is 00:00:00, after the day
// it is 23:59:59 (both with no fraction of a second). Otherwise the fraction of
// a second of `t` is kept.
Time relative_time(const Time& t, int64_t seconds);

// ---- Date-time ------------------------------------------------------------------

// Whole seconds since 0000-01-01 00:00:00 (microseconds ignored).
int64_t datetime_seconds(const DateTime& dt);
// Whole seconds from `from` to `to`; negative when `to` is earlier.
int64_t datetime_seconds_after(const DateTime& from, const DateTime& to);
// `dt` moved by `seconds` across days; the fraction of a second stays. nullopt
// when the result leaves the year range.
std::optional<DateTime> relative_datetime(const DateTime& dt, int64_t seconds);

// ---- Text to value ----------------------------------------------------------------
// Blanks (spaces and tabs) before and after the text are ignored. A text that
// matches none of the forms, names an impossible date or time, or is empty
// gives nullopt.
//
// Dates (the separator is '-' or '/', the same one twice):
//   yyyy-mm-dd   year first when the first field has four digits: "2031-12-24", "2031/12/24"
//   m/d/yyyy     month, day, year otherwise: "12/24/2031", "3/7/2024"
//   m/d/yy       a two-digit year: 00..49 are 2000..2049, 50..99 are 1950..1999
//   d-mon-yyyy   a month name, full or in three letters, any case: "24-Dec-2031"
// Month and day take one or two digits.
std::optional<Date> date_from_text(std::string_view text);

// Times: hours and minutes, optionally seconds, each of one or two digits:
//   "18:30", "18:30:00", "6:5:7"
//   a fraction after the seconds: ".f" to ".ffffff" is a decimal fraction ("18:30:00.25" is
//   250 ms); a fourth ':' part of one to three digits counts milliseconds ("9:5:7:30" is 30 ms)
//   "am"/"pm" in any case, with or without a blank before it: 12-hour clock, hours 1..12
//   ("06:30 PM", "6:30am", "12:00 AM" is midnight)
std::optional<Time> time_from_text(std::string_view text);

// A date, then blanks (or a 'T') and a time; a date alone gives 00:00:00.
std::optional<DateTime> datetime_from_text(std::string_view text);

// ---- Value to text ------------------------------------------------------------------
// Display patterns. Letters are read without regard to case:
//   yyyy (or yyy) four-digit year, yy (or y) two-digit year
//   mmmm month name, mmm its three letters, mm two digits, m no padding
//   dddd weekday name, ddd its three letters, dd two digits, d no padding
//   hh two digits, h no padding; ss, s seconds; f to ffffff the leading digits of the
//   fraction of a second ("fff" milliseconds)
//   am/pm (or a/p) a 12-hour clock with the marker in the pattern's case
// "mm" and "m" mean minutes in a time pattern, months in a date pattern, and in a
// date-time pattern minutes when they follow an hour or precede a second.
// Any other character is copied; "..." copies its content, a backslash copies the
// next character. "" and "[General]" give the default text.
std::string format_date(const Date& d, std::string_view pattern);
std::string format_time(const Time& t, std::string_view pattern);
std::string format_datetime(const DateTime& dt, std::string_view pattern);

std::string date_text(const Date& d);           // "yyyy-mm-dd"
std::string time_text(const Time& t);           // "hh:mm:ss", plus ".ffffff" when there are microseconds
std::string datetime_text(const DateTime& dt);  // date text, a blank, time text

// ---- Clock --------------------------------------------------------------------------

// Source of the current date and time; tests and the host put their own in place.
struct Clock {
  virtual ~Clock() = default;
  virtual DateTime now() = 0;
  // Lets `microseconds` pass (nothing for 0 or less). The system clock sleeps the
  // thread; a test clock advances its own time instead.
  virtual void sleep_micros(int64_t microseconds);
};

DateTime now();  // through the current clock (default: system clock, local time, microseconds)
Date today();
Time current_time();
// Replaces the clock (not owned; it must outlive its use). nullptr restores the system clock.
void set_clock(Clock* c);
// Tells the system clock that the process's time zone was set (after tzset()).
void note_time_zone_change();
void sleep_micros(int64_t microseconds);  // through the current clock
double cpu_seconds();  // CPU time used by the process

}  // namespace qmrt
