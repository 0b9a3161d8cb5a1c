/*
 * Converts the cells of a column between their stored form and the runtime's typed values,
 * round-trip text, and the answers of the GetItem getters. Dates, times and date-times are kept in
 * a cell's whole number through the encode and decode pairs, and every path that reads such a
 * column decodes through them. Text parsing trims blanks, drops one leading '+' and demands the
 * whole text be consumed. Comparison puts nulls first and equality treats NaN as equal only to
 * NaN. Each getter answers a null of its own type when the cell is null or cannot be read as that
 * type.
 */
#include "host/data/store/cell_values.h"

#include <charconv>
#include <cmath>

namespace qmrt::data {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = kSecondsPerDay * kMicrosPerSecond;

// from_chars does not accept a leading '+', so it is stripped first. Example: " +42 " trims to
// "+42", becomes "42" and gives 42. "4x" fails because the parse stops before the end. A value
// past int64 sets an error code and gives nullopt.
std::optional<int64_t> whole_from_text(std::string_view s) {
  s = trim_blanks(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> double_from_text(std::string_view s) {
  s = trim_blanks(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reads "inf" and "nan", so isfinite is what rejects them here.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Callers have already range-checked v. A ulong keeps its low 32 bits, so 4294967295 is stored
// unchanged.
Cell cell_of_whole(int64_t v, ColumnKind k) {
  if (k == ColumnKind::kLong) return Cell::whole(wrap32(v));
  return Cell::whole(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

}  // namespace

int64_t encode_date(const Date& d) { return day_number(d); }
// A day number that maps to no date decodes as kDefaultDate rather than failing.
Date decode_date(int64_t n) { return date_from_day_number(n).value_or(kDefaultDate); }

int64_t encode_time(const Time& t) { return seconds_of_day(t) * kMicrosPerSecond + t.microsecond; }
// Anything outside one day decodes as kDefaultTime. Example: n = 3723500000 gives s = 3723, which
// is 1 h, 2 min and 3 s, plus 500000 microseconds.
Time decode_time(int64_t n) {
  if (n < 0 || n >= kMicrosPerDay) return kDefaultTime;
  int64_t s = n / kMicrosPerSecond;
  return Time{static_cast<uint8_t>(s / 3600), static_cast<uint8_t>(s / 60 % 60), static_cast<uint8_t>(s % 60),
              static_cast<uint32_t>(n % kMicrosPerSecond)};
}

int64_t encode_datetime(const DateTime& dt) {
  return encode_date(dt.date) * kMicrosPerDay + encode_time(dt.time);
}
// The quotient is the day number and the remainder is always below kMicrosPerDay, so decode_time
// always gets an in-range value. A negative n gives kDefaultDateTime.
DateTime decode_datetime(int64_t n) {
  if (n < 0) return kDefaultDateTime;
  return DateTime{decode_date(n / kMicrosPerDay), decode_time(n % kMicrosPerDay)};
}

// to_chars with no format writes the shortest text that reads back to the same double. 64 bytes
// covers any such text; on error the answer is "0".
std::string double_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

int compare_cells(const Cell& a, const Cell& b, ColumnKind kind) {
  // Two nulls compare equal, and a null sorts below any value.
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : (a.is_null() ? -1 : 1);
  // With a NaN both tests fail and the answer is 0, which is why same_cells handles NaN on its
  // own.
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (kind) {
    case ColumnKind::kChar: {
      int c = a.as_text().compare(b.as_text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ColumnKind::kReal:
    case ColumnKind::kNumber:
      return sign(a.as_real(), b.as_real());
    case ColumnKind::kDecimal:
      return decimal_compare(a.as_decimal(), b.as_decimal());
    // Long, ulong, date, time and date-time cells compare by their whole numbers. The encodings
    // put larger units in higher multiples, so numeric order is chronological order.
    default:
      return sign(a.as_whole(), b.as_whole());
  }
}

bool same_cells(const Cell& a, const Cell& b, ColumnKind kind) {
  // A NaN would compare as 0 against anything. Here it equals only another NaN, and a NaN against
  // a number is different.
  if ((kind == ColumnKind::kReal || kind == ColumnKind::kNumber) && !a.is_null() && !b.is_null() &&
      (std::isnan(a.as_real()) || std::isnan(b.as_real())))
    return std::isnan(a.as_real()) && std::isnan(b.as_real());
  return compare_cells(a, b, kind) == 0;
}

Value cell_value(const Cell& c, const ColumnType& t) {
  if (c.is_null()) return Null(t.value_type());
  switch (t.kind) {
    case ColumnKind::kChar:
      return String(c.as_text());
    case ColumnKind::kLong:
      return Long(wrap32(c.as_whole()));
    case ColumnKind::kUlong:
      // The stored whole number is narrowed back to its low 32 bits, matching how cell_of_whole
      // stored it.
      return ULong(static_cast<uint32_t>(c.as_whole()));
    case ColumnKind::kReal:
      // A real column holds single precision, so its value is narrowed to float.
      return Real(static_cast<float>(c.as_real()));
    case ColumnKind::kNumber:
      return Double(c.as_real());
    case ColumnKind::kDecimal:
      return DecimalValue(c.as_decimal());
    case ColumnKind::kDate:
      return DateValue(decode_date(c.as_whole()));
    case ColumnKind::kTime:
      return TimeValue(decode_time(c.as_whole()));
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp:
      return DateTimeValue(decode_datetime(c.as_whole()));
  }
  // Reached only for a kind outside the listed enumerators.
  return Value();
}

std::optional<Cell> cell_from_value(const Value& v, const ColumnType& t) {
  // A null value gives a default-constructed Cell. Arrays, objects and by-reference values never
  // go into a cell.
  if (v.is_null()) return Cell();
  if (v.is_array() || v.is_object_type() || v.is_by_ref()) return std::nullopt;
  // The value is converted to the column's runtime type first, so each case below reads the
  // converted value.
  auto c = convert(v, t.value_type());
  if (!c) return std::nullopt;
  switch (t.kind) {
    case ColumnKind::kChar:
      return Cell::text(c->str());
    case ColumnKind::kLong:
      return Cell::whole(c->as_int32());
    case ColumnKind::kUlong:
      return Cell::whole(c->as_uint32());
    case ColumnKind::kReal:
      return Cell::real(c->as_float());
    case ColumnKind::kNumber:
      return Cell::real(c->as_double());
    case ColumnKind::kDecimal:
      return Cell::decimal(c->as_decimal());
    case ColumnKind::kDate:
      return Cell::whole(encode_date(c->as_date()));
    case ColumnKind::kTime:
      return Cell::whole(encode_time(c->as_time()));
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp:
      return Cell::whole(encode_datetime(c->as_datetime()));
  }
  return std::nullopt;
}

std::optional<std::string> cell_text(const Cell& c, const ColumnType& t) {
  if (c.is_null()) return std::nullopt;
  switch (t.kind) {
    case ColumnKind::kChar:
      return std::string(c.as_text());
    case ColumnKind::kLong:
      return std::to_string(wrap32(c.as_whole()));
    case ColumnKind::kUlong:
      return std::to_string(static_cast<uint32_t>(c.as_whole()));
    case ColumnKind::kReal: {
      char buf[64];
      // Formatting as float gives the float's shortest text. A stored 0.1f prints "0.1", not
      // "0.10000000149011612" as its double would.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<float>(c.as_real()));
      return ec == std::errc() ? std::string(buf, end) : std::string("0");
    }
    case ColumnKind::kNumber:
      return double_text(c.as_real());
    case ColumnKind::kDecimal:
      return decimal_to_text(c.as_decimal());
    case ColumnKind::kDate:
      return date_text(decode_date(c.as_whole()));
    case ColumnKind::kTime:
      return time_text(decode_time(c.as_whole()));
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp:
      return datetime_text(decode_datetime(c.as_whole()));
  }
  return std::nullopt;
}

std::optional<Cell> cell_from_text(std::string_view text, const ColumnType& t) {
  switch (t.kind) {
    case ColumnKind::kChar:
      // Char text is stored untrimmed. Only the number, date and time cases ignore blanks.
      return Cell::text(text);
    case ColumnKind::kLong: {
      auto v = whole_from_text(text);
      // The range is checked on the 64-bit parse, so "2147483648" is rejected rather than wrapped.
      if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
      return cell_of_whole(*v, t.kind);
    }
    case ColumnKind::kUlong: {
      auto v = whole_from_text(text);
      // Rejects "-1" and anything above 4294967295.
      if (!v || *v < 0 || *v > UINT32_MAX) return std::nullopt;
      return cell_of_whole(*v, t.kind);
    }
    case ColumnKind::kReal: {
      auto v = double_from_text(text);
      if (!v) return std::nullopt;
      float f = static_cast<float>(*v);
      // A double such as 1e39 is finite but overflows to infinity as a float, so it is rejected
      // here.
      if (!std::isfinite(f)) return std::nullopt;
      return Cell::real(f);
    }
    case ColumnKind::kNumber: {
      auto v = double_from_text(text);
      if (!v) return std::nullopt;
      return Cell::real(*v);
    }
    case ColumnKind::kDecimal: {
      auto v = decimal_from_text(text);
      if (!v) return std::nullopt;
      return Cell::decimal(*v);
    }
    case ColumnKind::kDate: {
      auto v = date_from_text(text);
      if (!v) return std::nullopt;
      return Cell::whole(encode_date(*v));
    }
    case ColumnKind::kTime: {
      auto v = time_from_text(text);
      if (!v) return std::nullopt;
      return Cell::whole(encode_time(*v));
    }
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp: {
      auto v = datetime_from_text(text);
      if (!v) return std::nullopt;
      return Cell::whole(encode_datetime(*v));
    }
  }
  return std::nullopt;
}

Value get_as_string(const Cell& c, const ColumnType& t) {
  // A text column's text goes into the value as it is held, with no copy between.
  if (t.kind == ColumnKind::kChar && !c.is_null()) return String(c.as_text());
  // A null cell, or any cell cell_text cannot render, gives a null string.
  auto s = cell_text(c, t);
  return s ? String(*s) : Null(kTypeString);
}

Value get_as_number(const Cell& c, const ColumnType& t) {
  if (!c.is_null()) {
    switch (t.kind) {
      case ColumnKind::kLong:
        return Double(static_cast<double>(wrap32(c.as_whole())));
      case ColumnKind::kUlong:
        return Double(static_cast<double>(static_cast<uint32_t>(c.as_whole())));
      case ColumnKind::kReal:
      case ColumnKind::kNumber:
      case ColumnKind::kDecimal:
        return Double(c.as_real());
      case ColumnKind::kChar:
        // The text goes through the same trimming and '+' rules as imports, so " 12.5" reads as
        // 12.5 and "abc" gives a null double.
        if (auto d = double_from_text(c.as_text())) return Double(*d);
        break;
      // Date and time columns have no number reading and fall to the null.
      default:
        break;
    }
  }
  return Null(kTypeDouble);
}

Value get_as_decimal(const Cell& c, const ColumnType& t) {
  if (!c.is_null()) {
    switch (t.kind) {
      case ColumnKind::kLong:
        return DecimalValue(decimal_from_int(wrap32(c.as_whole())));
      case ColumnKind::kUlong:
        return DecimalValue(decimal_from_int(static_cast<uint32_t>(c.as_whole())));
      case ColumnKind::kDecimal:
        return DecimalValue(c.as_decimal());
      case ColumnKind::kReal:
      case ColumnKind::kNumber:
        // decimal_from_double can fail, and the getter then answers a null decimal.
        if (auto d = decimal_from_double(c.as_real())) return DecimalValue(*d);
        break;
      case ColumnKind::kChar:
        if (auto d = decimal_from_text(c.as_text())) return DecimalValue(*d);
        break;
      default:
        break;
    }
  }
  return Null(kTypeDecimal);
}

Value get_as_date(const Cell& c, const ColumnType& t) {
  if (!c.is_null()) {
    if (t.kind == ColumnKind::kDate) return DateValue(decode_date(c.as_whole()));
    // Datetime and timestamp columns give the date part of their decoded value.
    if (t.is_date_time()) return DateValue(decode_datetime(c.as_whole()).date);
    if (t.is_text())
      if (auto d = datetime_from_text(c.as_text())) return DateValue(d->date);
  }
  return Null(kTypeDate);
}

Value get_as_time(const Cell& c, const ColumnType& t) {
  if (!c.is_null()) {
    if (t.kind == ColumnKind::kTime) return TimeValue(decode_time(c.as_whole()));
    if (t.is_date_time()) return TimeValue(decode_datetime(c.as_whole()).time);
    if (t.is_text())
      if (auto v = time_from_text(c.as_text())) return TimeValue(*v);
  }
  return Null(kTypeTime);
}

Value get_as_datetime(const Cell& c, const ColumnType& t) {
  if (!c.is_null()) {
    if (t.is_date_time()) return DateTimeValue(decode_datetime(c.as_whole()));
    // A date column widens to a date-time at kDefaultTime.
    if (t.kind == ColumnKind::kDate) return DateTimeValue(DateTime{decode_date(c.as_whole()), kDefaultTime});
    if (t.is_text())
      if (auto v = datetime_from_text(c.as_text())) return DateTimeValue(*v);
  }
  return Null(kTypeDateTime);
}

}  // namespace qmrt::data
