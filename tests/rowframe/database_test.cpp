// Retrieval and update through a connection to a database the test creates:
// arguments bound (never spliced), typed columns, append mode, inserts, updates
// and deletes by key, failures that leave the database unchanged after a
// rollback, rows changed by someone else, connections sharing one file, and
// definitions generated from statements.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/data/cell_values.h"
#include "host/data/data_store.h"
#include "host/data/definition_json.h"
#include "host/data/syntax_from_sql.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::data {
namespace {

// Shorthand for the primary buffer, passed to every item and item_status call below.
constexpr Buffer kP = Buffer::kPrimary;

// Five columns with id as the key; weight has no "update" flag. In the statement, ":name IS NULL
// OR name = :name" makes an unassigned name match every row. Arguments bind by their declared
// order, so the first value given is low and the second is name.
const char* kItems = R"json({"objects": [
    {"type": "column", "name": "id", "dbname": "items.id", "coltype": "long", "key": true, "update": true},
    {"type": "column", "name": "name", "dbname": "items.name", "coltype": "char(40)", "update": true},
    {"type": "column", "name": "price", "dbname": "items.price", "coltype": "decimal(2)", "update": true},
    {"type": "column", "name": "added", "dbname": "items.added", "coltype": "date", "update": true},
    {"type": "column", "name": "weight", "dbname": "items.weight", "coltype": "number"}],
  "retrieve": {"sql": "SELECT id, name, price, added, weight FROM items WHERE (:name IS NULL OR name = :name) AND id >= :low ORDER BY id",
               "arguments": [{"name": "low", "type": "long"}, {"name": "name", "type": "string"}]},
  "update": {"table": "items"}})json";

// Each test starts from a new database file with three rows and ds bound to the kItems definition.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // conn must be open before exec, because exec writes through conn when no connection is given.
    conn = open();
    exec(
        "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT UNIQUE, price DECIMAL(8,2), added DATE, "
        "weight REAL DEFAULT 1.5)");
    // Prices are chosen so that "price > 0.2" keeps bolt (0.25) and gear (12.50) and holds back
    // nut (0.10). Nut's added and weight are NULL.
    exec(
        "INSERT INTO items VALUES (1, 'bolt', 0.25, '2031-01-02', 0.01), (2, 'nut', 0.10, NULL, NULL), "
        "(3, 'gear', 12.50, '2030-12-31', 2)");
    std::string error;
    auto d = parse_definition(kItems, &error);
    // A failed ASSERT ends SetUp, so the test body fails instead of running with a null
    // definition.
    ASSERT_TRUE(d) << error;
    def = d;
    ds.set_dataobject("items", def);
  }
  std::unique_ptr<Connection> open() {
    SqlOutcome out;
    auto c = Connection::open(dir.file("test.db"), 50, &out);
    // This is EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a
    // value. A failed open still hands back a null pointer.
    EXPECT_TRUE(c) << out.text;
    return c;
  }
  void exec(const std::string& sql, Connection* c = nullptr) {
    SqlOutcome out;
    // Passing another connection runs the statement through that handle, so the change comes from
    // someone other than conn.
    ASSERT_TRUE((c ? c : conn.get())->execute(sql, &out)) << out.text;
  }
  // The table as text, row by row: "1|bolt|0.25;2|nut|0.1;..."
  std::string table(const char* columns = "id, name, price") {
    std::string all;
    sqlite3_stmt* st = nullptr;
    // Reads the table directly, without ds, so the checks see what the database itself holds. SQL
    // NULL comes back from sqlite3_column_text as a null pointer and is written as "null". Values
    // show their stored text, so REAL 2 reads "2.0".
    std::string sql = std::string("SELECT ") + columns + " FROM items ORDER BY id";
    // Goes through conn's own handle, so it also sees changes in conn's open transaction.
    sqlite3_prepare_v2(sqlite_handle(*conn), sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!all.empty()) all += ";";
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) all += "|";
        const unsigned char* t = sqlite3_column_text(st, i);
        all += t ? reinterpret_cast<const char*>(t) : "null";
      }
    }
    sqlite3_finalize(st);
    return all;
  }
  // The outcome of every retrieval is written to the out member for the checks that follow.
  int64_t retrieve(std::vector<Value> args) { return ds.retrieve(*conn, args, &out); }
  std::string text(int64_t row, int col) {
    // item counts columns from 1, while the definition's columns vector counts from 0, hence col -
    // 1.
    auto t = cell_text(*ds.item(row, col, kP), def->columns[static_cast<size_t>(col - 1)].type);
    return t ? *t : "null";
  }

  // dir is declared before conn, and members are destroyed in reverse order, so the connection
  // closes before the directory is removed.
  testing::TempDir dir;
  std::unique_ptr<Connection> conn;
  std::shared_ptr<const Definition> def;
  DataStore ds;
  SqlOutcome out;
};

