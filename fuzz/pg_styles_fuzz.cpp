// Reads arbitrary bytes as a date, time stamp or interval as a PostgreSQL
// session prints it, in the styles the first byte names. A date or time stamp
// read in another style comes out in the ISO form, or not at all; an interval
// comes out in the "postgres" style's words and digits, or not at all; no
// number, however long, overflows on the way. Read as an array, a range or
// a multirange of either, it comes out with the same brackets, commas and
// nulls around its parts, or not at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/data/pg/styles.h"

namespace {

using qmrt::data::pg::PrintStyles;

bool digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// "Y...Y-MM-DD[ time][ BC]", or an infinity.
bool iso_form(std::string_view t) {
  if (t == "infinity" || t == "-infinity") return true;
  if (t.ends_with(" BC")) t.remove_suffix(3);
  const size_t space = t.find(' ');
  const std::string_view date = t.substr(0, space);
  if (date.size() < 10 || date[date.size() - 3] != '-' || date[date.size() - 6] != '-') return false;
  return digits(date.substr(0, date.size() - 6)) && digits(date.substr(date.size() - 5, 2)) &&
         digits(date.substr(date.size() - 2));
}

// The brackets and commas of an array's or a range's text outside its quoted
// parts, in order.
std::string outline(std::string_view t) {
  std::string o;
  bool quoted = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (quoted) {
      if (t[i] == '\\') ++i;
      else if (t[i] == '"') quoted = false;
    } else if (t[i] == '"') {
      quoted = true;
    } else if (std::string_view("{}[](),").find(t[i]) != std::string_view::npos) {
      o += t[i];
    }
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  PrintStyles styles;
  styles.dates = static_cast<PrintStyles::Dates>(data[0] & 3);
  styles.day_first = (data[0] & 4) != 0;
  styles.intervals = static_cast<PrintStyles::Intervals>((data[0] >> 3) & 3);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string iso;
  if (qmrt::data::pg::iso_datetime(text, styles, &iso) && !iso_form(iso)) std::abort();
  std::string interval;
  if (qmrt::data::pg::postgres_interval(text, styles.intervals, &interval)) {
    if (interval.empty() || interval.find_first_not_of("0123456789 :.+-adehmnorsy") != std::string::npos)
      std::abort();
  }
  for (auto parts : {qmrt::data::pg::Parts::kDatetimes, qmrt::data::pg::Parts::kIntervals}) {
    std::string whole;
    if (qmrt::data::pg::engine_parts(text, parts, styles, &whole) && outline(whole) != outline(text)) std::abort();
  }
  return 0;
}
