#include "host/data/pg_settings.h"

#include <algorithm>

namespace qmrt::data {
namespace {

// Types the server does not define itself (the first oid it gives a type made
// after it was set up), and its records, which may hold a value of any type:
// every setting matters to them.
constexpr uint32_t kFirstUserOid = 16384;
constexpr uint32_t kRecord = 2249, kRecordArray = 2287;

bool holds_anything(uint32_t oid) { return oid >= kFirstUserOid || oid == kRecord || oid == kRecordArray; }

// Each setting: the value it is held to and the values that print as that one
// does (SQL texts), and the server's types that print by it (their arrays
// among them).
struct Setting {
  const char* name;
  const char* held;
  const char* alike;
  std::vector<uint32_t> types;
};

// A float, and the geometric types that hold floats. A bytea prints alike in
// either form as a value of its own, which reads back from both: inside an
// array it does not.
const std::vector<Setting>& settings() {
  static const std::vector<Setting> kSettings = {
      {"extra_float_digits", "'3'",
       "CASE WHEN CAST(pg_catalog.current_setting('server_version_num') AS pg_catalog.int4) "
       "OPERATOR(pg_catalog.>=) 120000 THEN '{1,2,3}' ELSE '{3}' END",
       {700, 701, 600, 601, 602, 603, 604, 628, 718, 1021, 1022, 1017, 1018, 1019, 1020, 1027, 629, 719}},
      {"bytea_output", "'hex'", "'{hex}'", {1001}},
  };
  return kSettings;
}

std::string oid_array(const std::vector<uint32_t>& oids) {
  std::string text = "{";
  for (uint32_t oid : oids) (text += text.size() > 1 ? "," : "") += std::to_string(oid);
  return text + "}";
}

// The query holding the settings for which the SQL condition `matters` on a
// row `v` of them holds: for each it changes, a row of its name and the
// session's value, read in a subquery of its own before the change.
std::string hold_query(std::string_view matters, std::string_view local) {
  std::string values;
  for (const Setting& s : settings()) {
    values += values.empty() ? "(" : ", (";
    values += std::string("'") + s.name + "', " + s.held + ", " + s.alike + ", '" + oid_array(s.types) + "')";
  }
  return "SELECT s.name, s.was, pg_catalog.set_config(s.name, s.held, " + std::string(local) +
         ") FROM (SELECT v.name, v.held, v.alike, pg_catalog.current_setting(v.name) AS was FROM (VALUES " +
         values + ") AS v (name, held, alike, types) WHERE " + std::string(matters) +
         " OFFSET 0) AS s WHERE NOT s.was OPERATOR(pg_catalog.=) ANY (CAST(s.alike AS pg_catalog.text[]))";
}

// The statement that gives the session back its values: a pair of
// parameters (name, value) for each setting, null for one not changed, after
// ?1, whether it was held for the transaction only.
std::string give_back_query() {
  std::string sql = "SELECT pg_catalog.set_config(v.name, v.was, CAST(?1 AS pg_catalog.bool)) FROM (VALUES ";
  for (size_t i = 0; i < settings().size(); ++i) {
    const std::string name = "?" + std::to_string(2 * i + 2), was = "?" + std::to_string(2 * i + 3);
    sql += (i ? ", (CAST(" : "(CAST(") + name + " AS pg_catalog.text), CAST(" + was + " AS pg_catalog.text))";
  }
  return sql + ") AS v (name, was) WHERE v.name IS NOT NULL";
}

}  // namespace

std::string pg_hold_settings_query(std::string_view types) {
  return hold_query("EXISTS (SELECT FROM (" + std::string(types) +
                        ") AS u (type) WHERE u.type OPERATOR(pg_catalog.=) ANY (CAST(v.types AS "
                        "pg_catalog.oid[])) OR u.type OPERATOR(pg_catalog.>=) " + std::to_string(kFirstUserOid) +
                        " OR u.type OPERATOR(pg_catalog.=) ANY ('{" + std::to_string(kRecord) + "," +
                        std::to_string(kRecordArray) + "}'))",
                    "true");
}

bool HeldSettings::hold(Connection& c, const std::vector<uint32_t>& types, SqlOutcome* out) {
  before_.clear();
  if (c.engine() != Engine::kPostgres) return true;
  std::string names;
  for (const Setting& s : settings()) {
    const bool matters = std::any_of(types.begin(), types.end(), [&](uint32_t t) {
      return holds_anything(t) || std::find(s.types.begin(), s.types.end(), t) != s.types.end();
    });
    if (matters) (names += names.empty() ? "{" : ",") += s.name;
  }
  if (names.empty()) return true;
  local_ = c.in_transaction();
  static const std::string kHold =
      hold_query("v.name OPERATOR(pg_catalog.=) ANY (CAST(?1 AS pg_catalog.text[]))", "CAST(?2 AS pg_catalog.bool)");
  Statement* st = c.prepare(kHold, out);
  if (!st) return false;
  st->bind_text(1, names + "}");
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
    for (size_t i = 0; i < before_.size() && i < settings().size(); ++i) {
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