TEST_F(DatabaseTest, RetrieveReadsTypedRowsAndBindsTheDeclaredArguments) {
  // low = 2 and name is NULL, so ids 2 and 3 are read: row 1 is nut and row 2 is gear.
  EXPECT_EQ(retrieve({Long(2)}), 2);  // name unassigned: NULL
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(ds.row_count(), 2);
  EXPECT_EQ(text(1, 2), "nut");
  // The decimal text drops trailing zeros, so 12.50 reads as 12.5.
  EXPECT_EQ(text(2, 3), "12.5");
  EXPECT_EQ(text(2, 4), "2030-12-31");
  EXPECT_EQ(text(1, 4), "null");
  EXPECT_EQ(ds.item_status(1, 0, kP), ItemStatus::kNotModified);
  // low = 0 and name = gear give one row. Values past the two declared arguments are not bound.
  EXPECT_EQ(retrieve({Long(0), String("gear"), String("extra"), Double(9)}), 1);  // extra ones ignored
  EXPECT_EQ(text(1, 1), "3");
  // Integer(9) binds to the long argument low. No id is at least 9, so 0 rows come back with code
  // 100.
  EXPECT_EQ(retrieve({Integer(9)}), 0);
  EXPECT_EQ(out.code, 100);
  // With no values, id >= NULL is NULL, never true.
  EXPECT_EQ(retrieve({}), 0);  // low is NULL: no row compares
}

TEST_F(DatabaseTest, RetrievalAppliesTheDefinitionsFilterAndSort) {
  std::string text_def = kItems;
  // Inserts before the last closing brace of the whole text, so filter and sort become top-level
  // keys. "name D" sorts by name descending.
  text_def.insert(text_def.rfind('}'), R"(, "filter": "price > 0.2", "sort": "name D")");
  std::string error;
  auto d = parse_definition(text_def, &error);
  ASSERT_TRUE(d) << error;
  ds.set_dataobject("items", d);
  // All three rows are counted as read. Nut fails "price > 0.2" and is moved to the filter buffer,
  // which leaves gear and then bolt.
  EXPECT_EQ(retrieve({Long(0)}), 3);  // the rows read, those held back included
  EXPECT_EQ(ds.row_count(), 2);
  EXPECT_EQ(ds.filtered_count(), 1);
  EXPECT_EQ(text(1, 2), "gear");
  EXPECT_EQ(text(2, 2), "bolt");
}

TEST_F(DatabaseTest, AnArgumentIsOnlyEverAValue) {
  // Each text is bound as a plain value, so no name equals it and no statement inside it runs.
  for (const char* evil : {"bolt' OR '1'='1", "x'; DROP TABLE items; --", "\"; DELETE FROM items"}) {
    EXPECT_EQ(retrieve({Long(0), String(evil)}), 0) << evil;
  }
  // The quote is doubled for SQL here. The same text passed as an argument matches exactly, and a
  // count of 4 shows no DROP ran.
  exec("INSERT INTO items (id, name) VALUES (9, 'it''s; DROP TABLE items')");
  EXPECT_EQ(retrieve({Long(0), String("it's; DROP TABLE items")}), 1);
  EXPECT_EQ(table("count(*)"), "4");
}

