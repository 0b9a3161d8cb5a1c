// Dates, times of day and date-times: calendar arithmetic, text conversions,
// display patterns and the replaceable clock.
#include "host/runtime/datetime.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace qmrt {
namespace {

// Day number of 9999-12-31, the last day the type holds.
constexpr int64_t kMaxDayNumber = 3652424;
constexpr int64_t kMicrosPerSecond = 1000000;

constexpr std::array<const char*, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Rounds the quotient toward negative infinity, where the built-in `/` truncates toward zero; for
// example floor_div(-7, 2) is -4, not -3.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // A nonzero remainder with operands of opposite sign means truncation went up by one; for -7 / 2
  // the quotient -3 has remainder -1, so it drops to -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// ---- Small text helpers ----

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Only ASCII letters change case; every other byte passes through as it is.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only spaces and tabs are stripped, so a trailing newline or other whitespace stays and makes the
// parsers reject the text.
std::string_view trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Requires pos <= s.size(); the callers only pass positions inside the text. Otherwise the
// unsigned subtraction would wrap.
bool istarts_with(std::string_view s, size_t pos, std::string_view prefix) {
  return s.size() - pos >= prefix.size() && iequals(s.substr(pos, prefix.size()), prefix);
}

// Reads a run of digits at `i`. Answers the number of digits read (0 when there
// is none); the value is only kept for runs short enough to fit.
int read_digits(std::string_view s, size_t& i, int64_t& value) {
  // Every digit is counted even when it no longer adds to the value, so callers reject overlong
  // fields by count; for example "0000000001" gives 10, which is wider than any field accepts.
  int count = 0;
  value = 0;
  while (i < s.size() && is_digit(s[i])) {
    if (count < 9) value = value * 10 + (s[i] - '0');
    ++count;
    ++i;
  }
  return count;
}

// `width` is a minimum digit count, with zeros placed after any sign: 7 with width 2 gives "07",
// and -5 with width 4 gives "-0005".
void append_number(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out += '-';
    // Keep clear of the one value whose negation does not fit.
    v = (v == INT64_MIN) ? INT64_MAX : -v;
  }
  // Every stamp and log entry writes six of these: the digits go straight to
  // the text, with no string of their own.
  char digits[20];  // the most that an int64_t has
  size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
  // Clamping the width at 0 keeps a negative width from turning into a huge size_t.
  if (n < static_cast<size_t>(std::max(width, 0))) out.append(static_cast<size_t>(width) - n, '0');
  out.append(digits, n);
}

// Answers 1..12, or 0 for no match. Only the full name or exactly its first three letters match,
// in any case, so "Sept" gives 0.
int month_from_name(std::string_view name) {
  for (int m = 0; m < 12; ++m) {
    std::string_view full = kMonthNames[m];
    if (iequals(name, full) || iequals(name, full.substr(0, 3))) return m + 1;
  }
  return 0;
}

// Four-digit years stand as they are; two-digit years fall in 1950..2049.
int32_t year_from_field(int64_t value, int digits) {
  // Callers pass only 2 or 4 digits. For two digits, 49 becomes 2049 and 50 becomes 1950.
  if (digits == 4) return static_cast<int32_t>(value);
  return static_cast<int32_t>(value < 50 ? 2000 + value : 1900 + value);
}

}  // namespace

// ---- Calendar ----

