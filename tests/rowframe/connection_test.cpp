// Statements on a connection answer alike on both engines: a retrieval
// argument meets a column as a value of the column's type where it is one (on
// the server, an index on the column serves), and is read as the type its
// definition declares where it is not (2.5 compared with integers) or where the
// server's own types fail the statement, and a kept statement still runs after
// the table under it changed. The application's text runs as written: up to a
// NUL byte, in time linear in its length, waiting for another connection's
// lock as its statements would, and with its own savepoints as the database
// defines them.
// On SQLite, or on the test server (test_database.h).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <future>
#include <regex>
#include <thread>

#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"
#include "host/runtime/datetime.h"
#include "host/runtime/decimal.h"
#include "tests/rowframe/server_trace.h"
#include "tests/support/child_process.h"
#include "tests/support/growth.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/test_database.h"

namespace qmrt::data {
namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::on_server()) {
      server = std::make_unique<testing::ServerSchemas>();
      if (!server->ready()) return;
    }
    conn = testing::open_test_database(server.get(), dir.path(), "test");
    exec(
        "CREATE TABLE measures (id INTEGER PRIMARY KEY, qty INTEGER, code TEXT, amount NUMERIC(8,2), day "
        "DATE)");
    exec("INSERT INTO measures VALUES (1, 2, '2.5', 2.50, '2031-01-02'), (2, 3, 'x', 3, '2031-01-03')");
  }
  void exec(const std::string& sql) {
    SqlOutcome done;
    ASSERT_TRUE(conn->execute(sql, &done)) << done.text;
  }
  // A data store reading the ids of the rows of `table` that `where` selects,
  // with one argument `v` of the type named.
  void define(const std::string& where, const std::string& type, const std::string& table = "measures") {
    std::string error;
    auto d = parse_definition(
        R"({"objects": [{"type": "column", "name": "id", "coltype": "long"}],
            "retrieve": {"sql": "SELECT id FROM )" +
            table + " WHERE " + where + R"( ORDER BY id",
                         "arguments": [{"name": "v", "type": ")" +
            type + R"("}]}})",
        &error);
    ASSERT_TRUE(d) << error;
    ds.set_definition(d);
  }
  std::string ids() {
    std::string all;
    for (int64_t r = 1; r <= ds.row_count(); ++r)
      all += (all.empty() ? "" : ",") + std::to_string(ds.item(r, 1, Buffer::kPrimary)->as_whole());
    return all;
  }

  testing::TempDir dir;
  std::unique_ptr<testing::ServerSchemas> server;
  std::unique_ptr<Connection> conn;
  DataStore ds;
  SqlOutcome out;
};

TEST_F(ConnectionTest, AnArgumentIsReadAsItsDeclaredType) {
  struct Case {
    const char* where;
    const char* type;
    Value value;
    const char* ids;
  };
  const Case kCases[] = {
      {"qty < :v", "number", Double(2.5), "1"},  // no integer, yet compared with integers
      {"qty = :v", "number", Double(2), "1"},
      {"qty > :v", "decimal", DecimalValue(*decimal_from_text("2.5")), "2"},
      {"amount = :v", "number", Double(2.5), "1"},
      {"day >= :v", "datetime", DateTimeValue(*datetime_from_text("2031-01-02 12:00:00")),
       "2"},  // not cut down to its date
      {"(:v IS NULL OR qty = :v)", "long", Null(kTypeLong), "1,2"},
      // Types the column cannot compare with: read as the column's own, as
      // SQLite reads them.
      {"code = :v", "number", Double(2.5), "1"},
      {"qty = :v", "string", String("3"), "2"},
      {"code = :v", "string", String("x"), "2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.where) + " with a " + c.type);
    define(c.where, c.type);
    out = SqlOutcome{};
    EXPECT_GT(ds.retrieve(*conn, {c.value}, &out), 0);
    EXPECT_EQ(ids(), c.ids);
    // The outcome is the retrieval's, not that of a statement the server refused on the way.
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.dbcode, 0);
    EXPECT_EQ(out.text, "");
  }
}

// The column meets the argument as its own type: an index on it serves, a
// CHAR's trailing blanks do not count, and a NUMERIC beyond a double's exact
// integers compares exactly. A value that type cannot hold (2.5 for an
// integer) is compared by value, with the column converted.
TEST_F(ConnectionTest, AnArgumentTakesTheTypeOfTheColumnItMeets) {
  exec("CREATE TABLE big (id INT PRIMARY KEY, code CHAR(5), amount NUMERIC(20,0))");
  exec("CREATE INDEX big_code ON big (code)");
  exec(
      "INSERT INTO big VALUES (1, 'ab', 9007199254740992), (2, 'abc', 9007199254740993), "
      "(123456, 'ab', 5), (123457, 'x', 6)");
  // Rows enough that the server reads a few through an index rather than all.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO big SELECT i, 'c' || (i % 1000), i FROM n");
  exec("ANALYZE big");
  struct Case {
    const char* where;
    const char* type;
    Value value;
    const char* ids;
    bool index;        // on the server: the retrieve looks its rows up through an index
    bool server_only;  // a CHAR's blanks count on SQLite
  };
  const double k2p53 = 9007199254740992.0;
  const Case kCases[] = {
      {"id = :v", "number", Double(123456), "123456", true, false},
      {"id = :v", "long", Long(123456), "123456", true, false},
      {"code = :v", "string", String("ab"), "1,123456", true, false},
      {"code = :v", "string", String("ab "), "1,123456", true, true},
      {"amount = :v", "number", Double(k2p53), "1", false, false},  // no index on the column
      {"amount = :v", "decimal", DecimalValue(*decimal_from_text("9007199254740993")), "2", false, false},
      // None of the integer column's values: compared by value.
      {"id < :v", "number", Double(2.5), "1,2", false, false},
      {"id = :v", "number", Double(1e12), "", false, false},
  };
  for (const auto& c : kCases) {
    if (c.server_only && !server) continue;
    SCOPED_TRACE(std::string(c.where) + " with a " + c.type + ", answering " + c.ids);
    define(c.where, c.type, "big");
    SqlOutcome done;
    // The server counts the table's scans as they are made, within a
    // transaction.
    const std::string kScans =
        "SELECT seq_scan, idx_scan FROM pg_stat_xact_user_tables WHERE relname = 'big' "
        "AND schemaname = current_schema()";
    std::vector<std::string> before;
    if (server) {
      ASSERT_TRUE(conn->begin(&done)) << done.text;
      before = testing::query_rows(*conn, kScans);
    }
    out = SqlOutcome{};
    EXPECT_GE(ds.retrieve(*conn, {c.value}, &out), 0) << out.text;
    EXPECT_EQ(ids(), c.ids);
    EXPECT_EQ(out.dbcode, 0);
    if (!server) continue;
    auto after = testing::query_rows(*conn, kScans);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    auto count = [](const std::string& row, bool index) {
      return std::stoll(index ? row.substr(row.find('|') + 1) : row.substr(0, row.find('|')));
    };
    if (c.index) {
      EXPECT_EQ(count(after[0], false) - count(before[0], false), 0) << "scans of the whole table";
      EXPECT_EQ(count(after[0], true) - count(before[0], true), 1) << "scans through an index";
    }
    ASSERT_TRUE(conn->rollback(&done)) << done.text;
  }
}