TEST_F(DatabaseTest, RetrieveFailuresAnswerMinusOneWithTheDatabasesMessage) {
  // A text given for the long argument low fails at binding, and the message names the argument.
  EXPECT_EQ(retrieve({String("ten")}), -1);  // a text for a long argument
  EXPECT_NE(out.text.find("low"), std::string::npos) << out.text;
  std::string error;
  auto bad = parse_definition(R"json({"objects": [{"type": "column", "name": "a", "coltype": "long"}],
                                      "retrieve": {"sql": "SELECT a FROM nowhere"}})json",
                              &error);
  ds.set_definition(bad);
  EXPECT_EQ(retrieve({}), -1);
  EXPECT_NE(out.text.find("no such table"), std::string::npos) << out.text;
  // out.sql carries the statement that failed.
  EXPECT_EQ(out.sql, "SELECT a FROM nowhere");
  auto narrow = parse_definition(R"json({"objects": [{"type": "column", "name": "a", "coltype": "long"},
                                         {"type": "column", "name": "b", "coltype": "long"}],
                                         "retrieve": {"sql": "SELECT id FROM items"}})json",
                                 &error);
  ds.set_definition(narrow);
  // The statement returns one column for a definition of two, so the retrieval is refused.
  EXPECT_EQ(retrieve({}), -1);
  auto external = parse_definition(
      R"json({"objects": [{"type": "column", "name": "a", "coltype": "long"}]})json", &error);
  ds.set_definition(external);
  // This definition has no retrieve statement, so there is nothing to run.
  EXPECT_EQ(retrieve({}), -1);
}

TEST_F(DatabaseTest, AppendModeAddsToTheRowsHeld) {
  ds.set_append(true);
  EXPECT_EQ(retrieve({Long(3)}), 1);
  // The result counts only this retrieval's rows (ids 2 and 3). Held rows are 1 + 2 = 3, with id 3
  // held twice.
  EXPECT_EQ(retrieve({Long(2)}), 2);  // the rows of this retrieval
  EXPECT_EQ(ds.row_count(), 3);
  ds.set_append(false);
  EXPECT_EQ(retrieve({Long(3)}), 1);
  // With append off, a retrieval replaces the rows held.
  EXPECT_EQ(ds.row_count(), 1);
}

TEST_F(DatabaseTest, UpdateInsertsUpdatesAndDeletesByKey) {
  ASSERT_EQ(retrieve({Long(0)}), 3);
  ds.set_item(1, 2, Cell::text("bolt M4"));
  // The key itself is updatable. The row is found by the key it was retrieved with (3) and written
  // as 30.
  ds.set_item(3, 1, Cell::whole(30));  // a new key: found by its old one
  // Removing row 2 (nut) moves gear up to row 2. The two inserted rows become rows 3 and 4.
  ds.delete_row(2);
  int64_t row = ds.insert_row(0);
  ds.set_item(row, 1, Cell::whole(4));
  ds.set_item(row, 2, Cell::text("washer"));
  ds.insert_row(0);  // new and untouched: nothing to insert
  // The second argument resets the flags after success. With the third false, the transaction
  // stays open. out.rows 4 counts one delete, two updates and one insert; the untouched new row is
  // not counted.
  EXPECT_EQ(ds.update(*conn, true, false, &out), 1) << out.text;
  EXPECT_EQ(out.rows, 4);
  EXPECT_TRUE(conn->in_transaction());  // the caller commits
  SqlOutcome done;
  ASSERT_TRUE(conn->commit(&done));
  // Washer gets the table default weight 1.5 and a NULL price. Gear's REAL 2 reads as 2.0.
  EXPECT_EQ(table("id, name, price, weight"), "1|bolt M4|0.25|0.01;4|washer|null|1.5;30|gear|12.5|2.0");
  EXPECT_EQ(ds.modified_count() + ds.deleted_count(), 0);
  // Row 4 was never inserted, so it stays new.
  EXPECT_EQ(ds.item_status(4, 0, kP), ItemStatus::kNew);
  // Saved keys are the keys from now on.
  ds.set_item(2, 2, Cell::text("gear wheel"));  // id 30 now
  // With the third argument true, update runs its own transaction and ends it, so nothing is left
  // open afterwards.
  EXPECT_EQ(ds.update(*conn, true, true, &out), 1) << out.text;
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(table("name"), "bolt M4;washer;gear wheel");
}