bool is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A month outside 1..12 gives 0, so is_valid_date rejects every day of it without its own month
// check.
int days_in_month(int32_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

bool is_valid_date(int32_t y, int m, int d) {
  // The month range is enforced through days_in_month returning 0 for a bad month.
  return y >= kMinYear && y <= kMaxYear && d >= 1 && d <= days_in_month(y, m);
}

bool is_valid_time(int h, int m, int s, int64_t us) {
  // Seconds stop at 59, so a leap second of 60 is not a valid time.
  return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60 && us >= 0 && us < kMicrosPerSecond;
}

bool is_valid(const Date& d) { return is_valid_date(d.year, d.month, d.day); }
bool is_valid(const Time& t) { return is_valid_time(t.hour, t.minute, t.second, t.microsecond); }
bool is_valid(const DateTime& dt) { return is_valid(dt.date) && is_valid(dt.time); }

std::optional<Date> date_from_parts(int32_t y, int m, int d) {
  if (!is_valid_date(y, m, d)) return std::nullopt;
  // The narrowing casts follow validation, so month, day and the time fields fit their uint8_t
  // fields.
  return Date{y, static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
}

std::optional<Time> time_from_parts(int h, int m, int s, int64_t us) {
  if (!is_valid_time(h, m, s, us)) return std::nullopt;
  return Time{static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s),
              static_cast<uint32_t>(us)};
}

// The standard library's civil calendar counts days from 1970-01-01; day 0
// here is 0000-01-01. Every year the type holds is within std::chrono::year.
constexpr int64_t kDayNumberAt1970 = 719528;

int64_t day_number(const Date& d) {
  const std::chrono::year_month_day ymd{std::chrono::year{d.year}, std::chrono::month{d.month},
                                        std::chrono::day{d.day}};
  // Shifts the standard library's count by kDayNumberAt1970, so 1970-01-01 gives 719528 and
  // 0000-01-01 gives 0.
  return std::chrono::sys_days{ymd}.time_since_epoch().count() + kDayNumberAt1970;
}

std::optional<Date> date_from_day_number(int64_t n) {
  // Bounding n to 0..kMaxDayNumber keeps the resulting year within 0..9999.
  if (n < 0 || n > kMaxDayNumber) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{n - kDayNumberAt1970}}};
  return Date{static_cast<int32_t>(ymd.year()), static_cast<uint8_t>(static_cast<unsigned>(ymd.month())),
              static_cast<uint8_t>(static_cast<unsigned>(ymd.day()))};
}

int64_t days_after(const Date& from, const Date& to) { return day_number(to) - day_number(from); }

std::optional<Date> relative_date(const Date& d, int64_t days) {
  const int64_t n = day_number(d);
  // Compare before adding, so that no offset can overflow.
  if (days > kMaxDayNumber - n || days < -n) return std::nullopt;
  return date_from_day_number(n + days);
}

int day_of_week(const Date& d) {
  const std::chrono::weekday w{std::chrono::sys_days{std::chrono::days{day_number(d) - kDayNumberAt1970}}};
  // c_encoding counts Sunday as 0, so adding 1 gives 1..7; 1970-01-01, a Thursday, gives 4 + 1 =
  // 5.
  return static_cast<int>(w.c_encoding()) + 1;
}

// ---- Time of day ----

int64_t seconds_of_day(const Time& t) {
  // Microseconds are ignored; for a valid time the range is 0..86399.
  return static_cast<int64_t>(t.hour) * 3600 + static_cast<int64_t>(t.minute) * 60 + t.second;
}

int64_t seconds_after(const Time& from, const Time& to) { return seconds_of_day(to) - seconds_of_day(from); }

Time relative_time(const Time& t, int64_t seconds) {
  constexpr Time kMidnight{0, 0, 0, 0};
  constexpr Time kLastSecond{23, 59, 59, 0};
  // A move of a whole day or more always leaves the day. Settling it first also keeps the addition
  // below from overflowing for extreme `seconds`.
  if (seconds <= -kSecondsPerDay) return kMidnight;
  if (seconds >= kSecondsPerDay) return kLastSecond;
  const int64_t total = seconds_of_day(t) + seconds;
  if (total < 0) return kMidnight;
  // 23:00:00 plus 7200 gives a total of 90000, which is past 86399, so the answer is 23:59:59.
  // Plus 3600 it gives 86400, also clamped.
  if (total >= kSecondsPerDay) return kLastSecond;
  // Splits the total back into fields: 39600 gives 11:00:00, and the microseconds of `t` are kept.
  return Time{static_cast<uint8_t>(total / 3600), static_cast<uint8_t>(total / 60 % 60),
              static_cast<uint8_t>(total % 60), t.microsecond};
}

