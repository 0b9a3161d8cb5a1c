// The date-time service: day counts both ways, calendar tests, month names and
// week numbers, differences between dates and times, dates and date-times moved
// by months, years or seconds, and waits. It keeps no state. Its validity and
// leap-year tests, the moved date-time and the wait for a date-time are asked
// through the object's own slots, so an application's override of one of them
// changes every function that asks it.
#include "host/runtime/datetime.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "host/runtime/message_processing.h"
#include "qel/frame/module_class.h"

QEL_CLASS(
    qel_n_cst_datetime, 112, "n_base", ancestor_form, self_instantiating,
    QEL_VARIABLES("protected string is_month[12] = {\"January\", \"February\", \"March\", \"April\", "
                  "\"May\", \"June\", "
                  "\"July\", \"August\", \"September\", \"October\", \"November\", \"December\"}",
                  "protected integer ii_daysinmonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}"),
    QEL_FUNCTION(22, of_gregorian, "public function date of_gregorian(long al_julian)"),
    QEL_FUNCTION(23, of_days, "public function long of_days(long al_seconds)"),
    QEL_FUNCTION(24, of_hours, "public function long of_hours(long al_seconds)"),
    QEL_FUNCTION(25, of_yearsafter, "public function long of_yearsafter(date ad_start, date ad_end)"),
    QEL_FUNCTION(26, of_millisecsafter,
                 "public function long of_millisecsafter(time atm_start, time atm_end)"),
    QEL_FUNCTION(27, of_wait_until, "public function integer of_wait(datetime adtm_target)"),
    QEL_FUNCTION(28, of_wait_seconds, "public function integer of_wait(ulong al_seconds)"),
    QEL_FUNCTION(29, of_isvalid_datetime, "public function boolean of_isvalid(datetime adtm_source)"),
    QEL_FUNCTION(30, of_firstdayofmonth, "public function date of_firstdayofmonth(date ad_source)"),
    QEL_FUNCTION(31, of_isleapyear, "public function boolean of_isleapyear(date ad_source)"),
    QEL_FUNCTION(32, of_isweekday, "public function boolean of_isweekday(date ad_source)"),
    QEL_FUNCTION(33, of_isweekend, "public function boolean of_isweekend(date ad_source)"),
    QEL_FUNCTION(34, of_relativedatetime,
                 "public function datetime of_relativedatetime(datetime adtm_start, long al_offset)"),
    QEL_FUNCTION(35, of_secondsafter,
                 "public function long of_secondsafter(datetime adtm_start, datetime adtm_end)"),
    QEL_FUNCTION(36, of_monthsafter, "public function long of_monthsafter(date ad_start, date ad_end)"),
    QEL_FUNCTION(37, of_monthname_number, "public function string of_monthname(integer ai_monthnumber)"),
    QEL_FUNCTION(38, of_monthname_date, "public function string of_monthname(date ad_source)"),
    QEL_FUNCTION(39, of_isvalid_time, "public function boolean of_isvalid(time atm_source)"),
    QEL_FUNCTION(40, of_isvalid_date, "public function boolean of_isvalid(date ad_source)"),
    QEL_FUNCTION(41, of_relativemonth,
                 "public function date of_relativemonth(date ad_source, long al_month)"),
    QEL_FUNCTION(42, of_relativeyear, "public function date of_relativeyear(date ad_source, long al_years)"),
    QEL_FUNCTION(43, of_weeksafter, "public function long of_weeksafter(date ad_start, date ad_end)"),
    QEL_FUNCTION(44, of_juliandaynumber, "public function long of_juliandaynumber(date ad_source)"),
    QEL_FUNCTION(45, of_julian, "public function long of_julian(date ad_source)"),
    QEL_FUNCTION(46, of_dayofweek, "public function integer of_dayofweek(date ad_source)"),
    QEL_FUNCTION(47, of_lastdayofmonth, "public function date of_lastdayofmonth(date ad_source)"),
    QEL_FUNCTION(48, of_weeknumber, "public function long of_weeknumber(date ad_source)"))

