// Row copies and moves between buffers and stores: the statuses they leave, the
// statuses a copy takes on through SetItemStatus, and the exact statements the
// next Update writes for them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"
#include "tests/rowframe/buffers.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::data {
namespace {

using S = ItemStatus;

// Both columns update and id is the key, so Update names the table "items" and finds each row by
// id; retrieval orders by id, so every store starts as a, b, c, d in rows 1 to 4.
const char* kMovedItems = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true},
    {"type": "column", "name": "name", "coltype": "char(20)", "update": true}],
  "retrieve": {"sql": "SELECT id, name FROM items ORDER BY id"},
  "update": {"table": "items"}})json";

// Each test starts from a fresh database file of four rows, two stores that hold the same four
// rows, and a trace that collects the statements the connection runs.
class RowMovesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SqlOutcome out;
    conn = Connection::open(dir.file("moves.db"), 50, &out);
    ASSERT_TRUE(conn) << out.text;
    ASSERT_TRUE(
        conn->execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT);"
                      "INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd');",
                      &out))
        << out.text;
    std::string error;
    def = parse_definition(kMovedItems, &error);
    ASSERT_TRUE(def) << error;
    // Because both stores hold ids 1 to 4, a copy from one into the other carries keys the table
    // already has.
    reload(ds);
    reload(other);
    // The trace also sees the setup's own statements; update() clears the list first, so only the
    // statements of the Update it runs are compared.
    sqlite3_trace_v2(sqlite_handle(*conn), SQLITE_TRACE_STMT, &RowMovesTest::traced, &statements);
  }
  void reload(DataStore& s) {
    SqlOutcome out;
    s.set_dataobject("items", def);
    ASSERT_EQ(s.retrieve(*conn, {}, &out), 4);
  }
  // The statements that change rows (the mark an update sets around them aside).
  static int traced(unsigned, void* ctx, void* stmt, void*) {
    // The expanded text has the bound values written in, which is why the expected statements show
    // literals such as 2 and 'new'; it can be null, and it must be given back with sqlite3_free.
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    std::string_view text = sql ? sql : "?";
    // rfind at position 0 is a prefix test: only texts that begin with SAVEPOINT or RELEASE are
    // left out.
    if (text.rfind("SAVEPOINT", 0) != 0 && text.rfind("RELEASE", 0) != 0)
      static_cast<std::vector<std::string>*>(ctx)->push_back(std::string(text));
    sqlite3_free(sql);
    return 0;
  }
  // Updates a store and answers the statements it wrote.
  std::vector<std::string> update(DataStore& s) {
    statements.clear();
    SqlOutcome out;
    // Success must answer 1; the statements are returned even when it does not, so the failure
    // shows beside them.
    EXPECT_EQ(s.update(*conn, true, true, &out), 1) << out.text;
    return statements;
  }
  std::string names(DataStore& s, Buffer b = kP) {
    std::string out;
    // Column 2 is the name, one letter each, so the string reads the buffer's order: "ad" is a
    // then d.
    for (int64_t r = 1; r <= s.size(b); ++r) out += std::string(s.item(r, 2, b)->as_text());
    return out;
  }

  testing::TempDir dir;
  std::unique_ptr<Connection> conn;
  std::shared_ptr<const Definition> def;
  DataStore ds, other;
  std::vector<std::string> statements;
};

