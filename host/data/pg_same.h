// How an update or delete on a PostgreSQL server finds its row by a column's
// retrieved value: by the value as the server sent it at the retrieve, in the
// column's own type, so that nothing is read a second time on the server (a
// second reading drifts from the store's own, and follows whatever the session
// was set to meanwhile: a time zone, the digits of a float, the style of an
// interval). A value the server compares with its column stands for itself:
// its text as the server printed it (with its offset, for a time stamp with a
// time zone), its bytes for a bytea. What is the same value there reads the
// same in the store; a value another client spelled otherwise (1.5 stored as
// "1.50") is found by the store's own reading of it (data_store_sql.cpp).
//
// Every name in the SQL written here is pg_catalog's, so that it means the
// same whatever the application's search path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/data/column_type.h"

namespace qmrt::data {

// A column's type on the server: a domain's base type.
struct ServerType {
  uint32_t oid = 0;      // 0: unknown
  std::string name;      // quoted, with its schema: pg_catalog.int4, "Sch ema"."my type"
  bool catalog = false;  // one of pg_catalog's own
  std::string send;      // its function giving a value's binary form, named as `name` is; "": by text
};

// The statement that answers, for the table parameter ?1 names (a quoted
// name, found by the search path as the update is), each column's name and
// its ServerType: oid, name, catalog, send (none for a type whose text reads
// by a setting of the session's that is not held). In the same statement it
// holds, for the open transaction, the session's settings by which the
// table's values print (pg_settings.h), so that a save that compares costs
// no statement more for them: each it changed is a row after the columns',
// with the setting's name, oid 0, and the session's value in place of the
// type's name.
const std::string& server_types_query();

// True when `column` (a quoted name) holds the same value as parameter `param`
// ("?3") holds, a text read as a value of the type `t`: the value itself,
// nothing read into it. Not for nulls (IS NULL finds those).
std::string pg_same_value(std::string_view column, std::string_view param, const ServerType& t);

// Whether a value of the server type `oid` read into a cell of the column
// kind `kind` is, bound as a parameter, that very value again: a text read as
// a text, a whole number or a double read as one, a date as a date. Where it
// is, the store keeps nothing beside the cell for it.
bool pg_cell_is_sent(uint32_t oid, ColumnKind kind);

}  // namespace qmrt::data
