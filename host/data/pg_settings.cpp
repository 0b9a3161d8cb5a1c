#include "host/data/pg_settings.h"

#include "host/data/pg_values.h"

namespace qmrt::data {
namespace {

// Each setting, the value it is held to, and the values that print and read
// as that one does: any digits above 0 print a float's shortest exact form
// from PostgreSQL 12 on (before, only 3 prints every digit). Where a setting
// is one of those already, it is left as it is, and nothing is given back.
// The session's value comes before the change, in the same row.
constexpr const char* kHold =
    "SELECT v.name, pg_catalog.current_setting(v.name), pg_catalog.set_config(v.name, v.held, ?1) "
    "FROM (VALUES ('extra_float_digits', '3', CASE WHEN "
    "CAST(pg_catalog.current_setting('server_version_num') AS pg_catalog.int4) "
    "OPERATOR(pg_catalog.>=) 120000 THEN '{1,2,3}' ELSE '{3}' END), "
    "('IntervalStyle', 'postgres', '{postgres}'), ('xmloption', 'content', '{content}'), "
    "('lc_monetary', 'C', '{C,POSIX}'), ('bytea_output', 'hex', '{hex}'), ('array_nulls', 'on', '{on}')) "
    "AS v (name, held, alike) "
    "WHERE NOT pg_catalog.current_setting(v.name) OPERATOR(pg_catalog.=) "
    "ANY (CAST(v.alike AS pg_catalog.text[]))";

constexpr const char* kGiveBack = "SELECT pg_catalog.set_config(?1, ?2, ?3)";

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
    case pg::kTimetz:
    case pg::kNumeric:
    case pg::kUuid:
      return true;
    default:
      return false;
  }
}

bool HeldSettings::hold(Connection& c, SqlOutcome* out) {
  before_.clear();
  if (c.engine() != Engine::kPostgres) return true;
  local_ = c.in_transaction();
  Statement* st = c.prepare(kHold, out);
  if (!st) return false;
  st->bind_text(1, local_ ? "true" : "false");
  StepResult rc;
  while ((rc = st->step(out)) == StepResult::kRow)
    before_.emplace_back(st->column_text(0), st->column_text(1));
  st->reset();
  return rc == StepResult::kDone;
}

bool HeldSettings::release(Connection& c, SqlOutcome* out) {
  if (before_.empty()) return true;
  Statement* st = c.prepare(kGiveBack, out);
  bool ok = st != nullptr;
  for (const auto& [name, value] : before_) {
    if (!ok) break;
    st->bind_text(1, name);
    st->bind_text(2, value);
    st->bind_text(3, local_ ? "true" : "false");
    ok = st->step(out) != StepResult::kFailed;
    st->reset();
  }
  before_.clear();
  return ok;
}

}  // namespace qmrt::data