TEST_F(DatabaseTest, WithoutResetTheFlagsStaySetUntilResetUpdate) {
  ASSERT_EQ(retrieve({Long(0)}), 3);
  ds.set_item(1, 2, Cell::text("b"));
  ds.delete_row(3);
  // The database is changed, but with reset false the one modified and one deleted flag remain
  // until reset_update.
  EXPECT_EQ(ds.update(*conn, false, true, &out), 1);
  EXPECT_EQ(ds.modified_count(), 1);
  EXPECT_EQ(ds.deleted_count(), 1);
  EXPECT_EQ(table("name"), "b;nut");
  ds.reset_update();
  EXPECT_EQ(ds.modified_count() + ds.deleted_count(), 0);
  // After the reset no flags are left, so update succeeds with nothing to write.
  EXPECT_EQ(ds.update(*conn, true, true, &out), 1);  // nothing left to do
}

TEST_F(DatabaseTest, AnUpdateFailingHalfWayLeavesTheDatabaseUnchangedAfterRollback) {
  ASSERT_EQ(retrieve({Long(0)}), 3);
  std::string before = table();
  // Row 1's price is updated to 99.
  ds.set_item(1, 3, Cell::decimal(decimal_from_int(99)));
  for (const char* name : {"spring", "nut"}) {  // the second breaks the UNIQUE name
    int64_t r = ds.insert_row(0);
    ds.set_item(r, 2, Cell::text(name));
  }
  // The update leaves the transaction open, so the statements already run (the price and spring)
  // stay pending until the rollback below.
  EXPECT_EQ(ds.update(*conn, true, false, &out), -1);
  EXPECT_EQ(out.code, -1);
  EXPECT_EQ(out.dbcode, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_NE(out.text.find("UNIQUE"), std::string::npos) << out.text;
  EXPECT_NE(out.sql.find("INSERT INTO \"items\""), std::string::npos) << out.sql;
  // Rows are numbered in the primary buffer: 3 retrieved rows, spring is 4, and the second "nut"
  // is 5.
  EXPECT_EQ(out.row, 5);
  // Row 1 and the two new rows keep their flags, so the same changes can be sent again.
  EXPECT_EQ(ds.modified_count(), 3);  // nothing was reset
  SqlOutcome done;
  ASSERT_TRUE(conn->rollback(&done));
  EXPECT_EQ(table(), before);
  // Mended, the same changes go through.
  ds.set_item(5, 2, Cell::text("washer"));
  EXPECT_EQ(ds.update(*conn, true, true, &out), 1) << out.text;
  EXPECT_EQ(table("count(*)"), "5");
}

TEST_F(DatabaseTest, ItsOwnTransactionRollsBackByItself) {
  ASSERT_EQ(retrieve({Long(0)}), 3);
  ds.set_item(1, 2, Cell::text("changed"));
  // Renaming nut to gear breaks UNIQUE. Update's own transaction rolls back, which also undoes row
  // 1's change.
  ds.set_item(2, 2, Cell::text("gear"));  // UNIQUE again
  EXPECT_EQ(ds.update(*conn, true, true, &out), -1);
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(table("name"), "bolt;nut;gear");
}

TEST_F(DatabaseTest, ARowChangedBySomeoneElseIsNotOverwritten) {
  ASSERT_EQ(retrieve({Long(0)}), 3);
  auto other = open();
  // The other connection moves nut to id 20. The update looks for key 2, finds no row and refuses,
  // so the row changed by someone else is not overwritten.
  exec("UPDATE items SET id = 20 WHERE id = 2", other.get());
  ds.set_item(2, 2, Cell::text("lost?"));
  EXPECT_EQ(ds.update(*conn, true, true, &out), -1);
  EXPECT_EQ(out.text, "Row changed between retrieve and update.");
  EXPECT_EQ(table("id, name"), "1|bolt;3|gear;20|nut");
}

TEST_F(DatabaseTest, ARowThatFailsIsNamedByItsNumberAfterEarlierRowsLeft) {
  ASSERT_EQ(retrieve({Long(0)}), 3);
  auto other = open();
  exec("UPDATE items SET id = 30 WHERE id = 3", other.get());
  ASSERT_EQ(ds.delete_row(1), 1);
  // After bolt's row is removed, gear is row 2. The error names its current row number, not the 3
  // it had when retrieved.
  ds.set_item(2, 2, Cell::text("lost?"));  // gear, row 3 when it was retrieved
  EXPECT_EQ(ds.update(*conn, true, true, &out), -1);
  EXPECT_EQ(out.text, "Row changed between retrieve and update.");
  EXPECT_EQ(out.row, 2);
  EXPECT_EQ(out.buffer, static_cast<uint8_t>(kP));
  // The own-transaction rollback undoes the delete of bolt.
  EXPECT_EQ(table("id, name"), "1|bolt;2|nut;30|gear");
}

TEST_F(DatabaseTest, KeysHoldingNullAndTablesWithoutKeys) {
  // The table has no primary key, and k may hold NULL.
  exec("CREATE TABLE notes (k TEXT, v TEXT)");
  exec("INSERT INTO notes VALUES (NULL, 'a'), ('x', 'b')");
  std::string error;
  auto notes = parse_definition(R"json({"objects": [
      {"type": "column", "name": "k", "coltype": "char(5)", "key": true},
      {"type": "column", "name": "v", "coltype": "char(5)", "update": true}],
    "retrieve": {"sql": "SELECT k, v FROM notes ORDER BY v"}, "update": {"table": "notes"}})json",
                                &error);
  ds.set_definition(notes);
  // Sorted by v, row 1 is the (NULL, 'a') row.
  ASSERT_EQ(retrieve({}), 2);
  ds.set_item(1, 2, Cell::text("A"));
  // The check below shows that the row whose key k is NULL was found and now holds A.
  EXPECT_EQ(ds.update(*conn, true, true, &out), 1) << out.text;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(sqlite_handle(*conn), "SELECT v FROM notes WHERE k IS NULL", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "A");
  sqlite3_finalize(st);
  // A copy of the definition with no key column left.
  auto keyless = std::make_shared<Definition>(*notes);
  keyless->columns[0].key = false;
  ds.set_definition(keyless);
  ASSERT_EQ(retrieve({}), 2);
  ds.set_item(1, 2, Cell::text("B"));
  // Changing an existing row needs a key to find it, so the update is refused with a message
  // saying there is no key.
  EXPECT_EQ(ds.update(*conn, true, true, &out), -1);
  EXPECT_NE(out.text.find("no key"), std::string::npos);
  // Drops the pending change to row 1, so the next update carries only the insert.
  ds.reset_update();
  ds.set_item(ds.insert_row(0), 2, Cell::text("new"));  // inserts need no key
  EXPECT_EQ(ds.update(*conn, true, true, &out), 1) << out.text;
}