// ---- Date-time ----

int64_t datetime_seconds(const DateTime& dt) {
  // At most about 3.2e11 for 9999-12-31, far inside int64_t.
  return day_number(dt.date) * kSecondsPerDay + seconds_of_day(dt.time);
}

int64_t datetime_seconds_after(const DateTime& from, const DateTime& to) {
  return datetime_seconds(to) - datetime_seconds(from);
}

std::optional<DateTime> relative_datetime(const DateTime& dt, int64_t seconds) {
  // The final second of the range is 9999-12-31 23:59:59, counted from 0000-01-01 00:00:00.
  constexpr int64_t kMaxTotal = (kMaxDayNumber + 1) * kSecondsPerDay - 1;
  const int64_t current = datetime_seconds(dt);
  // The bounds are checked before adding, as in relative_date, so the sum cannot overflow. After
  // this check total is never negative, and the `/` and `%` below act as floor division.
  if (seconds > kMaxTotal - current || seconds < -current) return std::nullopt;
  const int64_t total = current + seconds;
  const int64_t days = total / kSecondsPerDay;
  // Moving 2000-01-01 00:00:00 back by one second gives the previous day number with rest 86399,
  // which is 23:59:59.
  const int64_t rest = total % kSecondsPerDay;
  std::optional<Date> date = date_from_day_number(days);
  if (!date) return std::nullopt;
  return DateTime{*date, Time{static_cast<uint8_t>(rest / 3600), static_cast<uint8_t>(rest / 60 % 60),
                              static_cast<uint8_t>(rest % 60), dt.time.microsecond}};
}

// ---- Text to value ----

std::optional<Date> date_from_text(std::string_view text) {
  const std::string_view s = trim(text);
  size_t i = 0;
  int64_t v1 = 0;
  const int n1 = read_digits(s, i, v1);
  // The first field must be digits followed by '-' or '/'. A text with no separator, such as
  // "20311224", is rejected here.
  if (n1 == 0 || i >= s.size() || (s[i] != '-' && s[i] != '/')) return std::nullopt;
  // The separator is remembered so that the second one must match; "2031-12/24" fails.
  const char sep = s[i++];

  int64_t v2 = 0;
  int month_by_name = 0;
  // A letter after the separator selects the month-name form.
  if (i < s.size() && is_alpha(s[i])) {
    const size_t start = i;
    while (i < s.size() && is_alpha(s[i])) ++i;
    month_by_name = month_from_name(s.substr(start, i - start));
    if (month_by_name == 0) return std::nullopt;
  } else {
    const int n2 = read_digits(s, i, v2);
    if (n2 < 1 || n2 > 2) return std::nullopt;
  }
  // The second separator must be present and equal to the first.
  if (i >= s.size() || s[i] != sep) return std::nullopt;
  ++i;
  int64_t v3 = 0;
  const int n3 = read_digits(s, i, v3);
  // The third field must reach the end of the text. It may still be empty (n3 == 0), which the
  // form checks below reject.
  if (i != s.size()) return std::nullopt;

  if (month_by_name != 0) {  // d-mon-y
    // The day takes one or two digits and the year two or four; "2031-Dec-24" has a four-digit
    // first field and is rejected.
    if (n1 > 2 || (n3 != 2 && n3 != 4)) return std::nullopt;
    return date_from_parts(year_from_field(v3, n3), month_by_name, static_cast<int>(v1));
  }
  // A four-digit first field means year first, whichever separator is used, so "2031/12/24" gives
  // 2031-12-24.
  if (n1 == 4) {  // y-m-d
    if (n3 < 1 || n3 > 2) return std::nullopt;
    return date_from_parts(static_cast<int32_t>(v1), static_cast<int>(v2), static_cast<int>(v3));
  }
  // Anything else is month, day, year. A three-digit year is rejected, and "12/24/2031" gives
  // month 12, day 24.
  if (n1 > 2 || (n3 != 2 && n3 != 4)) return std::nullopt;  // m/d/y
  return date_from_parts(year_from_field(v3, n3), static_cast<int>(v1), static_cast<int>(v2));
}

