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

// Where the digits print rounded, and, where none of the compared types ?1
// names is one the server defines itself (each of those that may print a
// float does), one of them is made of one: the catalog is read only then,
// and only where the digits print rounded.
std::string rounded(bool certain) {
  std::string when = "NOT " + std::string(kExact);
  if (!certain)
    when += " AND EXISTS (" + pg_made_of("SELECT pg_catalog.unnest(CAST(?1 AS pg_catalog.oid[]))") +
            " SELECT FROM p WHERE p.type OPERATOR(pg_catalog.=) ANY "
            "('{700,701,600,601,602,603,604,628,718,1021,1022,1017,1018,1019,1020,1027,629,719}'))";
  return when;
}

// Holds the digits for the transaction where they print rounded: a row of the
// session's value when it did.
const std::string& hold_query(bool certain) {
  static const std::string kHold[2] = {
      "SELECT s.was, pg_catalog.set_config('extra_float_digits', '3', true) FROM (SELECT "
      "pg_catalog.current_setting('extra_float_digits') AS was) AS s WHERE " + rounded(false),
      "SELECT s.was, pg_catalog.set_config('extra_float_digits', '3', true) FROM (SELECT "
      "pg_catalog.current_setting('extra_float_digits') AS was) AS s WHERE " + rounded(true)};
  return kHold[certain];
}

// The styles `sets` (set_config calls, each after a comma) held for the
// transaction, and, where `floats`, the digits as hold_query holds them: one
// row, the session's digits first where the hold changed them, else a null.
std::string styles_query(bool floats, bool certain, const std::string& sets) {
  if (!floats) return "SELECT NULL" + sets;
  const std::string when = rounded(certain);
  return "SELECT CASE WHEN " + when + " THEN s.was END, CASE WHEN " + when +
         " THEN pg_catalog.set_config('extra_float_digits', '3', true) END" + sets +
         " FROM (SELECT pg_catalog.current_setting('extra_float_digits') AS was) AS s";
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
  // The styles, which the server reports: held only where a compared type
  // prints in them a text that does not read back as its value.
  const std::string settings = st.printed_by();
  bool styles = false;
  for (uint32_t t : types) {
    styles = styles || !pg_sent_reads_back(t, settings);
    if (!pg_prints_floats(t)) continue;
    // A type the server defines itself prints a float or holds a record's;
    // one of its own is asked what it is made of.
    if (t < 16384)
      certain = true;
    else
      (made += made.size() > 1 ? "," : "") += std::to_string(t);
  }
  const bool floats = certain || made.size() > 1;
  if (!floats && !styles) return;
  pg::PgStatement::Around around;
  std::string sets;
  if (styles) {
    const size_t one = settings.find('|'), two = settings.find('|', one + 1);
    const std::string date_style = settings.substr(0, one), interval_style = settings.substr(one + 1, two - one - 1);
    const pg::PrintStyles printed = pg::PrintStyles::of(date_style.c_str(), interval_style.c_str());
    if (printed.dates != pg::PrintStyles::Dates::kIso) {
      // The field order stays: it is how the statement reads dates.
      const size_t comma = date_style.find(',');
      around.date_style = "ISO" + (comma == std::string::npos ? std::string() : date_style.substr(comma));
      sets += ", pg_catalog.set_config('DateStyle', 'ISO', true)";
    }
    if (printed.intervals == pg::PrintStyles::Intervals::kSqlStandard) {
      around.interval_style = "postgres";
      sets += ", pg_catalog.set_config('IntervalStyle', 'postgres', true)";
    }
    // In a transaction, given back in the same round trip, where the
    // statement left them as held.
    if (c.in_transaction()) {
      SqlOutcome unprepared;
      const Statement* give_back = c.prepare(
          "SELECT CASE WHEN pg_catalog.current_setting('DateStyle') OPERATOR(pg_catalog.=) ?1 THEN "
          "pg_catalog.set_config('DateStyle', ?2, true) END, CASE WHEN pg_catalog.current_setting('IntervalStyle') "
          "OPERATOR(pg_catalog.=) ?3 THEN pg_catalog.set_config('IntervalStyle', ?4, true) END",
          &unprepared);
      if (!give_back) return;  // read as the session prints: a compare that cannot be exact refuses
      around.after = as_server(give_back);
      around.after_params = {around.date_style, date_style, around.interval_style, interval_style};
    }
  }
  asked_ = floats;
  local_ = c.in_transaction();
  SqlOutcome unprepared;
  const Statement* hold = c.prepare(sets.empty() ? hold_query(certain) : styles_query(floats, certain, sets),
                                    &unprepared);
  if (!hold) return;  // read as the session prints: a compare that cannot be exact refuses
  around.before = as_server(hold);
  if (!certain && floats) around.before_params = {made + "}"};
  server_statement(st).run_around(std::move(around));
}

void HeldSettings::took(const Statement& st) {
  if (!asked_) return;
  asked_ = false;
  const PGresult* r = static_cast<const pg::PgStatement&>(st).answer_before();
  if (r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0))
    was_ = PQgetvalue(r, 0, 0);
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

}  // namespace qmrt::data
