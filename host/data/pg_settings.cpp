#include "host/data/pg_settings.h"

#include "host/data/pg_values.h"

namespace qmrt::data {
namespace {

// Each setting: the value it is held to, the values that print and read as
// that one does (an SQL text[]), the server's types that print or read by it
// as values of their own and inside an array (oid[]s), whether it matters to
// every array, and whether it decides how values print or only how texts read.
struct Setting {
  const char* name;
  const char* held;
  const char* alike;
  const char* types;
  const char* inside;
  bool arrays;
  bool prints;
};

// The floats, and the geometric types that hold them.
constexpr const char* kFloats = "'{700,701,600,601,602,603,604,628,718}'";

// An xml value compares by its text, which no setting prints (pg_same.cpp);
// inside an array it is read. So is a bytea, which prints alike in either
// form as a value of its own, and reads back from both.
constexpr Setting kSettings[] = {
    {"extra_float_digits", "'3'",
     "CASE WHEN CAST(pg_catalog.current_setting('server_version_num') AS pg_catalog.int4) "
     "OPERATOR(pg_catalog.>=) 120000 THEN '{1,2,3}' ELSE '{3}' END",
     kFloats, kFloats, false, true},
    {"lc_monetary", "'C'", "'{C,POSIX}'", "'{790}'", "'{790}'", false, true},
    {"bytea_output", "'hex'", "'{hex}'", "'{}'", "'{17}'", false, true},
    {"xmloption", "'content'", "'{content}'", "'{}'", "'{142}'", false, false},
    {"array_nulls", "'on'", "'{on}'", "'{}'", "'{}'", true, false},
};
constexpr size_t kCount = sizeof kSettings / sizeof kSettings[0];

constexpr const char* kCatalog = "CAST('pg_catalog' AS pg_catalog.regnamespace)";

// The statement that gives the session back its values: a pair of
// parameters (name, value) for each setting, null for one not changed, after
// ?1, whether it was held for the transaction only.
std::string give_back_query() {
  std::string sql = "SELECT pg_catalog.set_config(v.name, v.was, CAST(?1 AS pg_catalog.bool)) FROM (VALUES ";
  for (size_t i = 0; i < kCount; ++i) {
    const std::string name = "?" + std::to_string(2 * i + 2), was = "?" + std::to_string(2 * i + 3);
    sql += (i ? ", (CAST(" : "(CAST(") + name + " AS pg_catalog.text), CAST(" + was + " AS pg_catalog.text))";
  }
  return sql + ") AS v (name, was) WHERE v.name IS NOT NULL";
}

// The types a setting matters to, as an SQL condition on a type `t`: one of
// its `types` (a column of s), or one the server does not define itself (but
// an enumeration, which prints its labels).
std::string matters(const char* t, const char* types) {
  const std::string v(t);
  return v + ".oid OPERATOR(pg_catalog.=) ANY (CAST(s." + types + " AS pg_catalog.oid[])) OR NOT (" + v +
         ".typnamespace OPERATOR(pg_catalog.=) " + kCatalog + " OR " + v +
         ".typtype OPERATOR(pg_catalog.=) 'e')";
}

}  // namespace

bool pg_type_settled(uint32_t oid) {
  switch (oid) {
    case pg::kBool:
    case pg::kBytea:
    case pg::kName:
    case pg::kInt8:
    case pg::kInt2:
    case pg::kInt4:
    case pg::kText:
    case pg::kOid:
    case pg::kBpchar:
    case pg::kVarchar:
    case pg::kDate:
    case pg::kTime:
    case pg::kTimestamp:
    case pg::kTimestamptz:
    case pg::kInterval:
    case pg::kTimetz:
    case pg::kNumeric:
    case pg::kUuid:
      return true;
    default:
      return false;
  }
}

std::string pg_hold_settings_query(std::string_view types_in, bool reads, std::string_view local) {
  // The session's value is read in a subquery of its own, before the change.
  std::string values;
  for (const Setting& s : kSettings) {
    if (!s.prints && !reads) continue;
    values += values.empty() ? "(" : ", (";
    values += std::string("'") + s.name + "', " + s.held + ", " + s.alike + ", " + s.types + ", " + s.inside +
              ", " + (s.arrays ? "true" : "false") + ")";
  }
  // A domain's type is given with its base type, which decides; an array's
  // element decides as a type of its own would.
  return "SELECT s.name, s.was, pg_catalog.set_config(s.name, s.held, " + std::string(local) +
         ") FROM (SELECT v.name, v.held, v.alike, v.types, v.inside, v.arrays, "
         "pg_catalog.current_setting(v.name) AS was FROM (VALUES " + values +
         ") AS v (name, held, alike, types, inside, arrays) OFFSET 0) AS s "
         "WHERE NOT s.was OPERATOR(pg_catalog.=) ANY (CAST(s.alike AS pg_catalog.text[])) AND EXISTS (SELECT "
         "FROM pg_catalog.pg_type ty LEFT JOIN pg_catalog.pg_type el "
         "ON el.oid OPERATOR(pg_catalog.=) ty.typelem WHERE " + std::string(types_in) +
         " AND ty.typtype OPERATOR(pg_catalog.<>) 'd' AND (" + matters("ty", "types") + " OR (s.arrays AND ty.typcategory OPERATOR(pg_catalog.=) 'A') OR " +
         matters("el", "inside") + "))";
}

bool HeldSettings::hold(Connection& c, const std::vector<uint32_t>& types, SqlOutcome* out) {
  before_.clear();
  if (c.engine() != Engine::kPostgres || types.empty()) return true;
  local_ = c.in_transaction();
  static const std::string kHold =
      pg_hold_settings_query("ty.oid OPERATOR(pg_catalog.=) ANY (CAST(?1 AS pg_catalog.oid[]))", false,
                             "CAST(?2 AS pg_catalog.bool)");
  Statement* st = c.prepare(kHold, out);
  if (!st) return false;
  std::string oids;
  for (uint32_t t : types) (oids += oids.empty() ? "{" : ",") += std::to_string(t);
  st->bind_text(1, oids + "}");
  st->bind_text(2, local_ ? "true" : "false");
  StepResult rc;
  while ((rc = st->step(out)) == StepResult::kRow)
    before_.emplace_back(st->column_text(0), st->column_text(1));
  st->reset();
  return rc == StepResult::kDone;
}

void HeldSettings::held(std::string_view name, std::string_view was) {
  local_ = true;
  before_.emplace_back(name, was);
}

bool HeldSettings::release(Connection& c, SqlOutcome* out) {
  if (before_.empty()) return true;
  static const std::string kGiveBack = give_back_query();
  Statement* st = c.prepare(kGiveBack, out);
  bool ok = st != nullptr;
  if (ok) {
    st->bind_text(1, local_ ? "true" : "false");
    for (size_t i = 0; i < before_.size() && i < kCount; ++i) {
      st->bind_text(static_cast<int>(2 * i + 2), before_[i].first);
      st->bind_text(static_cast<int>(2 * i + 3), before_[i].second);
    }
    ok = st->step(out) != StepResult::kFailed;
    st->reset();
  }
  before_.clear();
  return ok;
}

}  // namespace qmrt::data
