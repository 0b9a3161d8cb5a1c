// The transaction n_tr through the runtime: connecting, the connection handle,
// SQL codes and messages, implicit transactions that commit and rollback end,
// begin/commit/rollback answers, the name, SyntaxFromSQL, the database as a
// host setting, connection keywords that are none, and (on the test server) a
// connection the server ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "host/data/store/data_objects.h"
#include "host/data/store/data_settings.h"
#include "host/runtime/array.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/saved_parts.h"

namespace qmrt::testing {
namespace {

class NtrTest : public RuntimeTest {
 protected:
  Value connected() {
    Value tr = create("n_tr");
    EXPECT_EQ(call(tr, "of_connect").as_int16(), 0);
    return tr;
  }
  int16_t exec(const Value& tr, const char* sql) {
    return call(tr, "executeimmediate", {String(sql)}).as_int16();
  }
  std::string count(const Value& tr, const char* table) {
    Value err = String("");
    Value syntax = call(
        tr, "syntaxfromsql",
        {String(std::string("SELECT count(*) AS n FROM ") + table), String(""), Value::reference_to(err)});
    if (!err.str().empty()) return std::string(err.str());
    Value ds = create("n_ds");
    Value e2 = String("");
    call(ds, "create", {syntax, Value::reference_to(e2)});
    call(ds, "settransobject", {tr});
    call(ds, "retrieve");
    return std::string(call(ds, "getitemstring", {Long(1), String("n")}).str());
  }
};

TEST_F(NtrTest, ConnectGivesAHandleAndDisconnectTakesItAway) {
  Value a = create("n_tr");
  EXPECT_EQ(call(a, "dbhandle").as_int32(), 0);
  EXPECT_FALSE(call(a, "of_isconnected").as_bool());
  EXPECT_EQ(call(a, "of_connect").as_int16(), 0);
  EXPECT_EQ(get(a, "sqlcode").as_int32(), 0);
  EXPECT_TRUE(call(a, "of_isconnected").as_bool());
  Value b = connected();
  EXPECT_GT(call(a, "dbhandle").as_int32(), 0);
  EXPECT_NE(call(a, "dbhandle").as_int32(), call(b, "dbhandle").as_int32());
  EXPECT_EQ(call(a, "connect").as_int16(), -1);  // already connected
  EXPECT_EQ(get(a, "sqlcode").as_int32(), -1);
  EXPECT_EQ(call(a, "of_disconnect").as_int16(), 0);
  EXPECT_EQ(get(a, "sqlerrtext").str(), "");
  EXPECT_EQ(call(a, "dbhandle").as_int32(), 0);
  EXPECT_EQ(call(a, "disconnect").as_int16(), -1);
  EXPECT_NE(get(a, "sqlerrtext").str(), "");
  for (const char* f : {"of_commit", "of_rollback", "of_begin"}) EXPECT_LT(call(a, f).as_int16(), 0) << f;
}

TEST_F(NtrTest, AStatementOpensATransactionThatCommitOrRollbackEnds) {
  TempDir dir;
  rt().service<data::DataSettings>().set_database(dir.file("shared.db"));
  Value a = connected(), b = connected();
  EXPECT_EQ(exec(a, "CREATE TABLE t (x INTEGER)"), 0);
  EXPECT_EQ(call(a, "of_commit").as_int16(), 0);
  EXPECT_EQ(exec(a, "INSERT INTO t VALUES (1)"), 0);
  EXPECT_EQ(count(b, "t"), "0");  // not committed yet
  EXPECT_EQ(call(a, "of_rollback").as_int16(), 0);
  EXPECT_EQ(count(a, "t"), "0");
  EXPECT_EQ(exec(a, "INSERT INTO t VALUES (2)"), 0);
  EXPECT_EQ(call(a, "commit").as_int16(), 0);
  EXPECT_EQ(count(b, "t"), "1");
  // With none open, commit and rollback succeed with SQL code 0.
  EXPECT_EQ(call(b, "of_commit").as_int16(), 0);
  EXPECT_EQ(call(b, "of_rollback").as_int16(), 0);
  EXPECT_EQ(get(b, "sqlcode").as_int32(), 0);
  // of_begin opens one explicitly; a failing statement reports its message.
  EXPECT_EQ(call(b, "of_begin").as_int16(), 0);
  EXPECT_EQ(exec(b, "INSERT INTO nowhere VALUES (1)"), -1);
  EXPECT_NE(get(b, "sqlerrtext").str().find("no such table"), std::string_view::npos);
  EXPECT_NE(get(b, "sqldbcode").as_int32(), 0);
  EXPECT_EQ(call(b, "of_rollback").as_int16(), 0);
}

TEST_F(NtrTest, AutoCommitEndsEachStatementAndDisconnectCommits) {
  Value a = connected(), b = connected();
  call(a, "of_setname", {String("main")});
  Object* o = a.object();
  o->vars[static_cast<size_t>(o->cls->variable_position("autocommit"))] = Boolean(true);
  exec(a, "CREATE TABLE t (x INTEGER)");
  exec(a, "INSERT INTO t VALUES (1)");
  EXPECT_EQ(count(b, "t"), "1");
  exec(b, "INSERT INTO t VALUES (2)");
  EXPECT_EQ(call(b, "of_disconnect").as_int16(), 0);
  EXPECT_EQ(count(a, "t"), "2");
}

// A disconnect's commit that fails and leaves the transaction open (another
// connection's read holds the lock the commit needs) stays connected, for the
// application to try again or roll back; the disconnect after it commits.
TEST_F(NtrTest, ADisconnectWhoseCommitLeavesTheTransactionOpenStaysConnected) {
  TempDir dir;
  rt().service<data::DataSettings>().set_database(dir.file("busy.db"));
  rt().service<data::DataSettings>().set_busy_timeout_ms(50);
  Value a = connected(), b = connected();
  ASSERT_EQ(exec(a, "CREATE TABLE t (x INTEGER)"), 0);
  ASSERT_EQ(call(a, "of_commit").as_int16(), 0);
  ASSERT_EQ(exec(b, "SELECT count(*) FROM t"), 0);  // in b's transaction, which holds its read
  ASSERT_EQ(exec(a, "INSERT INTO t VALUES (1)"), 0);
  EXPECT_EQ(call(a, "of_disconnect").as_int16(), -1);
  EXPECT_EQ(get(a, "sqlerrtext").str(), "database is locked");
  EXPECT_NE(call(a, "dbhandle").as_int32(), 0);
  EXPECT_EQ(call(b, "of_commit").as_int16(), 0);
  EXPECT_EQ(call(a, "of_disconnect").as_int16(), 0);
  EXPECT_EQ(call(a, "dbhandle").as_int32(), 0);
  EXPECT_EQ(count(b, "t"), "1");
}

TEST_F(NtrTest, NameIsEmptyUntilSet) {
  Value tr = create("n_tr");
  EXPECT_EQ(call(tr, "of_getname").str(), "");
  EXPECT_EQ(call(tr, "of_setname", {String("security")}).as_int16(), 1);
  EXPECT_EQ(call(tr, "of_getname").str(), "security");
  EXPECT_EQ(call(tr, "of_setname", {Null(kTypeString)}).as_int16(), -1);
  EXPECT_EQ(call(tr, "of_getname").str(), "security");
}

TEST_F(NtrTest, SyntaxFromSqlAnswersADefinitionOrAnError) {
  Value tr = connected();
  exec(tr, "CREATE TABLE kv (k VARCHAR(8) PRIMARY KEY, v NUMERIC(6,2))");
  Value err = String("unchanged");
  std::string syntax(
      call(tr, "syntaxfromsql", {String("SELECT k, v FROM kv"), String(""), Value::reference_to(err)}).str());
  EXPECT_EQ(err.str(), "");
  EXPECT_NE(syntax.find("\"coltype\":\"char(8)\""), std::string::npos) << syntax;
  EXPECT_NE(syntax.find("\"coltype\":\"decimal(2)\""), std::string::npos) << syntax;
  EXPECT_NE(syntax.find("\"sql\":\"SELECT k, v FROM kv\""), std::string::npos) << syntax;
  for (const char* bad : {"SELEKT 1", "CREATE TABLE z (a)", ""}) {
    err = String("");
    EXPECT_EQ(call(tr, "syntaxfromsql", {String(bad), String(""), Value::reference_to(err)}).str(), "");
    EXPECT_NE(err.str(), "") << bad;
  }
  Value idle = create("n_tr");
  err = String("");
  call(idle, "syntaxfromsql", {String("SELECT 1"), String(""), Value::reference_to(err)});
  EXPECT_NE(err.str(), "");
}

TEST_F(NtrTest, TheDatabaseIsAHostSettingOrTheTransactionsOwn) {
  TempDir dir;
  rt().service<data::DataSettings>().set_database(dir.file("app.db"));
  Value a = connected();
  exec(a, "CREATE TABLE t (x INTEGER)");
  exec(a, "INSERT INTO t VALUES (7)");
  call(a, "of_disconnect");
  Value b = connected();
  EXPECT_EQ(count(b, "t"), "1");  // kept in the file
  Value c = create("n_tr");
  Object* o = c.object();
  o->vars[static_cast<size_t>(o->cls->variable_position("database"))] = String(":memory:");
  EXPECT_EQ(call(c, "of_connect").as_int16(), 0);
  EXPECT_NE(count(c, "t").find("no such table"), std::string::npos);
  Value d = create("n_tr");
  Object* od = d.object();
  od->vars[static_cast<size_t>(od->cls->variable_position("database"))] = String(dir.file("none/x.db"));
  EXPECT_EQ(call(d, "of_connect").as_int16(), -1);
  EXPECT_NE(get(d, "sqlerrtext").str(), "");
  EXPECT_FALSE(call(d, "of_isconnected").as_bool());
}

TEST_F(NtrTest, CommitOfADescendantTakesPartInOfCommit) {
  int commits = 0;
  DeclaredClass dc;
  dc.name = "t_tr";
  dc.ancestor = "n_tr";
  dc.scripts = {{"function integer commit()", [&](Script& s) {
                   ++commits;
                   s.answer(Integer(-1));
                 }}};
  rt().declare_class(dc);
  Value tr = create("t_tr");
  call(tr, "of_connect");
  EXPECT_EQ(call(tr, "of_commit").as_int16(), -1);
  EXPECT_EQ(commits, 1);
}

TEST_F(NtrTest, AConnectionKeywordLibpqDoesNotKnowIsNamed) {
  struct Case {
    const char* dbparm;
    const char* reason;  // after "keyword=value pairs"
  };
  const Case kCases[] = {
      {"port=5432 colour=blue", ": unknown keyword \"colour\"."},
      {"host='a b' sslmod = require", ": unknown keyword \"sslmod\"."},
      {"postgresql://localhost/app?colour=blue", ": unknown keyword \"colour\"."},
      // A URI as libpq reads it: its password may hold a "?".
      {"postgresql://u:pa?ss@h/db?bogus=1", ": unknown keyword \"bogus\"."},
      // What follows an unquoted password may be a piece of it: not repeated.
      {"password=my secret=x", "."},
      {"postgresql://h/db?password=my&secret=x", "."},
      {"postgresql://u:my/secret?x=1@h/db", "."},
      {"port", "."},
  };
  for (const auto& c : kCases) {
    Value tr = create("n_tr");
    Object* o = tr.object();
    o->vars[static_cast<size_t>(o->cls->variable_position("dbms"))] = String("postgresql");
    o->vars[static_cast<size_t>(o->cls->variable_position("dbparm"))] = String(c.dbparm);
    EXPECT_EQ(call(tr, "of_connect").as_int16(), -1) << c.dbparm;
    EXPECT_EQ(
        get(tr, "sqlerrtext").str(),
        std::string("The connection parameters (dbparm) are not a list of keyword=value pairs") + c.reason)
        << c.dbparm;
  }
  EXPECT_EQ(
      rt().service<data::DataSettings>().set_database("postgresql:host=/run/db colour=blue"),
      "expected libpq's connection keywords after \"postgresql:\", or a URI: unknown keyword \"colour\"");
}

// On both engines (the pg/ run too): a unit of work is what the application
// began and has not closed. Where the database threw it away (SQLite rolling
// it back, the server keeping it failed), each close answers for it once and
// truly: a commit fails saying why, a rollback succeeds, a disconnect answers
// as the commit and disconnects; with AutoCommit off nothing else runs until
// then (a text, a read, a save, a savepoint), and a begin, the object's or a
// BEGIN text, fails and closes nothing (so the unit of work's save fails with
// its rows kept), and with it on statements run as the database runs them. A
// COMMIT that answered failure closed its unit: what follows is the next one,
// and a retry commits.
class NtrEndedTest : public NtrTest {
 protected:
  static constexpr const char* kT = R"json({"objects": [
      {"type": "column", "name": "id", "dbname": "t.id", "coltype": "long", "key": true, "update": true},
      {"type": "column", "name": "note", "dbname": "t.note", "coltype": "char(10)", "update": true}],
    "retrieve": {"sql": "SELECT id, note FROM t ORDER BY id"}, "update": {"table": "t"}})json";

  void set_autocommit(const Value& tr, bool on) {
    Object* o = tr.object();
    o->vars[static_cast<size_t>(o->cls->variable_position("autocommit"))] = Boolean(on);
  }
  // A data store of t's rows on the transaction.
  Value store_of(const Value& tr) {
    Value ds = create("n_ds");
    Value err = String("");
    EXPECT_EQ(call(ds, "create", {String(kT), Value::reference_to(err)}).as_int16(), 1) << err.str();
    call(ds, "settransobject", {tr});
    return ds;
  }
  // t's rows as the transaction reads them: "id:note", by id.
  std::string rows(const Value& tr) {
    Value ds = store_of(tr);
    const int32_t n = call(ds, "retrieve").as_int32();
    if (n < 0) return std::string(get(tr, "sqlerrtext").str());
    std::string r;
    for (int32_t i = 1; i <= n; ++i) {
      r += (i > 1 ? "," : "") + std::string(call(ds, "getitemstring", {Long(i), String("id")}).str()) + ":" +
           std::string(call(ds, "getitemstring", {Long(i), String("note")}).str());
    }
    return r;
  }
};