std::optional<Time> time_from_text(std::string_view text) {
  const std::string_view s = trim(text);
  size_t i = 0;
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
  int64_t micros = 0;
  int n = read_digits(s, i, hour);
  // Hours and a colon are required, so "18" alone is not a time.
  if (n < 1 || n > 2 || i >= s.size() || s[i] != ':') return std::nullopt;
  ++i;
  n = read_digits(s, i, minute);
  if (n < 1 || n > 2) return std::nullopt;
  // Seconds are optional; "18:30" leaves second and micros at 0.
  if (i < s.size() && s[i] == ':') {
    ++i;
    n = read_digits(s, i, second);
    if (n < 1 || n > 2) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
      // A decimal fraction of a second.
      ++i;
      int64_t fraction = 0;
      n = read_digits(s, i, fraction);
      if (n < 1 || n > 6) return std::nullopt;
      micros = fraction;
      // Scales the fraction to six digits: ".25" reads 25 from two digits, and four
      // multiplications by ten give 250000 microseconds.
      for (int k = n; k < 6; ++k) micros *= 10;
    } else if (i < s.size() && s[i] == ':') {
      // A fourth part counts milliseconds, written without leading zeros.
      ++i;
      int64_t millis = 0;
      n = read_digits(s, i, millis);
      if (n < 1 || n > 3) return std::nullopt;
      // "9:5:7:30" reads 30 here, which gives 30000 microseconds.
      micros = millis * 1000;
    }
  }
  while (i < s.size() && is_blank(s[i])) ++i;
  if (i < s.size()) {
    const bool pm = istarts_with(s, i, "pm");
    if (!pm && !istarts_with(s, i, "am")) return std::nullopt;
    // The marker must end the text, and only hours 1..12 may carry it, so "13:00 pm" and "6:30
    // pm." fail.
    if (i + 2 != s.size() || hour < 1 || hour > 12) return std::nullopt;
    hour %= 12;
    // 12 % 12 is 0, so "12:05 am" is 00:05 and "12:05 pm" becomes 12:05; "6:30pm" becomes 18:30.
    if (pm) hour += 12;
  }
  // Minutes, seconds and the 24-hour hour are range-checked here, so "18:75" fails.
  return time_from_parts(static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second), micros);
}

std::optional<DateTime> datetime_from_text(std::string_view text) {
  const std::string_view s = trim(text);
  size_t split = std::string_view::npos;
  // Splits at the first blank only; the time part keeps its leading blank, which time_from_text
  // trims, so "2031-12-24 6:30 PM" parses.
  for (size_t i = 0; i < s.size(); ++i) {
    if (is_blank(s[i])) {
      split = i;
      break;
    }
  }
  // With no blank, each 'T' among the first characters is tried. For "24-Oct-2031T18:30" the 't'
  // of "Oct" gives the prefix "24-Oc", which fails; the 'T' at index 11 splits into "24-Oct-2031"
  // and "18:30".
  if (split == std::string_view::npos) {
    // "2031-12-24T18:30:00". Month names hold a 't' too, so try each; no date
    // text is longer than a couple of dozen characters.
    for (size_t i = 1; i < s.size() && i < 24; ++i) {
      if (s[i] != 'T' && s[i] != 't') continue;
      std::optional<Date> date = date_from_text(s.substr(0, i));
      if (!date) continue;
      // If the time after one 'T' fails, later positions are still tried before falling back to a
      // date alone.
      std::optional<Time> time = time_from_text(s.substr(i + 1));
      if (time) return DateTime{*date, *time};
    }
    // A text still holding a 'T' fails here, because date_from_text rejects trailing characters.
    std::optional<Date> date = date_from_text(s);
    if (!date) return std::nullopt;
    return DateTime{*date, kDefaultTime};
  }
  std::optional<Date> date = date_from_text(s.substr(0, split));
  if (!date) return std::nullopt;
  std::optional<Time> time = time_from_text(s.substr(split));
  // With a blank present, both halves must parse; a bad time is not dropped in favour of midnight.
  if (!time) return std::nullopt;
  return DateTime{*date, *time};
}

