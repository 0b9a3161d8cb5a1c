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

// Whether `a` is `b` as the database holds it: whole numbers and doubles by
// their exact values, a text (a blob's bytes) by its bytes or by the number
// its digits spell, a double then spelled by its shortest digits.
bool same_as_held(sqlite3_value* a, sqlite3_value* b) {
  const int x = sqlite3_value_type(a), y = sqlite3_value_type(b);
  if (x == SQLITE_NULL || y == SQLITE_NULL) return x == y;
  if (x == SQLITE_INTEGER && y == SQLITE_INTEGER) return sqlite3_value_int64(a) == sqlite3_value_int64(b);
  if (x == SQLITE_FLOAT && y == SQLITE_FLOAT) return sqlite3_value_double(a) == sqlite3_value_double(b);
  if ((x == SQLITE_INTEGER || x == SQLITE_FLOAT) && (y == SQLITE_INTEGER || y == SQLITE_FLOAT)) {
    // A whole number and a double by their exact values.
    const int64_t whole = sqlite3_value_int64(x == SQLITE_INTEGER ? a : b);
    const double real = sqlite3_value_double(x == SQLITE_FLOAT ? a : b);
    return real >= -0x1p63 && real < 0x1p63 && real == std::trunc(real) && static_cast<int64_t>(real) == whole;
  }
  char p[32], q[32];
  const std::string_view s = held_text(a, p), t = held_text(b, q);
  return s == t || same_number_text(s, t);
}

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
  // A value no cell of the type holds exactly is one the row kept as read.
  if (!read_value(SqliteValue{argv[1]}, t, &b, Fit::kExact))
    return sqlite3_result_int(ctx, same_as_held(argv[0], argv[1]));
  sqlite3_result_int(ctx, read_value(SqliteValue{argv[0]}, t, &a, Fit::kExact) && same_cells(a, b, t.kind));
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
