// The application's text on SQLite: where the connection reads each statement
// ahead to end, and what it takes it to write; and texts drawn at random,
// run through the connection (some while another connection holds the write
// lock) and their statements one by one through SQLite under the
// connection's rule, with the same outcome.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/data/connection.h"
#include "host/data/sqlite/text.h"
#include "tests/support/random_budget.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::data {
namespace {

TEST(SqliteTextTest, EachStatementReadAheadEndsWhereSQLiteEndsItAndWritesWhatItNames) {
  using K = sqlite::Ahead;
  struct Case {
    const char* text;
    K::Kind kind;
    const char* schema = "";
    const char* table = "";
    const char* rest = "";  // the text after the statement
    bool creates_temp = false;
  };
  const Case kCases[] = {
      {"SELECT 1; INSERT INTO t VALUES (1)", K::kNone, "", "", " INSERT INTO t VALUES (1)"},
      {";; -- c\n SELECT ';' /* ; */ FROM \"a;b\"; X", K::kNone, "", "", " X"},
      {"INSERT INTO t VALUES (1)", K::kWrites, "", "t"},
      {"insert or replace into Main.\"T x\" select 1;", K::kWrites, "main", "t x"},
      {"REPLACE INTO [temp].t VALUES (1)", K::kWrites, "temp", "t"},
      {"UPDATE OR IGNORE t SET a = 1", K::kWrites, "", "t"},
      {"DELETE FROM aux.t WHERE a = 1", K::kWrites, "aux", "t"},
      {"WITH c(n) AS (SELECT 1) INSERT INTO t SELECT n FROM c", K::kWrites, "", "t"},
      {"WITH c(n) AS (SELECT (1)) SELECT n FROM c", K::kNone},
      // A WITH clause's tables may be named as key words.
      {"WITH replace AS (SELECT 7) INSERT INTO aux.u SELECT * FROM replace", K::kWrites, "aux", "u"},
      {"WITH RECURSIVE \"select\"(n) AS NOT MATERIALIZED (SELECT 1), vacuum AS MATERIALIZED (VALUES (2)) "
       "DELETE FROM t",
       K::kWrites, "", "t"},
      {"with pragma as (select 1) select * from pragma; VACUUM", K::kNone, "", "", " VACUUM"},
      {"WITH c AS SELECT 1", K::kWrites},
      {"CREATE TEMP TABLE IF NOT EXISTS x (a)", K::kWrites, "temp", "x", "", true},
      {"CREATE TABLE temp.x AS SELECT 1", K::kWrites, "temp", "x", "", true},
      {"CREATE TABLE x (a)", K::kWrites, "main", "x"},
      {"CREATE UNIQUE INDEX i ON x (a)", K::kWrites, "", "x"},
      {"CREATE INDEX aux.i ON x (a)", K::kWrites, "aux", "i"},
      {"CREATE TRIGGER tr AFTER INSERT ON x BEGIN INSERT INTO t VALUES (1); SELECT CASE WHEN 1 THEN 2 END; "
       "END; "
       "SELECT 2",
       K::kWrites, "", "x", " SELECT 2"},
      {"CREATE TEMP TRIGGER tr AFTER INSERT ON t BEGIN DELETE FROM x; END;", K::kWrites, "temp", "tr"},
      {"DROP TABLE IF EXISTS nosuch", K::kWrites, "", "nosuch"},
      {"DROP INDEX i", K::kWrites},
      {"ALTER TABLE t ADD COLUMN b", K::kWrites, "", "t"},
      {"ANALYZE", K::kWrites},
      {"BEGIN; COMMIT", K::kNone, "", "", " COMMIT"},
      {"BEGIN IMMEDIATE TRANSACTION", K::kLocks},
      {"begin exclusive", K::kLocks},
      {"END", K::kEnds},
      {"ROLLBACK TRANSACTION", K::kEnds},
      {"ROLLBACK TO a", K::kNone},
      {"ROLLBACK TRANSACTION TO SAVEPOINT a", K::kNone},
      {"SAVEPOINT a", K::kNone},
      {"VACUUM INTO 'x.db'", K::kOutside},
      {"ATTACH 'x.db' AS x", K::kOutside},
      {"PRAGMA synchronous = OFF", K::kOutside},
      {"PRAGMA main.temp_store(2)", K::kOutside},
      {"PRAGMA wal_checkpoint", K::kOutside},
      {"PRAGMA synchronous", K::kNone},
      {"PRAGMA table_info(t)", K::kNone},
      {"PRAGMA user_version = 3", K::kWrites, "main"},
      {"PRAGMA aux.user_version = 3", K::kWrites, "aux"},
      {"PRAGMA incremental_vacuum", K::kWrites, "main"},
      {"PRAGMA aux.optimize", K::kWrites, "aux"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string text(c.text);
    const sqlite::Ahead a = sqlite::read_ahead(text, 0);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.schema, c.schema);
    EXPECT_EQ(a.table, c.table);
    EXPECT_EQ(a.verb == K::kCreateTable && a.schema == "temp", c.creates_temp);
    EXPECT_EQ(text.substr(a.next), c.rest);
  }
  // A NUL ends the text.
  const std::string nul("SELECT 1;\0 DELETE FROM t", 24);
  EXPECT_EQ(sqlite::read_ahead(nul, sqlite::read_ahead(nul, 0).next).next, nul.size());
  EXPECT_TRUE(sqlite::is_vacuum(" /* x */ vacuum main"));
  EXPECT_TRUE(sqlite::is_vacuum(";; VACUUM"));
  EXPECT_FALSE(sqlite::is_vacuum("DROP TABLE IF EXISTS vacuum"));
}

// The folder's tests are compiled together: the helpers keep to a namespace.
namespace drawn {

// One statement of a drawn text, and what it is to the rule.
struct Drawn {
  // kOutside: a statement SQLite runs only outside a transaction.
  enum Kind : uint8_t { kOther, kOutside, kBegin, kEnd, kSavepoint, kRelease, kRollbackTo };
  std::string sql;
  Kind kind = kOther;
  std::string name = {};  // of a savepoint
  // It may change what a later statement's names name, or the triggers
  // that fire for it: what the statements after it write cannot be told
  // before they come.
  bool unsettles = false;
};

// The main database holds t, the one attached as aux holds u; x and y are
// temporary tables. Statements write each of them directly, through a
// temporary view or a temporary trigger (one on y writes t, one on t writes
// u, one on the view writes u), in a WITH clause whose table is named as a
// key word, or fail to prepare (an unknown schema, a syntax error, an
// incomplete statement, some read at first as statements run outside a
// transaction); VACUUM and pragmas run only outside one. Some fail and take
// the whole transaction back with them: a conflict clause of ROLLBACK, and
// the temporary trigger on z, whose every insert raises a rollback.
Drawn draw(std::mt19937& random, int& next_value, bool data = false) {
  const std::string v = std::to_string(next_value++);
  auto pick = [&](std::initializer_list<std::string> some) { return some.begin()[random() % some.size()]; };
  switch (random() % (data ? 23 : 44)) {
    case 0:
      return {"INSERT INTO t (a) VALUES (" + v + ")"};
    case 1:
      return {"INSERT INTO t (a) SELECT max(a) + 1 FROM t"};
    case 2:
      return {"UPDATE t SET n = n + 1 WHERE a % 2 = 0"};
    case 3:
      return {"DELETE FROM t WHERE a > 1000 AND a % 3 = 0"};
    case 4:
      return {"INSERT INTO t (a) VALUES (1)"};  // fails: there is one
    case 5:
      return {"PRAGMA user_version = " + v};
    case 6:
      return {pick({"PRAGMA user_version", "SELECT count(*) FROM t", "SELECT count(*) FROM u",
                    "WITH pragma AS (SELECT 1) SELECT count(*) FROM pragma"})};
    case 7:
      return {"CREATE TEMP TABLE IF NOT EXISTS " + pick({"x", "y"}) + " (a)"};
    case 8:
      return {"INSERT INTO x VALUES (" + v + ")"};
    case 9:
      return {"INSERT INTO x SELECT count(*) FROM " + pick({"t", "u"})};
    case 10:
      return {"INSERT INTO " + pick({"aux.u", "u"}) + " (a) VALUES (" + v + ")"};
    case 11:
      return {pick({"UPDATE u SET n = n + 1 WHERE a % 2 = 1", "DELETE FROM aux.u WHERE a % 3 = 0"})};
    case 12:
      return {"INSERT INTO y VALUES (" + v + ")"};
    case 13:
      return {"WITH replace AS (SELECT " + v + ") INSERT INTO u (a) SELECT * FROM replace"};
    case 14:
      return {"WITH \"select\"(k) AS (SELECT " + v + "), vacuum AS (SELECT 1) INSERT INTO " +
              pick({"t", "x"}) + " SELECT k FROM \"select\", vacuum"};
    case 15:
      return {"CREATE TEMP VIEW IF NOT EXISTS v AS SELECT a FROM t"};
    case 16:
      return {"DROP VIEW IF EXISTS v", Drawn::kOther, {}, true};
    case 17:
      return {"INSERT INTO v VALUES (" + v + ")"};  // through its trigger, if it has one
    case 18:
      return {pick({"CREATE TEMP TRIGGER IF NOT EXISTS on_y AFTER INSERT ON y BEGIN "
                    "INSERT OR IGNORE INTO t (a) VALUES (new.a + 100000); END",
                    "CREATE TEMP TRIGGER IF NOT EXISTS on_t AFTER UPDATE ON t BEGIN "
                    "INSERT OR REPLACE INTO u (a, n) VALUES (new.a, new.n); END",
                    "CREATE TEMP TRIGGER IF NOT EXISTS on_v INSTEAD OF INSERT ON v BEGIN "
                    "INSERT OR IGNORE INTO u (a) VALUES (new.a); END"}),
              Drawn::kOther,
              {},
              true};
    case 19:
      return {"DROP TRIGGER IF EXISTS " + pick({"on_y", "on_t", "on_v"}), Drawn::kOther, {}, true};
    case 20:
      return {
          pick({"DROP TABLE IF EXISTS nosuch", "DROP INDEX IF EXISTS nosuch", "PRAGMA incremental_vacuum"})};
    case 21:
      return {pick({"VACUUM nosuch", "PRAGMA nosuch.synchronous = OFF", "PRAGMA nosuch.wal_checkpoint",
                    "ATTACH 'nosuch.db'", "VACUUM INTO", "DETACH", "PRAGMA temp_store = 2 junk",
                    "INSERT INTO nosuch VALUES (1)", "SELEC 1", "INSERT INTO t VALUES (",
                    "DROP TABLE nosuch.t"})};
    case 22:
      return {pick({"VACUUM", "PRAGMA synchronous = " + pick({"OFF", "0"}),
                    "PRAGMA foreign_keys = " + pick({"ON", "OFF"})}),
              Drawn::kOutside};
    case 23:
      return {"BEGIN", Drawn::kBegin};
    case 24:
      return {random() % 2 ? "COMMIT" : "END", Drawn::kEnd};
    case 25:
      return {"ROLLBACK", Drawn::kEnd};
    case 26:
    case 27: {
      const std::string n = random() % 2 ? "a" : "b";
      return {"SAVEPOINT " + n, Drawn::kSavepoint, n};
    }
    case 28:
    case 29: {
      const std::string n = random() % 2 ? "a" : "b";
      return {"RELEASE " + n, Drawn::kRelease, n};
    }
    case 30:
    case 31: {
      const std::string n = random() % 2 ? "a" : "b";
      return {"ROLLBACK TO " + n, Drawn::kRollbackTo, n};
    }
    case 32:
      return {"INSERT OR ROLLBACK INTO t (a) VALUES (1)"};
    case 33:
      return {"INSERT INTO z VALUES (" + v + ")"};
    default:
      // The statements before those of transactions again, so that texts
      // hold more of them.
      return draw(random, next_value, true);
  }
}

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string one(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  std::string v = "?";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "null";
  sqlite3_finalize(st);
  return v;
}

// What the databases hold, as their connection sees them ("?" for a table
// that is not there), and whether a transaction is open there.
std::string state(sqlite3* db) {
  auto rows = [&](const std::string& table, const std::string& columns) {
    return one(db, "SELECT group_concat(r) FROM (SELECT " + columns + " AS r FROM " + table + " ORDER BY a)");
  };
  return "t " + rows("t", "a || ':' || n") + "; u " + rows("aux.u", "a || ':' || n") + "; x " +
         rows("x", "a") + "; y " + rows("y", "a") + "; temp " +
         one(db, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_temp_master ORDER BY name)") +
         "; version " + one(db, "PRAGMA user_version") + (sqlite3_get_autocommit(db) ? "" : "; open");
}

// The statements of a text run one by one through SQLite under the
// connection's rule: out of a transaction, a text of several statements runs
// in one that begins at its first statement that writes and commits at its
// end, which the text's BEGIN takes over (and its COMMIT, END or ROLLBACK
// ends), and its SAVEPOINT too, which then commits when let go of; a
// statement run only outside a transaction commits it first, and runs on its
// own; a text that fails takes back what all its statements did (but what
// such a statement committed, which its answer then says): a transaction that
// began within it goes, and in the one open before it, what it did since it
// began. Where a statement that failed took back a transaction open before
// the text, the next commit of the connection's fails saying so, and so
// does a COMMIT of the text's that finds none open, until the text's BEGIN,
// COMMIT or ROLLBACK (which answers as SQLite does), or the connection's
// commit or rollback, closes it. In the application's unit of work (`unit`),
// a transaction begins before each text where none is open, as psql with
// AUTOCOMMIT off begins one, but for one so ended: until it is closed, no
// statement of a text runs but a COMMIT or ROLLBACK, and that ROLLBACK
// succeeds; a BEGIN of the text's, or the connection's begin, fails saying
// that a rollback goes first, and closes nothing.
class Reference {
 public:
  explicit Reference(sqlite3* db) : db_(db) {}
  void reset() {
    marks_.clear();
    guards_ = 0;
    failed_.reset();
  }
  void set_unit(bool unit) { unit_ = unit; }
  bool ended() const { return failed_.has_value(); }

