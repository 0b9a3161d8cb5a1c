// How a value the database holds reads as a cell of a column's type: the one
// reading behind a retrieve, a key an insert reads back, and an update's test
// that its row still holds what was retrieved. A value reads by what it is, not
// by how it is spelled: a date stored as "2031-01-02 00:00:00" is that date, a
// number stored as "1.50" is 1.5. A value that is no value of the type (a text
// that is no date in a date column, a word in a number column) is no cell,
// never a null in its place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/data/cell.h"
#include "host/data/column_type.h"
#include "host/data/connection.h"

struct sqlite3;

namespace qmrt::data {

namespace detail {
std::optional<Cell> cell_of_integer(int64_t v, const ColumnType& t);
std::optional<Cell> cell_of_real(double v, const ColumnType& t);
std::optional<Cell> cell_of_text(std::string_view v, const ColumnType& t);
inline bool is_number(const ColumnType& t) {
  return t.kind == ColumnKind::kLong || t.kind == ColumnKind::kUlong || t.kind == ColumnKind::kReal ||
         t.kind == ColumnKind::kNumber || t.kind == ColumnKind::kDecimal;
}
}  // namespace detail

// `v` answers kind(), integer(), real() and text() as a statement's column
// readers do; each reading asks only for the form it needs.
template <class V>
std::optional<Cell> read_value(const V& v, const ColumnType& t) {
  switch (v.kind()) {
    case ValueKind::kNull:
      return Cell();
    case ValueKind::kInteger:
      if (detail::is_number(t)) return detail::cell_of_integer(v.integer(), t);
      break;
    case ValueKind::kReal:
      if (detail::is_number(t)) return detail::cell_of_real(v.real(), t);
      break;
    case ValueKind::kText:
    case ValueKind::kBlob:  // its bytes, read as a text would be
      break;
  }
  return detail::cell_of_text(v.text(), t);
}

// Result column `i` of a statement at its current row.
struct ResultValue {
  const Statement& st;
  int i;
  ValueKind kind() const { return st.column_kind(i); }
  int64_t integer() const { return st.column_integer(i); }
  double real() const { return st.column_real(i); }
  std::string_view text() const { return st.column_text(i); }
};

// Why result column `i` did not read as a value of column `name`'s type:
// `column added (date) cannot hold "2031-13-45"`.
std::string unreadable_value(const Statement& st, int i, std::string_view name, const ColumnType& t);

// Adds to an SQLite database the function qmrt_same(a, b, type): 1 when a and b
// read as the same value of the column type `type` ("date", "decimal(2)"), both
// nulls included, else 0. An update compares a column with its retrieved value
// through it, so that a value spelled otherwise than the store writes it still
// finds its row.
bool add_same_value_function(sqlite3* db);

// The kind of an SQLite value or result column by its fundamental type
// (SQLITE_INTEGER, ...).
ValueKind sqlite_value_kind(int sqlite_type);

}  // namespace qmrt::data
