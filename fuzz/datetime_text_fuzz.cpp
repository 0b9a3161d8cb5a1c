// Feeds arbitrary text to the date, time and date-time conversions and to the
// display-pattern formatter. Whatever parses must be a valid value that formats
// and parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/runtime/datetime.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_date(const qmrt::Date& d) {
  check(qmrt::is_valid(d));
  check(qmrt::date_from_text(qmrt::date_text(d)) == d);
  check(qmrt::date_from_text(qmrt::format_date(d, "m/d/yyyy")) == d);
  check(qmrt::date_from_text(qmrt::format_date(d, "dd-mmm-yyyy")) == d);
  check(qmrt::date_from_day_number(qmrt::day_number(d)) == d);
  const int weekday = qmrt::day_of_week(d);
  check(weekday >= 1 && weekday <= 7);
}

void check_time(const qmrt::Time& t) {
  check(qmrt::is_valid(t));
  check(qmrt::time_from_text(qmrt::time_text(t)) == t);
  check(qmrt::time_from_text(qmrt::format_time(t, "h:mm:ss.ffffff AM/PM")) == t);
  // Milliseconds as the fourth ':' part keep the time to the millisecond.
  qmrt::Time to_millis = t;
  to_millis.microsecond -= to_millis.microsecond % 1000;
  check(qmrt::time_from_text(qmrt::format_time(t, "hh:mm:ss:fff")) == to_millis);
  check(qmrt::relative_time(t, 0) == t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto d = qmrt::date_from_text(text)) check_date(*d);
  if (auto t = qmrt::time_from_text(text)) check_time(*t);
  if (auto dt = qmrt::datetime_from_text(text)) {
    check_date(dt->date);
    check_time(dt->time);
    check(qmrt::datetime_from_text(qmrt::datetime_text(*dt)) == *dt);
    check(qmrt::relative_datetime(*dt, 0) == *dt);
  }

  // The same text as a display pattern, on values at the ends of the range.
  const qmrt::DateTime kFirst{{0, 1, 1}, {0, 0, 0, 0}};
  const qmrt::DateTime kLast{{9999, 12, 31}, {23, 59, 59, 999999}};
  for (const qmrt::DateTime& v : {kFirst, kLast}) {
    (void)qmrt::format_date(v.date, text);
    (void)qmrt::format_time(v.time, text);
    (void)qmrt::format_datetime(v, text);
  }
  return 0;
}