using namespace qel::script;  // NOLINT

namespace {

constexpr Time kMidnight{0, 0, 0, 0};       // "00:00:00"
constexpr Time kLastSecond{23, 59, 59, 0};  // "23:59:59"
constexpr Date kDayZero{0, 1, 1};           // day 0 of the count
constexpr int64_t kMicrosPerSecond = 1000000;
// A wait sleeps at most this long between two passes of message processing, so
// the application's events still run promptly while the thread idles.
constexpr int64_t kWaitStepMicros = 10000;

// A condition on a null is not satisfied.

// A result that a long cannot hold is answered as null rather than wrapped into
// a plausible but wrong number.
Value long_or_null(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return Null(kTypeLong);
  return Long(static_cast<int32_t>(v));
}

// --- calls through the object's own slots ---

bool valid_date(Script& s, const Date& d) {
  return is_true(s.call(s.this_ref(), "of_isvalid", DateValue(d)));
}

bool valid_datetime(Script& s, const DateTime& dt) {
  return is_true(s.call(s.this_ref(), "of_isvalid", DateTimeValue(dt)));
}

// The leap test of `of_isleapyear` for 1 January of `year`; a null answer counts as false.
bool leap_year(Script& s, int32_t year) {
  std::optional<Date> first = date_from_parts(year, 1, 1);
  return first && is_true(s.call(s.this_ref(), "of_isleapyear", DateValue(*first)));
}

// ii_daysinmonth[month], month 1 to 12.
int days_in_table(Script& s, int month) {
  return static_cast<int>(s.element(s.var("ii_daysinmonth"), month).to_int64());
}

// A date moved to another year and month keeps its day unless the month is
// shorter: then it takes the month's last day, February's 29th from the leap
// test. The year is computed wide, so a far move that leaves the years a date
// holds is null instead of wrapping around into a wrong year.
Value moved_date(Script& s, int64_t year, int month, int day) {
  if (year < kMinYear || year > kMaxYear) return Null(kTypeDate);
  const int32_t li_year = static_cast<int32_t>(year);
  const int table_days = days_in_table(s, month);
  if (day > table_days) day = (month == 2 && leap_year(s, li_year)) ? 29 : table_days;
  std::optional<Date> d = date_from_parts(li_year, month, day);
  return d ? DateValue(*d) : Null(kTypeDate);
}

// Microseconds from `from` to `to`; negative when `to` is earlier.
int64_t micros_between(const DateTime& from, const DateTime& to) {
  return datetime_seconds_after(from, to) * kMicrosPerSecond +
         (static_cast<int64_t>(to.time.microsecond) - static_cast<int64_t>(from.time.microsecond));
}

// Milliseconds since midnight.
int64_t millis_of_day(const Time& t) {
  return t.microsecond / 1000 + t.second * 1000 + t.minute * 60000 + static_cast<int64_t>(t.hour) * 3600000;
}

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// --- day count to date ---

static void of_gregorian(Script& s) {  // (long al_julian) -> date
  const Value& al_julian = s.arg(1);
  if (s.any_null()) return s.answer_null();
  constexpr int64_t ll_cent = 36524;  // a century without its leap day
  constexpr int64_t ll_quad = 1461;   // four years with one leap day
  constexpr int li_daysinmonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t n = al_julian.as_int32();
  // Kept wide: a count whose year a date cannot hold gives null, never a wrapped year.
  int64_t li_year = 0;

  const int64_t ll_numqc = n / 146097;
  li_year = 400 * ll_numqc;
  n -= 146097 * ll_numqc;

  int64_t ll_numc = 0;
  if (n > ll_cent + 1) {  // past the cycle's first century, which holds year 0's leap day
    n -= ll_cent + 1;
    li_year += 100;
    ll_numc = n / ll_cent;
    li_year += 100 * ll_numc;
    n -= ll_numc * ll_cent;
    ++ll_numc;
  }
  if (ll_numc > 0 && n > ll_quad - 1) {  // a later century's first four years have no leap day
    n -= ll_quad - 1;
    li_year += 4;
  }
  const int64_t ll_numq = n / ll_quad;
  li_year += 4 * ll_numq;
  n -= ll_numq * ll_quad;

  // The leap test is arithmetic on the year number. Asking of_isleapyear would go
  // through the validity test, which refuses year 0: year 0 would count as a
  // common year, and counts 0 to 1460 would no longer invert of_julian (1460 and
  // 1461 would both give 1 January of year 4).
  if (is_leap(li_year)) {
    if (n >= 366) {
      n -= 366;
      ++li_year;
    } else if (n == 59) {
      if (li_year < kMinYear || li_year > kMaxYear) return s.answer_null();
      return s.answer(DateValue(*date_from_parts(static_cast<int32_t>(li_year), 2, 29)));
    } else if (n > 59) {
      --n;
    }
  }
  while (n >= 365) {
    n -= 365;
    ++li_year;
  }
  int li_month = 0;
  while (n >= li_daysinmonth[li_month]) n -= li_daysinmonth[li_month++];
  // Negative counts ask for a day of 0 or less (or a year below 0): the runtime refuses it.
  std::optional<Date> d;
  if (li_year >= kMinYear && li_year <= kMaxYear)
    d = date_from_parts(static_cast<int32_t>(li_year), li_month + 1, static_cast<int>(n + 1));
  s.answer(d ? DateValue(*d) : Null(kTypeDate));
}

// --- whole days and hours in seconds ---

static void of_days(Script& s) {  // (long al_seconds) -> long
  const Value& al_seconds = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const int32_t seconds = al_seconds.as_int32();
  if (seconds < 0) return s.answer(Long(-1));
  s.answer(Long(static_cast<int32_t>(seconds / kSecondsPerDay)));
}

static void of_hours(Script& s) {  // (long al_seconds) -> long
  const Value& al_seconds = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const int32_t seconds = al_seconds.as_int32();
  if (seconds < 0) return s.answer(Long(-1));
  s.answer(Long(seconds / 3600));
}

// --- differences ---

static void of_yearsafter(Script& s) {  // (date ad_start, date ad_end) -> long
  const Value& ad_start = s.arg(1);
  const Value& ad_end = s.arg(2);
  if (s.any_null()) return s.answer_null();
  Date start = ad_start.as_date();
  Date end = ad_end.as_date();
  if (!valid_date(s, start) || !valid_date(s, end)) return s.answer_null();
  int li_mult = 1;
  if (start > end) {
    std::swap(start, end);
    li_mult = -1;
  }
  int64_t li_year = static_cast<int64_t>(end.year) - start.year;
  // The later date has not reached the earlier one's anniversary (month, then day).
  if (std::pair(start.month, start.day) > std::pair(end.month, end.day)) --li_year;
  s.answer(long_or_null(li_year * li_mult));
}

static void of_millisecsafter(Script& s) {  // (time atm_start, time atm_end) -> long
  const Value& atm_start = s.arg(1);
  const Value& atm_end = s.arg(2);
  if (s.any_null()) return s.answer_null();
  // Both count from midnight of their own day: the difference never wraps across midnight.
  s.answer(long_or_null(millis_of_day(atm_end.as_time()) - millis_of_day(atm_start.as_time())));
}

// --- waits ---

static void of_wait_until(Script& s) {  // (datetime adtm_target) -> integer
  const Value& adtm_target = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const DateTime target = adtm_target.as_datetime();
  if (!valid_date(s, target.date)) return s.answer(Integer(-1));
  // Each pass hands control to the runtime once, then sleeps a short step while
  // the target still lies ahead, so the thread idles instead of spinning.
  while (now() < target) {
    process_messages(s.runtime());
    const int64_t left = micros_between(now(), target);
    if (left > 0) sleep_micros(std::min(left, kWaitStepMicros));
  }
  s.answer(Integer(1));
}

static void of_wait_seconds(Script& s) {  // (ulong al_seconds) -> integer
  const Value& al_seconds = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const uint32_t seconds = al_seconds.as_uint32();
  if (seconds == 0) return s.answer(Integer(-1));
  // One reading of the clock: a date and a time read one after the other could
  // straddle midnight and put the start a day early.
  Value ldtm_target = DateTimeValue(now());
  // The offset of of_relativedatetime is a long. A wait of 2^31 seconds or more
  // moves the target in several steps, so the target lies the full time ahead
  // instead of wrapping into the past.
  for (int64_t left = seconds; left > 0;) {
    const int64_t step = std::min<int64_t>(left, std::numeric_limits<int32_t>::max());
    ldtm_target = s.call(s.this_ref(), "of_relativedatetime", ldtm_target, Long(static_cast<int32_t>(step)));
    // Past the last date-time the runtime holds: the wait cannot be represented.
    if (ldtm_target.is_null()) return s.answer(Integer(-1));
    left -= step;
  }
  s.answer(s.call(s.this_ref(), "of_wait", ldtm_target));
}

// --- calendar tests ---

static void of_isvalid_datetime(Script& s) {  // (datetime adtm_source) -> boolean
  const Value& adtm_source = s.arg(1);
  if (adtm_source.is_null()) return s.answer(Boolean(false));
  s.answer(Boolean(valid_date(s, adtm_source.as_datetime().date)));
}

static void of_firstdayofmonth(Script& s) {  // (date ad_source) -> date
  const Value& ad_source = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer(ad_source);
  s.answer(DateValue(Date{d.year, d.month, 1}));
}

static void of_isleapyear(Script& s) {  // (date ad_source) -> boolean
  const Value& ad_source = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer_null();
  s.answer(Boolean(is_leap(d.year)));
}

static void of_isweekday(Script& s) {  // (date ad_source) -> boolean
  const Value& ad_source = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer_null();
  const int dow = day_of_week(d);
  s.answer(Boolean(dow > 1 && dow < 7));
}

static void of_isweekend(Script& s) {  // (date ad_source) -> boolean
  const Value& ad_source = s.arg(1);
  if (s.any_null()) return s.answer_null();
  if (!valid_date(s, ad_source.as_date())) return s.answer_null();
  const Value weekday = s.call(s.this_ref(), "of_isweekday", ad_source);
  s.answer(weekday.is_null() ? Null(kTypeBoolean) : Boolean(!weekday.as_bool()));
}

// --- moved date-time ---

static void of_relativedatetime(Script& s) {  // (datetime adtm_start, long al_offset) -> datetime
  const Value& adtm_start = s.arg(1);
  const Value& al_offset = s.arg(2);
  if (s.any_null()) return s.answer_null();
  const DateTime start = adtm_start.as_datetime();
  if (!valid_datetime(s, start)) return s.answer_null();
  const int64_t offset = al_offset.as_int32();
  const int64_t ll_date_adjust = offset / kSecondsPerDay;
  int64_t ll_time_adjust = offset % kSecondsPerDay;  // the sign of the offset

  // Whole days never touch the time of day; the rest moves the time within its
  // day and carries at most one day. A date that leaves the years a date holds
  // gives null.
  std::optional<Date> ld_sdate = relative_date(start.date, ll_date_adjust);
  Time lt_stime = start.time;
  if (ll_time_adjust > 0) {
    const int64_t ll_time_test = seconds_after(lt_stime, kLastSecond);
    if (ll_time_test < ll_time_adjust) {  // passes midnight
      if (ld_sdate) ld_sdate = relative_date(*ld_sdate, 1);
      ll_time_adjust = ll_time_adjust - ll_time_test - 1;
      lt_stime = kMidnight;
    }
    lt_stime = relative_time(lt_stime, ll_time_adjust);
  } else if (ll_time_adjust < 0) {
    const int64_t ll_time_test = seconds_after(lt_stime, kMidnight);
    if (ll_time_adjust < ll_time_test) {  // passes midnight backward
      if (ld_sdate) ld_sdate = relative_date(*ld_sdate, -1);
      ll_time_adjust = ll_time_adjust - ll_time_test + 1;
      lt_stime = kLastSecond;
    }
    lt_stime = relative_time(lt_stime, ll_time_adjust);
  }
  s.answer(ld_sdate ? DateTimeValue(DateTime{*ld_sdate, lt_stime}) : Null(kTypeDateTime));
}

static void of_secondsafter(Script& s) {  // (datetime adtm_start, datetime adtm_end) -> long
  const Value& adtm_start = s.arg(1);
  const Value& adtm_end = s.arg(2);
  if (s.any_null()) return s.answer_null();
  const DateTime start = adtm_start.as_datetime();
  const DateTime end = adtm_end.as_datetime();
  if (!valid_datetime(s, start) || !valid_datetime(s, end)) return s.answer_null();
  // Whole days and the seconds between the two times of day, in 64 bits: a span
  // of more than about 68 years does not fit a long and is answered as null.
  const int64_t days = days_after(start.date, end.date);
  s.answer(long_or_null(days * kSecondsPerDay + seconds_after(start.time, end.time)));
}

static void of_monthsafter(Script& s) {  // (date ad_start, date ad_end) -> long
  const Value& ad_start = s.arg(1);
  const Value& ad_end = s.arg(2);
  if (s.any_null()) return s.answer_null();
  Date start = ad_start.as_date();
  Date end = ad_end.as_date();
  if (!valid_date(s, start) || !valid_date(s, end)) return s.answer_null();
  int li_mult = 1;
  if (start > end) {
    std::swap(start, end);
    li_mult = -1;
  }
  // Counted wide: a span of more than 32767 months must not wrap.
  int64_t li_month = (static_cast<int64_t>(end.year) - start.year) * 12 + end.month - start.month;
  if (end.day < start.day) --li_month;  // the last month is not complete
  s.answer(long_or_null(li_month * li_mult));
}

// --- month names ---

static void of_monthname_number(Script& s) {  // (integer ai_monthnumber) -> string
  const Value& ai_monthnumber = s.arg(1);
  if (ai_monthnumber.is_null()) return s.answer(String("!"));
  const int month = ai_monthnumber.as_int16();
  if (month < 1 || month > 12) return s.answer(String("!"));
  s.answer(s.element(s.var("is_month"), month));
}

static void of_monthname_date(Script& s) {  // (date ad_source) -> string
  const Value& ad_source = s.arg(1);
  if (ad_source.is_null()) return s.answer(String("!"));
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer(String("!"));
  s.answer(s.call(s.this_ref(), "of_monthname", Integer(d.month)));
}

// --- validity ---

static void of_isvalid_time(Script& s) {  // (time atm_source) -> boolean
  const Value& atm_source = s.arg(1);
  s.answer(Boolean(!atm_source.is_null() && is_valid(atm_source.as_time())));
}

static void of_isvalid_date(Script& s) {  // (date ad_source) -> boolean
  const Value& ad_source = s.arg(1);
  if (ad_source.is_null()) return s.answer(Boolean(false));
  const Date d = ad_source.as_date();
  // The runtime's calendar has a year 0; this service's does not. Parts that name
  // no real day are refused too, so no caller indexes a month table past 12.
  s.answer(Boolean(d.year > 0 && is_valid(d)));
}

// --- moved dates ---

static void of_relativemonth(Script& s) {  // (date ad_source, long al_month) -> date
  const Value& ad_source = s.arg(1);
  const Value& al_month = s.arg(2);
  if (s.any_null()) return s.answer_null();
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer(ad_source);
  const int64_t months = al_month.as_int32();
  const int64_t li_adjust_months = months % 12;  // -11 to 11
  int64_t li_adjust_years = months / 12;
  const int64_t li_temp_month = d.month + li_adjust_months;
  int64_t li_month = li_temp_month;
  if (li_temp_month > 12) {
    li_month = li_temp_month - 12;
    ++li_adjust_years;
  } else if (li_temp_month < 1) {
    li_month = li_temp_month + 12;
    --li_adjust_years;
  }
  s.answer(moved_date(s, d.year + li_adjust_years, static_cast<int>(li_month), d.day));
}

static void of_relativeyear(Script& s) {  // (date ad_source, long al_years) -> date
  const Value& ad_source = s.arg(1);
  const Value& al_years = s.arg(2);
  if (s.any_null()) return s.answer_null();
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer(ad_source);
  s.answer(moved_date(s, static_cast<int64_t>(d.year) + al_years.as_int32(), d.month, d.day));
}

static void of_weeksafter(Script& s) {  // (date ad_start, date ad_end) -> long
  const Value& ad_start = s.arg(1);
  const Value& ad_end = s.arg(2);
  if (s.any_null()) return s.answer_null();
  const Date start = ad_start.as_date();
  const Date end = ad_end.as_date();
  if (!valid_date(s, start) || !valid_date(s, end)) return s.answer_null();
  s.answer(long_or_null(days_after(start, end) / 7));  // toward zero: -13 days are -1 week
}

// --- day counts, weekdays and weeks ---

static void of_juliandaynumber(Script& s) {  // (date ad_source) -> long
  const Value& ad_source = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer(Long(-1));
  // Days after 31 December of the year before: 1 for 1 January.
  s.answer(long_or_null(days_after(Date{d.year, 1, 1}, d) + 1));
}

static void of_julian(Script& s) {  // (date ad_source) -> long
  const Value& ad_source = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer(Long(-1));
  s.answer(long_or_null(days_after(kDayZero, d)));
}

static void of_dayofweek(Script& s) {  // (date ad_source) -> integer
  const Value& ad_source = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer(Integer(-1));
  s.answer(Integer(static_cast<int16_t>(day_of_week(d))));
}

static void of_lastdayofmonth(Script& s) {  // (date ad_source) -> date
  const Value& ad_source = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer(ad_source);
  const bool leap = leap_year(s, d.year);  // asked for every month, as an override may observe
  const int day = (d.month == 2 && leap) ? 29 : days_in_table(s, d.month);
  std::optional<Date> last = date_from_parts(d.year, d.month, day);
  s.answer(last ? DateValue(*last) : Null(kTypeDate));
}

static void of_weeknumber(Script& s) {  // (date ad_source) -> long
  const Value& ad_source = s.arg(1);
  if (s.any_null()) return s.answer_null();
  const Date d = ad_source.as_date();
  if (!valid_date(s, d)) return s.answer(Long(-1));
  // Weeks run Sunday to Saturday; week 1 holds 1 January however few of its days
  // lie in the year.
  const Value ld_first_ofyear = DateValue(Date{d.year, 1, 1});
  const Value weeks = s.call(s.this_ref(), "of_weeksafter", ld_first_ofyear, ad_source);
  if (weeks.is_null()) return s.answer_null();
  int64_t li_weeknumber = weeks.to_int64() + 1;
  const int64_t li_leftover_days = days_after(Date{d.year, 1, 1}, d) % 7;
  const Value first_day = s.call(s.this_ref(), "of_dayofweek", ld_first_ofyear);
  if (!first_day.is_null() && li_leftover_days + first_day.to_int64() > 7) ++li_weeknumber;
  s.answer(long_or_null(li_weeknumber));
}