  // The connection's begin: its answer. Out of the unit of work, it begins
  // the next transaction after one the engine ended, as a BEGIN does.
  std::string begin() {
    if (failed_ && unit_) return "failed (" + begin_refused() + ")";
    failed_.reset();
    if (sqlite3_get_autocommit(db_)) exec(db_, "BEGIN");
    return "ok";
  }

  // The connection's commit (or rollback): its answer.
  std::string end(bool commit) {
    std::string answer = "ok";
    if (commit && failed_) {
      exec(db_, "ROLLBACK");
      answer = "failed (" + failed_commit() + ")";
    } else if (!sqlite3_get_autocommit(db_) && !exec(db_, commit ? "COMMIT" : "ROLLBACK")) {
      answer = "failed (" + std::string(sqlite3_errmsg(db_)) + ")";
    }
    failed_.reset();
    marks_.clear();
    return answer;
  }

  bool run(const std::vector<Drawn>& text, int64_t* rows, std::string* answer) {
    const bool several = text.size() > 1;
    std::string guard;
    if (several && !sqlite3_get_autocommit(db_)) {
      guard = "guard_" + std::to_string(++guards_);
      exec(db_, "SAVEPOINT " + guard);
      marks_.push_back({guard, kGuard});
    }
    bool own = false;
    bool opening = false;
    int begun = 0;
    bool ok = true;
    std::string committed_before;
    *rows = 0;
    if (failed_ && sqlite3_get_autocommit(db_) && !unit_) ran_after_ = true;
    for (const Drawn& s : text) {
      // As the text has it: an incomplete statement ends at the next ";".
      const std::string statement = s.sql + (&s == &text.back() ? "" : ";");
      if (several && own && s.kind == Drawn::kOutside) {
        exec(db_, "COMMIT");
        committed_before = s.sql;
        own = false;
      }
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db_, statement.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        *answer = sqlite3_errmsg(db_);
        ok = false;
        break;
      }
      const bool control = s.kind != Drawn::kOther;
      if (failed_ && unit_ && s.kind != Drawn::kEnd) {
        sqlite3_finalize(st);
        *answer = s.kind == Drawn::kBegin ? begin_refused()
                                          : "The database rolled the transaction back: " + *failed_ +
                                                "; no statement runs in it until it is rolled back.";
        ok = false;
        break;
      }
      if (several && own && s.kind == Drawn::kBegin) {
        own = false;
        failed_.reset();
        sqlite3_finalize(st);
        continue;
      }
      if (several && own && s.kind == Drawn::kSavepoint) {
        own = false;
        opening = true;
      }
      if (several && !own && sqlite3_get_autocommit(db_) && !control && !sqlite3_stmt_readonly(st)) {
        exec(db_, "BEGIN");
        own = true;
        ++begun;
      }
      const bool was_open = !sqlite3_get_autocommit(db_);
      const bool ended = failed_.has_value();
      const int64_t changed = sqlite3_total_changes64(db_);
      int64_t returned = 0;
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++returned;
      if (rc != SQLITE_DONE) *answer = sqlite3_errmsg(db_);
      const bool columns = sqlite3_column_count(st) > 0;
      sqlite3_finalize(st);
      if (!was_open && !sqlite3_get_autocommit(db_)) ++begun;
      if (rc != SQLITE_DONE && was_open && sqlite3_get_autocommit(db_) && begun == 0) {
        failed_ = *answer;
        ran_after_ = false;
      }
      // The application's BEGIN, ROLLBACK, or COMMIT finding none open,
      // closes what the engine ended; in the unit of work, that ROLLBACK
      // succeeds, and that COMMIT fails saying why.
      const bool rollback = s.sql == "ROLLBACK";
      if (s.kind == Drawn::kBegin && rc == SQLITE_DONE) {
        failed_.reset();
      } else if (s.kind == Drawn::kEnd && (rc == SQLITE_DONE || !sqlite3_get_autocommit(db_))) {
        if (rollback) failed_.reset();
      } else if (s.kind == Drawn::kEnd) {
        if (rollback && ended && unit_)
          rc = SQLITE_DONE;
        else if (!rollback && ended)
          *answer = failed_commit();
        failed_.reset();
      }
      if (rc != SQLITE_DONE) {
        ok = false;
        break;
      }
      *rows += columns ? returned : sqlite3_total_changes64(db_) != changed ? sqlite3_changes64(db_) : 0;
      if (follow(s, std::exchange(opening, false))) exec(db_, "COMMIT");
      if (sqlite3_get_autocommit(db_)) {
        own = false;
        marks_.clear();
      }
    }
    if (ok && own) exec(db_, "COMMIT");
    if (!ok && !sqlite3_get_autocommit(db_) && begun > 0) {
      exec(db_, "ROLLBACK");
    } else if (!ok && !guard.empty()) {
      auto it = std::find_if(marks_.begin(), marks_.end(), [&](const Mark& m) { return m.name == guard; });
      if (it != marks_.end()) {
        marks_.erase(it, marks_.end());
        exec(db_, "ROLLBACK TO " + guard + "; RELEASE " + guard);
      }
    }
    while (!marks_.empty() && marks_.back().kind == kGuard) {
      exec(db_, "RELEASE " + marks_.back().name);
      marks_.pop_back();
    }
    if (sqlite3_get_autocommit(db_)) marks_.clear();
    if (!ok && !committed_before.empty())
      *answer += " (the statements before " + committed_before + " were committed)";
    return ok;
  }

