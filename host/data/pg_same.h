// The store's reading of a database value (column_read.h), written in
// PostgreSQL's SQL, so that an update or delete on the server compares a column
// with its retrieved value in its own WHERE clause, as qmrt_same does on SQLite:
// a row nobody changed is found whatever spelling its values are stored in, a
// value another client changed is not, and no value, whatever it holds, makes
// the statement fail instead.
#pragma once

#include <string>
#include <string_view>

#include "host/data/column_type.h"

namespace qmrt::data {

// True when `column` (a quoted name) reads as the value of parameter `param`
// ("?3") of the column type `t`, both nulls included; false when it does not,
// or holds nothing of that type. `db_type` is the column's type as the server
// names it (format_type, with its modifiers; a domain's base type), "" when
// unknown: the common types take a short expression, any other reads through
// its text. The parameter holds the retrieved cell, by its count where
// same_value_by_count says so.
std::string pg_same_value(std::string_view column, std::string_view param, const ColumnType& t,
                          std::string_view db_type);

// Whether the cell goes to pg_same_value as its whole number (dates and times:
// their day and microsecond counts, which hold years the server's own types do
// not, such as 0000) rather than as a value of its type.
inline bool same_value_by_count(const ColumnType& t) {
  return t.kind == ColumnKind::kDate || t.kind == ColumnKind::kTime || t.kind == ColumnKind::kDateTime ||
         t.kind == ColumnKind::kTimestamp;
}

}  // namespace qmrt::data
