// The PostgreSQL engine reads a result whose columns all allow it in binary
// form: what every reader answers must be what the same result answers in text
// form, and numbers must print as the server prints them. Strings keep their
// single bytes, and dates their ISO form, whatever the keywords or the
// application's own SET or a kept statement's set_config name; parameters are
// numbered as the server reads the statement, a statement the server refused
// runs again only when its result changed under it, and a lost connection says
// so once. The connection's own statements mean the same whatever search path
// the application sets, an execute of one statement that succeeds costs one
// round trip, in a transaction or not, whatever waits, and a text runs once,
// as sent directly, whatever its own run answers. On the test server only
// (test_database.h), but for the texts of a lost connection or of a failed
// one.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <tuple>

#include "host/data/connection.h"
#include "host/data/pg/connection.h"
#include "host/data/pg/values.h"
#include "tests/rowframe/server_trace.h"
#include "tests/support/random_budget.h"
#include "tests/support/saved_parts.h"
#include "tests/support/test_database.h"

namespace qmrt::data {
namespace {

class ServerResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::on_server()) GTEST_SKIP() << "the server engine's own reading";
    server = std::make_unique<testing::ServerSchemas>();
    if (!server->ready()) return;
    conn = testing::open_test_database(server.get(), "", "test");
  }
  void exec(const std::string& sql) {
    SqlOutcome out;
    ASSERT_TRUE(conn->execute(sql, &out)) << out.text;
  }
  // Each row of a statement whose first column is the server's text of a
  // number and whose second that number's binary form.
  template <class Check>
  void each_pair(const std::string& sql, Check check) {
    SqlOutcome out;
    Statement* st = conn->prepare(sql, &out);
    ASSERT_TRUE(st) << out.text;
    int rows = 0;
    while (st->step(&out) == StepResult::kRow) {
      check(std::string(st->column_text(0)), std::string(st->column_text(1)));
      ++rows;
    }
    EXPECT_TRUE(out.ok()) << out.text;
    EXPECT_GT(rows, 20);
    st->reset();
  }

  // What went to the server and came back while `work` ran, as libpq's
  // trace shows it.
  std::string traced(const std::function<void()>& work) { return testing::server_trace(*conn, work); }
  // The round trips `work` makes on the connection: each ends with the
  // server's ReadyForQuery.
  int round_trips(const std::function<void()>& work) {
    return testing::messages(traced(work), "ReadyForQuery");
  }
  bool prepared_transactions() { return testing::query_rows(*conn, "SHOW max_prepared_transactions")[0] != "0"; }

  // Statements that count their runs on the server, as a sequence counts
  // (whatever is rolled back), and fail in them with the SQLSTATE they name:
  // on each session of `sessions`, a routine called as
  // pg_temp.qel_refuse('<state>') ('' fails not); and where the test's user
  // may make an event trigger (a superuser; false where not), one that
  // counts each routine made named qel_made... and refuses one made as
  // qel_made_<state> (in lower case). runs(pg) reads the count of the
  // session of `pg` from another session.
  bool counted_runs(const std::vector<PGconn*>& sessions) {
    const std::string schema = testing::query_rows(*conn, "SELECT current_schema()")[0];
    const std::string runs = "pg_catalog.format('%I.qel_runs_%s', '" + schema +
                             "', pg_catalog.pg_backend_pid())::pg_catalog.regclass";
    for (PGconn* pg : sessions) {
      counters_[pg] = quote_identifier(schema) + ".qel_runs_" + std::to_string(PQbackendPID(pg));
      const std::string made =
          "CREATE SEQUENCE " + counters_[pg] +
          "; CREATE FUNCTION pg_temp.qel_refuse(state text) RETURNS int LANGUAGE plpgsql AS $$BEGIN "
          "PERFORM pg_catalog.nextval(" + runs + "); IF state <> '' THEN RAISE 'refused by the routine' USING "
          "ERRCODE = state; END IF; RETURN 1; END$$";
      PGresult* r = PQexec(pg, made.c_str());
      EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
      PQclear(r);
    }
    SqlOutcome out;
    counter_ = Connection::open_server(server->target("test"), 1000, &out);
    EXPECT_TRUE(counter_) << out.text;
    if (testing::query_rows(*conn, "SELECT count(*) FROM pg_catalog.pg_roles WHERE rolname = current_user AND "
                                   "rolsuper")[0] != "1")
      return false;
    // No backslash: the trigger's statements may be read with
    // standard_conforming_strings off.
    exec("CREATE FUNCTION " + quote_identifier(schema) + ".qel_refuse_made() RETURNS event_trigger LANGUAGE "
         "plpgsql AS $$DECLARE made text; BEGIN "
         "FOR made IN SELECT object_identity FROM pg_catalog.pg_event_trigger_ddl_commands() LOOP "
         "IF made ~ '[.]qel_made' THEN PERFORM pg_catalog.nextval(" + runs + "); END IF; "
         "IF made ~ '[.]qel_made_[0-9a-z]{5}[(]' THEN RAISE 'refused by the trigger' USING ERRCODE = "
         "pg_catalog.upper(pg_catalog.substring(made, '[.]qel_made_([0-9a-z]{5})[(]')); END IF; "
         "END LOOP; END$$");
    // Event triggers are the database's: this one, named after the test's
    // schema, goes with it.
    exec("CREATE EVENT TRIGGER " + quote_identifier(schema + "_made") +
         " ON ddl_command_end WHEN TAG IN ('CREATE FUNCTION', 'CREATE PROCEDURE') EXECUTE FUNCTION " +
         quote_identifier(schema) + ".qel_refuse_made()");
    return true;
  }
  // The runs counted so far on the session of each of `sessions`, as
  // "n|n...", read at once.
  std::string runs(const std::vector<PGconn*>& sessions) {
    std::string sql;
    for (PGconn* pg : sessions)
      sql += (sql.empty() ? "SELECT " : ", ") + ("(SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM " +
                                                 counters_[pg] + ")");
    return testing::query_rows(*counter_, sql)[0];
  }

  std::unique_ptr<testing::ServerSchemas> server;
  std::unique_ptr<Connection> conn;
  std::unique_ptr<Connection> counter_;      // reads the counts
  std::map<PGconn*, std::string> counters_;  // each session's count
};

TEST_F(ServerResultTest, NumbersInBinaryFormPrintAsTheServerPrintsThem) {
  each_pair(
      "SELECT f::text, float8send(f) FROM (SELECT unnest(ARRAY['0', '-0', '0.1', '0.25', '1', '-1.5', '100000', "
      "'1e14', '123456789012345.6', '999999999999999', '1e15', '1e16', '1e-4', '0.00012', '1e-5', '5e-324', "
      "'2.2250738585072014e-308', '1.7976931348623157e308', '9007199254740993', 'NaN', 'Infinity', "
      "'-Infinity']::float8[]) AS f "
      "UNION ALL SELECT -1.2345 * power(10::float8, i) FROM generate_series(-320, 300, 7) i "
      "UNION ALL SELECT 1 / i::float8 FROM generate_series(1, 120) i) v",
      [](const std::string& text, const std::string& bytes) {
        std::string printed;
        pg::float8_text(pg::float8_value(bytes), &printed);
        EXPECT_EQ(printed, text);
      });
  each_pair(
      "SELECT n::text, numeric_send(n) FROM (SELECT unnest(ARRAY['0', '0.000', '-0.5', '1', '-12.50', '10000', "
      "'9999.9999', '0.0001', '0.00001', '123456789.123456789', '1e-20', '-1e30', '100000000', 'NaN', "
      "'Infinity', '-Infinity']::numeric[]) AS n "
      "UNION ALL SELECT round(-1.5 * power(10::numeric, i), s) FROM generate_series(-25, 40, 3) i, "
      "generate_series(0, 9) s) v",
      [](const std::string& text, const std::string& bytes) {
        std::string printed;
        EXPECT_TRUE(pg::numeric_text(bytes, &printed));
        EXPECT_EQ(printed, text);
      });
}

TEST_F(ServerResultTest, BytesThatAreNoNumericPrintNothing) {
  const std::string kCases[] = {
      std::string("\0\1\0\0", 4),                                // shorter than its header
      std::string("\0\2\0\0\0\0\0\0\0\1", 10),                   // fewer digit words than it counts
      std::string("\0\1\0\0\x12\x34\0\0\0\1", 10),               // no sign of a numeric
      std::string("\0\1\0\0\0\0\0\0\x27\x10", 10),               // a word above 9999
      std::string("\0\0\0\0\0\0\x40\0", 8),                      // a scale beyond any
      std::string("\xff\xff\0\0\0\0\0\0", 8)};                   // a negative count
  for (const auto& bytes : kCases) {
    std::string printed = "x";
    EXPECT_FALSE(pg::numeric_text(bytes, &printed));
    EXPECT_EQ(printed, "");
  }
}