// ---- Value to text ----

namespace {

// The elements a display pattern is cut into by tokenize and written out by render.
enum class Tok {
  kLiteral,
  kYear4,
  kYear2,
  kMonthName,
  kMonthAbbr,
  kMonthOrMinute,  // resolved to kMonth or kMinute before output
  kMonth,
  kMinute,
  kDayName,
  kDayAbbr,
  kDay,
  kHour,
  kSecond,
  kFraction,
  kAmPm,
  kAP,
};

// A single pattern element. Consecutive literal characters share one token.
struct Token {
  Tok kind;
  int width = 0;       // 2 for padded numbers, 1 for unpadded; digits for a fraction
  bool upper = false;  // case of an am/pm marker
  std::string text;    // literal text
};

Token make_token(Tok kind, int width = 0, bool upper = false) { return Token{kind, width, upper, {}}; }

// Chooses how resolve_minutes reads "m" and "mm".
enum class Mode { kDate, kTime, kDateTime };

// Counts consecutive occurrences of `letter` in either case; `letter` must be lowercase.
size_t run_length(std::string_view p, size_t i, char letter) {
  size_t n = 0;
  while (i + n < p.size() && lower(p[i + n]) == letter) ++n;
  return n;
}

void add_literal(std::vector<Token>& tokens, char c) {
  // Starts a new literal token only when the previous one is not literal, so "--" becomes a single
  // token.
  if (tokens.empty() || tokens.back().kind != Tok::kLiteral) tokens.push_back(make_token(Tok::kLiteral));
  tokens.back().text += c;
}

std::vector<Token> tokenize(std::string_view p) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < p.size()) {
    const char c = lower(p[i]);
    if (p[i] == '"') {
      size_t end = p.find('"', i + 1);
      // An unclosed quote copies everything to the end of the pattern.
      if (end == std::string_view::npos) end = p.size();
      for (size_t k = i + 1; k < end; ++k) add_literal(tokens, p[k]);
      // Steps past the closing quote; for an unclosed one this passes the end, and the loop stops.
      i = end + 1;
    } else if (p[i] == '\\') {
      // A trailing backslash adds nothing, and the step of 2 ends the loop.
      if (i + 1 < p.size()) add_literal(tokens, p[i + 1]);
      i += 2;
    } else if (istarts_with(p, i, "am/pm") || istarts_with(p, i, "a/p")) {
      const bool long_form = istarts_with(p, i, "am/pm");
      // Checked before the letter cases so the 'm' of "am/pm" is not read as a month. The case
      // comes from the first character only: "AM/PM" and "Am/pm" give upper case.
      tokens.push_back(make_token(long_form ? Tok::kAmPm : Tok::kAP, 0, p[i] == 'A'));
      i += long_form ? 5 : 3;
    } else if (c == 'y') {
      const size_t n = std::min<size_t>(run_length(p, i, 'y'), 4);
      // Runs longer than four split up: "yyyyy" gives a four-digit year followed by a two-digit
      // one.
      tokens.push_back(make_token(n >= 3 ? Tok::kYear4 : Tok::kYear2));
      i += n;
    } else if (c == 'm') {
      const size_t n = std::min<size_t>(run_length(p, i, 'm'), 4);
      if (n == 4) tokens.push_back(make_token(Tok::kMonthName));
      if (n == 3) tokens.push_back(make_token(Tok::kMonthAbbr));
      // One or two m's stay undecided until resolve_minutes sees the neighbouring tokens.
      if (n <= 2) tokens.push_back(make_token(Tok::kMonthOrMinute, static_cast<int>(n)));
      i += n;
    } else if (c == 'd') {
      const size_t n = std::min<size_t>(run_length(p, i, 'd'), 4);
      if (n == 4) tokens.push_back(make_token(Tok::kDayName));
      if (n == 3) tokens.push_back(make_token(Tok::kDayAbbr));
      if (n <= 2) tokens.push_back(make_token(Tok::kDay, static_cast<int>(n)));
      i += n;
    } else if (c == 'h' || c == 's') {
      // Hours and seconds take at most two letters, so "hhh" is "hh" followed by "h".
      const size_t n = std::min<size_t>(run_length(p, i, c), 2);
      tokens.push_back(make_token(c == 'h' ? Tok::kHour : Tok::kSecond, static_cast<int>(n)));
      i += n;
    } else if (c == 'f') {
      // The width is the number of fraction digits, from 1 to 6.
      const size_t n = std::min<size_t>(run_length(p, i, 'f'), 6);
      tokens.push_back(make_token(Tok::kFraction, static_cast<int>(n)));
      i += n;
    } else {
      // Every other character, including letters such as 'T', is copied as written.
      add_literal(tokens, p[i]);
      ++i;
    }
  }
  return tokens;
}