TEST_F(ConnectionTest, AKeptStatementRunsAfterItsTableChanged) {
  std::string error;
  auto d = parse_definition(
      R"json({"objects": [{"type": "column", "name": "id", "coltype": "long"},
                          {"type": "column", "name": "qty", "coltype": "char(10)"}],
              "retrieve": {"sql": "SELECT id, qty FROM measures ORDER BY id"}})json",
      &error);
  ASSERT_TRUE(d) << error;
  ds.set_definition(d);
  ASSERT_EQ(ds.retrieve(*conn, {}, &out), 2) << out.text;
  // The same statement, kept, over a column of another type.
  exec("DROP TABLE measures");
  exec("CREATE TABLE measures (id INTEGER PRIMARY KEY, qty TEXT)");
  exec("INSERT INTO measures VALUES (5, 'five')");
  for (int round = 0; round < 2; ++round) {
    out = SqlOutcome{};
    ASSERT_EQ(ds.retrieve(*conn, {}, &out), 1) << out.text;
    EXPECT_EQ(out.dbcode, 0);
    EXPECT_EQ(ds.item(1, 2, Buffer::kPrimary)->as_text(), "five");
  }
  // Inside an open transaction too, which goes on.
  SqlOutcome done;
  ASSERT_TRUE(conn->begin(&done)) << done.text;
  exec("INSERT INTO measures VALUES (6, 'six')");
  if (server) exec("ALTER TABLE measures ALTER COLUMN qty TYPE VARCHAR(10)");
  EXPECT_EQ(ds.retrieve(*conn, {}, &out), 2) << out.text;
  EXPECT_TRUE(conn->commit(&done)) << done.text;
  EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM measures")[0], "2");
}

// The server types a parameter by its first use: "ts >= :v" makes :v a
// timestamp, for which "+ 1" is no operator. The declared type (a date) runs
// the statement.
TEST_F(ConnectionTest, AStatementTheServersTypesFailRunsWithTheDeclaredTypes) {
  if (!server) GTEST_SKIP() << "the server's own parameter types";
  exec("CREATE TABLE stamps (id INTEGER PRIMARY KEY, ts TIMESTAMP)");
  exec("INSERT INTO stamps VALUES (1, '2031-01-02 10:00:00'), (2, '2031-01-03 10:00:00')");
  define("ts >= :v AND ts < :v + 1", "date", "stamps");
  EXPECT_EQ(ds.retrieve(*conn, {DateValue(*date_from_text("2031-01-02"))}, &out), 1) << out.text;
  EXPECT_EQ(ids(), "1");
  EXPECT_EQ(out.dbcode, 0);
}

