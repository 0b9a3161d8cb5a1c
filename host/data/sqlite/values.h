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

// Adds to an SQLite database the function qmrt_same(a, b, type): 1 when a and
// b read, each held as a compared column holds it (Fit::kRead), as the same
// value of the column type `type` ("date", "decimal(2)"), both nulls
// included, else 0. An update compares a column with its retrieved value
// through it, so that a value spelled otherwise than the store writes it
// still finds its row; the retrieve read the column so too, and a value the
// column cannot hold (2.5 in a long column) is another client's, never the
// one read.
bool add_same_value_function(sqlite3* db);

// The kind of an SQLite value or result column by its fundamental type
// (SQLITE_INTEGER, ...).
ValueKind sqlite_value_kind(int sqlite_type);

}  // namespace qmrt::data
