#include "host/data/sqlite/values.h"

#include <sqlite3.h>

#include <optional>

#include "host/data/store/cell_values.h"

namespace qmrt::data {
namespace {

struct SqliteValue {
  sqlite3_value* v;
  ValueKind kind() const { return sqlite_value_kind(sqlite3_value_type(v)); }
  int64_t integer() const { return sqlite3_value_int64(v); }
  double real() const { return sqlite3_value_double(v); }
  bool single() const { return false; }
  std::string_view text() const {
    const void* p = sqlite3_value_type(v) == SQLITE_BLOB ? sqlite3_value_blob(v) : sqlite3_value_text(v);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)))
             : std::string_view();
  }
};

void same_value(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // The type is the same text on every row: parsed once per statement.
  auto* kept = static_cast<const ColumnType*>(sqlite3_get_auxdata(ctx, 2));
  std::optional<ColumnType> parsed;
  if (!kept) {
    const unsigned char* name = sqlite3_value_text(argv[2]);
    if (name) parsed = ColumnType::parse(reinterpret_cast<const char*>(name));
    if (!parsed) return sqlite3_result_error(ctx, "qmrt_same: the third argument is no column type", -1);
    sqlite3_set_auxdata(ctx, 2, new ColumnType(*parsed), [](void* p) { delete static_cast<ColumnType*>(p); });
  }
  const ColumnType& t = kept ? *kept : *parsed;
  Cell a, b;
  sqlite3_result_int(ctx, read_value(SqliteValue{argv[0]}, t, &a, Fit::kRead) &&
                              read_value(SqliteValue{argv[1]}, t, &b, Fit::kRead) && same_cells(a, b, t.kind));
}

}  // namespace

bool read_sqlite_value(sqlite3_value* v, const ColumnType& t, Cell* cell, Fit fit) {
  return read_value(SqliteValue{v}, t, cell, fit);
}

bool add_same_value_function(sqlite3* db) {
  return sqlite3_create_function_v2(db, "qmrt_same", 3,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                    same_value, nullptr, nullptr, nullptr) == SQLITE_OK;
}

ValueKind sqlite_value_kind(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_NULL:
      return ValueKind::kNull;
    case SQLITE_INTEGER:
      return ValueKind::kInteger;
    case SQLITE_FLOAT:
      return ValueKind::kReal;
    case SQLITE_BLOB:
      return ValueKind::kBlob;
    default:
      return ValueKind::kText;
  }
}

}  // namespace qmrt::data
