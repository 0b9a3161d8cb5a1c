// How a value the database holds reads as a cell of a column's type: the one
// reading behind a retrieve, a key an insert reads back, and an update's test
// that its row still holds what was retrieved. A value reads by what it is, not
// by how it is spelled: a date stored as "2031-01-02 00:00:00" is that date, a
// number stored as "1.50" is 1.5. A value that is no value of the type (a text
// that is no date in a date column, a word in a number column, a whole number
// beyond a long column's range) is no cell, never a null or another number in
// its place.
//
// A statement reads its result columns so through Statement::column_cell;
// SQLite's own values (a function's arguments) read so too (sqlite/values.h).
#pragma once

#include <string>
#include <string_view>

#include "host/data/store/cell.h"
#include "host/data/store/column_type.h"
#include "host/data/connection.h"

namespace qmrt::data {

// A value of the database, by what it is, into `cell` as a value of the
// column type `t`, held as `fit` says; false, leaving `cell` as it was, when
// it is none.
bool cell_of_integer(int64_t v, const ColumnType& t, Cell* cell, Fit fit);
bool cell_of_real(double v, const ColumnType& t, Cell* cell, Fit fit);
bool cell_of_text(std::string_view v, const ColumnType& t, Cell* cell, Fit fit);

// A value `v` that answers kind(), integer(), real(), single() and text() as
// a statement's column readers do, into `cell` as a value of the column type
// `t`, held as `fit` says: each reading asks only for the form it needs.
template <class V>
bool read_value(const V& v, const ColumnType& t, Cell* cell, Fit fit) {
  switch (v.kind()) {
    case ValueKind::kNull:
      *cell = Cell();
      return true;
    case ValueKind::kInteger:
      if (t.is_number()) return cell_of_integer(v.integer(), t, cell, fit);
      break;
    case ValueKind::kReal:
      // A single-precision value is the very float a real column holds.
      if (t.is_number())
        return cell_of_real(
            v.real(), t, cell,
            fit != Fit::kNearest && t.kind == ColumnKind::kReal && v.single() ? Fit::kNearest : fit);
      break;
    case ValueKind::kText:
    case ValueKind::kBlob:  // its bytes, read as a text would be
      break;
  }
  return cell_of_text(v.text(), t, cell, fit);
}

// A value `v` into `cell` as read_value reads it held exactly, or, where the
// cell of the column type `t` cannot hold it so, as the nearest value it
// holds, the value as the database gave it then put into `held` (a whole
// number, a double, or a text: a blob's bytes). Each form is asked for once.
template <class V>
bool read_held(const V& v, const ColumnType& t, Cell* cell, Cell* held) {
  switch (v.kind()) {
    case ValueKind::kNull:
      *cell = Cell();
      return true;
    case ValueKind::kInteger:
      if (t.is_number()) {
        const int64_t i = v.integer();
        return cell_of_integer(i, t, cell, Fit::kExact) ||
               (cell_of_integer(i, t, cell, Fit::kNearest) && (*held = Cell::whole(i), true));
      }
      break;
    case ValueKind::kReal:
      if (t.is_number()) {
        // A single-precision value is the very float a real column holds.
        const double d = v.real();
        const Fit fit = t.kind == ColumnKind::kReal && v.single() ? Fit::kNearest : Fit::kExact;
        return cell_of_real(d, t, cell, fit) ||
               (cell_of_real(d, t, cell, Fit::kNearest) && (*held = Cell::real(d), true));
      }
      break;
    case ValueKind::kText:
    case ValueKind::kBlob:
      break;
  }
  const std::string_view text = v.text();
  return cell_of_text(text, t, cell, Fit::kExact) ||
         (cell_of_text(text, t, cell, Fit::kNearest) && (*held = Cell::text(text), true));
}

// Result column `i` of `st` into `cell` as a value of column `name`'s type
// `t`, held as `fit` says; false, with why in `out`, when it is none.
bool read_column(const Statement& st, int i, std::string_view name, const ColumnType& t, Cell* cell,
                 SqlOutcome* out, Fit fit);

// Whether two texts spell the same number in digits ("1.50" and "15e-1");
// false where either spells none ("NaN").
bool same_number_text(std::string_view a, std::string_view b);

// A value's text as a message shows it: in quotes, cut after its first 40
// bytes.
std::string quoted_value(std::string_view text);

// Why result column `i` did not read as a value of column `name`'s type:
// `column added (date) cannot hold "2031-13-45"`.
std::string unreadable_value(const Statement& st, int i, std::string_view name, const ColumnType& t);

// A cell of the column type `t` as parameter `idx`, in the form the cell
// holds it (a text stays in place until the statement is reset).
void bind_cell(Statement& st, int idx, const Cell& c, const ColumnType& t);

}  // namespace qmrt::data
