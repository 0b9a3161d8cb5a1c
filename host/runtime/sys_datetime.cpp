// System functions on dates, times of day and date-times: making them from
// parts, texts and each other, taking their parts, differences and moves, and
// the current date and time through the replaceable clock. A null argument gives
// a null of the result type.
//
// Parts that name no real date or time, and texts that hold none, give what a
// freshly declared variable holds: 1900-01-01 for a date, 00:00:00 for a time.
// Year 0 exists (a leap year); years run from 0 to 9999.
#include <limits>

#include "host/runtime/datetime.h"
#include "host/runtime/sys_support.h"

namespace qmrt {
namespace {

using sys::answer;
using sys::answer_null;
using sys::date_arg;
using sys::text_arg;
using sys::time_arg;
using sys::whole_arg;

bool fits_int(int64_t v) {
  return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

Date date_of_parts(int64_t y, int64_t m, int64_t d) {
  if (!fits_int(y) || !fits_int(m) || !fits_int(d)) return kDefaultDate;
  auto r = date_from_parts(static_cast<int32_t>(y), static_cast<int>(m), static_cast<int>(d));
  return r ? *r : kDefaultDate;
}

Date date_of_text(std::string_view s) {
  if (auto d = date_from_text(s)) return *d;
  if (auto dt = datetime_from_text(s)) return dt->date;
  return kDefaultDate;
}

Time time_of_text(std::string_view s) {
  if (auto t = time_from_text(s)) return *t;
  if (auto dt = datetime_from_text(s)) return dt->time;
  return kDefaultTime;
}

// Answers one integer part of a date (or of a date-time's date).
template <class F>
bool date_part(SysCall& c, F&& part) {
  auto d = date_arg(c.arg(1));
  if (!d) return false;
  if (c.any_null()) return answer_null(c, kTypeInteger);
  return answer(c, Integer(static_cast<int16_t>(part(*d))));
}

template <class F>
bool time_part(SysCall& c, F&& part) {
  auto t = time_arg(c.arg(1));
  if (!t) return false;
  if (c.any_null()) return answer_null(c, kTypeInteger);
  return answer(c, Integer(static_cast<int16_t>(part(*t))));
}

}  // namespace

// date(y, m, d), date(text), date(date-time) -> date.
QMRT_SYSTEM_FUNCTION(date, 1, 3) {
  if (c.argc() == 2) return false;
  if (c.argc() == 3) {
    auto y = whole_arg(c.arg(1));
    auto m = whole_arg(c.arg(2));
    auto d = whole_arg(c.arg(3));
    if (!y || !m || !d) return false;
    if (c.any_null()) return answer_null(c, kTypeDate);
    return answer(c, DateValue(date_of_parts(*y, *m, *d)));
  }
  char one = 0;
  auto text = text_arg(c.arg(1), one);
  auto d = date_arg(c.arg(1));
  if (!text && !d) return false;
  if (c.any_null()) return answer_null(c, kTypeDate);
  return answer(c, DateValue(text ? date_of_text(*text) : *d));
}

// time(h, m, s[, microseconds]), time(text), time(date-time) -> time.
QMRT_SYSTEM_FUNCTION(time, 1, 4) {
  if (c.argc() == 2) return false;
  if (c.argc() >= 3) {
    auto h = whole_arg(c.arg(1));
    auto m = whole_arg(c.arg(2));
    auto s = whole_arg(c.arg(3));
    std::optional<int64_t> us = 0;
    if (c.argc() == 4) us = whole_arg(c.arg(4));
    if (!h || !m || !s || !us) return false;
    if (c.any_null()) return answer_null(c, kTypeTime);
    std::optional<Time> t;
    if (fits_int(*h) && fits_int(*m) && fits_int(*s))
      t = time_from_parts(static_cast<int>(*h), static_cast<int>(*m), static_cast<int>(*s), *us);
    return answer(c, TimeValue(t ? *t : kDefaultTime));
  }
  char one = 0;
  auto text = text_arg(c.arg(1), one);
  auto t = time_arg(c.arg(1));
  if (!text && !t) return false;
  if (c.any_null()) return answer_null(c, kTypeTime);
  return answer(c, TimeValue(text ? time_of_text(*text) : *t));
}

// datetime(date[, time]) -> date-time (00:00:00 without a time; the date of a
// date-time with the given time);
// datetime(text) -> the date-time a text holds, else 1900-01-01 00:00:00.
QMRT_SYSTEM_FUNCTION(datetime, 1, 2) {
  char one = 0;
  auto text = c.argc() == 1 ? text_arg(c.arg(1), one) : std::nullopt;
  if (text) {
    if (c.any_null()) return answer_null(c, kTypeDateTime);
    auto dt = datetime_from_text(*text);
    return answer(c, DateTimeValue(dt ? *dt : kDefaultDateTime));
  }
  auto d = date_arg(c.arg(1));
  // A date-time alone keeps its time; a date alone gets midnight.
  std::optional<Time> t = c.arg(1).type() == kTypeDateTime ? time_arg(c.arg(1)) : kDefaultTime;
  if (c.argc() == 2) t = time_arg(c.arg(2));
  if (!d || !t) return false;
  if (c.any_null()) return answer_null(c, kTypeDateTime);
  return answer(c, DateTimeValue(DateTime{*d, *t}));
}

// year, month, day (date or date-time) and hour, minute, second (time or
// date-time) -> integer.
QMRT_SYSTEM_FUNCTION(year, 1, 1) {
  return date_part(c, [](const Date& d) { return d.year; });
}
QMRT_SYSTEM_FUNCTION(month, 1, 1) {
  return date_part(c, [](const Date& d) { return d.month; });
}
QMRT_SYSTEM_FUNCTION(day, 1, 1) {
  return date_part(c, [](const Date& d) { return d.day; });
}
QMRT_SYSTEM_FUNCTION(hour, 1, 1) {
  return time_part(c, [](const Time& t) { return t.hour; });
}
QMRT_SYSTEM_FUNCTION(minute, 1, 1) {
  return time_part(c, [](const Time& t) { return t.minute; });
}
QMRT_SYSTEM_FUNCTION(second, 1, 1) {
  return time_part(c, [](const Time& t) { return t.second; });
}

// daynumber(date) -> integer: the day of the week, 1 Sunday to 7 Saturday.
QMRT_SYSTEM_FUNCTION(daynumber, 1, 1) {
  return date_part(c, [](const Date& d) { return day_of_week(d); });
}

// daysafter(d1, d2) -> long: days from d1 to d2; negative when d2 is earlier.
QMRT_SYSTEM_FUNCTION(daysafter, 2, 2) {
  auto a = date_arg(c.arg(1));
  auto b = date_arg(c.arg(2));
  if (!a || !b) return false;
  if (c.any_null()) return answer_null(c, kTypeLong);
  return answer(c, Long(wrap32(days_after(*a, *b))));
}

// secondsafter(t1, t2) -> long: whole seconds from t1 to t2, two times of day
// (within the day) or two date-times (across days; wraps to 32 bits beyond
// about 68 years). Fractions of a second play no part.
QMRT_SYSTEM_FUNCTION(secondsafter, 2, 2) {
  const Value& a = c.arg(1);
  const Value& b = c.arg(2);
  bool datetimes = a.type() == kTypeDateTime && b.type() == kTypeDateTime;
  auto ta = time_arg(a);
  auto tb = time_arg(b);
  if (!ta || !tb) return false;
  if (c.any_null()) return answer_null(c, kTypeLong);
  if (datetimes) return answer(c, Long(wrap32(datetime_seconds_after(a.as_datetime(), b.as_datetime()))));
  if (a.type() == kTypeDateTime || b.type() == kTypeDateTime) return false;
  return answer(c, Long(wrap32(seconds_after(*ta, *tb))));
}

// relativedate(d, n) -> date: n days after d (before it for a negative n); null
// when the answer would leave the years 0 to 9999.
QMRT_SYSTEM_FUNCTION(relativedate, 2, 2) {
  auto d = date_arg(c.arg(1));
  auto n = whole_arg(c.arg(2));
  if (!d || !n) return false;
  if (c.any_null()) return answer_null(c, kTypeDate);
  auto r = relative_date(*d, *n);
  return r ? answer(c, DateValue(*r)) : answer_null(c, kTypeDate);
}

// relativetime(t, n) -> time: n seconds after t within its day; a move past
// midnight stops at 00:00:00 or 23:59:59.
QMRT_SYSTEM_FUNCTION(relativetime, 2, 2) {
  auto t = time_arg(c.arg(1));
  auto n = whole_arg(c.arg(2));
  if (!t || !n) return false;
  if (c.any_null()) return answer_null(c, kTypeTime);
  return answer(c, TimeValue(relative_time(*t, *n)));
}

// today() -> date; now() -> the time of day to the millisecond.
QMRT_SYSTEM_FUNCTION(today, 0, 0) { return answer(c, DateValue(qmrt::today())); }

QMRT_SYSTEM_FUNCTION(now, 0, 0) {
  Time t = current_time();
  t.microsecond = t.microsecond / 1000 * 1000;
  return answer(c, TimeValue(t));
}

}  // namespace qmrt
