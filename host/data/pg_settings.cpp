#include "host/data/pg_settings.h"

#include <algorithm>

#include "host/data/pg_connection.h"
#include "host/data/pg_same.h"

namespace qmrt::data {
namespace {

// The float digits that print every digit: from PostgreSQL 12 on any above 0.
const char* const kExact =
    "CAST(pg_catalog.current_setting('extra_float_digits') AS pg_catalog.int4) OPERATOR(pg_catalog.>=) "
    "CASE WHEN CAST(pg_catalog.current_setting('server_version_num') AS pg_catalog.int4) "
    "OPERATOR(pg_catalog.>=) 120000 THEN 1 ELSE 3 END";

// Holds the digits for the transaction where they print rounded and ?1 says
// a compared type prints a float, or one of the types ?2 (the server does not
// define them itself) is made of one: a row of the session's value when it
// did. The catalog is read only where the digits print rounded.
const std::string& hold_query() {
  static const std::string kQuery =
      "SELECT s.was, pg_catalog.set_config('extra_float_digits', '3', true) FROM (SELECT "
      "pg_catalog.current_setting('extra_float_digits') AS was) AS s WHERE CASE WHEN " + std::string(kExact) +
      " THEN false WHEN CAST(?1 AS pg_catalog.bool) THEN true ELSE EXISTS (" +
      pg_made_of("SELECT pg_catalog.unnest(CAST(?2 AS pg_catalog.oid[]))") +
      " SELECT FROM p WHERE p.type OPERATOR(pg_catalog.=) ANY "
      "('{700,701,600,601,602,603,604,628,718,1021,1022,1017,1018,1019,1020,1027,629,719}')) END";
  return kQuery;
}

const char* const kGiveBack = "SELECT pg_catalog.set_config('extra_float_digits', ?1, true)";

pg::PgStatement& server_statement(Statement& st) { return static_cast<pg::PgStatement&>(st); }

}  // namespace

void HeldSettings::hold(Connection& c, Statement& st, const std::vector<uint32_t>& types) {
  asked_ = false;
  was_.clear();
  if (c.engine() != Engine::kPostgres) return;
  bool certain = false;
  std::string made = "{";
  for (uint32_t t : types) {
    if (!pg_prints_floats(t)) continue;
    // A type the server defines itself prints a float or holds a record's;
    // one of its own is asked what it is made of.
    if (t < 16384)
      certain = true;
    else
      (made += made.size() > 1 ? "," : "") += std::to_string(t);
  }
  if (!certain && made.size() == 1) return;
  asked_ = true;
  local_ = c.in_transaction();
  server_statement(st).run_around({hold_query(), "", {certain ? "true" : "false", made + "}"}, {}});
}

void HeldSettings::took(const Statement& st) {
  if (!asked_) return;
  asked_ = false;
  const PGresult* r = static_cast<const pg::PgStatement&>(st).answer_before();
  if (r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) was_ = PQgetvalue(r, 0, 0);
}

bool HeldSettings::release(Connection& c, SqlOutcome* out) {
  if (was_.empty() || !local_) return true;
  // Not where the statement set the digits itself: that is the application's.
  Statement* st = c.prepare(std::string(kGiveBack) +
                                " WHERE pg_catalog.current_setting('extra_float_digits') OPERATOR(pg_catalog.=) '3'",
                            out);
  bool ok = st != nullptr;
  if (ok) {
    st->bind_text(1, was_);
    ok = st->step(out) != StepResult::kFailed;
    st->reset();
  }
  was_.clear();
  return ok;
}

void hold_float_digits_around(Statement& st, const std::string& was) {
  server_statement(st).run_around(
      {"SELECT pg_catalog.set_config('extra_float_digits', '3', true)", kGiveBack, {}, {was}});
}

}  // namespace qmrt::data