TEST_F(DatabaseTest, ConnectionsOnOneFileWaitBrieflyAndNeverDeadlock) {
  SqlOutcome o;
  auto other = open();
  // conn holds a write transaction from here until the commit below.
  ASSERT_TRUE(conn->begin_write(&o));
  exec("UPDATE items SET name = 'BOLT' WHERE id = 1");
  // A reader sees the last committed state while the writer's transaction is open.
  DataStore reader;
  reader.set_dataobject("items", def);
  // The reader reads through the second connection and sees the committed "bolt", not conn's
  // pending "BOLT". low 1 gives all three rows.
  EXPECT_EQ(reader.retrieve(*other, {Long(1)}, &o), 3);
  EXPECT_EQ(cell_text(*reader.item(1, 2, kP), def->columns[1].type), "bolt");
  // A second writer fails after the short wait instead of hanging.
  reader.set_item(1, 2, Cell::text("Bolt"));
  EXPECT_EQ(reader.update(*other, true, false, &o), -1);
  // dbcode is the extended result; its low byte is the primary code.
  EXPECT_EQ(o.dbcode & 0xFF, SQLITE_BUSY);
  ASSERT_TRUE(conn->commit(&o));
  EXPECT_EQ(reader.retrieve(*other, {Long(1)}, &o), 3);
  // After conn commits, the other connection sees the new name.
  EXPECT_EQ(cell_text(*reader.item(1, 2, kP), def->columns[1].type), "BOLT");
  // Commit and rollback with nothing open succeed.
  EXPECT_TRUE(other->commit(&o));
  EXPECT_TRUE(other->rollback(&o));
}

