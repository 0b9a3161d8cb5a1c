#include "host/data/column_read.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "host/data/cell_values.h"
#include "host/runtime/value.h"

namespace qmrt::data {
namespace {

std::string_view without_plus(std::string_view s) {
  s = trim_blanks(s);
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  return s;
}

std::optional<int64_t> whole_of(std::string_view s) {
  s = without_plus(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A number as a database prints one: digits with a point and an exponent, or
// "NaN", "Infinity" and "-Infinity" as a server prints those.
std::optional<double> number_of(std::string_view s) {
  s = without_plus(s);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An SQLite function argument, read as a result column is.
struct SqliteValue {
  sqlite3_value* v;
  ValueKind kind() const { return sqlite_value_kind(sqlite3_value_type(v)); }
  int64_t integer() const { return sqlite3_value_int64(v); }
  double real() const { return sqlite3_value_double(v); }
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
  std::optional<Cell> a = read_value(SqliteValue{argv[0]}, t);
  std::optional<Cell> b = read_value(SqliteValue{argv[1]}, t);
  sqlite3_result_int(ctx, a && b && same_cells(*a, *b, t.kind));
}

}  // namespace

namespace detail {

std::optional<Cell> cell_of_integer(int64_t v, const ColumnType& t) {
  switch (t.kind) {
    case ColumnKind::kLong:
      return Cell::whole(wrap32(v));
    case ColumnKind::kUlong:
      return Cell::whole(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    case ColumnKind::kReal:
      return Cell::real(static_cast<float>(v));
    case ColumnKind::kNumber:
      return Cell::real(static_cast<double>(v));
    case ColumnKind::kDecimal:
      return Cell::decimal(decimal_from_int(v));
    default:
      return std::nullopt;
  }
}

std::optional<Cell> cell_of_real(double v, const ColumnType& t) {
  switch (t.kind) {
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      if (!std::isfinite(v)) return std::nullopt;
      return cell_of_integer(truncate_double(v), t);
    case ColumnKind::kReal:
      if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return std::nullopt;
      return Cell::real(static_cast<float>(v));
    case ColumnKind::kNumber:
      return Cell::real(v);
    case ColumnKind::kDecimal:
      if (auto d = decimal_from_double(v)) return Cell::decimal(*d);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Cell> cell_of_text(std::string_view v, const ColumnType& t) {
  switch (t.kind) {
    case ColumnKind::kChar:
      return Cell::text(v);
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      if (auto whole = whole_of(v)) return cell_of_integer(*whole, t);
      [[fallthrough]];
    case ColumnKind::kReal:
    case ColumnKind::kNumber:
      if (auto d = number_of(v)) return cell_of_real(*d, t);
      return std::nullopt;
    case ColumnKind::kDecimal:
      if (auto d = decimal_from_text(v)) return Cell::decimal(*d);
      return std::nullopt;
    case ColumnKind::kDate:
      if (auto d = date_from_text(v)) return Cell::whole(encode_date(*d));
      if (auto dt = datetime_from_text(v)) return Cell::whole(encode_date(dt->date));
      return std::nullopt;
    case ColumnKind::kTime:
      if (auto tm = time_from_text(v)) return Cell::whole(encode_time(*tm));
      if (auto dt = datetime_from_text(v)) return Cell::whole(encode_time(dt->time));
      return std::nullopt;
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp:
      if (auto dt = datetime_from_text(v)) return Cell::whole(encode_datetime(*dt));
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace detail

std::string unreadable_value(const Statement& st, int i, std::string_view name, const ColumnType& t) {
  constexpr size_t kShown = 40;
  std::string what;
  if (st.column_kind(i) == ValueKind::kBlob) {
    what = "a binary value";
  } else {
    std::string_view v = st.column_text(i);
    what = "\"" + std::string(v.substr(0, kShown)) + (v.size() > kShown ? "...\"" : "\"");
  }
  return "column " + std::string(name) + " (" + t.text() + ") cannot hold " + what;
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