TEST_F(ServerResultTest, AResultReadsAlikeInBinaryAndInTextForm) {
  exec(
      "CREATE TABLE vals (k INTEGER, b BOOLEAN, s SMALLINT, i INTEGER, g BIGINT, o OID, f DOUBLE PRECISION, "
      "n NUMERIC, t TEXT, v VARCHAR(10), c CHAR(6), nm NAME)");
  exec(
      "INSERT INTO vals VALUES "
      "(1, true, -32768, -2147483648, 9007199254740993, 4294967295, 2.5, 12.50, 'caf\xe9', ' 12 ', '7', 'x'), "
      "(2, false, 0, 7, -9223372036854775808, 0, 1e20, -0.0001, '', '3.9', 'ab', ''), "
      "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
      "(4, true, 1, 1, 1, 1, 'NaN', 'NaN', 't', 'f', 't', 't'), "
      "(5, false, 32767, 2147483647, 9223372036854775807, 2147483648, '-0', 1e-5, '1e3', '-Infinity', "
      "'  ', '12.5'), "
      "(6, true, -1, -1, -1, 7, '-Infinity', 99999999999999999999.5, '9.2e18', '-2.5', '1e400', 'y')");
  const std::string columns = "b, s, i, g, o, f, n, t, v, c, nm";
  // An interval is not read in binary form, so the second result comes as text.
  SqlOutcome out;
  Statement* binary = conn->prepare("SELECT " + columns + " FROM vals ORDER BY k", &out);
  ASSERT_TRUE(binary) << out.text;
  Statement* text = conn->prepare("SELECT " + columns + ", NULL::interval FROM vals ORDER BY k", &out);
  ASSERT_TRUE(text) << out.text;
  int rows = 0;
  while (binary->step(&out) == StepResult::kRow) {
    ASSERT_EQ(text->step(&out), StepResult::kRow) << out.text;
    ++rows;
    for (int i = 0; i < binary->column_count(); ++i) {
      SCOPED_TRACE("row " + std::to_string(rows) + ", column " + std::to_string(i));
      EXPECT_EQ(binary->column_kind(i), text->column_kind(i));
      EXPECT_EQ(binary->column_text(i), text->column_text(i));
      EXPECT_EQ(binary->column_integer(i), text->column_integer(i));
      double a = binary->column_real(i), b = text->column_real(i);
      EXPECT_TRUE(std::memcmp(&a, &b, sizeof a) == 0) << a << " " << b;
    }
  }
  EXPECT_EQ(rows, 6);
  EXPECT_EQ(text->step(&out), StepResult::kDone);
  binary->reset();
  text->reset();
}

TEST_F(ServerResultTest, StringsTravelAsSingleBytesWhateverEncodingIsAskedFor) {
  const char* kAsked[] = {"client_encoding=UTF8", "options='-c client_encoding=UTF8'",
                          "client_encoding=auto"};
  for (const char* asked : kAsked) {
    SCOPED_TRACE(asked);
    ServerTarget t = server->target();
    ASSERT_TRUE(t.add(asked));
    SqlOutcome out;
    auto c = Connection::open_server(t, 1000, &out);
    ASSERT_TRUE(c) << out.text;
    Statement* st = c->prepare("SELECT ?1::text, current_setting('client_encoding')", &out);
    ASSERT_TRUE(st) << out.text;
    st->bind_text(1, "caf\xe9 \xa4");
    ASSERT_EQ(st->step(&out), StepResult::kRow) << out.text;
    EXPECT_EQ(st->column_text(0), "caf\xe9 \xa4");
    EXPECT_EQ(st->column_text(1), "LATIN1");
    st->reset();
  }
}

TEST_F(ServerResultTest, TheApplicationsOwnSetLeavesStringsDatesAndIntervalsAsTheEngineReadsThem) {
  struct Case {
    const char* set;
    bool kept;           // run as a kept statement (a retrieval's), else as the application's text
    const char* styles;  // DateStyle and IntervalStyle as the application left them
  };
  const Case kSets[] = {
      {"SET client_encoding TO 'UTF8'", false, "ISO, MDY|postgres"},
      {"SET DateStyle TO 'German, DMY'", false, "German, DMY|postgres"},
      {"SET IntervalStyle TO 'sql_standard'", false, "German, DMY|sql_standard"},
      {"BEGIN; SET client_encoding TO 'UTF8'; SET DateStyle TO 'SQL'; SET IntervalStyle TO 'iso_8601'; COMMIT",
       false, "SQL, DMY|iso_8601"},
      {"SELECT set_config('client_encoding', 'UTF8', false)", true, "SQL, DMY|iso_8601"},
      {"SELECT set_config('DateStyle', 'German, DMY', false), 1", true, "German, DMY|iso_8601"},
      {"SELECT set_config('IntervalStyle', 'sql_standard', false), 1", true, "German, DMY|sql_standard"},
  };
  for (const auto& [set, kept, styles] : kSets) {
    SCOPED_TRACE(set);
    SqlOutcome out;
    if (kept) {
      Statement* st = conn->prepare(set, &out);
      ASSERT_TRUE(st) << out.text;
      ASSERT_EQ(st->step(&out), StepResult::kRow) << out.text;
      st->reset();
    } else {
      exec(set);
    }
    Statement* st = conn->prepare("SELECT ?1::text, DATE '2031-01-02', INTERVAL '-1 day -02:00:00'", &out);
    ASSERT_TRUE(st) << out.text;
    st->bind_text(1, "caf\xe9");
    ASSERT_EQ(st->step(&out), StepResult::kRow) << out.text;
    EXPECT_EQ(st->column_text(0), "caf\xe9");
    EXPECT_EQ(st->column_text(1), "2031-01-02");
    // In the SQL standard's style "-1 2:00:00", which reads as another
    // interval in any other.
    EXPECT_EQ(st->column_text(2), "-1 days -02:00:00");
    st->reset();
    // The styles stand as the application set them; only the encoding is the connection's.
    EXPECT_EQ(testing::query_rows(*conn, "SELECT current_setting('DateStyle'), current_setting('IntervalStyle'), "
                                         "current_setting('client_encoding')"),
              std::vector<std::string>{std::string(styles) + "|LATIN1"});
  }
}

// Whatever style the session prints dates, time stamps and intervals in, and
// whatever its time zone, a value reads as it does in the ISO and "postgres"
// styles: each style's text of a table of values against the same value's in
// those.
TEST_F(ServerResultTest, DatesTimeStampsAndIntervalsReadAlikeWhateverStyleTheSessionPrintsThemIn) {
  const std::string values =
      "SELECT d, ts, tz, t, i, ARRAY[d, NULL], ARRAY[ts], ARRAY[i, NULL], tsrange(ts, NULL), daterange(d, NULL), "
      "datemultirange(daterange(d, NULL)) FROM (VALUES "
      "(DATE '2031-01-02', TIMESTAMP '2031-01-02 10:30:00', TIMESTAMPTZ '2031-01-02 10:30:00.25+00', "
      "TIME '10:30:00.5', INTERVAL '1 year 2 mons 3 days 04:05:06.5'), "
      "('0044-03-15 BC', '0044-03-15 10:00:00 BC', '0044-03-15 10:00:00+00 BC', '00:00', '-1 day -02:00:00'), "
      "('infinity', '-infinity', 'infinity', '23:59:59.999999', '1 day -02:00:00'), "
      "('12345-06-07', '2031-12-31 23:59:59.999999', '1890-01-01 00:00:00+00', NULL, '-1 year +3 days -00:00:01'), "
      "('1999-12-31', '2031-10-26 02:30:00', '2031-10-26 00:30:00+00', NULL, '-1 years -2 mons'), "
      "(NULL, NULL, '2031-10-26 01:30:00+00', NULL, '00:00:00'), "
      "(NULL, NULL, NULL, NULL, '-00:00:01.5'), (NULL, NULL, NULL, NULL, '100:00:00.000001'), "
      "(NULL, NULL, NULL, NULL, '1 mon -1 sec'), (NULL, NULL, NULL, NULL, '-2:00:00'), "
      "(NULL, NULL, NULL, NULL, '-3 days'), (NULL, NULL, NULL, NULL, '1 day'), "
      "(NULL, NULL, NULL, NULL, '-178956970 years -7 mons -2147483647 days -2562047788:00:54.775807'), "
      "(NULL, NULL, NULL, NULL, '178956970 years 7 mons 2147483647 days 2562047788:00:54.775807')) AS v (d, ts, tz, t, i)";
  auto read = [&] {
    std::vector<std::string> rows;
    SqlOutcome out;
    Statement* st = conn->prepare(values, &out);
    EXPECT_TRUE(st) << out.text;
    if (!st) return rows;
    while (st->step(&out) == StepResult::kRow) {
      std::string row;
      for (int c = 0; c < st->column_count(); ++c)
        row += (c ? "|" : "") + (st->column_kind(c) == ValueKind::kNull ? "null" : std::string(st->column_text(c)));
      rows.push_back(row);
    }
    EXPECT_TRUE(out.ok()) << out.text;
    st->reset();
    return rows;
  };
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/Sao_Paulo", "Europe/Paris"}) {
    exec(std::string("SET TimeZone = '") + zone + "'; SET DateStyle = 'ISO, MDY'; SET IntervalStyle = postgres");
    const auto engines = read();
    ASSERT_EQ(engines.size(), 14u);
    // Inside an array, a range or a multirange, as alone.
    EXPECT_EQ(engines[0], zone == std::string("UTC") ? "2031-01-02|2031-01-02 10:30:00|2031-01-02 10:30:00.25|"
                                                       "10:30:00.5|1 year 2 mons 3 days 04:05:06.5|"
                                                       "{2031-01-02,NULL}|{\"2031-01-02 10:30:00\"}|"
                                                       "{\"1 year 2 mons 3 days 04:05:06.5\",NULL}|"
                                                       "[\"2031-01-02 10:30:00\",)|[2031-01-02,)|{[2031-01-02,)}"
                                                     : engines[0]);
    for (const char* dates : {"ISO, DMY", "SQL, MDY", "SQL, DMY", "SQL, YMD", "German, DMY", "German, MDY",
                              "Postgres, MDY", "Postgres, DMY", "Postgres, YMD"}) {
      for (const char* intervals : {"postgres", "postgres_verbose", "sql_standard", "iso_8601"}) {
        SCOPED_TRACE(std::string(zone) + ", " + dates + ", " + intervals);
        exec(std::string("SET DateStyle = '") + dates + "'; SET IntervalStyle = " + intervals);
        EXPECT_EQ(read(), engines);
      }
    }
  }
  exec("RESET TimeZone; RESET DateStyle; RESET IntervalStyle");
}