TEST_F(DatabaseTest, SyntaxFromSqlDescribesTheStatementsColumns) {
  std::string error;
  // TEXT maps to char(32766) and expressions to char(255). An unnamed expression is called
  // compute_0001, and the repeated name becomes name_2. Both names keep items.name as their
  // dbname.
  auto d = definition_from_sql(*conn,
                               "SELECT id, name, price, added, weight, price * 2, upper(name) AS shout, "
                               "name FROM items",
                               &error);
  ASSERT_TRUE(d) << error;
  std::vector<std::string> seen;
  for (const auto& c : d->columns) seen.push_back(c.name + " " + c.type.text() + " " + c.dbname);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"id long items.id", "name char(32766) items.name",
                                      "price decimal(2) items.price", "added date items.added",
                                      "weight number items.weight", "compute_0001 char(255) compute_0001",
                                      "shout char(255) shout", "name_2 char(32766) items.name"}));
  // Some columns are expressions, so no update table is set.
  EXPECT_EQ(d->update_table, "");  // expressions: not one table's columns
  auto plain = definition_from_sql(*conn, "SELECT id, name FROM items WHERE id > 1", &error);
  ASSERT_TRUE(plain) << error;
  // A plain select from one table: the primary key id becomes the key, and name is updatable.
  EXPECT_EQ(plain->update_table, "items");
  EXPECT_TRUE(plain->columns[0].key);
  EXPECT_FALSE(plain->columns[1].key);
  EXPECT_TRUE(plain->columns[1].updatable);
  ds.set_definition(plain);
  // "WHERE id > 1" keeps ids 2 and 3.
  EXPECT_EQ(retrieve({}), 2);
  EXPECT_EQ(definition_from_sql(*conn, "SELECT * FROM nowhere", &error), nullptr);
  EXPECT_NE(error.find("no such table"), std::string::npos);
  EXPECT_EQ(definition_from_sql(*conn, "DELETE FROM items", &error), nullptr);
  EXPECT_EQ(error, "the statement returns no columns");
  // The count of 3 shows the DELETE given above was not run.
  EXPECT_EQ(table("count(*)"), "3");
}

TEST(DeclaredTypeTest, DeclaredTypesMapToColumnTypes) {
  struct Case {
    const char* declared;
    const char* coltype;
  };
  // Integer-like types map to long, except BIGINT, which maps to decimal(0). A decimal's scale is
  // its second figure and defaults to 0. NUMERIC without a size maps to number. BLOB maps like
  // TEXT.
  const Case kCases[] = {
      {"INTEGER", "long"},
      {"smallint", "long"},
      {"BIGINT", "decimal(0)"},
      {"VARCHAR(40)", "char(40)"},
      {"nchar(3)", "char(3)"},
      {"TEXT", "char(32766)"},
      {"DECIMAL(10, 4)", "decimal(4)"},
      {"NUMERIC(5)", "decimal(0)"},
      {"NUMERIC", "number"},
      {"DOUBLE PRECISION", "number"},
      {"REAL", "number"},
      {"DATE", "date"},
      {"DATETIME", "datetime"},
      {"TIMESTAMP", "timestamp"},
      {"TIME", "time"},
      {"BOOLEAN", "long"},
      {"BLOB", "char(32766)"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(coltype_for_declared_type(c.declared).text(), c.coltype) << c.declared;
}

}  // namespace
}  // namespace qmrt::data
