#include "host/data/pg/settings.h"

#include <algorithm>

#include "host/data/pg/connection.h"
#include "host/data/pg/same.h"
#include "host/data/store/definition.h"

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

// Where the session prints a bytea otherwise than in the hex form, and a
// record is compared (`certain`) or one of the compared types ?1 names is
// made of a bytea: the catalog is read only then.
std::string escaped(bool certain) {
  std::string when = "s.bytes OPERATOR(pg_catalog.<>) 'hex'";
  if (!certain)
    when += " AND EXISTS (" + pg_made_of("SELECT pg_catalog.unnest(CAST(?1 AS pg_catalog.oid[]))") +
            " SELECT FROM p WHERE p.type OPERATOR(pg_catalog.=) 17)";
  return when;
}

// Holds for the transaction the digits where they print rounded (`rounding`,
// as rounded() says), the hex form of a bytea where the session prints
// another (`escaping`, as escaped() says) and the styles `sets` (set_config
// calls, each after a comma): one row, the session's digits and its
// bytea_output, each where the hold changed it, else a null, then the
// settings made.
std::string hold_query(const std::string& rounding, const std::string& escaping, const std::string& sets) {
  auto held = [](const std::string& when, const char* was, const char* name, const char* value) {
    if (when.empty()) return std::string(", NULL, NULL");
    return ", CASE WHEN " + when + " THEN s." + was + " END, CASE WHEN " + when +
           " THEN pg_catalog.set_config('" + name + "', '" + value + "', true) END";
  };
  return "SELECT" + held(rounding, "digits", "extra_float_digits", "3").substr(1) +
         held(escaping, "bytes", "bytea_output", "hex") + sets +
         " FROM (SELECT pg_catalog.current_setting('extra_float_digits') AS digits, "
         "pg_catalog.current_setting('bytea_output') AS bytes) AS s";
}

// Gives the session back the digits ?1 and the bytea_output ?2 the hold
// changed, each where the statement left it as held.
const char* const kGiveBack =
    "SELECT CASE WHEN ?1 OPERATOR(pg_catalog.<>) '' AND pg_catalog.current_setting('extra_float_digits') "
    "OPERATOR(pg_catalog.=) '3' THEN pg_catalog.set_config('extra_float_digits', ?1, true) END, "
    "CASE WHEN ?2 OPERATOR(pg_catalog.<>) '' AND pg_catalog.current_setting('bytea_output') "
    "OPERATOR(pg_catalog.=) 'hex' THEN pg_catalog.set_config('bytea_output', ?2, true) END";

pg::PgStatement& server_statement(Statement& st) { return static_cast<pg::PgStatement&>(st); }
const pg::PgStatement* as_server(const Statement* st) { return static_cast<const pg::PgStatement*>(st); }

}  // namespace

void HeldServerSettings::hold(Statement& st, const std::vector<uint32_t>& types) {
  Connection& c = c_;
  asked_ = false;
  was_.clear();
  bytes_were_.clear();
  bool certain = false, bytes_certain = false, bytes = false;
  std::string made = "{";
  // The styles, which the server reports: held only where a compared type
  // prints in them a text that does not read back as its value.
  const std::string settings = st.printed_by();
  bool styles = false;
  for (uint32_t t : types) {
    styles = styles || !pg_sent_reads_back(t, settings);
    if (!pg_prints_floats(t)) continue;
    // A type the server defines itself prints a float or holds a record's;
    // one of its own is asked what it is made of. A bytea inside one of
    // those, or inside a record, prints as bytea_output says (a bytea array
    // is kept in the hex form whatever it says: Statement::column_sent).
    const bool own = t >= 16384;
    if (own)
      (made += made.size() > 1 ? "," : "") += std::to_string(t);
    else
      certain = true;
    if (t != 1001 && pg_prints_bytes(t)) {
      bytes = true;
      bytes_certain = bytes_certain || !own;
    }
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
  const Statement* hold = c.prepare(
      hold_query(floats ? rounded(certain) : "", bytes ? escaped(bytes_certain) : "", sets), &unprepared);
  if (!hold) return;  // read as the session prints: a compare that cannot be exact refuses
  around.before = as_server(hold);
  if (made.size() > 1 && (!certain || (bytes && !bytes_certain))) around.before_params = {made + "}"};
  server_statement(st).run_around(std::move(around));
}

void HeldServerSettings::took(const Statement& st) {
  if (!asked_) return;
  asked_ = false;
  const PGresult* r = static_cast<const pg::PgStatement&>(st).answer_before();
  if (!r || PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) return;
  if (!PQgetisnull(r, 0, 0)) was_ = PQgetvalue(r, 0, 0);
  if (!PQgetisnull(r, 0, 2)) bytes_were_ = PQgetvalue(r, 0, 2);
}

bool HeldServerSettings::release(SqlOutcome* out) {
  Connection& c = c_;
  if ((was_.empty() && bytes_were_.empty()) || !local_) return true;
  // Not where the statement set them itself: that is the application's.
  Statement* st = c.prepare(kGiveBack, out);
  bool ok = st != nullptr;
  if (ok) {
    st->bind_text(1, was_);
    st->bind_text(2, bytes_were_);
    ok = st->step(out) != StepResult::kFailed;
    st->reset();
  }
  was_.clear();
  bytes_were_.clear();
  return ok;
}

namespace pg {

// The types of the columns an update may compare (pg/same.h) of a result in
// text form, whose values may print floats by the session's digits. A result
// in binary form reads alike whatever they are; so do the columns no update
// compares.
std::unique_ptr<HeldSettings> PgConnection::hold_settings(Statement& st, const Definition& d) {
  std::vector<uint32_t> types;
  if (d.update_where != UpdateWhere::kKey && !d.update_table.empty() && !st.binary_result())
    for (size_t i = 0; i < d.columns.size(); ++i)
      if (!d.columns[i].key && d.columns[i].updatable) types.push_back(st.column_type(static_cast<int>(i)));
  auto held = std::make_unique<HeldServerSettings>(*this);
  held->hold(st, types);
  return held;
}

}  // namespace pg
}  // namespace qmrt::data