// A COPY in the application's text has nothing to copy from or to here: it
// ends there, and the connection goes on, in a transaction or not.
TEST_F(ServerResultTest, ACopyInTheApplicationsTextEndsThereAndTheConnectionGoesOn) {
  exec("CREATE TABLE t (x INTEGER)");
  exec("INSERT INTO t VALUES (1)");
  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "on its own");
    SqlOutcome out;
    if (in_transaction) {
      ASSERT_TRUE(conn->begin(&out)) << out.text;
    }
    EXPECT_FALSE(conn->execute("COPY t FROM STDIN", &out));
    EXPECT_NE(out.text, "");
    EXPECT_TRUE(conn->execute("COPY t TO STDOUT", &out)) << out.text;
    exec("INSERT INTO t VALUES (2)");
    ASSERT_TRUE(conn->commit(&out)) << out.text;
    EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM t")[0], in_transaction ? "3" : "2");
  }
}

TEST_F(ServerResultTest, ParametersAreNumberedAsTheServerReadsTheStatement) {
  exec("CREATE TABLE prices (id INTEGER, price$1 INTEGER)");
  exec("INSERT INTO prices VALUES (1, 10), (2, 20)");
  SqlOutcome out;
  Statement* st = conn->prepare(
      "SELECT id /* a nested /* :x */ comment :y */ FROM prices WHERE price$1 = :price ORDER BY id", &out);
  ASSERT_TRUE(st) << out.text;
  EXPECT_EQ(st->parameter_count(), 1);
  st->bind_integer(1, 20);
  ASSERT_EQ(st->step(&out), StepResult::kRow) << out.text;
  EXPECT_EQ(st->column_integer(0), 2);
  st->reset();
  // A dollar quote's tag may hold letters beyond ASCII.
  st = conn->prepare("SELECT $\xe9t\xe9$ a?b :c $\xe9t\xe9$", &out);
  ASSERT_TRUE(st) << out.text;
  EXPECT_EQ(st->parameter_count(), 0);
  ASSERT_EQ(st->step(&out), StepResult::kRow) << out.text;
  EXPECT_EQ(st->column_text(0), " a?b :c ");
  st->reset();
  for (const char* sql : {"SELECT ?40000", "SELECT ?0", "SELECT ?327670"}) {
    out = SqlOutcome{};
    EXPECT_EQ(conn->prepare(sql, &out), nullptr) << sql;
    EXPECT_EQ(out.text, "variable number must be between ?1 and ?32766");
    EXPECT_EQ(out.sql, sql);
  }
}

TEST_F(ServerResultTest, AKeptStatementRefusedInsideAMarkIsPreparedAgainAtItsNextUse) {
  exec("CREATE TABLE k (a INTEGER)");
  exec("INSERT INTO k VALUES (1)");
  const std::string sql = "SELECT a FROM k";
  ASSERT_EQ(testing::query_rows(*conn, sql), std::vector<std::string>{"1"});
  exec("ALTER TABLE k ALTER COLUMN a TYPE TEXT");
  // Each try inside a mark of its own, as a save runs: the refusal ends the
  // transaction, so the statement cannot be prepared again until the next.
  SqlOutcome out;
  ASSERT_TRUE(conn->begin(&out)) << out.text;
  ASSERT_TRUE(conn->set_mark(&out)) << out.text;
  Statement* st = conn->prepare(sql, &out);
  ASSERT_TRUE(st) << out.text;
  EXPECT_EQ(st->step(&out), StepResult::kFailed);
  conn->undo_to_mark();
  ASSERT_TRUE(conn->set_mark(&out)) << out.text;
  out = SqlOutcome{};
  st = conn->prepare(sql, &out);
  ASSERT_TRUE(st) << out.text;
  ASSERT_EQ(st->step(&out), StepResult::kRow) << out.text;
  EXPECT_EQ(st->column_text(0), "1");
  st->reset();
  EXPECT_TRUE(conn->release_mark(&out)) << out.text;
  EXPECT_TRUE(conn->commit(&out)) << out.text;
}

// A read going with setting or letting go of a mark that fails, before it ran
// (a relation not there: its Parse refused) or as it ran, says why where the
// mark is set, and leaves the transaction usable: the writes under a mark let
// go of stay, the read alone undone.
TEST_F(ServerResultTest, AReadGoingWithAMarkThatFailsSaysWhyAndLeavesTheTransactionUsable) {
  exec("CREATE TABLE m (a INTEGER)");
  const struct {
    const char* read;
    const char* says;
  } kReads[] = {
      {"SELECT a FROM nosuch", "relation \"nosuch\" does not exist"},
      {"SELECT 1 / (a - a) FROM m", "division by zero"},
  };
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.read);
    exec("INSERT INTO m VALUES (1)");  // the division has a row to fail on
    SqlOutcome out;
    ASSERT_TRUE(conn->begin(&out)) << out.text;
    Statement* read = conn->prepare_read(c.read, &out);
    ASSERT_TRUE(read) << out.text;
    EXPECT_FALSE(conn->set_mark(&out, read));
    EXPECT_NE(out.text.find(c.says), std::string::npos) << out.text;
    conn->undo_to_mark();
    out = SqlOutcome{};
    ASSERT_TRUE(conn->set_mark(&out)) << out.text;
    ASSERT_TRUE(conn->execute("INSERT INTO m VALUES (2)", &out)) << out.text;
    bool ran = true;
    EXPECT_TRUE(conn->release_mark(&out, conn->prepare_read(c.read, &out), &ran)) << out.text;
    EXPECT_FALSE(ran);
    ASSERT_TRUE(conn->commit(&out)) << out.text;
    EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM m WHERE a = 2"), std::vector<std::string>{"1"});
    exec("DELETE FROM m");
  }
}

// A statement the server refused runs again only when the refusal was of a
// result that changed under it: any other failure may have done work that
// counts before it came (here a sequence's), which a second run would repeat.
TEST_F(ServerResultTest, OnlyAStatementWhoseResultChangedRunsAgain) {
  exec("CREATE TABLE counted (id SERIAL, v INTEGER)");
  exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN RAISE EXCEPTION 'not here' USING ERRCODE = 'feature_not_supported'; END$$");
  exec("CREATE TRIGGER refused BEFORE INSERT ON counted FOR EACH ROW EXECUTE FUNCTION refuse()");
  SqlOutcome out;
  Statement* st = conn->prepare("INSERT INTO counted (v) VALUES (?1)", &out);
  ASSERT_TRUE(st) << out.text;
  st->bind_integer(1, 7);
  EXPECT_EQ(st->step(&out), StepResult::kFailed);
  EXPECT_EQ(out.dbcode, sqlstate_code("0A000"));
  EXPECT_EQ(out.text, "not here");
  EXPECT_EQ(testing::query_rows(*conn, "SELECT last_value FROM counted_id_seq"), std::vector<std::string>{"1"});
}