 private:
  enum MarkKind : uint8_t { kGuard, kApplications, kOpening };
  struct Mark {
    std::string name;
    MarkKind kind;
  };
  // The savepoints after statement `s` went well; true where it let go of
  // the one that took the text's transaction over.
  bool follow(const Drawn& s, bool opening) {
    if (s.kind == Drawn::kSavepoint) {
      marks_.push_back({s.name, opening ? kOpening : kApplications});
    } else if (s.kind == Drawn::kRelease || s.kind == Drawn::kRollbackTo) {
      auto it = std::find_if(marks_.rbegin(), marks_.rend(), [&](const Mark& m) { return m.name == s.name; });
      if (it == marks_.rend()) return false;
      auto from = s.kind == Drawn::kRelease ? std::prev(it.base()) : it.base();
      const bool commits = from != marks_.end() && from->kind == kOpening;
      marks_.erase(from, marks_.end());
      return commits;
    } else if (s.kind == Drawn::kEnd) {
      marks_.clear();
    }
    return false;
  }

  std::string begin_refused() const {
    return "The database rolled the transaction back: " + *failed_ +
           "; it must be rolled back before another transaction begins.";
  }

  std::string failed_commit() const {
    return "The transaction failed earlier and was rolled back: " + *failed_ +
           (ran_after_ ? "; the statements run since then ran outside it, each on its own." : ".");
  }

