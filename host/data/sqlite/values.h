// SQLite's values read as cells of a column's type, as every other value is
// (column_read.h), and the function an update compares a column with its
// retrieved value by.
#pragma once

#include "host/data/column_read.h"

struct sqlite3;
struct sqlite3_value;

namespace qmrt::data {

// An SQLite value (a result column's, a function's argument) into `cell` as a
// value of the type `t`, held as `fit` says; false, leaving `cell` as it was,
// when it is none.
bool read_sqlite_value(sqlite3_value* v, const ColumnType& t, Cell* cell, Fit fit);
// The same held exactly, or as the nearest value with `v` itself into `held`
// (read_held).
bool read_sqlite_held(sqlite3_value* v, const ColumnType& t, Cell* cell, Cell* held);

// Adds to an SQLite database the function an update compares a column with
// its retrieved value by, qmrt_same(a, b, type): 1 when a and b read, each
// held exactly (Fit::kExact), as the same value of the column type `type`
// ("date", "decimal(2)"), both nulls included, else 0. So a value spelled
// otherwise than the store writes it still finds its row; the retrieve read
// the column so too, and a value the column cannot hold exactly (2.5 in a
// long column) is another client's, never the one read. A `b` that no cell
// of the type holds exactly is the value a row kept as the database gave it,
// where its cell could not hold it (Kept::kHeld): a is then compared with it
// as the database holds both, whole numbers and doubles by their exact
// values, a text (a blob's bytes) by its bytes or by the number its digits
// spell, a double then spelled by its shortest digits. (A cell bound is
// always read exactly, so one statement compares rows of either kind.)
bool add_same_value_functions(sqlite3* db);

// The kind of an SQLite value or result column by its fundamental type
// (SQLITE_INTEGER, ...).
ValueKind sqlite_value_kind(int sqlite_type);

}  // namespace qmrt::data