// What the application sets its search path to changes nothing the connection
// asks itself: functions, types and operators of the same names in a schema
// before the server's own are passed over.
TEST_F(ServerResultTest, TheConnectionsOwnStatementsMeanTheSameWhateverTheSearchPath) {
  testing::Parts parts(*conn, true);
  const std::string own = testing::query_rows(*conn, "SELECT current_schema()")[0];
  server->keywords("decoys");
  const std::string decoys = quote_identifier(own.substr(0, own.rfind('_')) + "_decoys");
  for (const std::string& sql : {
           "CREATE FUNCTION " + decoys + ".pg_xact_status(xid8) RETURNS text LANGUAGE sql AS "
               "$$SELECT 'committed'::pg_catalog.text$$",
           "CREATE FUNCTION " + decoys + ".pg_current_xact_id_if_assigned() RETURNS xid8 LANGUAGE sql AS "
               "$$SELECT NULL::pg_catalog.xid8$$",
           "CREATE FUNCTION " + decoys + ".format_type(oid, integer) RETURNS text LANGUAGE sql AS "
               "$$SELECT 'decoy'::pg_catalog.text$$",
           "CREATE FUNCTION " + decoys + ".set_config(text, text, boolean) RETURNS text LANGUAGE sql AS "
               "$$SELECT 'decoy'::pg_catalog.text$$",
           "CREATE FUNCTION " + decoys + ".never(oid, oid) RETURNS boolean LANGUAGE sql AS $$SELECT false$$",
           "CREATE OPERATOR " + decoys + ".= (LEFTARG = oid, RIGHTARG = oid, FUNCTION = " + decoys + ".never)",
           "CREATE DOMAIN " + decoys + ".text AS pg_catalog.int4"})
    exec(sql);
  exec("SET search_path = " + decoys + ", pg_catalog, " + quote_identifier(own));
  // A save, then the application's own ROLLBACK: the store learns the save
  // undone, and the next save sends the row again.
  parts.save_new("gear");
  exec("ROLLBACK");
  EXPECT_EQ(parts.state(), testing::kUndone);
  SqlOutcome out;
  ASSERT_EQ(parts.ds.update(*conn, true, true, &out), 1) << out.text;
  EXPECT_EQ(parts.state(), testing::kKept);
  // What a result's column is, read from the catalog.
  Statement* st = conn->prepare("SELECT id, name FROM parts", &out);
  ASSERT_TRUE(st) << out.text;
  ColumnInfo info;
  ASSERT_TRUE(st->column_info(0, &info, &out)) << out.text;
  EXPECT_EQ(info.table, "parts");
  EXPECT_EQ(info.origin, "id");
  EXPECT_EQ(info.declared, "integer");
  EXPECT_TRUE(info.key);
  // Dates still read in the form the engine parses after a SET DateStyle.
  exec("SET DateStyle = 'German'");
  EXPECT_EQ(testing::query_rows(*conn, "SELECT DATE '2031-01-02'"), std::vector<std::string>{"2031-01-02"});
}

// An execute that succeeds costs one round trip on its own and two in a
// transaction, after a save in it or while a prepared transaction waits: the
// question of how a waiting transaction ended travels with the text, and the
// release of the guard around it with the next message. The guard's savepoint
// goes before the text in a message of its own, as a text the server cannot
// read fails its whole message. One that fails in a transaction costs one
// more, to take it back.
TEST_F(ServerResultTest, AnExecuteOfOneStatementCostsOneRoundTripWhateverWaits) {
  enum Before { kNothing, kSave, kPrepared };
  struct Case {
    const char* what;
    Before before;
    bool in_transaction;
    const char* text;
    int trips;  // each time
  };
  const Case kCases[] = {
      {"on its own", kNothing, false, "UPDATE parts SET name = 'x' WHERE id < 0", 1},
      {"in a transaction", kNothing, true, "UPDATE parts SET name = 'x' WHERE id < 0", 1},
      {"in a transaction, after a save", kSave, true, "UPDATE parts SET name = 'x' WHERE id < 0", 1},
      {"on its own, a prepared transaction waiting", kPrepared, false, "UPDATE parts SET name = 'x' WHERE id < 0",
       1},
      {"in a transaction, a prepared transaction waiting", kPrepared, true,
       "UPDATE parts SET name = 'x' WHERE id < 0", 1},
      // The guard's savepoint in a round trip of its own before a text of
      // several statements, and the way back after a failure in another.
      {"of several statements, in a transaction", kNothing, true,
       "UPDATE parts SET name = 'x' WHERE id < 0; UPDATE parts SET name = 'y' WHERE id < 0", 2},
      {"failing, in a transaction, after a save", kSave, true, "SELECT 1/0", 2},
      {"failing, of several statements, in a transaction", kNothing, true,
       "UPDATE parts SET name = 'x' WHERE id < 0; SELECT 1/0", 3},
      {"unreadable, in a transaction", kNothing, true, "SELEC 1", 2},
      // A text naming a parameter, of a routine or a statement of its own
      // ("#" stands for the execute's number), as any other; when it is
      // given none, one more to fail in the server's words.
      {"naming a routine's parameter, in a transaction", kNothing, true,
       "CREATE OR REPLACE FUNCTION pg_temp.f(int) RETURNS int LANGUAGE sql RETURN $1", 1},
      {"naming a prepared statement's parameter, in a transaction", kNothing, true,
       "PREPARE p#(int) AS SELECT $1", 1},
      {"naming a parameter it is not given, in a transaction", kNothing, true, "SELECT $1", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.before == kPrepared && !prepared_transactions()) continue;
    testing::Parts parts(*conn, true);
    SqlOutcome out;
    if (c.before != kNothing) parts.save_new("gear");
    if (c.before == kPrepared) exec("PREPARE TRANSACTION 'qel_trips'");
    if (c.in_transaction) {
      ASSERT_TRUE(conn->begin(&out)) << out.text;
    }
    const std::string_view text = c.text;
    const bool fails = text.ends_with("SELECT 1/0") || text == "SELEC 1" || text == "SELECT $1";
    EXPECT_EQ(round_trips([&] {
                for (int i = 0; i < 10; ++i) {
                  std::string t(text);
                  if (const size_t at = t.find('#'); at != std::string::npos) t.replace(at, 1, std::to_string(i));
                  EXPECT_EQ(conn->execute(t, &out), !fails) << out.text;
                }
              }),
              10 * c.trips);
    ASSERT_TRUE(conn->commit(&out)) << out.text;
    if (c.before == kPrepared) exec("ROLLBACK PREPARED 'qel_trips'");
    if (c.before != kNothing) {
      EXPECT_EQ(parts.state(), c.before == kSave ? testing::kKept : testing::kUndone);
    }
  }
  // A save in its own transaction: begin, mark, one statement a row, the mark
  // let go with the transaction's id, commit.
  for (int rows : {1, 1000}) {
    SCOPED_TRACE(std::to_string(rows) + " rows saved");
    testing::Parts parts(*conn, true);
    SqlOutcome out;
    parts.ds.set_item(parts.ds.insert_row(0), 2, Cell::text("warm"));
    ASSERT_EQ(parts.ds.update(*conn, true, true, &out), 1) << out.text;  // its statement prepared
    for (int r = 0; r < rows; ++r) parts.ds.set_item(parts.ds.insert_row(0), 2, Cell::text("gear"));
    EXPECT_EQ(round_trips([&] { ASSERT_EQ(parts.ds.update(*conn, true, true, &out), 1) << out.text; }), rows + 4);
  }
}

// A long transaction whose texts set savepoints of the application's and let
// them go holds on the server what the same texts sent directly hold: a
// savepoint of the connection's own beneath one of the application's goes
// with it, so that the server's lock table (each written subtransaction
// holds a lock on its id) does not fill, however long the transaction.
TEST_F(ServerResultTest, TheConnectionsSavepointsGoWithTheApplicationsAboveThem) {
  exec("CREATE TABLE s (i INTEGER)");
  struct Case {
    const char* what;
    std::vector<std::string> texts;  // "#" stands for the round's number; "!" first: the text fails
    int rows;                        // kept, each round
  };
  const Case kCases[] = {
      {"set, written and let go in one text",
       {"SAVEPOINT app; INSERT INTO s VALUES (#); RELEASE SAVEPOINT app"}, 1},
      {"each in a text of its own", {"SAVEPOINT app", "INSERT INTO s VALUES (#)", "RELEASE SAVEPOINT app"}, 1},
      {"rolled back to, past a failure",
       {"SAVEPOINT app", "INSERT INTO s VALUES (#)", "!INSERT INTO s VALUES ('x')", "ROLLBACK TO SAVEPOINT app",
        "INSERT INTO s VALUES (#); RELEASE SAVEPOINT app"},
       1},
      {"rolled back to and let go in one text",
       {"SAVEPOINT app; INSERT INTO s VALUES (#)", "ROLLBACK TO SAVEPOINT app; RELEASE SAVEPOINT app"}, 0},
      {"nested, let go from the outer one",
       {"SAVEPOINT a; INSERT INTO s VALUES (#)", "SAVEPOINT b; INSERT INTO s VALUES (#)", "RELEASE SAVEPOINT a"},
       2},
      {"nested, rolled back to the outer one and let go",
       {"SAVEPOINT a; INSERT INTO s VALUES (#)", "SAVEPOINT b; INSERT INTO s VALUES (#)",
        "ROLLBACK TO SAVEPOINT a; RELEASE SAVEPOINT a"},
       0},
      // However the texts write the names: in quotes, beside a comment or a
      // literal.
      {"nested in quotes, let go from the outer one",
       {"SAVEPOINT \"a\"; SAVEPOINT \"b\"", "INSERT INTO s VALUES (#)", "RELEASE SAVEPOINT \"a\""}, 1},
      {"nested beside a comment and a literal, let go from the outer one",
       {"SAVEPOINT a; SAVEPOINT b -- nested", "INSERT INTO s VALUES ('#')", "RELEASE SAVEPOINT A /* ; */"}, 1},
      {"in quotes, rolled back to past a failure",
       {"SAVEPOINT \"App\"", "INSERT INTO s VALUES (#)", "!INSERT INTO s VALUES ('x')",
        "ROLLBACK TO SAVEPOINT \"App\"; INSERT INTO s VALUES (#); SAVEPOINT \"b\"", "RELEASE \"App\""},
       1},
  };
  const std::string kLocks = "SELECT count(*) FROM pg_catalog.pg_locks WHERE pid = pg_catalog.pg_backend_pid()";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM s");
    SqlOutcome out;
    ASSERT_TRUE(conn->begin(&out)) << out.text;
    std::string early;
    const int kRounds = 120;
    for (int round = 0; round < kRounds; ++round) {
      for (std::string t : c.texts) {
        const bool fails = t.starts_with("!");
        if (fails) t.erase(0, 1);
        for (size_t at = t.find('#'); at != std::string::npos; at = t.find('#')) t.replace(at, 1, std::to_string(round));
        ASSERT_EQ(conn->execute(t, &out), !fails) << t << ": " << out.text;
      }
      if (round == 10) early = testing::query_rows(*conn, kLocks)[0];
    }
    // Each round left a savepoint written in before: as many locks more.
    EXPECT_LE(std::stoi(testing::query_rows(*conn, kLocks)[0]), std::stoi(early));
    ASSERT_TRUE(conn->commit(&out)) << out.text;
    EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM s")[0], std::to_string(kRounds * c.rows));
  }
}