// "mm" is a month unless it stands next to the time: after an hour or before a
// second. A date pattern has only months and a time pattern only minutes.
void resolve_minutes(std::vector<Token>& tokens, Mode mode) {
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].kind != Tok::kMonthOrMinute) continue;
    bool minute = mode == Mode::kTime;
    if (mode == Mode::kDateTime) {
      // Walks back over literals to the nearest field. In "yyyy-mm-dd hh:mm" the first "mm"
      // follows a year, and the second follows an hour and becomes minutes.
      for (size_t j = k; j-- > 0;) {
        if (tokens[j].kind == Tok::kLiteral) continue;
        minute = tokens[j].kind == Tok::kHour;
        break;
      }
      // Looks forward only if the backward search failed, so "mm:ss" with no hour before it still
      // becomes minutes.
      for (size_t j = k + 1; !minute && j < tokens.size(); ++j) {
        if (tokens[j].kind == Tok::kLiteral) continue;
        minute = tokens[j].kind == Tok::kSecond;
        break;
      }
    }
    tokens[k].kind = minute ? Tok::kMinute : Tok::kMonth;
  }
}

std::string render(const DateTime& dt, std::string_view pattern, Mode mode) {
  std::vector<Token> tokens = tokenize(pattern);
  resolve_minutes(tokens, mode);
  // A single marker anywhere switches every hour in the pattern to the 12-hour clock.
  const bool twelve_hour = std::any_of(tokens.begin(), tokens.end(), [](const Token& t) {
    return t.kind == Tok::kAmPm || t.kind == Tok::kAP;
  });
  const Date& d = dt.date;
  const Time& t = dt.time;
  // The month name table is only indexed for months 1..12; a numeric month prints whatever the
  // field holds.
  const bool month_ok = d.month >= 1 && d.month <= 12;
  std::string out;
  for (const Token& tok : tokens) {
    switch (tok.kind) {
      case Tok::kLiteral:
        out += tok.text;
        break;
      case Tok::kYear4:
        append_number(out, d.year, 4);
        break;
      case Tok::kYear2:
        // Adding 100 before the second modulo keeps the result in 0..99 for negative years as
        // well. 2031 gives "31", and 2005 gives "05".
        append_number(out, ((d.year % 100) + 100) % 100, 2);
        break;
      case Tok::kMonthName:
        if (month_ok) out += kMonthNames[d.month - 1];
        break;
      case Tok::kMonthAbbr:
        if (month_ok) out += std::string_view(kMonthNames[d.month - 1]).substr(0, 3);
        break;
      case Tok::kMonth:
        append_number(out, d.month, tok.width);
        break;
      case Tok::kMinute:
        append_number(out, t.minute, tok.width);
        break;
      case Tok::kDayName:
        out += kDayNames[day_of_week(d) - 1];
        break;
      case Tok::kDayAbbr:
        out += std::string_view(kDayNames[day_of_week(d) - 1]).substr(0, 3);
        break;
      case Tok::kDay:
        append_number(out, d.day, tok.width);
        break;
      case Tok::kHour: {
        int hour = t.hour;
        // 0 and 12 show as 12, and 13 shows as 1.
        if (twelve_hour) hour = (hour % 12 == 0) ? 12 : hour % 12;
        append_number(out, hour, tok.width);
        break;
      }
      case Tok::kSecond:
        append_number(out, t.second, tok.width);
        break;
      case Tok::kFraction: {
        int64_t digits = std::min<int64_t>(t.microsecond, kMicrosPerSecond - 1);
        // Keeps the leading `width` digits of six. For 250000 with "fff", three divisions give
        // 250; for 5000 they give 5, printed "005".
        for (int k = tok.width; k < 6; ++k) digits /= 10;
        append_number(out, digits, tok.width);
        break;
      }
      case Tok::kAmPm:
      case Tok::kAP: {
        // Two letters, or one for a/p; built char by char (g++ 12 at -O3 warns
        // falsely about a short std::string changed in place).
        const char first = t.hour < 12 ? 'a' : 'p';
        out += tok.upper ? static_cast<char>(first - 'a' + 'A') : first;
        if (tok.kind == Tok::kAmPm) out += tok.upper ? 'M' : 'm';
        break;
      }
      // resolve_minutes turns every undecided token into kMonth or kMinute, so this case writes
      // nothing.
      case Tok::kMonthOrMinute:
        break;  // resolved above
    }
  }
  return out;
}