  sqlite3* db_;
  std::vector<Mark> marks_;
  int guards_ = 0;
  std::optional<std::string> failed_;  // why the engine took back the transaction open before
  bool ran_after_ = false;             // a text ran outside a transaction since
  bool unit_ = false;
};

}  // namespace drawn

// A text out of a transaction, in either journal mode: one that fails keeps
// nothing of it, but what a statement run only outside a transaction
// committed before it (and its message says so), and a statement that fails
// to prepare is never taken for one; a VACUUM after empty statements runs.
// Another connection holds the write lock of the main database or of one
// attached as aux: the text waits for it only where its statements write
// that database (a trigger's write, a CTE named as a key word, a pragma
// without a value included), finishing after the other commits; else it
// finishes before, under any busy timeout.
TEST(SqliteTextsTest, ATextThatFailsKeepsNothingAndWaitsOnlyForTheLocksItsStatementsTake) {
  enum Locked : uint8_t { kNone, kMain, kAux };
  struct Case {
    const char* setup;  // on the connection first: AUX is the attached file
    const char* text;
    const char* answer;  // "" where the text succeeds
    const char* rows;    // of t and aux.u after it (and the other's commit)
    Locked locked = kNone;
    bool waits = false;    // the text finishes after the other commits
    int timeout_ms = 500;  // where it waits: 3 s
  };
  const Case kCases[] = {
      {"", "INSERT INTO t VALUES (1, 'x'); VACUUM nosuch", "unknown database nosuch", "t: ; u: "},
      {"", "INSERT INTO t VALUES (1, 'x'); PRAGMA nosuch.synchronous = OFF", "unknown database nosuch",
       "t: ; u: "},
      {"", "INSERT INTO t VALUES (1, 'x'); PRAGMA nosuch.wal_checkpoint", "unknown database nosuch",
       "t: ; u: "},
      {"", "INSERT INTO t VALUES (1, 'x'); ATTACH 'foo.db'", "incomplete input", "t: ; u: "},
      {"", "INSERT INTO t VALUES (1, 'x'); VACUUM INTO", "incomplete input", "t: ; u: "},
      {"", "INSERT INTO t VALUES (1, 'x'); DETACH", "incomplete input", "t: ; u: "},
      {"CREATE TEMP TABLE y (a)", "INSERT INTO t VALUES (1, 'x'); PRAGMA temp_store = 2 junk",
       "near \"junk\": syntax error", "t: ; u: "},
      {"", "INSERT INTO t VALUES (1, 'x'); PRAGMA synchronous = OFF; INSERT INTO nosuch VALUES (1)",
       "no such table: nosuch (the statements before PRAGMA synchronous = OFF were committed)",
       "t: 1|x; u: "},
      {"", "INSERT INTO t VALUES (1, 'x'); PRAGMA synchronous = OFF; COMMIT",
       "cannot commit - no transaction is active (the statements before PRAGMA synchronous = OFF were "
       "committed)",
       "t: 1|x; u: "},
      {"",
       "INSERT INTO t VALUES (1, 'x'); VACUUM; INSERT INTO t VALUES (2, 'y'); INSERT INTO nosuch VALUES (1)",
       "no such table: nosuch (the statements before VACUUM were committed)", "t: 1|x; u: "},
      {"", ";VACUUM", "", "t: ; u: "},
      {"", "INSERT INTO t VALUES (1, 'x');; VACUUM", "", "t: 1|x; u: "},
      {"ATTACH 'AUX' AS aux; CREATE TEMP TABLE y (a)",
       "INSERT INTO y VALUES (1); INSERT INTO t VALUES (2, 'main')", "", "t: 2|main; u: 100|other", kAux},
      {"ATTACH 'AUX' AS aux", "INSERT INTO t VALUES (3, 'main'); DROP INDEX IF EXISTS i", "",
       "t: 3|main; u: 100|other", kAux},
      {"CREATE TEMP TABLE y (a)", "INSERT INTO y VALUES (1); DROP TABLE IF EXISTS nosuch", "",
       "t: 100|other; u: ", kMain, false, 0},
      {"CREATE TEMP TABLE y (a); CREATE TEMP VIEW v AS SELECT 1", "INSERT INTO y VALUES (1); DROP VIEW v", "",
       "t: 100|other; u: ", kMain},
      {"CREATE TEMP TABLE y (a); CREATE TEMP TABLE x (a); "
       "CREATE TEMP TRIGGER tx AFTER INSERT ON x BEGIN INSERT INTO t (b) VALUES ('trigger'); END",
       "INSERT INTO y VALUES (1); SELECT count(*) FROM t; INSERT INTO x VALUES (2)", "",
       "t: 100|other,101|trigger; u: ", kMain, true},
      {"ATTACH 'AUX' AS aux; "
       "CREATE TEMP TRIGGER tu AFTER UPDATE ON t BEGIN INSERT INTO u VALUES (new.a, 'trigger'); END",
       "INSERT INTO t VALUES (5, 'x'); SELECT count(*) FROM aux.u; UPDATE t SET b = 'y' WHERE a = 5", "",
       "t: 5|y; u: 5|trigger,100|other", kAux, true},
      {"ATTACH 'AUX' AS aux",
       "INSERT INTO t VALUES (6, 'x'); SELECT count(*) FROM aux.u; "
       "WITH replace AS (SELECT 7, 'cte') INSERT INTO aux.u SELECT * FROM replace",
       "", "t: 6|x; u: 7|cte,100|other", kAux, true},
      {"", "CREATE TEMP TABLE q (a); SELECT count(*) FROM t; PRAGMA incremental_vacuum", "",
       "t: 100|other; u: ", kMain, true},
      // A temporary trigger on t, which SQLite names as a write of the main
      // schema, writes only the temporary one.
      {"",
       "CREATE TEMP TRIGGER tt AFTER UPDATE ON t BEGIN SELECT 1; END; SELECT count(*) FROM t; "
       "INSERT INTO t VALUES (8, 'x')",
       "", "t: 8|x,100|other; u: ", kMain, true},
  };
  for (const bool wal : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(wal ? "WAL: " : "") + c.text);
      testing::TempDir dir;
      const std::string main_file = dir.file("main.db");
      const std::string aux_file = dir.file("aux.db");
      for (const auto& [file, sql] : {std::pair{main_file,
                                                "CREATE TABLE t (a INTEGER PRIMARY KEY, b); "
                                                "CREATE INDEX i ON t (b)"},
                                      std::pair{aux_file, "CREATE TABLE u (a, b)"}}) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_TRUE(drawn::exec(db, std::string(wal ? "PRAGMA journal_mode = WAL; " : "") + sql));
        sqlite3_close(db);
      }
      SqlOutcome o;
      auto conn = Connection::open(main_file, c.waits ? 3000 : c.timeout_ms, &o);
      ASSERT_TRUE(conn) << o.text;
      // Not a test of the disk: no text waits for one.
      ASSERT_TRUE(drawn::exec(sqlite_handle(*conn), "PRAGMA synchronous = OFF"));
      std::string setup = c.setup;
      if (const size_t at = setup.find("AUX"); at != std::string::npos) setup.replace(at, 3, aux_file);
      if (!setup.empty()) {
        ASSERT_TRUE(conn->execute(setup, &o)) << o.text;
      }
      std::promise<void> held;
      std::promise<void> done;
      std::thread holder;
      if (c.locked != kNone) {
        holder = std::thread([&] {
          sqlite3* h = nullptr;
          sqlite3_open((c.locked == kMain ? main_file : aux_file).c_str(), &h);
          sqlite3_busy_timeout(h, 5000);
          EXPECT_TRUE(drawn::exec(h, std::string("PRAGMA synchronous = OFF; BEGIN IMMEDIATE; INSERT INTO ") +
                                         (c.locked == kMain ? "t" : "u") + " VALUES (100, 'other')"))
              << sqlite3_errmsg(h);
          held.set_value();
          if (c.waits)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
          else
            done.get_future().wait();
          EXPECT_TRUE(drawn::exec(h, "COMMIT")) << sqlite3_errmsg(h);
          sqlite3_close(h);
        });
        held.get_future().wait();
      }
      const auto start = std::chrono::steady_clock::now();
      const bool ok = conn->execute(c.text, &o) && o.ok();
      const auto took = std::chrono::steady_clock::now() - start;
      if (c.locked != kNone) {
        done.set_value();
        holder.join();
      }
      EXPECT_FALSE(conn->in_transaction());
      conn.reset();
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(main_file.c_str(), &db), SQLITE_OK);
      ASSERT_TRUE(drawn::exec(db, "ATTACH '" + aux_file + "' AS aux"));
      auto rows = [&](const char* table) {
        return drawn::one(
            db, std::string("SELECT coalesce(group_concat(r), '') FROM (SELECT a || '|' || b AS r FROM ") +
                    table + " ORDER BY a)");
      };
      const bool waited = took >= std::chrono::milliseconds(150);
      EXPECT_EQ(std::string(ok ? "" : o.text) + "; t: " + rows("t") + "; u: " + rows("u") +
                    (waited ? "; waited" : ""),
                std::string(c.answer) + "; " + c.rows + (c.waits ? "; waited" : ""));
      sqlite3_close(db);
    }
  }
}