TEST_F(NtrEndedTest, AUnitTheDatabaseEndedRunsNothingUntilClosedAndEachCloseAnswersForItsUnitOnce) {
  // Each road's steps, " | " between them, on the transaction object
  // (AutoCommit off until "autocommit on"), and "=>" their answers:
  //   a text; "commit", "rollback", "begin" (of_begin), "disconnect" (then
  //   connected again, which must answer 0); "read": a data store's
  //   retrieve of t (its rows); "save": a data store's save of the row
  //   (7, 'g') inserted before the road; "luw": the unit of work's save of
  //   that data store over the transaction; "other: " a text, or "commit",
  //   on a second transaction object.
  // An answer: a number; "lost": -1, saying the transaction failed earlier
  // and was rolled back; "refused": -1, nothing run (SQLite saying that it
  // rolled the transaction back, the server as in a failed transaction);
  // "unbegun": -1, nothing run, saying that the database rolled the
  // transaction back (the server: that it failed) and that it must be rolled
  // back first; after any, the beginning of the message where the road names
  // it.
  // `rows`: t's rows committed at the end, after the object's rollback.
  enum Where : uint8_t { kSqlite, kServer };
  struct Case {
    Where where;
    const char* steps;
    const char* rows;
  };
  const Case kCases[] = {
      // Ended by the engine, then closed by a commit or a rollback.
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT OR ROLLBACK INTO t VALUES (1, 'dup') => -1 | "
       "commit => lost | commit => 0",
       "1:a,3:c"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT OR ROLLBACK INTO t VALUES (1, 'dup') => -1 | "
       "SELECT 1 => refused The database rolled the transaction back: UNIQUE constraint failed: t.id; | "
       "commit => lost The transaction failed earlier and was rolled back: UNIQUE constraint failed: t.id.",
       "1:a,3:c"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT OR ROLLBACK INTO t VALUES (1, 'dup') => -1 | "
       "INSERT INTO t VALUES (5, 'e') => refused | commit => lost",
       "1:a,3:c"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT OR ROLLBACK INTO t VALUES (1, 'dup') => -1 | "
       "ROLLBACK TO a => refused | commit => lost",
       "1:a,3:c"},
      {kSqlite, "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | commit => lost",
       "1:a,3:c"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | SELECT 1 => refused | "
       "ROLLBACK => 0 | commit => 0",
       "1:a,3:c"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | SELECT 1 => refused | "
       "commit => lost The transaction failed earlier and was rolled back: no r.",
       "1:a,3:c"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | "
       "INSERT INTO t VALUES (5, 'e') => refused | commit => lost",
       "1:a,3:c"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | ROLLBACK TO a => refused | "
       "commit => lost",
       "1:a,3:c"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT OR ROLLBACK INTO t VALUES (1, 'dup') => -1 | "
       "SELECT 1 => refused | rollback => 0 | commit => 0",
       "1:a,3:c"},
      {kSqlite,
       "autocommit on | BEGIN => 0 | UPDATE t SET note = 'k' WHERE id = 3 => 0 | "
       "INSERT OR ROLLBACK INTO t VALUES (1, 'dup') => -1 | SELECT 1 => 0 | "
       "COMMIT => lost The transaction failed earlier and was rolled back: UNIQUE constraint failed: t.id; "
       "the statements run since then ran outside it, each on its own.",
       "1:a,3:c"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | "
       "COMMIT => lost The transaction failed earlier and was rolled back: new row for relation \"t2\"",
       "1:a,3:c"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | commit => lost",
       "1:a,3:c"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | SELECT 1 => refused | COMMIT => lost | "
       "INSERT INTO t VALUES (5, 'e') => 0 | commit => 0 | commit => 0",
       "1:a,3:c,5:e"},
      {kServer,
       "autocommit on | BEGIN => 0 | UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | COMMIT => lost | commit => 0",
       "1:a,3:c"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO c VALUES (99) => 0 | "
       "COMMIT => -1 insert or update on table \"c\" | commit => 0 | commit => 0",
       "1:a,3:c"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO c VALUES (99) => 0 | COMMIT => -1 | "
       "ROLLBACK => 0 | commit => 0",
       "1:a,3:c"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO c VALUES (99) => 0 | COMMIT => -1 | "
       "INSERT INTO t VALUES (5, 'e') => 0 | commit => 0",
       "1:a,3:c,5:e"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO c VALUES (99) => 0 | COMMIT => -1 | "
       "COMMIT => 0 | rollback => 0 | commit => 0",
       "1:a,3:c"},
      {kServer,
       "autocommit on | BEGIN => 0 | UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO c VALUES (99) => 0 | "
       "COMMIT => -1 | SELECT 1 => 0 | commit => 0",
       "1:a,3:c"},
      // What follows the engine's end is the next unit, which the
      // application's rollback undoes.
      {kServer,
       "INSERT INTO c VALUES (99) => 0 | COMMIT => -1 | UPDATE t SET note = 'x' WHERE id = 1 => 0 | "
       "INSERT INTO t VALUES (3, 'dup') => -1 | rollback => 0",
       "1:a,3:c"},
      {kSqlite,
       "INSERT INTO r VALUES (1) => -1 | UPDATE t SET note = 'x' WHERE id = 1 => refused | "
       "INSERT INTO t VALUES (3, 'dup') => refused | rollback => 0",
       "1:a,3:c"},
      // A retry after a COMMIT that failed commits, once.
      {kServer,
       "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE => 0 | commit => 0 | "
       "other: SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE => 0 | other: commit => 0 | "
       "SELECT count(*) FROM t => 0 | INSERT INTO t VALUES (5, 'e') => 0 | other: SELECT count(*) FROM t => 0 | "
       "other: INSERT INTO t VALUES (6, 'f') => 0 | other: commit => 0 | COMMIT => -1 could not serialize | "
       "SELECT count(*) FROM t => 0 | INSERT INTO t VALUES (5, 'e') => 0 | COMMIT => 0",
       "1:a,3:c,5:e,6:f"},
      {kSqlite,
       "INSERT INTO r VALUES (1) => -1 | COMMIT => lost The transaction failed earlier and was rolled back: no r. | "
       "SELECT count(*) FROM t => 0 | INSERT INTO t VALUES (5, 'e') => 0 | COMMIT => 0",
       "1:a,3:c,5:e"},
      // A close answers once: what follows answers for itself.
      {kServer,
       "autocommit on | BEGIN => 0 | INSERT INTO c VALUES (99) => 0 | COMMIT => -1 | commit => 0 | "
       "disconnect => 0 | save => 1",
       "1:a,3:c,7:g"},
      {kSqlite,
       "autocommit on | BEGIN => 0 | INSERT INTO r VALUES (1) => -1 | COMMIT => lost | commit => 0 | "
       "disconnect => 0 | save => 1",
       "1:a,3:c,7:g"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | COMMIT AND CHAIN => lost | "
       "INSERT INTO t VALUES (5, 'e') => 0 | commit => 0",
       "1:a,3:c,5:e"},
      {kServer,
       "autocommit on | BEGIN => 0 | SAVEPOINT a => 0 | RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | "
       "COMMIT AND CHAIN => lost | INSERT INTO t VALUES (5, 'e') => 0 | commit => 0",
       "1:a,3:c,5:e"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | begin => unbegun | "
       "INSERT INTO t VALUES (5, 'e') => refused | commit => lost | commit => 0",
       "1:a,3:c"},
      {kSqlite,
       "autocommit on | BEGIN => 0 | UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | "
       "begin => 0 | INSERT INTO t VALUES (5, 'e') => 0 | commit => 0",
       "1:a,3:c,5:e"},
      {kSqlite,
       "autocommit on | BEGIN => 0 | UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | "
       "INSERT INTO t VALUES (6, 'f') => 0 | ROLLBACK => -1 cannot rollback - no transaction is active | "
       "commit => 0",
       "1:a,3:c,6:f"},
      // In the unit the engine ended, a read, a write, a save and a
      // savepoint are refused; the rollback or the commit closes it, and
      // the next unit commits, the save's row sent again.
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | read => refused | "
       "UPDATE t SET note = 'x' WHERE id = 1 => refused | save => refused | SAVEPOINT a => refused | "
       "rollback => 0 | save => 1 | commit => 0",
       "1:a,3:c,7:g"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | read => refused | "
       "save => refused | commit => lost | save => 1 | UPDATE t SET note = 'x' WHERE id = 1 => 0 | commit => 0",
       "1:x,3:c,7:g"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | SAVEPOINT a => refused | "
       "ROLLBACK => 0 | INSERT INTO t VALUES (5, 'e') => 0 | commit => 0",
       "1:a,3:c,5:e"},
      {kSqlite,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | BEGIN => unbegun | "
       "INSERT INTO t VALUES (5, 'e') => refused | commit => lost | commit => 0",
       "1:a,3:c"},
      {kSqlite, "save => 1 | INSERT INTO r VALUES (1) => -1 | commit => lost | save => 1 | commit => 0",
       "1:a,3:c,7:g"},
      {kSqlite,
       "autocommit on | BEGIN => 0 | UPDATE t SET note = 'k' WHERE id = 3 => 0 | INSERT INTO r VALUES (1) => -1 | "
       "read => 2 | save => 1 | commit => lost | commit => 0",
       "1:a,3:c,7:g"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | read => refused | "
       "UPDATE t SET note = 'x' WHERE id = 1 => refused | save => refused | SAVEPOINT b => refused | "
       "rollback => 0 | save => 1 | commit => 0",
       "1:a,3:c,7:g"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | read => refused | save => refused | "
       "commit => lost | save => 1 | UPDATE t SET note = 'x' WHERE id = 1 => 0 | commit => 0",
       "1:x,3:c,7:g"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | SAVEPOINT b => refused | ROLLBACK => 0 | "
       "INSERT INTO t VALUES (5, 'e') => 0 | commit => 0",
       "1:a,3:c,5:e"},
      {kServer,
       "save => 1 | SAVEPOINT a => 0 | RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | COMMIT => lost | "
       "save => 1 | commit => 0",
       "1:a,3:c,7:g"},
      // A begin in the unit the engine ended, the object's or a BEGIN text,
      // closes nothing and runs nothing: the earlier work stays lost, and
      // the commit after it says so.
      {kSqlite,
       "INSERT INTO t VALUES (5, 'audit') => 0 | INSERT INTO cnt VALUES ('orders') => -1 UNIQUE constraint failed | "
       "begin => unbegun The database rolled the transaction back: UNIQUE constraint failed: cnt.k; it must be "
       "rolled back before another transaction begins. | INSERT INTO t VALUES (6, 'more') => refused | "
       "commit => lost The transaction failed earlier and was rolled back: UNIQUE constraint failed: cnt.k. | "
       "commit => 0",
       "1:a,3:c"},
      {kSqlite,
       "INSERT INTO t VALUES (5, 'audit') => 0 | INSERT INTO r VALUES (1) => -1 | BEGIN => unbegun | begin => unbegun | "
       "INSERT INTO t VALUES (6, 'more') => refused | COMMIT => lost | INSERT INTO t VALUES (6, 'more') => 0 | "
       "commit => 0",
       "1:a,3:c,6:more"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | "
       "begin => unbegun The transaction failed: new row for relation \"t2\" | BEGIN => refused | "
       "INSERT INTO t VALUES (5, 'e') => refused | commit => lost | commit => 0",
       "1:a,3:c"},
      {kServer,
       "autocommit on | BEGIN => 0 | UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | begin => unbegun | commit => lost | commit => 0",
       "1:a,3:c"},
      // A failed server transaction that a savepoint takes back goes on,
      // and a begin there then answers for a transaction that is open.
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | SAVEPOINT b => 0 | "
       "RELEASE SAVEPOINT b; INSERT INTO t2 VALUES (-1) => -1 | begin => unbegun | ROLLBACK TO a => 0 | "
       "begin => 0 | commit => 0",
       "1:a,3:k"},
      // The unit of work's save begins its transactions: refused, it keeps
      // the rows, which the save after the application's rollback sends once.
      {kSqlite,
       "INSERT INTO t VALUES (5, 'audit') => 0 | INSERT INTO r VALUES (1) => -1 | luw => -5 | commit => lost | "
       "luw => 1 | luw => 0",
       "1:a,3:c,7:g"},
      {kSqlite,
       "INSERT INTO t VALUES (5, 'audit') => 0 | INSERT INTO r VALUES (1) => -1 | luw => -5 | rollback => 0 | "
       "luw => 1 | luw => 0",
       "1:a,3:c,7:g"},
      {kServer,
       "UPDATE t SET note = 'k' WHERE id = 3 => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | luw => -5 | rollback => 0 | luw => 1 | luw => 0",
       "1:a,3:c,7:g"},
      // An error handler rolls back, and the next unit commits; a retry
      // that begins again commits once, after an engine's rollback or a
      // COMMIT that failed.
      {kSqlite,
       "begin => 0 | INSERT INTO t VALUES (5, 'audit') => 0 | INSERT INTO r VALUES (1) => -1 | begin => unbegun | "
       "rollback => 0 | begin => 0 | INSERT INTO t VALUES (5, 'audit') => 0 | commit => 0",
       "1:a,3:c,5:audit"},
      {kSqlite,
       "begin => 0 | INSERT INTO t VALUES (5, 'e') => 0 | INSERT INTO r VALUES (1) => -1 | COMMIT => lost | "
       "begin => 0 | INSERT INTO t VALUES (5, 'e') => 0 | COMMIT => 0",
       "1:a,3:c,5:e"},
      {kServer,
       "begin => 0 | INSERT INTO t VALUES (5, 'e') => 0 | INSERT INTO c VALUES (99) => 0 | COMMIT => -1 | "
       "begin => 0 | INSERT INTO t VALUES (5, 'e') => 0 | COMMIT => 0",
       "1:a,3:c,5:e"},
      // A disconnect answers as the commit and disconnects: the next
      // connection is a new one, without the old one's temporary table.
      {kSqlite,
       "CREATE TEMP TABLE tmp (x INTEGER) => 0 | commit => 0 | INSERT INTO t VALUES (5, 'audit') => 0 | "
       "INSERT INTO r VALUES (1) => -1 | disconnect => lost | SELECT x FROM tmp => -1 no such table: tmp",
       "1:a,3:c"},
      {kServer,
       "CREATE TEMP TABLE tmp (x INTEGER) => 0 | commit => 0 | INSERT INTO t VALUES (5, 'e') => 0 | SAVEPOINT a => 0 | "
       "RELEASE SAVEPOINT a; INSERT INTO t2 VALUES (-1) => -1 | disconnect => lost | "
       "SELECT x FROM tmp => -1 relation \"tmp\" does not exist",
       "1:a,3:c"},
  };
  TempDir dir;
  // One database for both transaction objects.
  if (!server()) rt().service<data::DataSettings>().set_database(dir.file("ended.db"));
  for (const Case& c : kCases) {
    if ((c.where == kServer) != (server() != nullptr)) continue;
    SCOPED_TRACE(c.steps);
    Value tr = connected(), other = connected();
    for (const char* sql :
         {"DROP TABLE IF EXISTS t", "DROP TABLE IF EXISTS t2", "DROP TABLE IF EXISTS r",
          "DROP TABLE IF EXISTS c", "DROP TABLE IF EXISTS p",
          "CREATE TABLE t (id INTEGER PRIMARY KEY, note VARCHAR(10))",
          "INSERT INTO t VALUES (1, 'a'), (3, 'c')", "CREATE TABLE t2 (x INTEGER CHECK (x >= 0))",
          "CREATE TABLE p (id INTEGER PRIMARY KEY)",
          "CREATE TABLE c (pid INTEGER REFERENCES p DEFERRABLE INITIALLY DEFERRED)",
          "CREATE TABLE r (x INTEGER)"})
      ASSERT_EQ(exec(tr, sql), 0) << sql << ": " << get(tr, "sqlerrtext").str();
    if (!server()) {
      ASSERT_EQ(exec(tr, "CREATE TRIGGER r_no BEFORE INSERT ON r BEGIN SELECT RAISE(ROLLBACK, 'no r'); END"), 0);
      for (const char* sql : {"DROP TABLE IF EXISTS cnt", "CREATE TABLE cnt (k TEXT UNIQUE ON CONFLICT ROLLBACK)",
                              "INSERT INTO cnt VALUES ('orders')"})
        ASSERT_EQ(exec(tr, sql), 0) << sql;
    }
    ASSERT_EQ(call(tr, "of_commit").as_int16(), 0);
    Value reader = store_of(tr), saver = store_of(tr);
    call(saver, "insertrow", {Long(0)});
    call(saver, "setitem", {Long(1), String("id"), Long(7)});
    call(saver, "setitem", {Long(1), String("note"), String("g")});
    Value luw = create("n_cst_luw");
    Array objects(rt().find_class("quillobject")->type_word()), transactions(rt().find_class("n_tr")->type_word());
    objects.push_back(saver);
    transactions.push_back(tr);
    const Value luw_objects = ArrayValue(std::move(objects)), luw_transactions = ArrayValue(std::move(transactions));
    std::string_view steps = c.steps;
    while (!steps.empty()) {
      const size_t bar = steps.find(" | ");
      std::string_view step = steps.substr(0, bar);
      steps.remove_prefix(bar == std::string_view::npos ? steps.size() : bar + 3);
      if (step.starts_with("autocommit ")) {
        set_autocommit(tr, step.ends_with(" on"));
        continue;
      }
      const size_t arrow = step.find(" => ");
      ASSERT_NE(arrow, std::string_view::npos) << step;
      std::string_view answer = step.substr(arrow + 4);
      step = step.substr(0, arrow);
      const Value& on = step.starts_with("other: ") ? other : tr;
      if (&on == &other) step.remove_prefix(7);
      const std::string sql(step);
      int rc;
      std::optional<std::string> said;
      if (sql == "commit") {
        rc = call(on, "of_commit").as_int16();
      } else if (sql == "rollback") {
        rc = call(on, "of_rollback").as_int16();
      } else if (sql == "begin") {
        rc = call(on, "of_begin").as_int16();
      } else if (sql == "disconnect") {
        rc = call(on, "of_disconnect").as_int16();
        said = get(on, "sqlerrtext").str();
        EXPECT_EQ(call(on, "dbhandle").as_int32(), 0) << "still connected: " << *said;
        ASSERT_EQ(call(on, "of_connect").as_int16(), 0) << get(on, "sqlerrtext").str();
      } else if (sql == "luw") {
        rc = call(luw, "of_save", {luw_objects, luw_transactions}).as_int16();
      } else if (sql == "read") {
        rc = call(reader, "retrieve").as_int32();
      } else if (sql == "save") {
        rc = call(saver, "update").as_int16();
      } else {
        rc = exec(on, sql.c_str());
      }
      if (!said) said = get(on, "sqlerrtext").str();
      const size_t space = answer.find(' ');
      const std::string_view word = answer.substr(0, space);
      std::string said_first(space == std::string_view::npos ? "" : answer.substr(space + 1));
      if (word == "lost" && said_first.empty()) said_first = "The transaction failed earlier and was rolled back";
      if (word == "refused" && said_first.empty())
        said_first = server() ? "current transaction is aborted" : "The database rolled the transaction back";
      if (word == "unbegun") {
        if (said_first.empty()) said_first = server() ? "The transaction failed" : "The database rolled the transaction back";
        EXPECT_TRUE(said->ends_with("; it must be rolled back before another transaction begins."))
            << sql << ": " << *said;
      }
      const bool failed = word == "lost" || word == "refused" || word == "unbegun";
      EXPECT_EQ(rc, failed ? -1 : std::stoi(std::string(word))) << sql << ": " << *said;
      EXPECT_EQ(said->rfind(said_first, 0), 0u) << sql << ": " << *said;
    }
    set_autocommit(tr, false);
    call(tr, "of_rollback");
    EXPECT_EQ(rows(other), c.rows);
    call(tr, "of_disconnect");
    call(other, "of_disconnect");
  }
}

