#include "host/data/column_read.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "host/data/store/cell_values.h"
#include "host/runtime/value.h"

namespace qmrt::data {
namespace {

std::string_view without_plus(std::string_view s) {
  s = trim_blanks(s);
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  return s;
}

std::optional<int64_t> whole_of(std::string_view s) {
  s = without_plus(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A number as a database prints one: digits with a point and an exponent, or
// "NaN", "Infinity" and "-Infinity" as a server prints those.
std::optional<double> number_of(std::string_view s) {
  s = without_plus(s);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool put(Cell* cell, Cell value) {
  *cell = std::move(value);
  return true;
}
bool put_whole(Cell* cell, int64_t v) {
  cell->set_whole(v);
  return true;
}
bool put_real(Cell* cell, double v) {
  cell->set_real(v);
  return true;
}

// A value read as `fit` says, which its cell does not hold exactly where
// `inexact` (a reading that is not kNearest tells): kExact refuses it,
// leaving the cell as it was, and kMarked marks the cell once `put` (which
// answers whether it put the value there) put it.
template <class Put>
bool put_as(Cell* cell, bool inexact, Fit fit, Put put) {
  if (!inexact) return put();
  if (fit == Fit::kExact || !put()) return false;
  cell->set_inexact(true);
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// A number's text by its significant digits, from the first to the last that
// is not 0, and the power of ten of the last: "-1.250" is -125 at -2, "1500e1"
// 15 at 3, "0.00" none. Blanks around it and a sign are read as number_of
// reads them; false for a text that spells no number in digits ("NaN").
struct Digits {
  std::string_view text;  // the digits and the point, from the first to the last significant digit
  int count = 0;
  int64_t exponent = 0;
  bool negative = false;
};

bool digits_of(std::string_view s, Digits* d) {
  s = trim_blanks(s);
  *d = Digits{};
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    d->negative = s.front() == '-';
    s.remove_prefix(1);
  }
  size_t end = 0, point = std::string_view::npos;
  for (; end < s.size() && (digit(s[end]) || (s[end] == '.' && point == std::string_view::npos)); ++end)
    if (s[end] == '.') point = end;
  if (end == 0 || (end == 1 && point == 0)) return false;
  int64_t power = 0;
  if (end < s.size()) {
    size_t at = end + 1;
    if ((s[end] != 'e' && s[end] != 'E') || at == s.size()) return false;
    const bool below = s[at] == '-';
    if (s[at] == '+' || s[at] == '-') ++at;
    if (at == s.size()) return false;
    for (; at < s.size(); ++at) {
      if (!digit(s[at])) return false;
      if (power < 1000000000) power = power * 10 + (s[at] - '0');  // far beyond any number's
    }
    if (below) power = -power;
  }
  const std::string_view mantissa = s.substr(0, end);
  const size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  const size_t last = mantissa.find_last_of("123456789");
  d->text = mantissa.substr(first, last - first + 1);
  const size_t at_point = point == std::string_view::npos ? mantissa.size() : point;
  d->count = static_cast<int>(d->text.size()) - (first < at_point && at_point < last ? 1 : 0);
  d->exponent = power + (last < at_point ? static_cast<int64_t>(at_point - last - 1)
                                         : -static_cast<int64_t>(last - at_point));
  return true;
}

// Whether two numbers' texts spell the same number.
bool same_number(const Digits& a, const Digits& b) {
  if (a.count != b.count || a.exponent != b.exponent || (a.count && a.negative != b.negative)) return false;
  for (size_t i = 0, j = 0;; ++i, ++j) {
    if (i < a.text.size() && a.text[i] == '.') ++i;
    if (j < b.text.size() && b.text[j] == '.') ++j;
    if (i == a.text.size() || j == b.text.size()) return i == a.text.size() && j == b.text.size();
    if (a.text[i] != b.text[j]) return false;
  }
}

bool same_number(const Digits& given, const char* begin, const char* end) {
  Digits held;
  return digits_of(std::string_view(begin, static_cast<size_t>(end - begin)), &held) &&
         same_number(given, held);
}

}  // namespace

bool same_number_text(std::string_view a, std::string_view b) {
  Digits x, y;
  return digits_of(a, &x) && digits_of(b, &y) && same_number(x, y);
}

namespace {

// Whether a double (53 bits) or a float (24) holds the whole number `v`.
bool holds_whole(int64_t v, int bits) {
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return m == 0 || (m >> std::countr_zero(m)) >> bits == 0;
}

// Whether the double `d`, read from the text `v`, holds the number `v`
// spells as it prints it: its shortest text, or, where it is whole, its very
// value. A text of at most 15 digits (as any of at most 15 bytes) is the
// shortest text of the double it reads as, where that is normal and below
// 2^53 (where every whole number is one). A text that spells no number in
// digits ("NaN", "Infinity") is held by the double it reads as.
bool double_holds(std::string_view v, double d) {
  const bool plain = std::fabs(d) < 0x1p53 && (d == 0 || std::isnormal(d));
  if (plain && v.size() <= 15) return true;
  Digits given;
  if (!digits_of(v, &given) || (plain && given.count <= 15)) return true;
  char buf[400];  // a double's longest plain form: 309 digits, or 324 past the point
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  if (same_number(given, buf, r.ptr)) return true;
  if (d != std::trunc(d)) return false;
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return same_number(given, buf, r.ptr);
}

}  // namespace

// The readings below put the value into the cell they are given rather than
// answer one to be moved there: a retrieve reads every value it keeps through
// them.

bool cell_of_integer(int64_t v, const ColumnType& t, Cell* cell, Fit fit) {
  switch (t.kind) {
    case ColumnKind::kLong:
      return v >= INT32_MIN && v <= INT32_MAX && put_whole(cell, v);
    case ColumnKind::kUlong:
      return v >= 0 && v <= UINT32_MAX && put_whole(cell, v);
    case ColumnKind::kReal:
      return put_as(cell, fit != Fit::kNearest && !holds_whole(v, 24), fit,
                    [&] { return put_real(cell, static_cast<float>(v)); });
    case ColumnKind::kNumber:
      return put_as(cell, fit != Fit::kNearest && !holds_whole(v, 53), fit,
                    [&] { return put_real(cell, static_cast<double>(v)); });
    case ColumnKind::kDecimal:
      return put(cell, Cell::decimal(decimal_from_int(v)));
    default:
      return false;
  }
}

bool cell_of_real(double v, const ColumnType& t, Cell* cell, Fit fit) {
  switch (t.kind) {
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      return std::isfinite(v) && put_as(cell, fit != Fit::kNearest && v != std::trunc(v), fit, [&] {
               return cell_of_integer(truncate_double(v), t, cell, fit);
             });
    case ColumnKind::kReal: {
      // Held exactly, a number is the float's own value.
      const auto f = real_of_double(v);
      if (!f) return false;
      // Told without a branch: in many a table whether a float holds the
      // value is as likely one way as the other.
      const bool nan = std::isnan(v);
      const bool inexact = (fit != Fit::kNearest) & (static_cast<double>(*f) != v) & !nan;
      return put_as(cell, inexact, fit, [&] { return put_real(cell, *f); });
    }
    case ColumnKind::kNumber:
      return put_real(cell, v);
    case ColumnKind::kDecimal: {
      // As its shortest text: 0.1 is 0.1. From 1e-10 on, the 28 places hold
      // each of its at most 17 digits.
      const auto d = decimal_from_double(v);
      return d && put_as(cell, fit != Fit::kNearest && std::fabs(v) < 1e-10 && decimal_to_double(*d) != v, fit,
                         [&] { return put(cell, Cell::decimal(*d)); });
    }
    default:
      return false;
  }
}

bool cell_of_text(std::string_view v, const ColumnType& t, Cell* cell, Fit fit) {
  switch (t.kind) {
    case ColumnKind::kChar:
      return put(cell, Cell::text(v));
    case ColumnKind::kLong:
    case ColumnKind::kUlong: {
      if (auto whole = whole_of(v)) return cell_of_integer(*whole, t, cell, fit);
      // "2.0" and "1e3" are whole numbers; beyond 64 bits a number is beyond the range.
      Digits given;
      const auto d = number_of(v);
      return d && put_as(cell, fit != Fit::kNearest && (!digits_of(v, &given) || given.exponent < 0), fit,
                         [&] { return cell_of_real(*d, t, cell, Fit::kNearest); });
    }
    case ColumnKind::kReal:
    case ColumnKind::kNumber: {
      const auto d = number_of(v);
      if (!d) return false;
      // Held by the double it reads as, it is held as that double is.
      return put_as(cell, fit != Fit::kNearest && std::isfinite(*d) && !double_holds(v, *d), fit,
                    [&] { return cell_of_real(*d, t, cell, fit); });
    }
    case ColumnKind::kDecimal: {
      const auto d = decimal_from_text(v);
      if (!d) return false;
      // Digits past the 28 places, or the 28 or 29 of a magnitude, are
      // rounded: never in a text of at most 28 bytes without an exponent.
      Digits given;
      bool inexact = false;
      if (fit != Fit::kNearest && (v.size() > 28 || v.find_first_of("eE") != std::string_view::npos) &&
          digits_of(v, &given) && (given.count > 28 || given.exponent < -28)) {
        const std::string held = decimal_to_text(*d);
        inexact = !same_number(given, held.data(), held.data() + held.size());
      }
      return put_as(cell, inexact, fit, [&] { return put(cell, Cell::decimal(*d)); });
    }
    case ColumnKind::kDate:
      if (auto d = date_from_text(v)) return put_whole(cell, encode_date(*d));
      if (auto dt = datetime_from_text(v)) return put_whole(cell, encode_date(dt->date));
      return false;
    case ColumnKind::kTime:
      if (auto tm = time_from_text(v)) return put_whole(cell, encode_time(*tm));
      if (auto dt = datetime_from_text(v)) return put_whole(cell, encode_time(dt->time));
      return false;
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp:
      if (auto dt = datetime_from_text(v)) return put_whole(cell, encode_datetime(*dt));
      return false;
  }
  return false;
}

namespace {

// Result column `i` of a statement at its current row.
struct ResultValue {
  const Statement& st;
  int i;
  ValueKind kind() const { return st.column_kind(i); }
  int64_t integer() const { return st.column_integer(i); }
  double real() const { return st.column_real(i); }
  bool single() const { return st.column_single(i); }
  std::string_view text() const { return st.column_text(i); }
};

}  // namespace

bool Statement::column_cell(int i, const ColumnType& t, Cell* cell, Fit fit) const {
  return read_value(ResultValue{*this, i}, t, cell, fit);
}

bool Statement::column_cell_held(int i, const ColumnType& t, Cell* cell, Cell* held) const {
  return read_held(ResultValue{*this, i}, t, cell, held);
}

bool read_column(const Statement& st, int i, std::string_view name, const ColumnType& t, Cell* cell,
                 SqlOutcome* out, Fit fit) {
  if (st.column_cell(i, t, cell, fit)) return true;
  out->fail(unreadable_value(st, i, name, t), st.sql());
  return false;
}

std::string quoted_value(std::string_view text) {
  constexpr size_t kShown = 40;
  return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"");
}

std::string unreadable_value(const Statement& st, int i, std::string_view name, const ColumnType& t) {
  std::string what;
  if (st.column_kind(i) == ValueKind::kBlob)
    what = "a binary value";
  else if (st.column_kind(i) == ValueKind::kReal && std::isfinite(st.column_real(i)))
    // By the digits that read back as that very double, where a database
    // may print fewer (SQLite prints 15).
    what = quoted_value(double_text(st.column_real(i)));
  else
    what = quoted_value(st.column_text(i));
  return "column " + std::string(name) + " (" + t.text() + ") cannot hold " + what;
}

// Texts are bound in place: the row outlives the step.
void bind_cell(Statement& st, int idx, const Cell& c, const ColumnType& t) {
  if (c.is_null()) return st.bind_null(idx);
  switch (t.kind) {
    case ColumnKind::kChar:
      return st.bind_text(idx, c.as_text(), true);
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      return st.bind_integer(idx, c.as_whole());
    case ColumnKind::kReal:
    case ColumnKind::kNumber:
      return st.bind_real(idx, c.as_real());
    default:
      return st.bind_text(idx, *cell_text(c, t));
  }
}

}  // namespace qmrt::data