// The names the connection reads from a text are the server's own: each
// savepoint a text set is there by the name read, however the text wrote it
// (asked for in the server's escapes, so that no reading of ours comes in).
TEST_F(ServerResultTest, TheSavepointNamesReadFromATextAreTheServers) {
  const std::string long_name(70, 'L');
  const std::vector<std::string> kTexts = {
      "SAVEPOINT \"Quoted\"\"One\"; SAVEPOINT plain_UPPER -- SAVEPOINT x;\n; SAVEPOINT \"semi;colon\"",
      "SELECT ';', $q$ ; SAVEPOINT y; $q$, E'\\'; SAVEPOINT z'; SAVEPOINT /* ; */ after_literals",
      "SAVEPOINT " + long_name + "; SAVEPOINT \"" + std::string(62, 'q') + "\xe9\"",
      "SAVEPOINT \xc4\xe9t\xe9; SAVEPOINT U&\"d!0061t!00e9\" UESCAPE '!'; SAVEPOINT U&\"\\+01F600x\"",
      "CREATE FUNCTION pg_temp.f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END; "
      "SAVEPOINT after_body",
  };
  PGconn* pg = server_handle(*conn);
  // A name as the server's escapes write it: every character by its code point.
  auto escaped = [](const std::string& utf8) {
    std::string out = "U&\"";
    for (size_t i = 0; i < utf8.size();) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      uint32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
      for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      char hex[12];
      std::snprintf(hex, sizeof hex, "\\+%06X", cp);
      out += hex;
      i += static_cast<size_t>(n);
    }
    return out + "\"";
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    PQclear(PQexec(pg, "BEGIN"));
    ASSERT_EQ(PQsendQuery(pg, text.c_str()), 1);
    std::vector<std::string> tags;
    while (PGresult* r = PQgetResult(pg)) {
      EXPECT_NE(PQresultStatus(r), PGRES_FATAL_ERROR) << PQresultErrorMessage(r);
      tags.emplace_back(PQcmdStatus(r));
      PQclear(r);
    }
    const auto names = pg::savepoint_names(text, tags, pg::TextReading{});
    std::vector<std::string> set;
    for (size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] != "SAVEPOINT") continue;
      ASSERT_TRUE(names[i]) << "statement " << i << " of " << tags.size();
      set.push_back(*names[i]);
    }
    EXPECT_FALSE(set.empty());
    // Newest first, each let go of by its name alone.
    for (auto it = set.rbegin(); it != set.rend(); ++it) {
      PGresult* r = PQexec(pg, ("RELEASE SAVEPOINT " + escaped(*it)).c_str());
      EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << *it << ": " << PQresultErrorMessage(r);
      PQclear(r);
    }
    PQclear(PQexec(pg, "ROLLBACK"));
  }
}

// An execute counts what the command tag counts, for every statement that
// names a count: rows a CREATE TABLE AS or SELECT INTO wrote, those a MOVE
// went past, those a COPY copied.
TEST_F(ServerResultTest, AnExecuteCountsWhatEachCommandTagCounts) {
  exec("CREATE TABLE c3 (a INTEGER)");
  exec("INSERT INTO c3 VALUES (1), (2), (3)");
  struct Case {
    const char* text;
    int64_t rows;
    bool cursor = false;  // in a transaction only
  };
  const Case kCases[] = {
      {"CREATE TABLE c4 AS SELECT * FROM c3", 3},
      {"SELECT * INTO c5 FROM c3 WHERE a > 1", 2},
      {"COPY c3 TO STDOUT", 3},
      {"COPY (SELECT a FROM c3 WHERE a < 3) TO STDOUT; SELECT 1", 3},
      {"CREATE TABLE c6 AS SELECT * FROM c3; SELECT 1", 4},
      {"DECLARE c CURSOR FOR SELECT * FROM c3", 0, true},
      {"MOVE 2 IN c", 2, true},
      {"FETCH 1 FROM c", 1, true},
      {"CLOSE c", 0, true},
  };
  for (const bool in_transaction : {false, true}) {
    SqlOutcome out;
    if (in_transaction) {
      ASSERT_TRUE(conn->begin(&out)) << out.text;
    }
    for (const Case& c : kCases) {
      if (c.cursor && !in_transaction) continue;
      SCOPED_TRACE(c.text);
      ASSERT_TRUE(conn->execute(c.text, &out)) << out.text;
      EXPECT_EQ(out.rows, c.rows);
    }
    ASSERT_TRUE(conn->rollback(&out)) << out.text;
    exec("DROP TABLE IF EXISTS c4, c5, c6");
  }
}

// A text that names a parameter it is not given fails as the server says
// of it, in a transaction as out of one, and the transaction goes on.
TEST_F(ServerResultTest, ATextNamingAParameterFailsInTheServersOwnWords) {
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "on its own");
    SqlOutcome out;
    if (in_transaction) {
      ASSERT_TRUE(conn->begin(&out)) << out.text;
    }
    for (const char* text : {"SELECT $1", "SELECT 'x' || $2"}) {
      EXPECT_FALSE(conn->execute(text, &out));
      EXPECT_EQ(out.text, "there is no parameter $" + std::string(text).substr(std::string(text).size() - 1));
      EXPECT_EQ(conn->in_transaction(), in_transaction);
    }
    exec("SELECT '$1'");
    ASSERT_TRUE(conn->commit(&out)) << out.text;
  }
}

// A text naming thousands of parameters, however many (past the 65,535 a
// statement may be given values for too), fails as the server fails it, in
// its words, at the round trips of any text refused so, and the transaction
// goes on with what came before it: the server describes a statement's
// parameters in 4 bytes each, and libpq drops the connection on a
// description over 30,000 bytes (7,499 parameters). One the server runs,
// runs once.
TEST_F(ServerResultTest, ATextNamingThousandsOfParametersFailsInTheServersWordsAndTheTransactionGoesOn) {
  exec("CREATE TABLE r (i INTEGER)");
  struct Case {
    const char* head;
    const char* each;  // "#" stands for the parameter's number, from 1 to `count`
    int count;
    const char* tail;
    const char* failure;  // nullptr: it runs
  };
  const char* const kFirst = "there is no parameter $1";
  const Case kCases[] = {
      {"SELECT * FROM r WHERE i IN (", "$#::int", 7498, ")", kFirst},
      {"SELECT * FROM r WHERE i IN (", "$#::int", 7499, ")", kFirst},
      {"SELECT * FROM r WHERE i IN (", "$#::int", 20000, ")", kFirst},
      {"SELECT * FROM r WHERE i IN (", "$#::int", 65535, ")", kFirst},
      {"SELECT ARRAY[", "$#::int", 7499, "]", kFirst},
      {"INSERT INTO r VALUES ", "($#)", 8000, "", kFirst},
      {"SELECT 1 FROM r WHERE i = ANY(ARRAY[", "$#::int", 70000, "])", kFirst},
      // A statement of its own naming as many: the text runs, in the
      // round trip of any other.
      {"PREPARE p(", "int", 8000, ") AS SELECT $8000", nullptr},
  };
  for (const bool in_transaction : {false, true}) {
    for (const Case& c : kCases) {
      std::string text = c.head;
      for (int i = 1; i <= c.count; ++i) {
        std::string each = c.each;
        if (const size_t at = each.find('#'); at != std::string::npos) each.replace(at, 1, std::to_string(i));
        text += (i > 1 ? ", " : "") + each;
      }
      text += c.tail;
      SCOPED_TRACE(std::string(c.head) + c.each + " (" + std::to_string(c.count) + ")" + c.tail +
                   (in_transaction ? ", in a transaction" : ""));
      SqlOutcome out;
      if (in_transaction) {
        ASSERT_TRUE(conn->begin(&out)) << out.text;
      }
      exec("INSERT INTO r VALUES (1)");
      // Its guard, the text in the server's words and the way back, as any
      // text refused before it runs; out of a transaction, the text alone.
      EXPECT_EQ(round_trips([&] { EXPECT_EQ(conn->execute(text, &out), !c.failure) << out.text; }),
                in_transaction && c.failure ? 3 : 1);
      if (c.failure) {
        EXPECT_EQ(out.text, c.failure);
        EXPECT_EQ(out.dbcode, sqlstate_code("42P02"));
      }
      EXPECT_EQ(conn->in_transaction(), in_transaction);
      exec("INSERT INTO r VALUES (2)");
      if (in_transaction) {
        ASSERT_TRUE(conn->commit(&out)) << out.text;
      }
      EXPECT_EQ(testing::query_rows(*conn, "SELECT i FROM r ORDER BY i"), (std::vector<std::string>{"1", "2"}));
      if (!c.failure) exec("DEALLOCATE p");
      exec("DELETE FROM r");
    }
  }
}