// On the test server only (the pg/ run): a connection that the server ends.
class NtrServerTest : public RuntimeTest {
 protected:
  void SetUp() override {
    if (!on_server()) GTEST_SKIP() << "a connection the server ends";
    RuntimeTest::SetUp();
  }
};

TEST_F(NtrServerTest, AConnectionTheServerEndedIsNoLongerConnected) {
  ASSERT_TRUE(server() && server()->ready());
  const std::string app = "qel_lost_" + std::to_string(getpid());
  Value tr = create("n_tr");
  Object* o = tr.object();
  o->vars[static_cast<size_t>(o->cls->variable_position("dbparm"))] = String("application_name=" + app);
  ASSERT_EQ(call(tr, "of_connect").as_int16(), 0) << get(tr, "sqlerrtext").str();
  ASSERT_EQ(call(tr, "executeimmediate", {String("CREATE TABLE t (x INTEGER)")}).as_int16(), 0);
  EXPECT_TRUE(call(tr, "of_isconnected").as_bool());

  data::SqlOutcome out;
  auto admin = data::Connection::open_server(server()->target(), 1000, &out);
  ASSERT_TRUE(admin) << out.text;
  ASSERT_TRUE(admin->execute(
      "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE application_name = '" + app + "'",
      &out))
      << out.text;
  ASSERT_EQ(out.rows, 1);
  // Known without a statement run since.
  EXPECT_FALSE(call(tr, "of_isconnected").as_bool());
  // What the transaction held is gone: neither a rollback nor a commit answers success.
  EXPECT_EQ(call(tr, "of_rollback").as_int16(), -1);
  std::string text(get(tr, "sqlerrtext").str());
  EXPECT_NE(text, "");
  EXPECT_EQ(text.find("server closed the connection"), text.rfind("server closed the connection")) << text;
  // The server's reason stays beside the connection's absence.
  EXPECT_EQ(call(tr, "of_commit").as_int16(), -1);
  text = get(tr, "sqlerrtext").str();
  EXPECT_NE(text.find("terminating connection due to administrator command"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nno connection to the server")) << text;
  EXPECT_EQ(call(tr, "executeimmediate", {String("SELECT 1")}).as_int16(), -1);
  // Disconnecting reports the commit that could not be, and lets go of the
  // connection so that the transaction connects again.
  EXPECT_EQ(call(tr, "of_disconnect").as_int16(), -1);
  EXPECT_EQ(call(tr, "dbhandle").as_int32(), 0);
  EXPECT_EQ(call(tr, "of_connect").as_int16(), 0) << get(tr, "sqlerrtext").str();
  EXPECT_TRUE(call(tr, "of_isconnected").as_bool());
  // The table was made in the transaction that was lost.
  EXPECT_EQ(call(tr, "executeimmediate", {String("INSERT INTO t VALUES (1)")}).as_int16(), -1);
}

// A save whose transaction was prepared for a two-phase commit when the
// connection was lost: its end is not known until the server says. Connected
// again to the same place, the transaction asks, before the next save; connected
// elsewhere, it cannot, and the save counts as undone.
TEST_F(NtrServerTest, ASaveLostWithItsConnectionLearnsHowItEndedOnceConnectedAgain) {
  ASSERT_TRUE(server() && server()->ready());
  data::SqlOutcome out;
  auto admin = data::Connection::open_server(server()->target(), 1000, &out);
  ASSERT_TRUE(admin) << out.text;
  if (query_rows(*admin, "SHOW max_prepared_transactions")[0] == "0") GTEST_SKIP() << "no prepared transactions";
  struct Case {
    const char* end;  // how the prepared transaction ends, by another connection
    bool same_place;  // connected again where it was
    const char* saved_again;  // Parts::state() after the next save
  };
  const Case kCases[] = {
      {"COMMIT PREPARED", true, kKept},
      {"ROLLBACK PREPARED", true, kKept},
      {"COMMIT PREPARED", false, "kept 2 rows, key as stored"},
  };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.end) + (c.same_place ? "" : ", connected elsewhere"));
    const std::string app = "qel_lost_" + std::to_string(getpid()) + "_" + std::to_string(++round);
    Value tr = create("n_tr");
    Object* o = tr.object();
    Value& dbparm = o->vars[static_cast<size_t>(o->cls->variable_position("dbparm"))];
    dbparm = String("application_name=" + app);
    ASSERT_EQ(call(tr, "of_connect").as_int16(), 0) << get(tr, "sqlerrtext").str();
    Parts parts(*data::connection_of(tr), true);
    ASSERT_EQ(call(tr, "of_commit").as_int16(), 0);
    parts.save_new("gear");
    ASSERT_EQ(call(tr, "executeimmediate", {String("PREPARE TRANSACTION 'qel_lost'")}).as_int16(), 0)
        << get(tr, "sqlerrtext").str();
    ASSERT_TRUE(admin->execute(
        "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE application_name = '" + app + "'",
        &out))
        << out.text;
    call(tr, "of_disconnect");
    if (!c.same_place) dbparm = String("application_name=" + app + "_again");
    ASSERT_EQ(call(tr, "of_connect").as_int16(), 0) << get(tr, "sqlerrtext").str();
    ASSERT_TRUE(admin->execute(std::string(c.end) + " 'qel_lost'", &out)) << out.text;
    parts.conn = data::connection_of(tr);
    ASSERT_EQ(parts.ds.update(*parts.conn, true, true, &out), 1) << out.text;
    EXPECT_EQ(parts.state(), c.saved_again);
  }
}

}  // namespace
}  // namespace qmrt::testing