// The comparison ignores case, so "[general]" also selects the default text.
bool is_default_pattern(std::string_view pattern) { return pattern.empty() || iequals(pattern, "[General]"); }

}  // namespace

std::string format_date(const Date& d, std::string_view pattern) {
  if (is_default_pattern(pattern)) return date_text(d);
  // Dates render at midnight, so time letters in a date pattern show zeros. kDate also makes every
  // "mm" a month.
  return render(DateTime{d, kDefaultTime}, pattern, Mode::kDate);
}

std::string format_time(const Time& t, std::string_view pattern) {
  if (is_default_pattern(pattern)) return time_text(t);
  // Date letters in a time pattern show kDefaultDate, 1900-01-01.
  return render(DateTime{kDefaultDate, t}, pattern, Mode::kTime);
}

std::string format_datetime(const DateTime& dt, std::string_view pattern) {
  if (is_default_pattern(pattern)) return datetime_text(dt);
  return render(dt, pattern, Mode::kDateTime);
}

// The default forms are what every stamp and log entry converts: they are
// written field by field as the patterns "yyyy-mm-dd" and "hh:mm:ss[.ffffff]"
// render them, without reading a pattern each time.
namespace {

// "a-bb-cc" with the separator given, the first field `width` digits at least.
void put_fields(std::string& out, int64_t a, int width, char separator, int64_t b, int64_t c) {
  // The first field is padded to `width` and the other two to two digits: year 31 gives "0031-..."
  // and 6:5:7 gives "06:05:07".
  append_number(out, a, width);
  out += separator;
  append_number(out, b, 2);
  out += separator;
  append_number(out, c, 2);
}

void put_date(std::string& out, const Date& d) { put_fields(out, d.year, 4, '-', d.month, d.day); }

void put_time(std::string& out, const Time& t) {
  put_fields(out, t.hour, 2, ':', t.minute, t.second);
  // A fraction appears only when it is nonzero, always as six digits: 30 microseconds gives
  // ".000030".
  if (t.microsecond != 0) {
    out += '.';
    append_number(out, std::min<int64_t>(t.microsecond, kMicrosPerSecond - 1), 6);
  }
}

}  // namespace

std::string date_text(const Date& d) {
  std::string out;
  put_date(out, d);
  return out;
}

std::string time_text(const Time& t) {
  std::string out;
  put_time(out, t);
  return out;
}

std::string datetime_text(const DateTime& dt) {
  std::string out;
  // 10 characters of date, 1 blank, 8 of time and 7 of fraction make 26.
  out.reserve(26);
  put_date(out, dt.date);
  out += ' ';
  put_time(out, dt.time);
  return out;
}

