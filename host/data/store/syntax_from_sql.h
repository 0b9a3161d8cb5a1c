// SyntaxFromSQL: a definition generated from a SELECT statement on a connection.
//
// One column per result column, named after it (lower case; an expression
// without a usable name becomes compute_0001, compute_0002, ...; a repeated name
// gets _2, _3, ...). The type comes from the declared type of the table column
// behind it, mapped deliberately (coltype_for_declared_type); an expression has
// no declared type and gets char(255), which holds any value as its text. When
// every column comes from one table, that table becomes the update table, its
// columns updatable, and its primary-key columns the key. The statement itself
// is the retrieval SQL; it declares no retrieval arguments.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/data/store/column_type.h"
#include "host/data/connection.h"
#include "host/data/store/definition.h"

namespace qmrt::data {

// nullptr with a message in `error` when the statement cannot be prepared or
// returns no columns.
std::shared_ptr<Definition> definition_from_sql(Connection& c, const std::string& sql, std::string* error);

// INT... long (BIGINT and INT8 decimal(0), which a long cannot hold); CHAR(n),
// VARCHAR(n), NCHAR(n), NVARCHAR(n), CHARACTER(n) char(n); TEXT, CLOB and other
// texts without a width char(32766); DECIMAL(p,s) and NUMERIC(p,s) decimal(s);
// REAL, FLOAT, DOUBLE, NUMERIC and NUMBER number; DATETIME datetime; TIMESTAMP
// timestamp; DATE date; TIME time; BOOL... long; anything else char(32766).
ColumnType coltype_for_declared_type(std::string_view declared);

}  // namespace qmrt::data