TEST_F(RowMovesTest, RowsMovedToTheDeleteBufferAreDeletedByTheNextUpdate) {
  // Rows 2 and 3 (b, c) go before row 1 of the delete buffer, which is empty, so they arrive there
  // as b, c.
  ASSERT_EQ(ds.rows_move(2, 3, kP, ds, 1, kD), 1);
  EXPECT_EQ(names(ds), "ad");
  EXPECT_EQ(names(ds, kD), "bc");
  EXPECT_EQ(ds.deleted_count(), 2);
  // The move leaves the row's status as it was: a retrieved row stays NotModified in the delete
  // buffer.
  EXPECT_EQ(ds.item_status(1, 0, kD), S::kNotModified);
  // Moved back, a row is not deleted.
  ASSERT_EQ(ds.rows_move(2, 2, kD, ds, ds.row_count() + 1, kP), 1);
  EXPECT_EQ(names(ds), "adc");
  EXPECT_EQ(ds.deleted_count(), 1);
  // Only b is still in the delete buffer; c, back in the primary buffer and unedited, gets no
  // statement.
  EXPECT_EQ(update(ds), (std::vector<std::string>{"BEGIN IMMEDIATE",
                                                  "DELETE FROM \"items\" WHERE \"id\" = 2", "COMMIT"}));
  EXPECT_EQ(ds.deleted_count(), 0);
}

TEST_F(RowMovesTest, AllRowsInViewGoToTheDeleteBufferAtRowOne) {
  // As a scan marks what nobody claimed: filter, move everything in view, clear the filter.
  ds.insert_row(0);
  ds.set_item(5, 1, Cell::whole(9));
  ds.set_item(5, 2, Cell::text("new"));
  // The filter hides only the new row, so the range 1..row_count() covers exactly the four
  // retrieved rows.
  ASSERT_EQ(ds.set_filter("not isrownew()"), 1);
  ds.filter();
  ASSERT_EQ(ds.rows_move(1, ds.row_count(), kP, ds, 1, kD), 1);
  ds.set_filter("");
  ds.filter();
  EXPECT_EQ(names(ds), "new");
  // The four retrieved rows are deleted first, then the new row is inserted.
  EXPECT_EQ(update(ds),
            (std::vector<std::string>{
                "BEGIN IMMEDIATE", "DELETE FROM \"items\" WHERE \"id\" = 1",
                "DELETE FROM \"items\" WHERE \"id\" = 2", "DELETE FROM \"items\" WHERE \"id\" = 3",
                "DELETE FROM \"items\" WHERE \"id\" = 4",
                "INSERT INTO \"items\" (\"id\", \"name\") VALUES (9, 'new')", "COMMIT"}));
}

TEST_F(RowMovesTest, AnEditedRowMovedToTheDeleteBufferIsFoundByItsOriginalKey) {
  // The key is changed from 1 to 10 before the row is moved; the DELETE still names id 1, its
  // retrieved value.
  ds.set_item(1, 1, Cell::whole(10));
  // A before of 0 appends to the delete buffer.
  ds.rows_move(1, 1, kP, ds, 0, kD);
  EXPECT_EQ(update(ds), (std::vector<std::string>{"BEGIN IMMEDIATE",
                                                  "DELETE FROM \"items\" WHERE \"id\" = 1", "COMMIT"}));
  // A new row moved there is simply dropped by the update.
  ds.insert_row(0);
  // The new row appended by insert_row(0) is the last one; in the delete buffer it is not counted
  // and the Update writes nothing for it, not even BEGIN.
  ds.rows_move(ds.row_count(), ds.row_count(), kP, ds, 0, kD);
  EXPECT_EQ(ds.deleted_count(), 0);
  EXPECT_EQ(update(ds), std::vector<std::string>{});
}

