#include "host/data/column_read.h"

#include <charconv>
#include <cmath>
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

}  // namespace

// The readings below put the value into the cell they are given rather than
// answer one to be moved there: a retrieve reads every value it keeps through
// them.

bool cell_of_integer(int64_t v, const ColumnType& t, Cell* cell) {
  switch (t.kind) {
    case ColumnKind::kLong:
      return put(cell, Cell::whole(wrap32(v)));
    case ColumnKind::kUlong:
      return put(cell, Cell::whole(static_cast<uint32_t>(static_cast<uint64_t>(v))));
    case ColumnKind::kReal:
      return put(cell, Cell::real(static_cast<float>(v)));
    case ColumnKind::kNumber:
      return put(cell, Cell::real(static_cast<double>(v)));
    case ColumnKind::kDecimal:
      return put(cell, Cell::decimal(decimal_from_int(v)));
    default:
      return false;
  }
}

bool cell_of_real(double v, const ColumnType& t, Cell* cell) {
  switch (t.kind) {
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      return std::isfinite(v) && cell_of_integer(truncate_double(v), t, cell);
    case ColumnKind::kReal:
      if (auto f = real_of_double(v)) return put(cell, Cell::real(*f));
      return false;
    case ColumnKind::kNumber:
      return put(cell, Cell::real(v));
    case ColumnKind::kDecimal:
      if (auto d = decimal_from_double(v)) return put(cell, Cell::decimal(*d));
      return false;
    default:
      return false;
  }
}

bool cell_of_text(std::string_view v, const ColumnType& t, Cell* cell) {
  switch (t.kind) {
    case ColumnKind::kChar:
      return put(cell, Cell::text(v));
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      if (auto whole = whole_of(v)) return cell_of_integer(*whole, t, cell);
      [[fallthrough]];
    case ColumnKind::kReal:
    case ColumnKind::kNumber:
      if (auto d = number_of(v)) return cell_of_real(*d, t, cell);
      return false;
    case ColumnKind::kDecimal:
      if (auto d = decimal_from_text(v)) return put(cell, Cell::decimal(*d));
      return false;
    case ColumnKind::kDate:
      if (auto d = date_from_text(v)) return put(cell, Cell::whole(encode_date(*d)));
      if (auto dt = datetime_from_text(v)) return put(cell, Cell::whole(encode_date(dt->date)));
      return false;
    case ColumnKind::kTime:
      if (auto tm = time_from_text(v)) return put(cell, Cell::whole(encode_time(*tm)));
      if (auto dt = datetime_from_text(v)) return put(cell, Cell::whole(encode_time(dt->time)));
      return false;
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp:
      if (auto dt = datetime_from_text(v)) return put(cell, Cell::whole(encode_datetime(*dt)));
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
  std::string_view text() const { return st.column_text(i); }
};

}  // namespace

bool Statement::column_cell(int i, const ColumnType& t, Cell* cell) const {
  return read_value(ResultValue{*this, i}, t, cell);
}

bool read_column(const Statement& st, int i, std::string_view name, const ColumnType& t, Cell* cell,
                 SqlOutcome* out) {
  if (st.column_cell(i, t, cell)) return true;
  out->fail(unreadable_value(st, i, name, t), st.sql());
  return false;
}

std::string unreadable_value(const Statement& st, int i, std::string_view name, const ColumnType& t) {
  constexpr size_t kShown = 40;
  std::string what;
  if (st.column_kind(i) == ValueKind::kBlob) {
    what = "a binary value";
  } else {
    std::string_view v = st.column_text(i);
    what = "\"" + std::string(v.substr(0, kShown)) + (v.size() > kShown ? "...\"" : "\"");
  }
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
