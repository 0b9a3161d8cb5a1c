/*
 * Rewrites dates, time stamps and intervals that a PostgreSQL session prints under its DateStyle
 * and IntervalStyle into one form: ISO dates, and intervals as the "postgres" style prints them.
 * PrintStyles::of and printed_by turn the reported settings into enum values. iso_datetime
 * reorders a date of digits or a named month. postgres_interval parses one of three interval
 * styles into a Span of months, days and microseconds, then prints it with postgres_text.
 * engine_parts walks an array or range text, converts each part with one of those two functions
 * and requotes it with put_quoted.
 */
#include "host/data/pg/styles.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qmrt::data::pg {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An empty text counts as not all digits, so an empty field never passes as a number.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Splits on single spaces only, and runs of them give no empty words: "a  b" gives ["a","b"]. When
// no space is left, end is s.size() and at jumps past it, which ends the loop.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> w;
  for (size_t at = 0; at < s.size();) {
    const size_t end = std::min(s.find(' ', at), s.size());
    if (end > at) w.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return w;
}

// The three fields of "a?b?c", `sep` between them.
bool three(std::string_view s, char sep, std::string_view f[3]) {
  // Needs at least two separators; a third stays inside f[2] and fails all_digits there. For
  // example, "02.01.2031" with '.' gives "02", "01", "2031".
  const size_t one = s.find(sep);
  const size_t two = one == std::string_view::npos ? one : s.find(sep, one + 1);
  if (two == std::string_view::npos) return false;
  f[0] = s.substr(0, one);
  f[1] = s.substr(one + 1, two - one - 1);
  f[2] = s.substr(two + 1);
  return all_digits(f[0]) && all_digits(f[1]) && all_digits(f[2]);
}

// Case-sensitive three-letter abbreviations; gives 1 to 12, or 0 for any other word.
int month_named(std::string_view w) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m)
    if (w == kMonths[m]) return m + 1;
  return 0;
}

// An interval's three parts, as the server keeps them.
struct Span {
  // Years are kept in months (a year is 12), as add_part and postgres_text both assume.
  int64_t months = 0, days = 0, micros = 0;
};

constexpr int64_t kMicrosPerSecond = 1000000, kMicrosPerMinute = 60 * kMicrosPerSecond,
                  kMicrosPerHour = 60 * kMicrosPerMinute;

// *to += v * scale; false where that leaves 64 bits (no server prints such).
bool add_scaled(int64_t* to, int64_t v, int64_t scale) {
  int64_t product = 0;
  // On false the caller gives up on the whole text, so whatever is left in *to is never printed.
  return !__builtin_mul_overflow(v, scale, &product) && !__builtin_add_overflow(*to, product, to);
}