// ---- Clock ----

namespace {

// Counts calls to note_time_zone_change; each LocalSecond cache compares it to its stored count.
std::atomic<uint64_t> g_zone_changes{0};

// The local date and time of one second. A script stamps many times a second
// (today() and now() of each message), and the conversion to local time costs
// far more than reading the clock, so the last second converted is kept, with
// the zone it was converted in: a zone set through the host, or any tzset()
// that changed the zone's names or offset, converts afresh.
struct LocalSecond {
  // The epoch second that `local` was converted from.
  int64_t secs = 0;
  // False until a conversion succeeds, and cleared while one is in progress.
  bool known = false;
  uint64_t zone_changes = 0;
  // The tzname pointers are compared by address, not by text.
  const char* names[2] = {nullptr, nullptr};
  long offset = 0;
  int daylight_rule = 0;
  DateTime local;
};

bool local_second(int64_t secs, DateTime* out) {
  // The cache is per thread, so threads never share or lock it.
  thread_local LocalSecond last;
  const uint64_t changes = g_zone_changes.load(std::memory_order_relaxed);
  if (!(last.known && last.secs == secs && last.zone_changes == changes && last.names[0] == tzname[0] &&
        last.names[1] == tzname[1] && last.offset == timezone && last.daylight_rule == daylight)) {
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm local{};
    // Cleared first, so a failed conversion leaves no stale entry and the next call tries again.
    last.known = false;
    if (localtime_r(&tt, &local) == nullptr) return false;
    // tm_year counts from 1900 and tm_mon from 0.
    last.local = DateTime{Date{static_cast<int32_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
                               static_cast<uint8_t>(local.tm_mday)},
                          // A leap second (tm_sec 60) is held as the second before it.
                          Time{static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                               static_cast<uint8_t>(std::min(local.tm_sec, 59)), 0}};
    // localtime_r sets the zone's names and offset (it runs tzset's work once):
    // read them after it, as the next call compares them.
    last = LocalSecond{secs, true, changes, {tzname[0], tzname[1]}, timezone, daylight, last.local};
  }
  *out = last.local;
  // Reached only after a conversion has succeeded, so `last.local` holds this second.
  return true;
}

class SystemClock final : public Clock {
 public:
  DateTime now() override {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    // Floor division keeps the microsecond part in 0..999999 before 1970: micros -1 gives second
    // -1 and microsecond 999999.
    const int64_t secs = floor_div(micros, kMicrosPerSecond);
    DateTime local;
    // When the conversion fails, the answer is the default date-time, not an error.
    if (!local_second(secs, &local)) return kDefaultDateTime;
    local.time.microsecond = static_cast<uint32_t>(micros - secs * kMicrosPerSecond);
    return local;
  }
};

SystemClock g_system_clock;
// Null means the system clock is in use.
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

DateTime now() {
  // The acquire pairs with the release in set_clock, so the clock object's state written before it
  // was set is visible here.
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock->now() : g_system_clock.now();
}

// Takes a single now() reading and drops its time part.
Date today() { return now().date; }

Time current_time() { return now().time; }

// The clock is not owned, and nullptr returns to the system clock.
void set_clock(Clock* c) { g_clock.store(c, std::memory_order_release); }

// Each thread's next local_second call sees a different count and converts afresh.
void note_time_zone_change() { g_zone_changes.fetch_add(1, std::memory_order_relaxed); }

void Clock::sleep_micros(int64_t microseconds) {
  // Zero or negative durations return at once.
  if (microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void sleep_micros(int64_t microseconds) {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  // Dispatches on the current clock as now() does, so a test clock can advance its time instead of
  // sleeping.
  if (clock != nullptr) clock->sleep_micros(microseconds);
  else g_system_clock.sleep_micros(microseconds);
}

double cpu_seconds() {
  std::timespec ts{};
  // Measures CPU time of the whole process; if the call fails, the answer is 0.0.
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
  // Nanoseconds become a fraction of a second.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace qmrt
