#include "host/data/sqlite/values.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdint>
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
  sqlite3_result_int(ctx, read_value(SqliteValue{argv[0]}, t, &a, Fit::kExact) &&
                              read_value(SqliteValue{argv[1]}, t, &b, Fit::kExact) &&
                              same_cells(a, b, t.kind));
}

// A number's digits as the database holds it: a whole number's own, a
// double's shortest that read back as it, a text's (a blob's) bytes.
std::string_view held_text(sqlite3_value* v, char (&buf)[32]) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return {buf,
              static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, sqlite3_value_int64(v)).ptr - buf)};
    case SQLITE_FLOAT:
      return {buf,
              static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, sqlite3_value_double(v)).ptr - buf)};
    default:
      return SqliteValue{v}.text();
  }
}

void held_value(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int a = sqlite3_value_type(argv[0]), b = sqlite3_value_type(argv[1]);
  bool same = false;
  if (a == SQLITE_NULL || b == SQLITE_NULL) {
    same = a == b;
  } else if (a == SQLITE_INTEGER && b == SQLITE_INTEGER) {
    same = sqlite3_value_int64(argv[0]) == sqlite3_value_int64(argv[1]);
  } else if (a == SQLITE_FLOAT && b == SQLITE_FLOAT) {
    same = sqlite3_value_double(argv[0]) == sqlite3_value_double(argv[1]);
  } else if ((a == SQLITE_INTEGER || a == SQLITE_FLOAT) && (b == SQLITE_INTEGER || b == SQLITE_FLOAT)) {
    // A whole number and a double by their exact values.
    const int64_t whole = sqlite3_value_int64(argv[a == SQLITE_INTEGER ? 0 : 1]);
    const double real = sqlite3_value_double(argv[a == SQLITE_FLOAT ? 0 : 1]);
    same =
        real >= -0x1p63 && real < 0x1p63 && real == std::trunc(real) && static_cast<int64_t>(real) == whole;
  } else {
    char x[32], y[32];
    const std::string_view p = held_text(argv[0], x), q = held_text(argv[1], y);
    same = p == q || same_number_text(p, q);
  }
  sqlite3_result_int(ctx, same);
}

}  // namespace

bool read_sqlite_value(sqlite3_value* v, const ColumnType& t, Cell* cell, Fit fit) {
  return read_value(SqliteValue{v}, t, cell, fit);
}

bool read_sqlite_held(sqlite3_value* v, const ColumnType& t, Cell* cell, Cell* held) {
  return read_held(SqliteValue{v}, t, cell, held);
}

bool add_same_value_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
  return sqlite3_create_function_v2(db, "qmrt_same", 3, kFlags, nullptr, same_value, nullptr, nullptr,
                                    nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "qmrt_held", 2, kFlags, nullptr, held_value, nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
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