// A statement prepared with thousands of values runs as it runs sent
// directly, up to the most values a statement may number, in a transaction
// or not, and the connection and the transaction go on after it: a retrieve
// whose argument is read as its declared type (2.5, compared with
// integers), and an insert given every value. On the server, each costs the
// round trips of one of 7,498 values, and one value past the most is
// refused before anything is sent.
TEST_F(ConnectionTest, AStatementOfThousandsOfValuesRunsAndTheTransactionGoesOn) {
  exec("CREATE TABLE r (i INTEGER)");
  auto markers = [](int count, const char* each) {
    std::string all;
    for (int i = 0; i < count; ++i) all += (i ? ", " : "") + std::string(each);
    return all;
  };
  std::map<std::pair<bool, bool>, int> trips;  // of 7,498 values, by retrieve and transaction
  for (const int count : {7498, 7499, 8000, 32766, 32767}) {
    for (const bool retrieve : {true, false}) {
      for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(std::to_string(count) + (retrieve ? " values retrieved" : " values inserted") +
                     (in_transaction ? ", in a transaction" : ""));
        const bool refused = count > 32766;
        if (refused && !server) continue;  // SQLite's own limit is its build's
        SqlOutcome done;
        if (in_transaction) {
          ASSERT_TRUE(conn->begin(&done)) << done.text;
        }
        exec("INSERT INTO r VALUES (-1)");
        std::string sum;
        auto run = [&] {
          out = SqlOutcome{};
          if (retrieve) {
            define("qty < :v AND id IN (1, 2, " + markers(count - 1, "?") + ")", "number");
            EXPECT_EQ(ds.retrieve(*conn, {Double(2.5)}, &out), refused ? -1 : 1) << out.text;
            if (!refused) {
              EXPECT_EQ(ids(), "1");
            }
            return;
          }
          Statement* st = conn->prepare("INSERT INTO r SELECT sum(column1) FROM (VALUES " +
                                            markers(count, "(CAST(? AS INTEGER))") + ") AS v",
                                        &out);
          ASSERT_EQ(st != nullptr, !refused) << out.text;
          if (!st) return;
          for (int p = 1; p <= count; ++p) st->bind_integer(p, p);
          EXPECT_EQ(st->step(&out), StepResult::kDone) << out.text;
          EXPECT_EQ(st->changes(), 1);
          st->reset();
          sum = std::to_string(int64_t{count} * (count + 1) / 2);
        };
        if (server) {
          const int made = testing::messages(testing::server_trace(*conn, run), "ReadyForQuery");
          if (count == 7498) trips[std::make_pair(retrieve, in_transaction)] = made;
          EXPECT_EQ(made, refused ? 0 : trips[std::make_pair(retrieve, in_transaction)]);
          if (refused) {
            EXPECT_EQ(out.text, "variable number must be between ?1 and ?32766");
          }
        } else {
          run();
        }
        EXPECT_EQ(out.code, refused ? SqlOutcome::kFailure : SqlOutcome::kSuccess) << out.text;
        EXPECT_EQ(conn->in_transaction(), in_transaction);
        exec("INSERT INTO r VALUES (-2)");
        if (in_transaction) {
          ASSERT_TRUE(conn->commit(&done)) << done.text;
        }
        std::vector<std::string> kept{"-2", "-1"};
        if (!sum.empty()) kept.push_back(sum);
        EXPECT_EQ(testing::query_rows(*conn, "SELECT i FROM r ORDER BY i"), kept);
        exec("DELETE FROM r");
      }
    }
  }
}

// A text ends at its first NUL byte, as it always did: the statements before
// it run, and the call comes back.
TEST_F(ConnectionTest, ATextEndsAtANulByte) {
  const std::string text("INSERT INTO measures (id) VALUES (7);\0 INSERT INTO measures (id) VALUES (8)", 75);
  ASSERT_EQ(text.size(), 75u);
  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "on its own");
    exec("DELETE FROM measures WHERE id > 2");
    auto run = [&] {
      SqlOutcome o;
      if (in_transaction && !conn->begin(&o)) return "begin: " + o.text;
      const bool ran = conn->execute(text, &o);
      if (in_transaction && !conn->commit(&o)) return "commit: " + o.text;
      return (ran ? "ran, " : "failed: " + o.text + ", ") +
             testing::query_rows(*conn, "SELECT count(*) FROM measures WHERE id > 2")[0];
    };
    // A runner that did not get past the NUL would never come back: on
    // SQLite it runs in a child, stopped when its time is up.
    EXPECT_EQ(server ? std::optional(run()) : testing::run_in_child(run), "ran, 1");
  }
}

// One text of many statements: the runner reads each where it stands in the
// text, so ten times the statements take about ten times as long, where a
// copy of the rest of the text per statement took a hundred times as long.
// The work is this thread's alone, so its processor time is measured.
TEST_F(ConnectionTest, ATextOfManyStatementsTakesTimeInProportionToThem) {
  if (server) GTEST_SKIP() << "SQLite's reading of a text";
  exec("CREATE TABLE many (a INTEGER)");
  int64_t inserted = 0;
  auto running = [&](int statements) {
    std::string text = "BEGIN;";
    for (int i = 0; i < statements; ++i) text += " INSERT INTO many VALUES (" + std::to_string(i) + ");";
    text += " COMMIT";
    return [&, text, statements] {
      const double start = testing::thread_seconds();
      SqlOutcome o;
      EXPECT_TRUE(conn->execute(text, &o)) << o.text;
      const double took = testing::thread_seconds() - start;
      inserted += statements;
      return took;
    };
  };
  const double ratio = testing::times_as_long(running(10000), running(100000), 1);
  EXPECT_LT(ratio, 30) << "100,000 statements took " << ratio << " times as long as 10,000";
  EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM many")[0], std::to_string(inserted));
}

