/*
 * Builds a store definition from a SELECT that the connection prepares and describes column by
 * column, giving each column a lower-case unique name and a type mapped from its declared type
 * text. coltype_for_declared_type lowers the text, reads the numbers in its parentheses through
 * type_numbers, and tests substrings in a fixed order, so the first rule that matches wins.
 * Columns become updatable, with their key flags, only when every one comes from the same single
 * table.
 */
#include "host/data/store/syntax_from_sql.h"

#include <charconv>
#include <cstdio>
#include <set>

#include "host/runtime/declaration.h"

namespace qmrt::data {
namespace {

constexpr int32_t kLongText = 32766;

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The numbers in the parentheses of "VARCHAR(40)" or "DECIMAL(10, 2)".
std::vector<int64_t> type_numbers(std::string_view s) {
  std::vector<int64_t> n;
  auto open = s.find('(');
  if (open == std::string_view::npos) return n;
  size_t i = open + 1;
  // Each digit run yields one number and anything else is skipped, so "decimal(10, 2)" gives {10,
  // 2}; a run too large for int64_t is stored as -1, which the callers' range checks reject.
  while (i < s.size() && s[i] != ')') {
    if (s[i] >= '0' && s[i] <= '9') {
      int64_t v = 0;
      auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
      if (ec != std::errc()) v = -1;
      n.push_back(v);
      i = static_cast<size_t>(end - s.data());
    } else {
      ++i;
    }
  }
  return n;
}

bool is_plain_name(std::string_view s) {
  // Callers pass lower-cased text, so only a-z, digits and underscore pass, not starting with a
  // digit.
  if (s.empty() || s.size() > 128) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

}  // namespace

ColumnType coltype_for_declared_type(std::string_view declared) {
  std::string t = to_lower_ascii(declared);
  std::vector<int64_t> n = type_numbers(t);
  auto first_word = t.substr(0, t.find_first_of(" ("));
  // Tested first, so any text containing "int" is an integer kind; "bigint", "int8" or a first
  // word "unsigned" become decimal with scale 0.
  if (has(t, "int")) {
    if (first_word == "bigint" || first_word == "int8" || first_word == "unsigned")
      return {ColumnKind::kDecimal, 0};
    return {ColumnKind::kLong, 0};
  }
  if (has(t, "char") || has(t, "text") || has(t, "clob")) {
    // "varchar(40)" keeps width 40; no width, 0, or an overflowed -1 falls to kLongText.
    if (!n.empty() && n[0] >= 1 && n[0] <= ColumnType::kMaxCharWidth)
      return {ColumnKind::kChar, static_cast<int32_t>(n[0])};
    return {ColumnKind::kChar, kLongText};
  }
  // "numeric(10,2)" is decimal with scale 2, while plain "numeric" falls through to number; an
  // out-of-range scale becomes 0.
  if (has(t, "dec") || (has(t, "numeric") && !n.empty())) {
    int64_t scale = n.size() >= 2 ? n[1] : 0;
    if (scale < 0 || scale > ColumnType::kMaxDecimalPlaces) scale = 0;
    return {ColumnKind::kDecimal, static_cast<int32_t>(scale)};
  }
  if (has(t, "real") || has(t, "floa") || has(t, "doub") || has(t, "numeric") || has(t, "number"))
    return {ColumnKind::kNumber, 0};
  // Datetime and timestamp come before date and time because has("date") and has("time") also
  // match them.
  if (has(t, "datetime")) return {ColumnKind::kDateTime, 0};
  if (has(t, "timestamp")) return {ColumnKind::kTimestamp, 0};
  if (has(t, "date")) return {ColumnKind::kDate, 0};
  if (has(t, "time")) return {ColumnKind::kTime, 0};
  if (has(t, "bool")) return {ColumnKind::kLong, 0};
  return {ColumnKind::kChar, kLongText};
}

std::shared_ptr<Definition> definition_from_sql(Connection& c, const std::string& sql, std::string* error) {
  SqlOutcome out;
  Statement* st = c.prepare(sql, &out);
  if (!st) {
    *error = out.text;
    return nullptr;
  }
  int count = st->column_count();
  if (count == 0) {
    *error = "the statement returns no columns";
    return nullptr;
  }
  if (static_cast<size_t>(count) > Definition::kMaxColumns) {
    *error = "the statement returns too many columns";
    return nullptr;
  }
  auto d = std::make_shared<Definition>();
  for (const char* b : {"header", "detail", "summary", "footer"}) d->bands.push_back({b, 0});
  d->sql = sql;
  std::set<std::string> used;
  std::set<std::string> tables;
  int computes = 0;
  bool all_from_tables = true;
  // Key flags wait here, since they apply only if all columns turn out to come from one table.
  std::vector<bool> keys(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    ColumnInfo info;
    if (!st->column_info(i, &info, &out)) {
      *error = out.text;
      return nullptr;
    }
    ColumnDef col;
    std::string name = to_lower_ascii(info.name);
    if (!is_plain_name(name)) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "compute_%04d", ++computes);
      name = buf;
    }
    std::string unique = name;
    // A taken name gets the lowest free suffix from 2, so a third "id" becomes "id_3".
    for (int k = 2; used.count(unique); ++k) unique = name + "_" + std::to_string(k);
    used.insert(unique);
    col.name = unique;
    if (!info.table.empty()) {
      col.dbname = info.table + "." + info.origin;
      tables.insert(info.table);
      keys[static_cast<size_t>(i)] = info.key;
    } else {
      col.dbname = col.name;
      all_from_tables = false;
    }
    col.type = info.declared.empty() ? ColumnType{ColumnKind::kChar, 255} : coltype_for_declared_type(info.declared);
    d->objects.push_back({ObjectKind::kColumn, static_cast<uint32_t>(d->columns.size())});
    d->columns.push_back(std::move(col));
  }
  if (all_from_tables && tables.size() == 1) {
    d->update_table = *tables.begin();
    for (int i = 0; i < count; ++i) {
      ColumnDef& col = d->columns[static_cast<size_t>(i)];
      col.updatable = true;
      col.key = keys[static_cast<size_t>(i)];
    }
  }
  d->index();
  error->clear();
  return d;
}

}  // namespace qmrt::data