// A text runs once on the server, as sent directly, whatever its own run
// answers: in a transaction too, where a text naming a parameter is read and
// described on its own before it runs, though its run fails with the
// SQLSTATE of a refusal for want of values (08P01), of a statement or a
// parameter unknown. A failure costs one round trip more, to take the text
// back.
TEST_F(ServerResultTest, ATextRunsOnceWhateverItsOwnRunAnswers) {
  if (!counted_runs({server_handle(*conn)})) GTEST_SKIP() << "an event trigger is a superuser's";
  struct Case {
    const char* text;
    const char* failure;  // nullptr: none
  };
  const char* const kTrigger = "refused by the trigger";
  const Case kCases[] = {
      {"CREATE FUNCTION pg_temp.qel_made_08p01(int) RETURNS int LANGUAGE sql RETURN $1", kTrigger},
      {"CREATE FUNCTION pg_temp.qel_made_08p01(int) RETURNS int LANGUAGE sql RETURN 1", kTrigger},
      {"CREATE FUNCTION pg_temp.qel_made_26000(int) RETURNS int LANGUAGE sql RETURN $1", kTrigger},
      {"CREATE FUNCTION pg_temp.qel_made_42p02(int) RETURNS int LANGUAGE sql RETURN $1", kTrigger},
      {"CREATE OR REPLACE FUNCTION pg_temp.qel_made(int) RETURNS int LANGUAGE sql RETURN $1", nullptr},
      // A number written past what the server may describe in the round
      // trip: the server's refusal of the values tells instead.
      {"CREATE FUNCTION pg_temp.qel_made_08p01(int) RETURNS int LANGUAGE sql RETURN $1 + length('$8000')", kTrigger},
      {"CREATE FUNCTION pg_temp.qel_made_26000(int) RETURNS int LANGUAGE sql RETURN $1 + length('$8000')", kTrigger},
      {"CREATE OR REPLACE FUNCTION pg_temp.qel_made(int) RETURNS int LANGUAGE sql RETURN $1 + length('$8000')",
       nullptr},
      {"SELECT pg_temp.qel_refuse('08P01')", "refused by the routine"},
  };
  PGconn* pg = server_handle(*conn);
  for (const bool in_transaction : {false, true}) {
    SqlOutcome out;
    if (in_transaction) {
      ASSERT_TRUE(conn->begin(&out)) << out.text;
    }
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.text) + (in_transaction ? ", in a transaction" : ""));
      const int64_t before = std::stoll(runs({pg}));
      EXPECT_EQ(round_trips([&] { EXPECT_EQ(conn->execute(c.text, &out), !c.failure) << out.text; }),
                in_transaction && c.failure ? 2 : 1);
      EXPECT_EQ(std::stoll(runs({pg})) - before, 1);
      if (c.failure) {
        EXPECT_EQ(out.text, c.failure);
      }
      EXPECT_EQ(conn->in_transaction(), in_transaction);
    }
    // The transaction goes on, without what failed.
    EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM pg_catalog.pg_proc WHERE proname ~ '^qel_made_' AND "
                                         "pronamespace = pg_catalog.pg_my_temp_schema()"),
              std::vector<std::string>{"0"});
    if (in_transaction) {
      ASSERT_TRUE(conn->commit(&out)) << out.text;
    }
  }
}

// A connection the server ended while a transaction was open: an execute of
// one statement, sent with its guard in one pipeline, fails and says why, and
// so does the commit after it.
TEST_F(ServerResultTest, AnExecuteOnAConnectionTheServerEndedFailsAndSaysWhy) {
  exec("CREATE TABLE s (i INTEGER)");
  SqlOutcome out;
  ASSERT_TRUE(conn->begin(&out)) << out.text;
  exec("INSERT INTO s VALUES (1)");
  const std::string pid = testing::query_rows(*conn, "SELECT pg_catalog.pg_backend_pid()")[0];
  auto admin = Connection::open_server(server->target(), 1000, &out);
  ASSERT_TRUE(admin) << out.text;
  ASSERT_TRUE(admin->execute("SELECT pg_terminate_backend(" + pid + ", 5000)", &out)) << out.text;
  // The server's word that it ends the connection, then libpq's.
  const std::string kEnded = "terminating connection due to administrator command";
  EXPECT_FALSE(conn->execute("INSERT INTO s VALUES (2)", &out));
  EXPECT_NE(out.text.find(kEnded), std::string::npos) << out.text;
  EXPECT_FALSE(conn->alive());
  EXPECT_FALSE(conn->commit(&out));
  EXPECT_NE(out.text.find(kEnded), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("no connection to the server"), std::string::npos) << out.text;
}

// The application may name a savepoint as the connection names its own, even
// one it saw the connection set: the application's text always means the
// application's savepoint.
TEST_F(ServerResultTest, AnApplicationsSavepointNamedLikeTheConnectionsIsTheApplications) {
  exec("CREATE TABLE s (i INTEGER)");
  for (bool released : {false, true}) {
    SCOPED_TRACE(released ? "let go in a text that then fails" : "rolled back to");
    exec("DELETE FROM s");
    SqlOutcome out;
    ASSERT_TRUE(conn->begin(&out)) << out.text;
    // The last name the connection gave a savepoint of its own, and a name
    // made like it, for the one it would give the fourth text on.
    const std::string sent = traced([&] { exec("SELECT 1"); });
    const size_t at = sent.rfind("qmrt_statement_");
    ASSERT_NE(at, std::string::npos) << sent;
    size_t end = at;
    while (end < sent.size() && (std::isalnum(static_cast<unsigned char>(sent[end])) || sent[end] == '_')) ++end;
    const size_t number = sent.find_last_not_of("0123456789", end - 1) + 1;
    const std::string name =
        sent.substr(at, number - at) + std::to_string(std::stoul(sent.substr(number, end - number)) + 4);
    exec("SAVEPOINT " + name);
    exec("INSERT INTO s VALUES (1)");
    if (!released) {
      EXPECT_FALSE(conn->execute("SELECT 1/0", &out));
      exec("ROLLBACK TO SAVEPOINT " + name);
      exec("INSERT INTO s VALUES (2)");
      ASSERT_TRUE(conn->commit(&out)) << out.text;
      EXPECT_EQ(testing::query_rows(*conn, "SELECT i FROM s"), std::vector<std::string>{"2"});
      continue;
    }
    // Let go, the application's savepoint takes the connection's beneath it
    // along: the failure then leaves the transaction failed, as the server
    // leaves it, and the commit says so.
    exec("INSERT INTO s VALUES (2)");
    EXPECT_FALSE(conn->execute("RELEASE SAVEPOINT " + name + "; SELECT 1/0", &out));
    EXPECT_EQ(out.text, "division by zero");
    EXPECT_FALSE(conn->commit(&out));
    EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM s")[0], "0");
  }
}