// Texts of one to four statements drawn from the grammar above, an empty
// statement now and then between them or first, run in turn on one
// connection (transactions left open between texts), half in each journal
// mode, every other hundred rounds as the application's unit of work (a
// transaction begun for each text where none is open, as the transaction
// object begins one with AutoCommit off), after a commit that failed now and
// then the texts of its transaction again and a COMMIT, after the engine's
// rollback now and then a begin (the connection's, or a BEGIN text), and
// their statements
// one by one through SQLite under the connection's rule on other files
// (Reference). Half the texts out of a
// transaction, without statements of transactions or savepoints or run only
// outside one, run while another connection holds the write lock of the main
// database or of aux. Where their statements take its write lock (run first
// between a savepoint and its rollback), the text waits for the
// other's commit (after 0-9 ms) and sees its row, as the statements one by one
// would; where they do not, it runs at once, before the other commits (which
// waits for it). A text whose statement may change what the later ones name,
// or the triggers they fire, is not run under the lock: the look-ahead cannot
// tell what those write, and may wait for a lock they do not take. Each
// outcome (the answer and its message, the rows counted, the rows of every
// table, the temporary views and triggers, whether a transaction is open)
// must be the reference's.
TEST(SqliteTextsTest, ADrawnTextEndsAsItsStatementsOneByOneUnderTheConnectionsRule) {
  using namespace drawn;
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const testing::RandomBudget run = testing::random_budget(88, 3000);
  const unsigned seed = run.seed;
  const int rounds = run.rounds;
  std::mt19937 random(seed);
  testing::TempDir dir;
  const std::string file = dir.file("run.db");
  const std::string aux_file = dir.file("run_aux.db");
  SqlOutcome out;
  auto conn = Connection::open(file, 5000, &out);
  ASSERT_TRUE(conn) << out.text;
  sqlite3* ref = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("ref.db").c_str(), &ref), SQLITE_OK);
  for (const auto& [db, aux] :
       {std::pair{sqlite_handle(*conn), aux_file}, std::pair{ref, dir.file("ref_aux.db")}})
    ASSERT_TRUE(exec(db, "ATTACH '" + aux +
                             "' AS aux; CREATE TABLE t (a INTEGER PRIMARY KEY, n INTEGER DEFAULT 0); "
                             "INSERT INTO t (a) VALUES (1), (2), (3); "
                             "CREATE TABLE aux.u (a INTEGER PRIMARY KEY, n INTEGER DEFAULT 0); "
                             "CREATE TEMP TABLE x (a); CREATE TEMP TABLE y (a); CREATE TEMP TABLE z (a); "
                             "CREATE TEMP TRIGGER on_z BEFORE INSERT ON z BEGIN "
                             "SELECT RAISE(ROLLBACK, 'z takes nothing'); END; "
                             // Not a test of the disk: no text waits for one.
                             "PRAGMA synchronous = OFF; PRAGMA aux.synchronous = OFF"));
  Reference reference(ref);
  int next_value = 1000;
  // The texts that ran in the open transaction; after a commit of it that
  // failed (a COMMIT of the texts', the connection's), now and then, a
  // retry: they go again, then a COMMIT.
  std::vector<std::vector<Drawn>> unit_texts;
  std::deque<std::vector<Drawn>> retry;
  auto retried = [&](bool failed_commit) {
    if (failed_commit && !unit_texts.empty() && retry.empty() && random() % 2 == 0) {
      retry.assign(unit_texts.begin(), unit_texts.end());
      retry.push_back({{"COMMIT", Drawn::kEnd}});
    }
    if (!conn->in_transaction()) unit_texts.clear();
  };
  for (int round = 0; round < rounds; ++round) {
    // Every other hundred rounds, the texts are the application's unit of
    // work, as the transaction object runs them with AutoCommit off.
    const bool unit = round / 100 % 2 == 1;
    conn->set_unit_of_work(unit);
    reference.set_unit(unit);
    // The rows start again now and then, out of a transaction.
    if (round % 50 == 0 && !conn->in_transaction() && sqlite3_get_autocommit(ref)) {
      for (sqlite3* db : {sqlite_handle(*conn), ref})
        exec(db,
             "DELETE FROM t WHERE a NOT IN (1, 2, 3); UPDATE t SET n = 0; DELETE FROM aux.u; DELETE FROM x; "
             "DELETE FROM y");
    }
    if (round == rounds / 2) {
      // From here on in WAL mode.
      SqlOutcome o;
      ASSERT_TRUE(conn->rollback(&o)) << o.text;
      exec(ref, "ROLLBACK");
      reference.reset();
      ASSERT_TRUE(conn->execute("PRAGMA journal_mode = WAL", &o)) << o.text;
      ASSERT_TRUE(conn->execute("PRAGMA aux.journal_mode = WAL", &o)) << o.text;
    }
    bool begin_text = false;
    if (reference.ended() && random() % 4 == 0) {
      // After the engine's rollback, now and then, a begin of the
      // application's: the connection's, or a BEGIN text (below).
      if (random() % 2 == 0) {
        SqlOutcome o;
        const bool ok = conn->begin(&o);
        const std::string got =
            (ok ? std::string("ok") : "failed (" + o.text + ")") + "; " + state(sqlite_handle(*conn));
        const std::string answer = reference.begin();
        const std::string want = answer + "; " + state(ref);
        if (got != want) {
          ADD_FAILURE() << "seed " << seed << ", round " << round << ": the connection's begin"
                        << (unit ? ", in the unit of work" : "") << "\n  connection: " << got
                        << "\n  reference:  " << want;
          break;
        }
        continue;
      }
      begin_text = true;
    } else if (random() % 10 == 0) {
      // The connection's own commit or rollback, now and then.
      const bool commit = random() % 3 != 0;
      SqlOutcome o;
      const bool ok = commit ? conn->commit(&o) : conn->rollback(&o);
      const std::string got =
          (ok ? std::string("ok") : "failed (" + o.text + ")") + "; " + state(sqlite_handle(*conn));
      const std::string answer = reference.end(commit);
      const std::string want = answer + "; " + state(ref);
      if (got != want) {
        ADD_FAILURE() << "seed " << seed << ", round " << round << ": the connection's "
                      << (commit ? "commit" : "rollback") << (unit ? ", in the unit of work" : "")
                      << "\n  connection: " << got << "\n  reference:  " << want;
        break;
      }
      retried(commit && !ok);
      continue;
    }
    std::vector<Drawn> text;
    std::string sql;
    bool controls = false;
    bool unsettles = false;
    bool unsettled = false;
    const bool again = !retry.empty() && !begin_text;
    if (again) {
      text = std::move(retry.front());
      retry.pop_front();
    } else if (begin_text) {
      text = {{"BEGIN", Drawn::kBegin}};
    }
    for (int n = again || begin_text ? 0 : 1 + static_cast<int>(random() % 4); n > 0; --n) {
      text.push_back(draw(random, next_value));
      const bool empty = random() % 12 == 0;
      sql += (sql.empty() ? (empty ? ";" : "") : empty ? ";; " : "; ") + text.back().sql;
    }
    for (const Drawn& d : text) {
      if (again || begin_text) sql += (sql.empty() ? "" : "; ") + d.sql;
      controls = controls || d.kind != Drawn::kOther;
      unsettled = unsettled || unsettles;
      unsettles = unsettles || d.unsettles;
    }
    if (unit && !conn->ended_by_failure()) {
      // As the transaction object begins one for the text.
      SqlOutcome o;
      ASSERT_TRUE(conn->begin(&o)) << o.text;
      if (!reference.ended() && sqlite3_get_autocommit(ref)) exec(ref, "BEGIN");
    }
    const bool locked = !conn->in_transaction() && sqlite3_get_autocommit(ref) && !controls && !unsettled &&
                        random() % 2 == 0;
    const bool on_aux = random() % 2 == 0;
    const int hold_ms = static_cast<int>(random() % 10);
    const std::string value = "(a) VALUES (-" + std::to_string(round + 1) + ")";
    // Until the text is done where its statements do not write the database locked.
    bool until_done = false;
    if (locked) {
      exec(ref, "SAVEPOINT dry");
      int64_t rows = 0;
      std::string answer;
      const Reference before = reference;
      const bool ran = reference.run(text, &rows, &answer);
      reference = before;
      // The write locks its statements took, in the transaction the
      // savepoint began.
      until_done = ran && sqlite3_txn_state(ref, on_aux ? "aux" : "main") != SQLITE_TXN_WRITE;
      exec(ref, "ROLLBACK TO dry; RELEASE dry");
    }
    std::promise<void> held;
    std::promise<void> done;
    std::thread holder;
    if (locked) {
      holder = std::thread([&] {
        sqlite3* h = nullptr;
        sqlite3_open((on_aux ? aux_file : file).c_str(), &h);
        sqlite3_busy_timeout(h, 5000);
        EXPECT_TRUE(exec(h, std::string("PRAGMA synchronous = OFF; BEGIN IMMEDIATE; INSERT INTO ") +
                                (on_aux ? "u " : "t ") + value))
            << sqlite3_errmsg(h);
        held.set_value();
        if (until_done)
          done.get_future().wait();
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        EXPECT_TRUE(exec(h, "COMMIT")) << sqlite3_errmsg(h);
        sqlite3_close(h);
      });
      held.get_future().wait();
      if (!until_done) exec(ref, std::string("INSERT INTO ") + (on_aux ? "aux.u " : "t ") + value);
    }
    SqlOutcome o;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = conn->execute(sql, &o) && o.ok();
    const bool waited = std::chrono::steady_clock::now() - start > std::chrono::seconds(1);
    if (locked) {
      done.set_value();
      holder.join();
    }
    int64_t rows = 0;
    std::string answer;
    const bool expected = reference.run(text, &rows, &answer);
    if (locked && until_done) exec(ref, std::string("INSERT INTO ") + (on_aux ? "aux.u " : "t ") + value);
    const std::string got = (ok ? "ok, " + std::to_string(o.rows) + " rows; " : "failed (" + o.text + "); ") +
                            state(sqlite_handle(*conn)) +
                            (until_done && waited ? "; waited for the lock" : "");
    const std::string want =
        (expected ? "ok, " + std::to_string(rows) + " rows; " : "failed (" + answer + "); ") + state(ref);
    if (got != want) {
      ADD_FAILURE() << "seed " << seed << ", round " << round
                    << (locked ? on_aux ? ", under another's lock of aux" : ", under another's lock of main"
                               : "")
                    << (round >= rounds / 2 ? ", WAL" : "") << (unit ? ", in the unit of work" : "")
                    << (again ? ", a retry" : "") << ": " << sql << "\n  connection: " << got
                    << "\n  reference:  " << want;
      break;
    }
    if (ok) unit_texts.push_back(text);
    retried(!ok && std::any_of(text.begin(), text.end(), [](const Drawn& d) {
              return d.kind == Drawn::kEnd && d.sql != "ROLLBACK";
            }));
  }
  sqlite3_close(ref);
}

}  // namespace
}  // namespace qmrt::data