// A whole number with an optional sign, all of `s`.
bool whole(std::string_view s, int64_t* v) {
  // from_chars takes a leading '-' but not '+', so a '+' is dropped first; an empty text or
  // trailing characters fail.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Seconds with an optional sign and fraction ("-6.25") in microseconds.
bool seconds(std::string_view s, int64_t* micros) {
  // Traced with "-6.25": minus is set and s becomes "6.25", giving whole_part 6 and f "25". f is
  // padded to 250000, so *micros is 6250000 and ends as -6250000.
  bool minus = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  const size_t point = s.find('.');
  int64_t whole_part = 0, fraction = 0;
  // A second sign ("--6") parses negative here and is refused; "6." and ".5" fail on the empty
  // field.
  if (!whole(s.substr(0, point), &whole_part) || whole_part < 0) return false;
  if (point != std::string_view::npos) {
    const std::string_view f = s.substr(point + 1);
    if (!all_digits(f) || f.size() > 6) return false;
    // f is already checked as at most six digits, so this cannot fail.
    whole(f, &fraction);
    for (size_t k = f.size(); k < 6; ++k) fraction *= 10;
  }
  *micros = fraction;
  if (!add_scaled(micros, whole_part, kMicrosPerSecond)) return false;
  if (minus) *micros = -*micros;
  return true;
}

// "H:MM:SS[.f]", its sign given apart.
bool clock(std::string_view s, int64_t* micros) {
  std::string_view f[3];  // hours, minutes, seconds
  const size_t one = s.find(':'), two = one == std::string_view::npos ? one : s.find(':', one + 1);
  if (two == std::string_view::npos) return false;
  f[0] = s.substr(0, one);
  f[1] = s.substr(one + 1, two - one - 1);
  f[2] = s.substr(two + 1);
  int64_t h = 0, m = 0, sec = 0;
  // Hours and minutes have no range check, so minutes above 59 are simply added. The seconds field
  // may not be negative: "1:02:03.5" gives 3500000 + 2 minutes + 1 hour = 3723500000.
  if (!all_digits(f[0]) || !all_digits(f[1]) || !whole(f[0], &h) || !whole(f[1], &m) ||
      !seconds(f[2], &sec) || sec < 0)
    return false;
  *micros = sec;
  return add_scaled(micros, h, kMicrosPerHour) && add_scaled(micros, m, kMicrosPerMinute);
}

// A whole number of `unit` ("year", "mon", "day", "hour", "min") added to
// `span`; false for another unit, or where it leaves 64 bits.
bool add_part(Span* span, std::string_view unit, int64_t v) {
  // Every unit is scaled into one of Span's three fields. Any other unit, such as the "" that
  // iso_8601 passes for a misplaced letter, fails.
  if (unit == "year") return add_scaled(&span->months, v, 12);
  if (unit == "mon") return add_scaled(&span->months, v, 1);
  if (unit == "day") return add_scaled(&span->days, v, 1);
  if (unit == "hour") return add_scaled(&span->micros, v, kMicrosPerHour);
  if (unit == "min") return add_scaled(&span->micros, v, kMicrosPerMinute);
  return false;
}

// A sign at the front of `s`, taken off: -1 for "-", else 1.
int64_t sign_of(std::string_view* s) {
  // No sign counts as plus; only the first character is looked at.
  if (s->empty() || (s->front() != '-' && s->front() != '+')) return 1;
  const bool minus = s->front() == '-';
  s->remove_prefix(1);
  return minus ? -1 : 1;
}

// "0"; "[-]Y-M"; "[-]D H:MM:SS"; "[-]H:MM:SS"; or every part signed:
// "+Y-M +D +H:MM:SS" (a sign in front of all the others is theirs too).
bool sql_standard(std::string_view p, Span* span) {
  auto w = words(p);
  // Three words: each part has its own sign, as in "+1-2 +3 +4:05:06", which gives 14 months, 3
  // days and 4:05:06.
  if (w.size() == 1 && w[0] == "0") return true;
  auto year_month = [&](std::string_view s, int64_t sign) {
    std::string_view f[2];
    const size_t dash = s.find('-');
    if (dash == std::string_view::npos) return false;
    f[0] = s.substr(0, dash);
    f[1] = s.substr(dash + 1);
    int64_t y = 0, m = 0;
    if (!all_digits(f[0]) || !all_digits(f[1]) || !whole(f[0], &y) || !whole(f[1], &m)) return false;
    // Starting from zero makes the two add_scaled calls give exactly sign*(12*y + m).
    span->months = 0;
    return add_scaled(&span->months, y, 12 * sign) && add_scaled(&span->months, m, sign);
  };
  auto days = [&](std::string_view s, int64_t sign) {
    int64_t d = 0;
    if (!all_digits(s) || !whole(s, &d)) return false;
    span->days = sign * d;  // d has no sign: never the one number without a negation
    return true;
  };
  auto time = [&](std::string_view s, int64_t sign) {
    int64_t t = 0;
    if (!clock(s, &t)) return false;
    span->micros = sign * t;
    return true;
  };
  if (w.size() == 3) {
    int64_t sy = sign_of(&w[0]), sd = sign_of(&w[1]), st = sign_of(&w[2]);
    return year_month(w[0], sy) && days(w[1], sd) && time(w[2], st);
  }
  // With one or two words, a single leading sign covers every part. "-1 2:00:00" gives days -1 and
  // micros -7200000000.
  if (w.empty() || w.size() > 2) return false;
  const int64_t sign = sign_of(&w[0]);
  if (w.size() == 2) return days(w[0], sign) && time(w[1], sign);
  // A lone word is a time when it holds a colon, else a year-month such as "1-2".
  return w[0].find(':') != std::string_view::npos ? time(w[0], sign) : year_month(w[0], sign);
}

// "PT0S", or "P" then signed whole numbers of years, months and days, and
// after "T" of hours, minutes and seconds (these with a fraction).
bool iso_8601(std::string_view p, Span* span) {
  // Each step reads a number and the unit letter after it. 'M' means months before "T" and minutes
  // after it. A letter in the wrong half (an 'H' before "T", a 'D' after it) maps to "" and fails.
  // A repeated unit is summed: "P1DT2H" gives one day and two hours.
  if (p.size() < 2 || p[0] != 'P') return false;
  bool in_time = false;
  for (size_t i = 1; i < p.size();) {
    if (p[i] == 'T') {
      in_time = true;
      ++i;
      continue;
    }
    const size_t unit = p.find_first_of("YMDHS", i);
    if (unit == std::string_view::npos) return false;
    const std::string_view number = p.substr(i, unit - i);
    int64_t v = 0;
    const char u = p[unit];
    if (u == 'S' && in_time) {
      // Seconds are the only unit that takes a fraction, already in microseconds, so the scale is
      // 1.
      if (!seconds(number, &v) || !add_scaled(&span->micros, v, 1)) return false;
    } else {
      const char* unit = in_time ? (u == 'H' ? "hour" : u == 'M' ? "min" : "")
                                 : (u == 'Y' ? "year" : u == 'M' ? "mon" : u == 'D' ? "day" : "");
      if (!whole(number, &v) || !add_part(span, unit, v)) return false;
    }
    i = unit + 1;
  }
  return true;
}

// "@", then numbers each with its unit, "0" for none; "ago" at the end
// turns every part's sign.
bool verbose(std::string_view p, Span* span) {
  auto w = words(p);
  // Traced with "@ 1 day 2 hours ago": "ago" is dropped, leaving n = 5. The pairs (1, day) and (2,
  // hours) follow, and "hours" loses its plural "s". That gives days 1 and micros 7200000000, and
  // both are then negated.
  if (w.empty() || w[0] != "@") return false;
  size_t n = w.size();
  const bool ago = n > 1 && w[n - 1] == "ago";
  if (ago) --n;
  if (n == 2 && w[1] == "0") return true;
  // After "@" the words must come in number-unit pairs, so an even n means one is left without its
  // unit.
  if (n % 2 == 0) return false;
  for (size_t i = 1; i < n; i += 2) {
    std::string_view unit = w[i + 1];
    if (unit.size() > 1 && unit.back() == 's') unit.remove_suffix(1);
    int64_t v = 0;
    if (unit == "sec" ? !seconds(w[i], &v) || !add_scaled(&span->micros, v, 1)
                      : !whole(w[i], &v) || !add_part(span, unit, v))
      return false;
  }
  if (!ago) return true;
  for (int64_t* part : {&span->months, &span->days, &span->micros}) {
    // INT64_MIN has no positive counterpart in 64 bits, so it cannot be negated.
    if (*part == INT64_MIN) return false;
    *part = -*part;
  }
  return true;
}

// Pads only values below 10, so 100 hours prints as "100". Callers pass values that are not
// negative.
std::string two_digits(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// As the server's "postgres" style prints an interval.
std::string postgres_text(const Span& s) {
  std::string out;
  bool zero = true, before = false;
  // A part that is zero is left out. A positive part after a negative one gets a "+", and every
  // value but 1 takes a plural "s". Division truncates toward zero, so -14 months prints as "-1
  // years -2 mons".
  auto part = [&](int64_t v, const char* unit) {
    if (v == 0) return;
    out += zero ? "" : " ";
    out += before && v > 0 ? "+" : "";
    out += std::to_string(v) + " " + unit + (v != 1 ? "s" : "");
    before = v < 0;
    zero = false;
  };
  part(s.months / 12, "year");
  part(s.months % 12, "mon");
  part(s.days, "day");
  const int64_t hours = s.micros / kMicrosPerHour, rest = s.micros % kMicrosPerHour;
  const int64_t minutes = rest / kMicrosPerMinute, micros = rest % kMicrosPerMinute;
  // The clock is printed when it is nonzero or when nothing else was, so an all-zero Span prints
  // "00:00:00". Span{0,-1,-7200000000} prints "-1 days -02:00:00".
  if (zero || s.micros != 0) {
    out += zero ? "" : " ";
    out += s.micros < 0 ? "-" : before ? "+" : "";
    out += two_digits(std::llabs(hours)) + ":" + two_digits(std::llabs(minutes)) + ":" +
           two_digits(std::llabs(micros) / kMicrosPerSecond);
    if (int64_t fraction = std::llabs(micros) % kMicrosPerSecond) {
      // Adding a million keeps the leading zeros: a fraction of 500000 becomes "1500000", then
      // "500000", and trimming gives ".5".
      std::string digits = std::to_string(fraction + kMicrosPerSecond).substr(1);
      while (digits.back() == '0') digits.pop_back();
      out += "." + digits;
    }
  }
  return out;
}

}  // namespace

PrintStyles PrintStyles::of(const char* datestyle, const char* intervalstyle) {
  PrintStyles s;
  // A null setting counts as the default. Dates match by prefix, since the server reports such
  // text as "German, DMY". An unknown value keeps kIso or kPostgres, which engines() then treats
  // as needing no change.
  const std::string_view d = datestyle ? datestyle : "ISO";
  if (d.starts_with("SQL"))
    s.dates = Dates::kSql;
  else if (d.starts_with("German"))
    s.dates = Dates::kGerman;
  else if (d.starts_with("Postgres"))
    s.dates = Dates::kPostgres;
  s.day_first = d.ends_with("DMY");
  const std::string_view i = intervalstyle ? intervalstyle : "postgres";
  if (i == "postgres_verbose")
    s.intervals = Intervals::kVerbose;
  else if (i == "sql_standard")
    s.intervals = Intervals::kSqlStandard;
  else if (i == "iso_8601")
    s.intervals = Intervals::kIso8601;
  return s;
}

std::optional<PrintStyles> PrintStyles::printed_by(std::string_view settings) {
  // Needs at least two '|'. The third field is ignored, and the two used are copied into strings
  // so that of gets terminated texts.
  const size_t one = settings.find('|');
  const size_t two = one == std::string_view::npos ? one : settings.find('|', one + 1);
  if (two == std::string_view::npos) return std::nullopt;
  const std::string date_style(settings.substr(0, one)), interval_style(settings.substr(one + 1, two - one - 1));
  return of(date_style.c_str(), interval_style.c_str());
}

std::optional<Parts> parts_of(uint32_t oid) {
  // Only the type numbers listed here are handled; any other gives nullopt.
  switch (oid) {
    case 1182:  // date[]
    case 1115:  // timestamp[]
    case 3912:  // daterange
    case 3908:  // tsrange
    case 4535:  // datemultirange
    case 4533:  // tsmultirange
      return Parts::kDatetimes;
    case 1187:  // interval[]
      return Parts::kIntervals;
    default:
      return std::nullopt;
  }
}

bool iso_datetime(std::string_view printed, const PrintStyles& styles, std::string* iso) {
  // ISO dates are already in the target form, so they are reported as not rewritten.
  if (styles.dates == PrintStyles::Dates::kIso) return false;
  if (printed == "infinity" || printed == "-infinity") {
    iso->assign(printed);
    return true;
  }
  auto w = words(printed);
  // A trailing "BC" is taken off and added back at the end. The zone word is dropped because only
  // the words read below are used.
  const bool bc = !w.empty() && w.back() == "BC";
  if (bc) w.pop_back();
  std::string_view year, month, day, time;
  int named = 0;
  std::string_view f[3];
  const char sep = styles.dates == PrintStyles::Dates::kGerman ? '.'
                   : styles.dates == PrintStyles::Dates::kSql  ? '/'
                                                               : '-';
  // Traced under SQL, DMY with "02/01/2031 15:30:00 IST": the fields are 02, 01 and 2031, day
  // first. The result is "2031-01-02 15:30:00". German always puts the day first.
  if (!w.empty() && three(w[0], sep, f)) {
    // A date of digits; the time, when there is one, after it, then the zone.
    const bool day_first = styles.day_first || styles.dates == PrintStyles::Dates::kGerman;
    day = day_first ? f[0] : f[1];
    month = day_first ? f[1] : f[0];
    year = f[2];
    if (w.size() > 1 && w[1].find(':') != std::string_view::npos) time = w[1];
  } else if (styles.dates == PrintStyles::Dates::kPostgres && w.size() >= 5) {
    // "Thu Jan 02 10:30:00 2031" ("Thu 02 Jan ..." day first), then the zone.
    named = month_named(styles.day_first ? w[2] : w[1]);
    // "Thu Jan 02 10:30:00 2031 PST" gives month 1, day "02" and year "2031". The result is
    // "2031-01-02 10:30:00".
    day = styles.day_first ? w[1] : w[2];
    time = w[3];
    year = w[4];
    if (!named || !all_digits(day) || !all_digits(year)) return false;
  } else {
    return false;
  }
  // Day and month must each be exactly two digits and the year at least four. A time must start
  // with a digit, be at least "HH:MM:SS" long and hold only digits, colons and points.
  if (day.size() != 2 || year.size() < 4 || (!named && month.size() != 2)) return false;
  if (!time.empty() && (time.size() < 8 || !is_digit(time[0]) || time.find_first_not_of("0123456789:.") !=
                                                                      std::string_view::npos))
    return false;
  std::string out(year);
  out += '-';
  out += named ? two_digits(named) : std::string(month);
  out += '-';
  out += day;
  if (!time.empty()) (out += ' ') += time;
  if (bc) out += " BC";
  *iso = std::move(out);
  return true;
}

bool postgres_interval(std::string_view printed, PrintStyles::Intervals style, std::string* text) {
  // Span starts at zero, and each parser adds into it; the "postgres" style is already the target
  // form.
  Span span;
  switch (style) {
    case PrintStyles::Intervals::kPostgres:
      return false;
    case PrintStyles::Intervals::kSqlStandard:
      if (!sql_standard(printed, &span)) return false;
      break;
    case PrintStyles::Intervals::kIso8601:
      if (!iso_8601(printed, &span)) return false;
      break;
    case PrintStyles::Intervals::kVerbose:
      if (!verbose(printed, &span)) return false;
      break;
  }
  *text = postgres_text(span);
  return true;
}

namespace {

// An element or a bound as an array or a range prints it: in double quotes
// where it holds a blank or a character of the container's own, or is empty.
void put_quoted(std::string_view v, std::string* out) {
  // A text is quoted when it is empty, holds a blank, a delimiter, a quote or a backslash. Inside
  // the quotes, quote and backslash get a backslash before them.
  const bool quote = v.empty() || v.find_first_of(" \t\n\r\v\f{}()[],\"\\") != std::string_view::npos;
  if (!quote) {
    *out += v;
    return;
  }
  *out += '"';
  for (char c : v) {
    if (c == '"' || c == '\\') *out += '\\';
    *out += c;
  }
  *out += '"';
}

}  // namespace

bool engine_parts(std::string_view printed, Parts parts, const PrintStyles& styles, std::string* text) {
  // Parts are runs between delimiter characters. A quoted part is unescaped, and its closing quote
  // must be followed by a delimiter or the end.
  if (styles.engines()) return false;
  std::string out, part, scratch;
  out.reserve(printed.size());
  for (size_t i = 0; i < printed.size();) {
    const char c = printed[i];
    if (std::string_view("{}[](),").find(c) != std::string_view::npos) {
      out += c;
      ++i;
      continue;
    }
    part.clear();
    bool quoted = false;
    if (c == '"') {
      quoted = true;
      for (++i; i < printed.size() && printed[i] != '"'; ++i) {
        // A backslash makes the next character literal, even a quote.
        if (printed[i] == '\\' && i + 1 < printed.size()) ++i;
        part += printed[i];
      }
      // A quote with no closing quote makes the whole text fail.
      if (i == printed.size()) return false;
      ++i;
      if (i < printed.size() && std::string_view("{}[](),").find(printed[i]) == std::string_view::npos) return false;
    } else {
      for (; i < printed.size() && std::string_view("{}[](),").find(printed[i]) == std::string_view::npos; ++i)
        part += printed[i];
      // The server quotes a part that holds a quote or a backslash.
      if (part.find_first_of("\"\\") != std::string::npos) return false;
    }
    // A null, an empty range, an open bound: as they are.
    if (!quoted && (part == "NULL" || part == "empty" || part.empty())) {
      out += part;
      continue;
    }
    scratch.clear();
    // A part that neither converter reads goes back unchanged, requoted. Under sql_standard, {"1
    // 2:00:00"} becomes {"1 day 02:00:00"}, quoted again because it holds blanks.
    const bool read = parts == Parts::kIntervals ? postgres_interval(part, styles.intervals, &scratch)
                                                 : iso_datetime(part, styles, &scratch);
    put_quoted(read ? scratch : part, &out);
  }
  *text = std::move(out);
  return true;
}

}  // namespace qmrt::data::pg