// Texts as applications write them, drawn at random: one to four statements
// of inserts, a failing statement, savepoints set, let go of and rolled back
// to by names written plainly, in capitals, in quotes and in U& escapes,
// comments and literals holding ";" and backslashes, a change of how the
// server reads a backslash, routines named by key words, now and then the
// transaction ended and another begun, statements that fail in their own run
// with an SQLSTATE the protocol uses too, raised by a routine or an event
// trigger (naming a parameter or not), statements naming a few parameters or,
// now and then, thousands (past the most that can be described, past the
// most a statement may be given values for), a row a deferred key refuses
// and an END, which then fails and closes the transaction, as a COMMIT of a
// transaction that had failed does, which the server answers ROLLBACK (psql
// shows the tag; the connection fails saying why); after either, now and
// then, a retry: the texts of that transaction again, then a COMMIT; in a
// transaction that failed, now and then, a begin, the object's or a BEGIN
// text, which fails there and leaves it failed. Each
// runs through the connection in a transaction, begun where none is open as
// the transaction object and psql with AUTOCOMMIT off begin one, and
// directly through libpq, each text behind a
// savepoint of its own there that a failure goes back to (and a transaction
// the text began goes with its failure): both succeed or fail alike, in the
// same words where a statement naming many fails, hold the same rows and
// count the same runs after every text, the same rows at each commit, and the
// connection holds no more locks than the texts sent directly do, but for
// the savepoint around its last text.
TEST_F(ServerResultTest, RandomTextsRunAsTheyRunSentDirectly) {
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const auto [seed, texts] = testing::random_budget(89, 3000);
  constexpr int kTexts = 30;  // a transaction each round
  const int rounds = (texts + kTexts - 1) / kTexts;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  bool trigger = false;  // the event trigger counts and refuses
  auto pick = [&](size_t n) { return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(random)); };
  int row = 0;
  // The text's statements that the server answers ROLLBACK or COMMIT, in
  // order: 'T' a ROLLBACK TO, 'R' a ROLLBACK, 'C' a COMMIT (or END).
  std::string ends;
  auto name = [&]() -> std::string {
    static const char* const kNames[] = {"a", "A", "\"a\"", "U&\"\\0061\"", "u&\"!0061\" UESCAPE '!'",
                                         "b", "B", "\"b\"", "U&\"\\0062\"", "\"A\"",
                                         "\"x;y\"", "U&\"x\\003By\""};
    return kNames[pick(std::size(kNames))];
  };
  auto literal = [&]() -> std::string {
    static const char* const kLiterals[] = {
        "';'",      "'\\'",     "'\\', '; SAVEPOINT a; SELECT '", "E'\\\\;'", "E'\\';'",
        "$$;$$",    "$q$ '; RELEASE a $q$",     "'a''b;'",   "E'x'\n'\\'; SAVEPOINT b; SELECT '",
        "'x' -- it's\n';'", "U&'\\0041;'", "'\\' /* ; */"};
    return kLiterals[pick(std::size(kLiterals))];
  };
  // A savepoint set or not by how the server reads a backslash, or by a
  // literal going on past a line break.
  auto hidden = [&](bool backslash) -> std::string {
    return (backslash ? "SELECT 'a\\' AS x, '; SAVEPOINT " : "SELECT E'a'\n'\\'; SAVEPOINT ") + name() +
           (backslash ? "; SELECT ''' AS y" : "; SELECT ' AS y");
  };
  // A statement naming parameters, mostly a few, now and then thousands;
  // where it runs, they are its own.
  auto parameters = [&]() -> std::string {
    const size_t n = pick(12) ? 1 + pick(20) : pick(2) ? 7497 + pick(4) : 1000 + pick(69000);
    static const char* const kForms[][3] = {{"SELECT * FROM r WHERE i IN (", "$#::int", ")"},
                                            {"SELECT ARRAY[", "$#", "]"},
                                            {"INSERT INTO r VALUES ", "($#)", ""},
                                            {"SELECT 1 FROM r WHERE i = ANY(ARRAY[", "$#::int", "])"},
                                            {"PREPARE p@(", "int", ") AS SELECT $#"},
                                            {"CREATE OR REPLACE FUNCTION pg_temp.qel_price(int) RETURNS text "
                                             "LANGUAGE sql RETURN '$#' || $1", "", ""}};
    const auto& form = kForms[pick(std::size(kForms))];
    auto numbered = [&](std::string s, size_t i) {
      if (const size_t at = s.find('#'); at != std::string::npos) s.replace(at, 1, std::to_string(i));
      if (const size_t at = s.find('@'); at != std::string::npos) s.replace(at, 1, std::to_string(++row));
      return s;
    };
    // The last one only, or each in turn.
    std::string t = numbered(form[0], n);
    const bool each = pick(4) != 0;
    const size_t first = each ? 1 : n;
    for (size_t i = first; i <= n && *form[1]; ++i) t += (i > first ? ", " : "") + numbered(form[1], i);
    return t + numbered(form[2], n);
  };
  std::function<std::string()> statement = [&]() -> std::string {
    static const char* const kRoutines[] = {
        ("CREATE OR REPLACE FUNCTION pg_temp.atomic(begin int) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT begin "
         "end; SELECT CASE WHEN begin > 0 THEN 1 END AS end; END"),
        "CREATE OR REPLACE PROCEDURE pg_temp.savepoint() LANGUAGE sql BEGIN ATOMIC SELECT 1; END",
        "CREATE OR REPLACE FUNCTION pg_temp.rollback(int) RETURNS int LANGUAGE sql RETURN $1",
    };
    // Mostly what applications write, now and then a failure.
    const size_t kind = pick(70);
    if (kind < 12) return "INSERT INTO r VALUES (" + std::to_string(++row) + ")";
    if (kind < 22) return "SAVEPOINT " + name();
    if (kind < 28) return (pick(2) ? "RELEASE SAVEPOINT " : "RELEASE ") + name();
    if (kind < 34) {
      ends += 'T';
      return (pick(2) ? "ROLLBACK TO SAVEPOINT " : "ROLLBACK TO ") + name();
    }
    if (kind < 38) return "SELECT " + literal();
    if (kind < 41) return hidden(pick(2));
    if (kind < 43) {
      static const char* const kFailing[] = {"INSERT INTO r VALUES (1/0)", "SELECT nosuch FROM r", "SELECT $1"};
      return kFailing[pick(std::size(kFailing))];
    }
    if (kind < 48) {
      // Read by the server as before the change.
      const std::string set = std::string("SET standard_conforming_strings = ") + (pick(2) ? "on" : "off");
      return pick(4) ? set + "; " + hidden(true) + "; SAVEPOINT " + name() : set;
    }
    if (kind < 50) return kRoutines[pick(std::size(kRoutines))];
    if (kind < 52) {
      // A routine named BEGIN, then the transaction ended and another begun.
      const bool ended = pick(2);
      if (ended) ends += 'R';
      return std::string(
                 "CREATE OR REPLACE FUNCTION pg_temp.begin() RETURNS int LANGUAGE sql AS 'SELECT 1'") +
             (ended ? "; ROLLBACK; BEGIN" : "");
    }
    if (kind < 53) return "PREPARE p" + std::to_string(++row) + "(int) AS SELECT $1";
    if (kind < 54) {
      const bool commit = pick(2);
      ends += commit ? 'C' : 'R';
      return commit ? "COMMIT; BEGIN" : "ROLLBACK; BEGIN";
    }
    if (kind < 58) {
      // Counted, and failing in its run as the protocol refuses, or not.
      static const char* const kStates[] = {"08P01", "26000", "34000", "42P02", "22P03", ""};
      const std::string state = kStates[pick(std::size(kStates))];
      if (!trigger || pick(3) == 0) return "SELECT pg_temp.qel_refuse('" + state + "')";
      // Refused as named: qel_made_<state>; let be: qel_made, qel_made_p.
      std::string lower = state;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (pick(3) == 0)
        return "CREATE OR REPLACE PROCEDURE pg_temp.qel_made_" + (state.empty() ? "p" : lower) +
               "(int) LANGUAGE sql BEGIN ATOMIC SELECT $1; END";
      return "CREATE OR REPLACE FUNCTION pg_temp.qel_made" + (state.empty() ? "" : "_" + lower) +
             "(int) RETURNS int LANGUAGE sql RETURN " + (pick(4) ? "$1" : "1");
    }
    if (kind < 61) return "/* ; SAVEPOINT c /* ; */ */ " + statement();
    if (kind < 64) return statement() + " -- ; RELEASE a\n";
    if (kind < 66) return parameters();
    if (kind < 68) return "INSERT INTO k VALUES (" + std::to_string(++row) + ")";
    ends += 'C';
    return "END";
  };
  auto text = [&] {
    std::string t = statement();
    for (size_t n = pick(4); n > 0; --n) t += (pick(2) ? "; " : ";\n") + statement();
    return pick(4) ? t : t + ";";
  };

  SqlOutcome out;
  auto direct_conn = Connection::open_server(server->target("test"), 1000, &out);
  ASSERT_TRUE(direct_conn) << out.text;
  auto admin = Connection::open_server(server->target("test"), 1000, &out);
  ASSERT_TRUE(admin) << out.text;
  PGconn* mine = server_handle(*conn);
  PGconn* direct = server_handle(*direct_conn);
  // What a query answers, its first value; "" where it fails.
  auto ask = [](PGconn* pg, const std::string& sql) {
    PGresult* r = PQexec(pg, sql.c_str());
    std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return v;
  };
  auto command = [](PGconn* pg, const std::string& sql) {
    PGresult* r = PQexec(pg, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    const std::string tag = PQcmdStatus(r);
    PQclear(r);
    return ok ? tag : "";
  };
  const std::string kRows = "SELECT ':' || coalesce(string_agg(i::text, ',' ORDER BY i), '') FROM r";
  const std::string kLocks = "SELECT count(*) FILTER (WHERE pid = " + std::to_string(PQbackendPID(mine)) +
                             ") - count(*) FILTER (WHERE pid = " + std::to_string(PQbackendPID(direct)) +
                             ") FROM pg_catalog.pg_locks";
  const std::string kTables =
      "CREATE TEMP TABLE r (i INTEGER); CREATE TEMP TABLE kp (i INTEGER PRIMARY KEY); "
      "CREATE TEMP TABLE k (i INTEGER REFERENCES kp DEFERRABLE INITIALLY DEFERRED)";
  exec(kTables);
  ASSERT_EQ(command(direct, kTables), "CREATE TABLE");
  trigger = counted_runs({mine, direct});
  // Why the transaction sent directly failed, while it is so, for the
  // commit that ends it.
  std::string failed_why;
  auto failed_commit = [&] {
    return "The transaction failed earlier and was rolled back" + (failed_why.empty() ? "" : ": " + failed_why) + ".";
  };
  // The texts of the open transaction that ran, with their ends; after a
  // COMMIT that failed, now and then, a retry: they go again, then a COMMIT.
  std::vector<std::pair<std::string, std::string>> unit;
  std::deque<std::pair<std::string, std::string>> retry;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < kTexts; ++i) {
      // As the transaction object opens one, and psql with AUTOCOMMIT off.
      if (!conn->in_transaction()) {
        ASSERT_TRUE(conn->begin(&out)) << out.text;
        ASSERT_EQ(command(direct, "BEGIN"), "BEGIN");
      }
      // A transaction a text left failed goes on, mostly, from a savepoint;
      // now and then the application begins there, by the object's begin,
      // which is refused with nothing sent, or by a BEGIN text, which the
      // server refuses: neither closes it.
      const bool failed = PQtransactionStatus(direct) == PQTRANS_INERROR;
      if (failed && pick(4) == 0) {
        ASSERT_FALSE(conn->begin(&out));
        ASSERT_EQ(out.text, "The transaction failed" + (failed_why.empty() ? "" : ": " + failed_why) +
                                "; it must be rolled back before another transaction begins.");
        ASSERT_EQ(command(direct, "BEGIN"), "");
        ASSERT_EQ(PQtransactionStatus(mine), PQTRANS_INERROR);
      }
      ends.clear();
      std::string t;
      if (!retry.empty()) {
        std::tie(t, ends) = retry.front();
        retry.pop_front();
      } else if (failed && pick(6) == 0) {
        t = "BEGIN";
      } else {
        t = text();
        if (failed && pick(2)) {
          t = "ROLLBACK TO " + name() + ";\n" + t;
          ends.insert(ends.begin(), 'T');
        }
      }
      SCOPED_TRACE("round " + std::to_string(round) + ", text " + std::to_string(i) + ": " + t);
      const bool ran = conn->execute(t, &out);
      const auto before = PQtransactionStatus(direct);
      // Directly: behind a savepoint of its own, let go of after it unless
      // the text set, let go of or rolled back to one of its own, or ended
      // the transaction.
      const bool usable = PQtransactionStatus(direct) == PQTRANS_INTRANS;
      const std::string own = "qel_direct_" + std::to_string(round) + "_" + std::to_string(i);
      if (usable) {
        ASSERT_EQ(command(direct, "SAVEPOINT " + own), "SAVEPOINT");
      }
      ASSERT_EQ(PQsendQuery(direct, t.c_str()), 1);
      bool ran_directly = true, savepoints = false, began = false, committed = false;
      std::string failure, refused;
      size_t end = 0;
      while (PGresult* r = PQgetResult(direct)) {
        const auto status = PQresultStatus(r);
        if (ran_directly && status == PGRES_FATAL_ERROR) failure = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        ran_directly = ran_directly && status != PGRES_FATAL_ERROR;
        const std::string_view tag = PQcmdStatus(r);
        savepoints = savepoints || tag == "SAVEPOINT" || tag == "RELEASE" || tag == "ROLLBACK" || tag == "COMMIT";
        began = began || tag == "BEGIN";
        if (ran_directly && (tag == "ROLLBACK" || tag == "COMMIT") && end < ends.size()) {
          const char e = ends[end++];
          committed = committed || e == 'C';
          // A COMMIT of a transaction that had failed, which closes it.
          if (e == 'C' && tag == "ROLLBACK" && refused.empty()) refused = failed_commit();
        }
        PQclear(r);
      }
      if (usable && !ran_directly) {
        command(direct, "ROLLBACK TO SAVEPOINT " + own + "; RELEASE SAVEPOINT " + own);
      } else if (usable && !savepoints && !began) {
        ASSERT_EQ(command(direct, "RELEASE SAVEPOINT " + own), "RELEASE");
      }
      if (PQtransactionStatus(direct) != PQTRANS_INERROR)
        failed_why.clear();
      else if (!ran_directly && before == PQTRANS_INTRANS)
        failed_why = failure;
      // A transaction the text began after it ended the one it ran in goes
      // with what the text did in it.
      if (!ran_directly && began && PQtransactionStatus(direct) == PQTRANS_INERROR) command(direct, "ROLLBACK");
      ASSERT_EQ(ran, ran_directly && refused.empty()) << out.text;
      if (!ran) {
        ASSERT_EQ(out.text, ran_directly ? refused : failure);
      }
      // Whatever ended it, the transaction is closed once a text answered.
      ASSERT_FALSE(conn->ended_by_failure());
      ASSERT_EQ(conn->in_transaction(), PQtransactionStatus(direct) != PQTRANS_IDLE);
      ASSERT_EQ(ask(mine, kRows), ask(direct, kRows));
      const std::string counted = runs({mine, direct});
      ASSERT_EQ(counted.substr(0, counted.find('|')), counted.substr(counted.find('|') + 1)) << "runs";
      // Locks the connection holds over those sent directly.
      ASSERT_LE(std::stoi(ask(server_handle(*admin), kLocks)), 1);
      // A COMMIT that failed (a deferred key at the END, or a transaction
      // that had failed) closed its transaction: the retry is the next.
      if (!ran && (committed || ends.find('C') != std::string::npos) && !unit.empty() && retry.empty() && pick(2)) {
        retry.assign(unit.begin(), unit.end());
        retry.emplace_back("COMMIT", "C");
      }
      if (ran) unit.emplace_back(t, ends);
      if (!conn->in_transaction() || committed) unit.clear();
    }
    const bool failed = PQtransactionStatus(direct) == PQTRANS_INERROR;
    const bool committed = conn->commit(&out);
    ASSERT_EQ(committed, command(direct, "COMMIT") == "COMMIT") << out.text;
    if (failed) {
      ASSERT_EQ(out.text, failed_commit());
    }
    failed_why.clear();
    unit.clear();
    ASSERT_EQ(ask(mine, kRows), ask(direct, kRows)) << "round " << round << ", after the commit";
  }
}

