// The application's text on SQLite: where the connection reads each statement
// ahead to end, and what it takes it to write; and texts drawn at random,
// run through the connection (some while another connection holds the write
// lock) and their statements one by one through SQLite under the
// connection's rule, with the same outcome.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/data/connection.h"
#include "host/data/sqlite_text.h"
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
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string text(c.text);
    const sqlite::Ahead a = sqlite::read_ahead(text, 0);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.schema, c.schema);
    EXPECT_EQ(a.table, c.table);
    EXPECT_EQ(a.creates_temp, c.creates_temp);
    EXPECT_EQ(text.substr(a.next), c.rest);
  }
  // A NUL ends the text.
  const std::string nul("SELECT 1;\0 DELETE FROM t", 24);
  EXPECT_EQ(sqlite::read_ahead(nul, sqlite::read_ahead(nul, 0).next).next, nul.size());
  EXPECT_TRUE(sqlite::is_vacuum(" /* x */ vacuum main"));
  EXPECT_FALSE(sqlite::is_vacuum("DROP TABLE IF EXISTS vacuum"));
}

// The folder's tests are compiled together: the helpers keep to a namespace.
namespace drawn {

// One statement of a drawn text, and what it is to the rule.
struct Drawn {
  enum Kind : uint8_t { kWritesMain, kFails, kTemp, kRead, kBegin, kEnd, kSavepoint, kRelease, kRollbackTo };
  std::string sql;
  Kind kind;
  std::string name = {};  // of a savepoint
};

Drawn draw(std::mt19937& random, int& next_value) {
  const std::string v = std::to_string(next_value++);
  switch (random() % 20) {
    case 0:
      return {"INSERT INTO t (a) VALUES (" + v + ")", Drawn::kWritesMain};
    case 1:
      return {"INSERT INTO t (a) SELECT max(a) + 1 FROM t", Drawn::kWritesMain};
    case 2:
      return {"UPDATE t SET n = n + 1 WHERE a % 2 = 0", Drawn::kWritesMain};
    case 3:
      return {"DELETE FROM t WHERE a > 1000 AND a % 3 = 0", Drawn::kWritesMain};
    case 4:
      return {"INSERT INTO t (a) VALUES (1)", Drawn::kFails};
    case 5:
      return {"PRAGMA user_version = " + v, Drawn::kWritesMain};
    case 6:
      return {"PRAGMA user_version", Drawn::kRead};
    case 7:
      return {"SELECT count(*) FROM t", Drawn::kRead};
    case 8:
      return {"CREATE TEMP TABLE IF NOT EXISTS x (a)", Drawn::kTemp};
    case 9:
      return {"INSERT INTO x VALUES (" + v + ")", Drawn::kTemp};
    case 10:
      return {"INSERT INTO x SELECT count(*) FROM t", Drawn::kTemp};
    case 11:
      return {"BEGIN", Drawn::kBegin};
    case 12:
      return {random() % 2 ? "COMMIT" : "END", Drawn::kEnd};
    case 13:
      return {"ROLLBACK", Drawn::kEnd};
    case 14:
    case 15: {
      const std::string n = random() % 2 ? "a" : "b";
      return {"SAVEPOINT " + n, Drawn::kSavepoint, n};
    }
    case 16:
    case 17: {
      const std::string n = random() % 2 ? "a" : "b";
      return {"RELEASE " + n, Drawn::kRelease, n};
    }
    default: {
      const std::string n = random() % 2 ? "a" : "b";
      return {"ROLLBACK TO " + n, Drawn::kRollbackTo, n};
    }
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

// What a database holds, as its connection sees it, and whether a
// transaction is open there.
std::string state(sqlite3* db) {
  const bool x = one(db, "SELECT count(*) FROM temp.sqlite_master WHERE name = 'x'") == "1";
  return "t " + one(db, "SELECT group_concat(a || ':' || n) FROM (SELECT a, n FROM t ORDER BY a)") + "; x " +
         (x ? one(db, "SELECT group_concat(a) FROM (SELECT a FROM x ORDER BY a)") : "-") + "; version " +
         one(db, "PRAGMA user_version") + (sqlite3_get_autocommit(db) ? "" : "; open");
}

// The statements of a text run one by one through SQLite under the
// connection's rule: out of a transaction, a text of several statements runs
// in one that begins at its first statement that writes and commits at its
// end, which the text's BEGIN takes over (and its COMMIT, END or ROLLBACK
// ends), and its SAVEPOINT too, which then commits when let go of; a text
// that fails takes back what all its statements did: a transaction that began
// within it goes, and in the one open before it, what it did since it began.
class Reference {
 public:
  explicit Reference(sqlite3* db) : db_(db) {}

  bool run(const std::vector<Drawn>& text, int64_t* rows) {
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
    *rows = 0;
    for (const Drawn& s : text) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db_, s.sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ok = false;
        break;
      }
      const bool control = s.kind == Drawn::kBegin || s.kind == Drawn::kEnd || s.kind == Drawn::kSavepoint ||
                           s.kind == Drawn::kRelease || s.kind == Drawn::kRollbackTo;
      if (several && own && s.kind == Drawn::kBegin) {
        own = false;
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
      const int64_t changed = sqlite3_total_changes64(db_);
      int64_t returned = 0;
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++returned;
      const bool columns = sqlite3_column_count(st) > 0;
      sqlite3_finalize(st);
      if (!was_open && !sqlite3_get_autocommit(db_)) ++begun;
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

  sqlite3* db_;
  std::vector<Mark> marks_;
  int guards_ = 0;
};

}  // namespace drawn

// Texts of one to four statements drawn from a small grammar: writes to a
// table, a failing insert, a temporary table, reads, a reading and a writing
// PRAGMA, transactions and two savepoints. A third of the texts that begin
// out of a transaction, with no statement of transactions or savepoints, run while another
// connection holds the write lock: one that writes the table waits for it
// (the other lets go of it after a while), and sees the other's row; one that
// writes only the temporary table runs at once, before the other commits,
// which it waits for. Each outcome (the answer, the rows counted, the rows,
// whether a transaction is open) must be the reference's, in rollback-journal
// mode, then in WAL mode.
TEST(SqliteTextsTest, ADrawnTextEndsAsItsStatementsOneByOneUnderTheConnectionsRule) {
  using namespace drawn;
  const testing::RandomBudget run = testing::random_budget(88, 3000);
  const unsigned seed = run.seed;
  const int rounds = run.rounds;
  std::mt19937 random(seed);
  testing::TempDir dir;
  const std::string file = dir.file("run.db");
  SqlOutcome out;
  auto conn = Connection::open(file, 5000, &out);
  ASSERT_TRUE(conn) << out.text;
  sqlite3* ref = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("ref.db").c_str(), &ref), SQLITE_OK);
  for (sqlite3* db : {sqlite_handle(*conn), ref})
    ASSERT_TRUE(exec(db,
                     "CREATE TABLE t (a INTEGER PRIMARY KEY, n INTEGER DEFAULT 0); "
                     "INSERT INTO t (a) VALUES (1), (2), (3); CREATE TEMP TABLE x (a)"));
  Reference reference(ref);
  int next_value = 1000;
  for (int round = 0; round < rounds; ++round) {
    // The rows start again now and then, out of a transaction.
    if (round % 50 == 0 && !conn->in_transaction() && sqlite3_get_autocommit(ref)) {
      for (sqlite3* db : {sqlite_handle(*conn), ref})
        ASSERT_TRUE(exec(db, "DELETE FROM t WHERE a NOT IN (1, 2, 3); UPDATE t SET n = 0; DELETE FROM x"));
    }
    if (round == rounds / 2) {
      // From here on in WAL mode.
      SqlOutcome o;
      ASSERT_TRUE(conn->rollback(&o)) << o.text;
      exec(ref, "ROLLBACK");
      reference = Reference(ref);
      ASSERT_TRUE(conn->execute("PRAGMA journal_mode = WAL", &o)) << o.text;
    }
    std::vector<Drawn> text;
    std::string sql;
    bool writes = false;
    bool controls = false;
    for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
      text.push_back(draw(random, next_value));
      sql += (sql.empty() ? "" : "; ") + text.back().sql;
      writes = writes || text.back().kind == Drawn::kWritesMain || text.back().kind == Drawn::kFails;
      controls = controls || (text.back().kind != Drawn::kWritesMain && text.back().kind != Drawn::kFails &&
                              text.back().kind != Drawn::kTemp && text.back().kind != Drawn::kRead);
    }
    const bool locked = !conn->in_transaction() && !controls && random() % 3 == 0;
    const int hold_ms = static_cast<int>(random() % 10);
    const std::string other = "INSERT INTO t (a) VALUES (-" + std::to_string(round + 1) + ")";
    std::promise<void> held;
    std::promise<void> done;
    std::thread holder;
    if (locked) {
      holder = std::thread([&] {
        sqlite3* h = nullptr;
        sqlite3_open(file.c_str(), &h);
        sqlite3_busy_timeout(h, 5000);
        EXPECT_TRUE(exec(h, "BEGIN IMMEDIATE; " + other)) << sqlite3_errmsg(h);
        held.set_value();
        if (writes)
          std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        else
          done.get_future().wait();
        EXPECT_TRUE(exec(h, "COMMIT")) << sqlite3_errmsg(h);
        sqlite3_close(h);
      });
      held.get_future().wait();
      if (writes) exec(ref, other);
    }
    SqlOutcome o;
    const bool ok = conn->execute(sql, &o) && o.ok();
    if (locked) {
      done.set_value();
      holder.join();
    }
    int64_t rows = 0;
    const bool expected = reference.run(text, &rows);
    if (locked && !writes) exec(ref, other);
    const std::string got =
        (ok ? "ok, " + std::to_string(o.rows) + " rows; " : "failed; ") + state(sqlite_handle(*conn));
    const std::string want = (expected ? "ok, " + std::to_string(rows) + " rows; " : "failed; ") + state(ref);
    if (got != want) {
      ADD_FAILURE() << "seed " << seed << ", round " << round << (locked ? ", under another's lock" : "")
                    << (round >= rounds / 2 ? ", WAL" : "") << ": " << sql << "\n  connection: " << got
                    << (ok ? "" : " (" + o.text + ")") << "\n  reference:  " << want;
      break;
    }
  }
  sqlite3_close(ref);
}

}  // namespace
}  // namespace qmrt::data
