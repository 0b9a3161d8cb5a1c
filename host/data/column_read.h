// How a value the database holds reads as a cell of a column's type: the one
// reading behind a retrieve, a key an insert reads back, and an update's test
// that its row still holds what was retrieved. A value reads by what it is, not
// by how it is spelled: a date stored as "2031-01-02 00:00:00" is that date, a
// number stored as "1.50" is 1.5. A value that is no value of the type (a text
// that is no date in a date column, a word in a number column) is no cell,
// never a null in its place.
//
// A statement reads its result columns so through Statement::column_cell.
#pragma once

#include <string>
#include <string_view>

#include "host/data/store/cell.h"
#include "host/data/store/column_type.h"
#include "host/data/connection.h"

struct sqlite3;
struct sqlite3_value;

namespace qmrt::data {

// An SQLite value (a result column's, a function's argument) into `cell` as a
// value of the type `t`; false, leaving `cell` as it was, when it is none.
bool read_sqlite_value(sqlite3_value* v, const ColumnType& t, Cell* cell);

// Result column `i` of `st` into `cell` as a value of column `name`'s type
// `t`; false, with why in `out`, when it is none.
bool read_column(const Statement& st, int i, std::string_view name, const ColumnType& t, Cell* cell,
                 SqlOutcome* out);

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