TEST_F(RowMovesTest, CopiesAreNewModifiedAndInsertedByTheTargetsUpdate) {
  ds.set_item(2, 2, Cell::text("B"));
  // Rows a and B go before row 1 of the other store, which already holds abcd, so it reads
  // "aBabcd".
  ASSERT_EQ(ds.rows_copy(1, 2, kP, other, 1, kP), 1);
  EXPECT_EQ(names(other), "aBabcd");
  EXPECT_EQ(other.item_status(1, 0, kP), S::kNewModified);
  EXPECT_EQ(other.item_status(2, 2, kP), S::kDataModified);
  // Copying only reads the source: its row 2 keeps the DataModified status from the edit.
  EXPECT_EQ(ds.item_status(2, 0, kP), S::kDataModified);  // the source is as it was
  // Ids 1 and 2 exist: the target's update fails as a whole and changes nothing.
  SqlOutcome out;
  // The copies insert ids 1 and 2, which collide with rows already in the table; -1 is answered
  // and both rows remain to be saved.
  EXPECT_EQ(other.update(*conn, true, true, &out), -1);
  EXPECT_EQ(other.modified_count(), 2);
  // With fresh ids, the same two rows insert, carrying their names across, the edited 'B' among
  // them.
  other.set_item(1, 1, Cell::whole(11));
  other.set_item(2, 1, Cell::whole(12));
  EXPECT_EQ(update(other), (std::vector<std::string>{
                               "BEGIN IMMEDIATE", "INSERT INTO \"items\" (\"id\", \"name\") VALUES (11, 'a')",
                               "INSERT INTO \"items\" (\"id\", \"name\") VALUES (12, 'B')", "COMMIT"}));
}

TEST_F(RowMovesTest, AMoveToAnotherStoreRemovesTheRowsWithoutDeletingThem) {
  // Rows c and d leave for the other store's filter buffer; for ds they are gone, not deleted.
  ASSERT_EQ(ds.rows_move(3, 4, kP, other, 0, kF), 1);
  EXPECT_EQ(names(ds), "ab");
  EXPECT_EQ(ds.deleted_count(), 0);
  EXPECT_EQ(names(other, kF), "cd");
  EXPECT_EQ(other.item_status(1, 0, kF), S::kNewModified);
  // With nothing deleted or changed, ds's Update writes no statement at all.
  EXPECT_EQ(update(ds), std::vector<std::string>{});
}

TEST_F(RowMovesTest, RowsMovedToAnotherStoreArriveAsCopiesWould) {
  // The rows travel rather than being copied; what the target sees is the same:
  // new ids of its own, NewModified, every non-null item modified, no originals.
  ds.set_item(1, 2, Cell::text("A"));
  // Row 1's name is 'A' when it moves.
  ASSERT_EQ(ds.rows_move(1, 2, kP, other, 1, kP), 1);
  EXPECT_EQ(names(ds), "cd");
  EXPECT_EQ(names(other), "Ababcd");
  for (int64_t row = 1; row <= 2; ++row) {
    int32_t id = other.row_id(row, kP);
    EXPECT_EQ(other.row_from_id(id, kP), row);
    // The ids belong to the target alone: the source finds no row by them.
    EXPECT_EQ(ds.row_from_id(id, kP), 0);
    EXPECT_EQ(other.item_status(row, 0, kP), S::kNewModified);
    EXPECT_EQ(other.item_status(row, 1, kP), S::kDataModified);
  }
  // Asked for its original value, row 1 answers 'A', the value it had when it moved, not the 'a'
  // that was retrieved.
  EXPECT_EQ(other.item(1, 2, kP, true)->as_text(), "A");  // the original went with the move
  other.set_item(1, 1, Cell::whole(11));
  other.set_item(2, 1, Cell::whole(12));
  EXPECT_EQ(update(other), (std::vector<std::string>{
                               "BEGIN IMMEDIATE", "INSERT INTO \"items\" (\"id\", \"name\") VALUES (11, 'A')",
                               "INSERT INTO \"items\" (\"id\", \"name\") VALUES (12, 'b')", "COMMIT"}));
}