// A text of several statements out of a transaction waits for another
// connection's lock as each of its statements would on its own, whatever it
// read before it wrote, and with its own BEGIN after a read (SQLite waits
// for no lock that a transaction holding a read asks for). On SQLite the
// other holds the write lock, in either journal mode; on the server, a lock
// on the table that keeps writers out. What it then commits is what one run
// of its statements commits, reading the other's row once it waited, and
// reading last_insert_rowid() and calling a function as that one run does;
// a text that writes only a temporary table runs at once.
TEST_F(ConnectionTest, ATextWaitsForAnotherConnectionsLockAsItsStatementsWould) {
  exec("CREATE TABLE w (a INTEGER)");
  auto open = [&](int timeout_ms) {
    SqlOutcome o;
    auto c = server ? Connection::open_server(server->target("test"), timeout_ms, &o)
                    : Connection::open(dir.path().string() + "/test.db", timeout_ms, &o);
    EXPECT_TRUE(c) << o.text;
    return c;
  };
  auto waiting = open(10000);
  ASSERT_TRUE(waiting);
  int calls = 0;
  if (!server) {
    sqlite3_create_function_v2(
        sqlite_handle(*waiting), "counted", 1, SQLITE_UTF8, &calls,
        [](sqlite3_context* ctx, int, sqlite3_value** argv) {
          ++*static_cast<int*>(sqlite3_user_data(ctx));
          sqlite3_result_value(ctx, argv[0]);
        },
        nullptr, nullptr, nullptr);
  }
  struct Case {
    const char* text;
    bool sqlite = false;  // SQLite's own statements
    // The rows of w after it ("L": what last_insert_rowid() answered before it).
    std::vector<std::string> rows = {"2", "9"};
    int64_t counted = -1;  // rows the execute counts, where checked
    int calls = 0;         // of counted()
    bool at_once = false;  // runs before the other commits
  };
  const Case kCases[] = {
      {"SELECT count(*) FROM w; INSERT INTO w VALUES (2)"},
      {"SELECT count(*) FROM w; BEGIN; INSERT INTO w VALUES (2); COMMIT"},
      {"SELECT count(*) FROM w; BEGIN IMMEDIATE; INSERT INTO w VALUES (2); COMMIT", true},
      {"CREATE TEMP TABLE x (a INTEGER); SELECT count(*) FROM w; INSERT INTO w VALUES (2); DROP TABLE x"},
      {"INSERT INTO w VALUES (2); SELECT count(*) FROM w"},
      {"CREATE TEMP TABLE x (a INTEGER); INSERT INTO x SELECT a FROM w; INSERT INTO w SELECT a + 10 FROM x; "
       "DROP TABLE x",
       true,
       {"9", "19"},
       2},
      {"CREATE TEMP TABLE x (n INTEGER); INSERT INTO x SELECT last_insert_rowid() FROM measures LIMIT 1; "
       "INSERT INTO x VALUES (counted(7)), (7), (7); INSERT INTO w SELECT n FROM x; DROP TABLE x",
       true,
       {"L", "7", "7", "7", "9"},
       8,
       1},
      {"CREATE TEMP TABLE x (a INTEGER); BEGIN IMMEDIATE; INSERT INTO x SELECT a FROM w; "
       "INSERT INTO w VALUES (2); COMMIT; DROP TABLE x",
       true},
      {"CREATE TEMP TABLE x (a INTEGER); INSERT INTO x SELECT a FROM w; SELECT count(*) FROM x; DROP TABLE x",
       true,
       {"9"},
       1,
       0,
       true},
  };
  for (const bool wal : {false, true}) {
    if (wal && server) break;
    if (wal) exec("PRAGMA journal_mode = WAL");
    for (const Case& c : kCases) {
      if (c.sqlite && server) continue;
      SCOPED_TRACE(std::string(wal ? "WAL: " : "") + c.text);
      std::promise<void> held;
      std::thread holder([&] {
        auto h = open(1000);
        SqlOutcome o;
        EXPECT_TRUE(h->begin_write(&o)) << o.text;
        EXPECT_TRUE(h->execute("INSERT INTO w VALUES (9)", &o)) << o.text;
        if (server) {
          EXPECT_TRUE(h->execute("LOCK TABLE w IN EXCLUSIVE MODE", &o)) << o.text;
        }
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(h->commit(&o)) << o.text;
      });
      held.get_future().wait();
      const std::string last =
          server ? "" : std::to_string(sqlite3_last_insert_rowid(sqlite_handle(*waiting)));
      calls = 0;
      const auto start = std::chrono::steady_clock::now();
      SqlOutcome o;
      EXPECT_TRUE(waiting->execute(c.text, &o)) << o.text;
      EXPECT_EQ(o.code, SqlOutcome::kSuccess) << o.text;
      const auto waited = std::chrono::steady_clock::now() - start;
      holder.join();
      if (c.at_once) {
        EXPECT_LT(waited, std::chrono::milliseconds(150));
      } else {
        EXPECT_GE(waited, std::chrono::milliseconds(150));
      }
      EXPECT_FALSE(waiting->in_transaction());
      std::vector<std::string> rows = c.rows;
      std::replace(rows.begin(), rows.end(), std::string("L"), last);
      std::sort(rows.begin(), rows.end(),
                [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
      EXPECT_EQ(testing::query_rows(*conn, "SELECT a FROM w ORDER BY a"), rows);
      if (c.counted >= 0) {
        EXPECT_EQ(o.rows, c.counted);
      }
      EXPECT_EQ(calls, c.calls);
      exec("DELETE FROM w");
    }
  }
}

// On SQLite a SAVEPOINT out of a transaction begins one, and letting go of
// that savepoint commits it: so too in a text of several statements, where
// the savepoint takes over the transaction the connection began for the
// text, as the text's own BEGIN does (the server refuses a SAVEPOINT there).
TEST_F(ConnectionTest, ASavepointThatOpensTheTransactionIsTheApplications) {
  if (server) GTEST_SKIP() << "the server has no savepoint out of a transaction";
  struct Step {
    const char* text;
    bool open;        // a transaction is open after it
    const char* ids;  // of measures above 2, as the connection sees them
  };
  const std::vector<std::vector<Step>> kCases = {
      {{"INSERT INTO measures (id) VALUES (10); SAVEPOINT a; DELETE FROM measures", true, ""},
       {"ROLLBACK TO a", true, "10"},
       {"INSERT INTO measures (id) VALUES (11); RELEASE a", false, "10,11"}},
      {{"INSERT INTO measures (id) VALUES (10); SAVEPOINT a; SAVEPOINT b; INSERT INTO measures (id) VALUES (11)",
        true, "10,11"},
       {"RELEASE b", true, "10,11"},
       {"ROLLBACK TO A; RELEASE A; INSERT INTO measures (id) VALUES (12)", false, "10,12"}},
      {{"INSERT INTO measures (id) VALUES (10); SAVEPOINT a; INSERT INTO measures (id) VALUES (11); RELEASE a; "
        "INSERT INTO measures (id) VALUES (12)",
        false, "10,11,12"}},
      {{"SAVEPOINT a; INSERT INTO measures (id) VALUES (10)", true, "10"}, {"RELEASE a", false, "10"}},
  };
  for (const auto& steps : kCases) {
    SCOPED_TRACE(steps[0].text);
    exec("DELETE FROM measures WHERE id > 2");
    for (const Step& s : steps) {
      SqlOutcome o;
      EXPECT_TRUE(conn->execute(s.text, &o)) << s.text << ": " << o.text;
      EXPECT_EQ(conn->in_transaction(), s.open) << s.text;
      std::string ids;
      for (const auto& id : testing::query_rows(*conn, "SELECT id FROM measures WHERE id > 2 ORDER BY id"))
        ids += (ids.empty() ? "" : ",") + id;
      EXPECT_EQ(ids, s.ids) << s.text;
    }
    SqlOutcome o;
    ASSERT_TRUE(conn->rollback(&o)) << o.text;
  }
  // What the last steps left is kept: the savepoint's release committed it.
  EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM measures WHERE id > 2")[0], "1");
}

// The application's own savepoints, each set, rolled back to and let go in a
// text of its own inside a transaction, behave as the database defines them,
// whatever the engine does around each statement; a statement that fails
// between them takes back only its own work.
TEST_F(ConnectionTest, AnApplicationsSavepointsBehaveAsTheDatabaseDefinesThem) {
  struct Case {
    std::vector<const char*> texts;  // "!" first: the text fails
    const char* ids;                 // of measures above 2 after a commit
    bool server = false;             // the server's statements only
  };
  const Case kCases[] = {
      {{"SAVEPOINT a", "INSERT INTO measures (id) VALUES (11)", "ROLLBACK TO SAVEPOINT a",
        "INSERT INTO measures (id) VALUES (12)", "ROLLBACK TO SAVEPOINT a"},
       ""},
      {{"SAVEPOINT a", "INSERT INTO measures (id) VALUES (11)", "ROLLBACK TO SAVEPOINT a", "RELEASE SAVEPOINT a",
        "INSERT INTO measures (id) VALUES (12)"},
       "12"},
      {{"SAVEPOINT a", "INSERT INTO measures (id) VALUES (11)", "SAVEPOINT b", "INSERT INTO measures (id) VALUES (12)",
        "ROLLBACK TO SAVEPOINT a", "INSERT INTO measures (id) VALUES (13)", "RELEASE SAVEPOINT a"},
       "13"},
      {{"INSERT INTO measures (id) VALUES (11)", "SAVEPOINT a", "!INSERT INTO measures (id) VALUES (1)",
        "INSERT INTO measures (id) VALUES (12)", "ROLLBACK TO SAVEPOINT a", "INSERT INTO measures (id) VALUES (13)"},
       "11,13"},
      {{"SAVEPOINT a; INSERT INTO measures (id) VALUES (11)", "SAVEPOINT a", "INSERT INTO measures (id) VALUES (12)",
        "RELEASE SAVEPOINT a", "ROLLBACK TO SAVEPOINT a"},
       ""},
      // A text the database cannot read fails alone: the transaction goes on,
      // after a statement or after a savepoint.
      {{"INSERT INTO measures (id) VALUES (11)", "!SELEC 1", "INSERT INTO measures (id) VALUES (13)", "SAVEPOINT a",
        "!SELEC 2", "INSERT INTO measures (id) VALUES (14)"},
       "11,13,14"},
      // The text went back past the engine's own mark before it failed: on
      // the server the transaction stays failed, as the server leaves it,
      // until the application goes back to its savepoint.
      {{"SAVEPOINT a", "INSERT INTO measures (id) VALUES (11)",
        "!ROLLBACK TO SAVEPOINT a; INSERT INTO measures (id) VALUES (1)", "ROLLBACK TO SAVEPOINT a",
        "INSERT INTO measures (id) VALUES (12)"},
       "12"},
      // The server reads a text whole, by how backslashes read before it
      // (here only x is set), and a literal on past a line break: y, let go
      // of after it, is the one set before.
      {{"INSERT INTO measures (id) VALUES (11)", "SAVEPOINT y",
        "SET standard_conforming_strings = off; SELECT '\\', '; SAVEPOINT y; SELECT '; SAVEPOINT x", "RELEASE y",
        "INSERT INTO measures (id) VALUES (12)"},
       "11,12",
       true},
      {{"INSERT INTO measures (id) VALUES (11)", "SAVEPOINT y", "SELECT E'a'\n'\\'; SAVEPOINT y; SELECT '; SAVEPOINT x",
        "RELEASE y", "INSERT INTO measures (id) VALUES (12)"},
       "11,12",
       true},
  };
  for (const Case& c : kCases) {
    if (c.server && !server) continue;
    std::string texts;
    for (const char* t : c.texts) texts += std::string(texts.empty() ? "" : ", ") + t;
    SCOPED_TRACE(texts);
    exec("DELETE FROM measures WHERE id > 2");
    SqlOutcome done;
    ASSERT_TRUE(conn->begin(&done)) << done.text;
    for (std::string_view t : c.texts) {
      const bool fails = t.starts_with("!");
      if (fails) t.remove_prefix(1);
      EXPECT_EQ(conn->execute(std::string(t), &done), !fails) << t << ": " << done.text;
    }
    ASSERT_TRUE(conn->commit(&done)) << done.text;
    if (server) exec("RESET standard_conforming_strings");
    std::string ids;
    for (const auto& id : testing::query_rows(*conn, "SELECT id FROM measures WHERE id > 2 ORDER BY id"))
      ids += (ids.empty() ? "" : ",") + id;
    EXPECT_EQ(ids, c.ids);
  }
}

// A long transaction of the application's own savepoints, as applications
// write them: nested, named again, rolled back to past inner ones and past
// the connection's own, let go together with the connection's, set and let
// go in one text, with failing texts and ends of the transaction among them.
// Round after round, the connection leaves none of its own savepoints behind
// but the last one (no savepoint of the application's stays open after a
// round), the application's undo exactly what they should, and a failing
// text undoes only itself.
TEST_F(ConnectionTest, TheApplicationsSavepointsLeaveNoneOfTheConnectionsBehindHoweverLongTheTransaction) {
  exec("CREATE TABLE g (r INTEGER, k INTEGER, PRIMARY KEY (r, k))");
  struct Case {
    const char* what;
    std::vector<std::string> texts;  // "#k" inserts k in the round; "!" first: the text fails
    const char* kept;                // of the round's k, at its end
    bool server = false;             // the server's statements only
    bool ends = false;               // ends the transaction each round: fewer rounds show it
  };
  const Case kCases[] = {
      {"rolled back to the outer one past a guard, then set again",
       {"SAVEPOINT a", "#1", "SAVEPOINT b; #2", "#3", "ROLLBACK TO SAVEPOINT a", "SAVEPOINT c", "#4",
        "RELEASE SAVEPOINT a"},
       "4"},
      {"rolled back to the outer one past a guard, set again in a text of several",
       {"SAVEPOINT a; #1", "SAVEPOINT b; #2", "ROLLBACK TO SAVEPOINT a; #3; SAVEPOINT c", "#4",
        "ROLLBACK TO SAVEPOINT c", "RELEASE SAVEPOINT a"},
       "3"},
      {"rolled back to the outer one past a guard, set again and let go",
       {"SAVEPOINT a; #1", "SAVEPOINT b; #2", "ROLLBACK TO SAVEPOINT a", "SAVEPOINT c", "RELEASE SAVEPOINT a",
        "#3"},
       "3"},
      {"rolled back to the outer one past a guard and set again in one text, then let go",
       {"SAVEPOINT a", "SAVEPOINT b; #1", "ROLLBACK TO SAVEPOINT a; SAVEPOINT c", "RELEASE SAVEPOINT a",
        "#2"},
       "2"},
      {"deeper, rolled back to twice",
       {"SAVEPOINT a; SAVEPOINT b; #1", "SAVEPOINT c; #2", "ROLLBACK TO SAVEPOINT b", "SAVEPOINT d", "#3",
        "ROLLBACK TO SAVEPOINT a", "SAVEPOINT e; #4", "RELEASE SAVEPOINT e", "RELEASE SAVEPOINT a"},
       "4"},
      {"the same name set twice",
       {"SAVEPOINT a; #1", "SAVEPOINT a; #2", "ROLLBACK TO SAVEPOINT a", "#3", "RELEASE SAVEPOINT a",
        "ROLLBACK TO SAVEPOINT a", "#4", "RELEASE SAVEPOINT a"},
       "4"},
      {"the outer one let go, and the connection's with it",
       {"SAVEPOINT a", "#1", "SAVEPOINT b; #2", "#3; #4", "RELEASE SAVEPOINT a"},
       "1,2,3,4"},
      {"set and let go in one text",
       {"SAVEPOINT a; #1; RELEASE SAVEPOINT a", "SAVEPOINT b; #2; SAVEPOINT c; #3; RELEASE SAVEPOINT c",
        "ROLLBACK TO SAVEPOINT b; RELEASE SAVEPOINT b"},
       "1"},
      {"a failing text inside, then rolled back to",
       {"SAVEPOINT a", "#1", "!#5; #1", "#2", "!#1", "#3; SAVEPOINT b", "ROLLBACK TO SAVEPOINT a", "#4",
        "RELEASE SAVEPOINT a"},
       "4"},
      {"a failing text inside, then let go",
       {"SAVEPOINT a", "#1", "!#5; #1", "SAVEPOINT b", "!#6; #1", "#2", "RELEASE SAVEPOINT a"},
       "1,2"},
      {"a failing text that set and let go of its own",
       {"SAVEPOINT a; #1", "!SAVEPOINT c; #5; RELEASE SAVEPOINT c; #1", "SAVEPOINT b; #2",
        "RELEASE SAVEPOINT a"},
       "1,2"},
      {"committed and begun again in a text",
       {"SAVEPOINT a; #1", "SAVEPOINT b", "#2; COMMIT; BEGIN", "SAVEPOINT c; #3", "ROLLBACK TO SAVEPOINT c",
        "RELEASE SAVEPOINT c"},
       "1,2",
       false,
       true},
      {"rolled back and begun again in a text",
       {"#1; COMMIT; BEGIN", "SAVEPOINT a; #2", "SAVEPOINT b; #3", "ROLLBACK; BEGIN", "SAVEPOINT c; #4",
        "RELEASE SAVEPOINT c"},
       "1,4",
       false,
       true},
      {"committed and chained",
       {"SAVEPOINT a; #1", "SAVEPOINT b; #2", "COMMIT AND CHAIN", "SAVEPOINT c", "#3", "RELEASE SAVEPOINT c"},
       "1,2,3",
       true,
       true},
      {"rolled back and chained",
       {"#1; COMMIT AND CHAIN", "SAVEPOINT a; #2", "SAVEPOINT b; #3", "ROLLBACK AND CHAIN", "SAVEPOINT c; #4",
        "RELEASE SAVEPOINT c"},
       "1,4",
       true,
       true},
  };
  // The connection's own savepoints that the work set and did not let go of
  // itself, newest last: a RELEASE of one that went well (or failed) leaves
  // none of that name.
  std::vector<std::string> kept_set;
  auto take_names = [&](std::string_view sent) {
    const std::string_view kGuard = "qmrt_statement_";
    for (size_t at = sent.find(kGuard); at != std::string_view::npos; at = sent.find(kGuard, at + 1)) {
      size_t end = at + kGuard.size();
      while (end < sent.size() && (std::isalnum(static_cast<unsigned char>(sent[end])) || sent[end] == '_')) ++end;
      const std::string name(sent.substr(at, end - at));
      const std::string_view before = sent.substr(0, at);
      std::erase(kept_set, name);
      const bool set = before.ends_with("SAVEPOINT ") && !before.ends_with("TO SAVEPOINT ");
      if (set && !before.ends_with("RELEASE SAVEPOINT ")) kept_set.push_back(name);
    }
  };
  if (!server) {
    auto traced = [](unsigned, void* ctx, void* stmt, void*) {
      if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)))
        (*static_cast<decltype(take_names)*>(ctx))(sql);
      return 0;
    };
    sqlite3_trace_v2(sqlite_handle(*conn), SQLITE_TRACE_STMT, traced, &take_names);
  }
  auto run = [&](const std::function<void()>& work) {
    if (server)
      take_names(testing::server_trace(*conn, work));
    else
      work();
  };
  // Whether the savepoint is set, asked so that the transaction stays as it
  // was: one that is there is let go and set again, at the top, where the
  // last one the connection set stands.
  auto still_set = [&](const std::string& name) {
    if (server) {
      PGconn* pg = server_handle(*conn);
      auto runs = [&](const std::string& sql) {
        PGresult* r = PQexec(pg, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
      };
      if (runs("SAVEPOINT qel_asked; RELEASE SAVEPOINT " + name)) return runs("SAVEPOINT " + name);
      EXPECT_TRUE(runs("ROLLBACK TO SAVEPOINT qel_asked; RELEASE SAVEPOINT qel_asked"));
      return false;
    }
    sqlite3* db = sqlite_handle(*conn);
    if (sqlite3_exec(db, ("RELEASE " + name).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    return sqlite3_exec(db, ("SAVEPOINT " + name).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  // Each case as written, and on the server with its savepoints' names in
  // quotes, which the connection reads as the server does.
  std::vector<std::pair<Case, bool>> runs;
  for (const Case& c : kCases)
    for (const bool quoted : {false, true})
      if ((!c.server || server) && (!quoted || server)) runs.emplace_back(c, quoted);
  for (const auto& each : runs) {
    const Case& c = each.first;
    const bool quoted = each.second;
    SCOPED_TRACE(std::string(c.what) + (quoted ? ", the names in quotes" : ""));
    SqlOutcome done;
    ASSERT_TRUE(conn->begin(&done)) << done.text;
    kept_set.clear();
    const int kRounds = (c.ends ? 40 : 200) / (quoted ? 4 : 1);
    for (int round = 0; round < kRounds; ++round) {
      const std::string r = std::to_string(round);
      std::string kept;
      run([&] {
        for (std::string t : c.texts) {
          const bool fails = t.starts_with("!");
          if (fails) t.erase(0, 1);
          if (quoted) t = std::regex_replace(t, std::regex("SAVEPOINT ([a-z])\\b"), "SAVEPOINT \"$1\"");
          for (size_t at = t.find('#'); at != std::string::npos; at = t.find('#'))
            t.replace(at, 2, "INSERT INTO g VALUES (" + r + ", " + t[at + 1] + ")");
          ASSERT_EQ(conn->execute(t, &done), !fails) << "round " << round << ": " << t << ": " << done.text;
        }
        for (const auto& k : testing::query_rows(*conn, "SELECT k FROM g WHERE r = " + r + " ORDER BY k"))
          kept += (kept.empty() ? "" : ",") + k;
      });
      ASSERT_TRUE(conn->in_transaction()) << "round " << round;
      ASSERT_EQ(kept, c.kept) << "round " << round;
      // Newest first: asking of one that is set lets go of those above it.
      std::vector<std::string> set;
      std::copy_if(kept_set.rbegin(), kept_set.rend(), std::back_inserter(set), still_set);
      ASSERT_LE(set.size(), 1u) << "round " << round << ": " << set[0] << " and " << set[1] << " set";
      kept_set = set;
    }
    ASSERT_TRUE(conn->commit(&done)) << done.text;
    EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM g")[0],
              std::to_string(kRounds * (1 + std::count(c.kept, c.kept + std::strlen(c.kept), ','))));
    exec("DELETE FROM g");
  }
  if (!server) sqlite3_trace_v2(sqlite_handle(*conn), 0, nullptr, nullptr);
}

// A text that fails takes back what all its statements did, not only the
// failing one's, alike on both engines: inside a transaction, which goes on
// as it was before the text; out of one, where a transaction the text began
// goes too; what the text itself committed before it failed stays.
TEST_F(ConnectionTest, ATextThatFailsTakesBackWhatAllItsStatementsDid) {
  exec("CREATE TABLE m (a INTEGER PRIMARY KEY)");
  struct Case {
    bool in_transaction;
    const char* text;  // fails
    const char* kept;  // after INSERT 1 before it and INSERT 4 after it
    bool sqlite = false;  // a statement of SQLite's own
    // The text ended the transaction it ran in: no transaction is open after it.
    bool ended = false;
    bool server = false;  // the server's statements only
  };
  const Case kCases[] = {
      {true, "INSERT INTO m VALUES (2); INSERT INTO m VALUES (1); INSERT INTO m VALUES (3)", "1,4"},
      {false, "INSERT INTO m VALUES (2); INSERT INTO m VALUES (1); INSERT INTO m VALUES (3)", "1,4"},
      {true, "SAVEPOINT a; INSERT INTO m VALUES (2); INSERT INTO m VALUES (1)", "1,4"},
      {false, "BEGIN; INSERT INTO m VALUES (2); INSERT INTO m VALUES (1)", "1,4"},
      {false, "INSERT INTO m VALUES (2); BEGIN; INSERT INTO m VALUES (3); INSERT INTO m VALUES (1)", "1,4"},
      {false, "INSERT INTO m VALUES (2); COMMIT; INSERT INTO m VALUES (3); INSERT INTO m VALUES (1)", "1,2,4"},
      // What the text committed stays; the transaction it began after goes.
      {true, "INSERT INTO m VALUES (2); COMMIT; BEGIN; INSERT INTO m VALUES (3); INSERT INTO m VALUES (1)", "1,2,4",
       false, true},
      // So after a ROLLBACK, behind a routine named as a key word.
      {true,
       "CREATE FUNCTION begin() RETURNS int LANGUAGE sql AS 'SELECT 1'; ROLLBACK; BEGIN; INSERT INTO m VALUES (3); "
       "INSERT INTO m VALUES (3)",
       "4", false, true, true},
      // A statement with nothing to do runs inside the text's transaction too.
      {false, "INSERT INTO m VALUES (2); DROP TABLE IF EXISTS nosuch; INSERT INTO m VALUES (1)", "1,4"},
      // A PRAGMA that only reads runs inside the text's transaction.
      {false, "INSERT INTO m VALUES (2); PRAGMA foreign_keys; INSERT INTO m VALUES (1)", "1,4", true},
      {false, "INSERT INTO m VALUES (2); PRAGMA table_info(m); INSERT INTO m VALUES (1)", "1,4", true},
  };
  for (const Case& c : kCases) {
    if ((c.sqlite && server) || (c.server && !server)) continue;
    SCOPED_TRACE(std::string(c.in_transaction ? "in a transaction: " : "on its own: ") + c.text);
    exec("DELETE FROM m");
    SqlOutcome done;
    if (c.in_transaction) {
      ASSERT_TRUE(conn->begin(&done)) << done.text;
    }
    exec("INSERT INTO m VALUES (1)");
    EXPECT_FALSE(conn->execute(c.text, &done));
    EXPECT_NE(done.text, "");
    EXPECT_EQ(conn->in_transaction(), c.in_transaction && !c.ended);
    exec("INSERT INTO m VALUES (4)");
    if (c.in_transaction) {
      ASSERT_TRUE(conn->commit(&done)) << done.text;
    }
    std::string kept;
    for (const auto& a : testing::query_rows(*conn, "SELECT a FROM m ORDER BY a"))
      kept += (kept.empty() ? "" : ",") + a;
    EXPECT_EQ(kept, c.kept);
  }
  // A statement of SQLite's own that SQLite does not run, or does not
  // apply, inside a transaction still does, in a text of several
  // statements, after what the text did before it.
  if (!server) {
    const std::string before = testing::query_rows(*conn, "PRAGMA foreign_keys")[0];
    const std::string other = before == "1" ? "0" : "1";
    exec("SELECT 1; PRAGMA foreign_keys = " + other + "; SELECT 2");
    EXPECT_EQ(testing::query_rows(*conn, "PRAGMA foreign_keys")[0], other);
    exec("INSERT INTO m VALUES (5); PRAGMA foreign_keys = " + before + "; INSERT INTO m VALUES (6)");
    EXPECT_EQ(testing::query_rows(*conn, "PRAGMA foreign_keys")[0], before);
    exec("DELETE FROM m WHERE a = 5; VACUUM");
    exec("INSERT INTO m VALUES (7); VACUUM INTO '" + dir.path().string() + "/copy.db'");
    EXPECT_EQ(testing::query_rows(*conn, "SELECT group_concat(a) FROM (SELECT a FROM m ORDER BY a)")[0], "1,4,6,7");
    auto copy = Connection::open(dir.path().string() + "/copy.db", 50, &out);
    ASSERT_TRUE(copy) << out.text;
    EXPECT_EQ(testing::query_rows(*copy, "SELECT count(*) FROM m")[0], "4");
    // SQLite refuses to prepare the safety level's setting in a
    // transaction: it runs outside, as the others do, and a failure after it
    // is the failing statement's, saying what was committed.
    exec("INSERT INTO m VALUES (8); PRAGMA synchronous = OFF; INSERT INTO m VALUES (9)");
    EXPECT_EQ(testing::query_rows(*conn, "PRAGMA synchronous")[0], "0");
    SqlOutcome o;
    EXPECT_FALSE(conn->execute(
        "INSERT INTO m VALUES (10); PRAGMA synchronous = FULL; INSERT INTO nosuch VALUES (1)", &o));
    EXPECT_EQ(o.text,
              "no such table: nosuch (the statements before PRAGMA synchronous = FULL were committed)");
    EXPECT_EQ(testing::query_rows(*conn, "PRAGMA synchronous")[0], "2");
    EXPECT_EQ(testing::query_rows(*conn, "SELECT group_concat(a) FROM (SELECT a FROM m ORDER BY a)")[0],
              "1,4,6,7,8,9,10");
  }
}

// An execute counts the rows its text returned, inserted, updated or deleted,
// alike on both engines; a text that does none of it counts none, whatever
// ran before it.
TEST_F(ConnectionTest, AnExecuteCountsTheRowsItsTextReturnedOrWrote) {
  exec("CREATE TABLE r (a INTEGER)");
  struct Case {
    const char* text;
    int64_t rows;
  };
  const Case kCases[] = {
      {"", 0},
      {";;;", 0},
      {"-- nothing", 0},
      {"CREATE INDEX IF NOT EXISTS r_a ON r (a)", 0},
      {"SELECT a FROM r WHERE a < 3", 2},
      {"UPDATE r SET a = a WHERE a > 1", 2},
      {"DELETE FROM r WHERE a > 5", 0},
      {"INSERT INTO r VALUES (7); DELETE FROM r WHERE a = 7", 2},
  };
  for (bool in_transaction : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(in_transaction ? "in a transaction: " : "on its own: ") + c.text);
      SqlOutcome done;
      if (in_transaction) {
        ASSERT_TRUE(conn->begin(&done)) << done.text;
      }
      exec("DELETE FROM r");
      ASSERT_TRUE(conn->execute("INSERT INTO r VALUES (1), (2), (3)", &done)) << done.text;
      EXPECT_EQ(done.rows, 3);
      SqlOutcome o;
      ASSERT_TRUE(conn->execute(c.text, &o)) << o.text;
      EXPECT_EQ(o.rows, c.rows);
      if (in_transaction) {
        ASSERT_TRUE(conn->commit(&done)) << done.text;
      }
    }
  }
}

}  // namespace
}  // namespace qmrt::data
