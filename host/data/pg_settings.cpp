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

// Holds the digits for the transaction where they print rounded: a row of the
// session's value when it did. Where none of the compared types ?1 names is
// one the server defines itself (each of those that may print a float does),
// only where one of them is made of one: the catalog is read only then, and
// only where the digits print rounded.
const std::string& hold_query(bool certain) {
  static const std::string kHold =
      "SELECT s.was, pg_catalog.set_config('extra_float_digits', '3', true) FROM (SELECT "
      "pg_catalog.current_setting('extra_float_digits') AS was) AS s WHERE NOT " + std::string(kExact);
  static const std::string kMadeOf =
      kHold + " AND EXISTS (" + pg_made_of("SELECT pg_catalog.unnest(CAST(?1 AS pg_catalog.oid[]))") +
      " SELECT FROM p WHERE p.type OPERATOR(pg_catalog.=) ANY "
      "('{700,701,600,601,602,603,604,628,718,1021,1022,1017,1018,1019,1020,1027,629,719}'))";
  return certain ? kHold : kMadeOf;
}

const char* const kGiveBack = "SELECT pg_catalog.set_config('extra_float_digits', ?1, true)";

pg::PgStatement& server_statement(Statement& st) { return static_cast<pg::PgStatement&>(st); }
const pg::PgStatement* as_server(const Statement* st) { return static_cast<const pg::PgStatement*>(st); }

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
  SqlOutcome unprepared;
  const Statement* hold = c.prepare(hold_query(certain), &unprepared);
  if (!hold) return;  // read as the session prints: a compare that fails refuses the row
  server_statement(st).run_around(
      {as_server(hold), nullptr, certain ? std::vector<std::string>{} : std::vector{made + "}"}, {}});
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

bool hold_float_digits_around(Connection& c, Statement& st, const std::string& was, SqlOutcome* out) {
  const Statement* hold = c.prepare("SELECT pg_catalog.set_config('extra_float_digits', '3', true)", out);
  const Statement* give_back = hold ? c.prepare(kGiveBack, out) : nullptr;
  if (!give_back) return false;
  server_statement(st).run_around({as_server(hold), as_server(give_back), {}, {was}});
  return true;
}

}  // namespace qmrt::data