// A URI's query holds keywords that libpq reads whole, whatever they hold: an
// "@" there is no piece of a password, and the connection's failure is told
// as libpq tells it.
TEST_F(ServerResultTest, AnAtInAURIsQueryIsNoPieceOfAPassword) {
  ServerTarget here;
  ASSERT_TRUE(here.add(server->keywords()));
  const std::string uri = "postgresql://" + here.value("user") + ":pw@/qel_no_such_db?host=" + here.value("host") +
                          (here.value("port").empty() ? "" : "&port=" + here.value("port")) +
                          "&application_name=me@x";
  ServerTarget t;
  ASSERT_TRUE(t.add(uri));
  SqlOutcome out;
  EXPECT_EQ(Connection::open_server(t, 50, &out), nullptr);
  EXPECT_NE(out.text.find("database \"qel_no_such_db\" does not exist"), std::string::npos) << out.text;
  for (const char* elsewhere :
       {"postgresql://u@nohost.invalid:5432/db?password=p@ss", "postgresql://nohost.invalid:5432/db?user=me@corp"}) {
    SCOPED_TRACE(elsewhere);
    ServerTarget there;
    ASSERT_TRUE(there.add(elsewhere));
    EXPECT_EQ(Connection::open_server(there, 50, &out), nullptr);
    EXPECT_NE(out.text.find("nohost.invalid"), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find("p@ss"), std::string::npos) << out.text;
  }
}

// A URI whose password holds an unencoded "@" or "/" is read by libpq with a
// piece of the password as the host or the port, which libpq's message for
// a connection that failed would name.
TEST(ConnectionFailureTextTest, APieceOfAPasswordInAURIsHostOrPortIsNotShown) {
  struct Case {
    const char* uri;
    const char* piece;  // of the password, never shown
  };
  const Case kCases[] = {
      {"postgresql://u:p@ss@nohost.invalid/db", "ss@nohost"},
      {"postgresql://u:pa/ss@nohost.invalid/db", "\"pa\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.uri);
    ServerTarget t;
    ASSERT_TRUE(t.add(c.uri));
    SqlOutcome out;
    EXPECT_EQ(Connection::open_server(t, 50, &out), nullptr);
    EXPECT_EQ(out.text.find(c.piece), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("percent-encoded"), std::string::npos) << out.text;
  }
  // A password that libpq reads whole: libpq's own message, without it.
  ServerTarget t;
  ASSERT_TRUE(t.add("postgresql://u:s3cret@nohost.invalid/db"));
  SqlOutcome out;
  EXPECT_EQ(Connection::open_server(t, 50, &out), nullptr);
  EXPECT_NE(out.text.find("nohost.invalid"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("s3cret"), std::string::npos) << out.text;
}

TEST(ConnectionFailureTextTest, EachMessageOnce) {
  const char* kGone =
      "server closed the connection unexpectedly\n"
      "\tThis probably means the server terminated abnormally\n"
      "\tbefore or while processing the request.\n";
  struct Case {
    std::string message;
    std::string text;
  };
  const std::string gone(kGone, std::strlen(kGone) - 1);
  const Case kCases[] = {
      {std::string(kGone) + kGone, gone},
      {"FATAL:  terminating connection due to administrator command\n" + std::string(kGone),
       "FATAL:  terminating connection due to administrator command\n" + gone},
      {"no connection to the server\n", "no connection to the server"},
      {"a\nb\na", "a\nb"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(connection_failure_text(c.message), c.text) << c.message;
}

}  // namespace
}  // namespace qmrt::data