// A copy always arrives NewModified; each case lists the calls that turn it into the source row's
// status. Traced from the cases: DataModified on NewModified gives DataModified, NotModified on
// that gives NotModified, and NotModified on NewModified gives New.
TEST_F(RowMovesTest, ACopyTakesOnTheSourceRowsStatusThroughSetItemStatus) {
  // The four statuses in the source: 1 NotModified, 2 DataModified, 5 New, 6 NewModified.
  ds.set_item(2, 2, Cell::text("x"));
  // Two new rows, 5 and 6; only 6 is edited, so 5 stays New and 6 becomes NewModified.
  ds.insert_row(0);
  ds.insert_row(0);
  ds.set_item(6, 2, Cell::text("y"));
  struct Case {
    int64_t row;
    std::vector<S> calls;
  } const kCases[] = {
      {1, {S::kDataModified, S::kNotModified}},
      {2, {S::kDataModified}},
      {5, {S::kNotModified}},
      {6, {}},
  };
  for (const auto& c : kCases) {
    // Each copy is appended, so the copy is always the target's last row.
    ASSERT_EQ(ds.rows_copy(c.row, c.row, kP, other, other.row_count() + 1, kP), 1);
    int64_t copy = other.row_count();
    for (S s : c.calls) other.set_item_status(copy, 0, kP, s);
    EXPECT_EQ(other.item_status(copy, 0, kP), ds.item_status(c.row, 0, kP)) << c.row;
  }
}

TEST_F(RowMovesTest, BadRangesAndUnlikeStoresAreRefused) {
  std::string error;
  // One extra column here, and in `texts` a char id where the source has a long; both are refused.
  // `retyped` only renames the columns and narrows the text, and is accepted.
  auto wider = parse_definition(
      R"json({"objects": [{"type": "column", "name": "id", "coltype": "long"},
                      {"type": "column", "name": "name", "coltype": "char(20)"},
                      {"type": "column", "name": "more", "coltype": "long"}]})json",
      &error);
  auto retyped = parse_definition(
      R"json({"objects": [{"type": "column", "name": "k", "coltype": "long"},
                      {"type": "column", "name": "label", "coltype": "char(5)"}]})json",
      &error);
  auto texts = parse_definition(
      R"json({"objects": [{"type": "column", "name": "id", "coltype": "char(9)"},
                      {"type": "column", "name": "name", "coltype": "char(20)"}]})json",
      &error);
  // `none` has no definition at all.
  DataStore w, r, t, none;
  w.set_definition(wider);
  r.set_definition(retyped);
  t.set_definition(texts);
  struct Case {
    int64_t first, last;
    DataStore* target;
    int64_t before;
  } const kCases[] = {
      {0, 1, &other, 1}, {2, 1, &other, 1}, {1, 5, &other, 1}, {1, 1, &other, -1},
      {1, 1, &w, 1},     {1, 1, &t, 1},     {1, 1, &none, 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ds.rows_copy(c.first, c.last, kP, *c.target, c.before, kP), -1) << c.first << ".." << c.last;
    EXPECT_EQ(ds.rows_move(c.first, c.last, kP, *c.target, c.before, kP), -1) << c.first << ".." << c.last;
  }
  // Nothing refused changes either store.
  EXPECT_EQ(ds.row_count(), 4);
  EXPECT_EQ(other.row_count(), 4);
  // Column names and widths may differ; the kinds may not.
  EXPECT_EQ(ds.rows_copy(1, 1, kP, r, 0, kP), 1);
  EXPECT_EQ(r.row_count(), 1);
}

TEST_F(RowMovesTest, AMoveWithinABufferReordersIt) {
  struct Case {
    int64_t first, last, before;
    const char* order;
  } const kCases[] = {
      {1, 1, 3, "bacd"}, {3, 4, 1, "cdab"}, {1, 2, 0, "cdab"}, {2, 3, 3, "abcd"}, {1, 2, 99, "cdab"},
  };
  for (const auto& c : kCases) {
    // Each case starts again from abcd.
    reload(ds);
    ASSERT_EQ(ds.rows_move(c.first, c.last, kP, ds, c.before, kP), 1);
    EXPECT_EQ(names(ds), c.order) << c.first << ".." << c.last << " before " << c.before;
    // A move within one buffer reorders it without marking any row modified.
    EXPECT_EQ(ds.modified_count(), 0);
  }
}

}  // namespace
}  // namespace qmrt::data
