// The data-store engine without a database: rows and their ids across buffers,
// item statuses through inserts, edits, deletes and resets, counts, imports,
// pending edits and whole-row assignment.
#include "host/data/store/data_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "host/data/store/cell_values.h"
#include "host/data/store/definition_json.h"
#include "tests/rowframe/buffers.h"

namespace qmrt::data {
namespace {

using S = ItemStatus;

std::shared_ptr<const Definition> people() {
  std::string error;
  auto d = parse_definition(R"json({"objects": [
      {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true},
      {"type": "column", "name": "name", "coltype": "char(20)", "update": true, "initial": "nobody"},
      {"type": "column", "name": "amount", "coltype": "decimal(2)", "update": true},
      {"type": "column", "name": "day", "coltype": "date", "update": true}],
    "data": [[1, "ann", "1.50", "2031-12-24"], [2, "bob", null, null], [3, "cy", "0", "2000-01-01"]]})json",
                            &error);
  EXPECT_TRUE(d) << error;
  return d;
}

// Each test starts from a store holding the three people rows. The loops below call SetUp again by
// hand to start each case from those same three rows.
class DataStoreTest : public ::testing::Test {
 protected:
  // Setting the data object again with a fresh definition replaces all rows, so a repeated SetUp
  // gives three unmodified rows again (checked at the import loop).
  void SetUp() override { ds.set_dataobject("people", people()); }
  std::string text(int64_t row, int col, Buffer b = kP) {
    const Cell* c = ds.item(row, col, b);
    if (!c) return "<none>";
    auto t = cell_text(*c, ds.definition()->columns[static_cast<size_t>(col - 1)].type);
    return t ? *t : "<null>";
  }
  // A row of each status: 1 NotModified, 2 DataModified, 4 New, 5 NewModified.
  void four_statuses() {
    ds.set_item(2, 2, Cell::text("bea"));
    // Both inserts append after the three stored rows, becoming rows 4 and 5. Row 3 is left
    // NotModified.
    ds.insert_row(0);
    ds.insert_row(0);
    ds.set_item(5, 1, Cell::whole(5));
  }
  DataStore ds;
};

// Rows loaded from the definition's data are not changes. Column 0 in item_status asks for the
// status of the whole row.
TEST_F(DataStoreTest, StoredRowsArriveUnmodified) {
  EXPECT_EQ(ds.dataobject(), "people");
  EXPECT_EQ(ds.row_count(), 3);
  EXPECT_EQ(ds.modified_count(), 0);
  EXPECT_EQ(text(1, 3), "1.50");
  EXPECT_EQ(text(2, 3), "<null>");
  EXPECT_EQ(ds.item_status(1, 0, kP), S::kNotModified);
}

// Traced: 0 appends as row 4; 2 goes before bob, so bob moves to row 3 and there are 5 rows. Row 6
// of those five and row -1 are refused.
TEST_F(DataStoreTest, InsertRowAppendsOrGoesBeforeARowWithInitialValues) {
  EXPECT_EQ(ds.insert_row(0), 4);
  EXPECT_EQ(ds.insert_row(2), 2);
  EXPECT_EQ(ds.insert_row(6), -1);
  EXPECT_EQ(ds.insert_row(-1), -1);
  EXPECT_EQ(ds.row_count(), 5);
  EXPECT_EQ(text(3, 2), "bob");
  EXPECT_EQ(text(2, 2), "nobody");
  // The id column has no initial value, so the inserted row's id stays null while name takes
  // "nobody".
  EXPECT_EQ(text(2, 1), "<null>");
  EXPECT_EQ(ds.item_status(2, 0, kP), S::kNew);
  EXPECT_EQ(ds.modified_count(), 0);  // a new row nobody touched is no change
  DataStore empty;
  EXPECT_EQ(empty.insert_row(0), -1);  // no definition
  // Row 1 of a store without rows is the first row.
  ds.reset();
  EXPECT_EQ(ds.insert_row(2), -1);
  EXPECT_EQ(ds.insert_row(1), 1);
  // The second insert at row 1 goes before the first, giving two rows.
  EXPECT_EQ(ds.insert_row(1), 1);
  EXPECT_EQ(ds.row_count(), 2);
}

// Row ids stay with a row as it moves between the primary buffer kP and the delete buffer kD.
// row_from_id gives 0 when the id is not in the asked buffer.
TEST_F(DataStoreTest, RowIdsAreUniqueAndFollowTheirRowsAcrossBuffers) {
  int32_t a = ds.row_id(1, kP), b = ds.row_id(2, kP), c = ds.row_id(3, kP);
  EXPECT_GT(a, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_EQ(ds.delete_row(2), 1);
  EXPECT_EQ(ds.row_from_id(b, kP), 0);
  EXPECT_EQ(ds.row_from_id(b, kD), 1);
  EXPECT_EQ(ds.row_from_id(c, kP), 2);  // rows behind it moved up
  EXPECT_EQ(ds.row_id(1, kD), b);
  ds.move_row(ds.row_by_id(b), kP, 0);  // back, as the first row
  EXPECT_EQ(ds.row_from_id(b, kP), 1);
  EXPECT_EQ(ds.row_from_id(a, kP), 2);
  int32_t fresh = ds.row_id(ds.insert_row(0), kP);
  EXPECT_GT(fresh, c);
  ds.reset();
  EXPECT_EQ(ds.row_by_id(a), nullptr);
  // Even after reset empties the store, the next id is larger than any given before.
  EXPECT_GT(ds.row_id(ds.insert_row(0), kP), fresh);  // ids are never handed out twice
}

// After four_statuses, row 1 is NotModified, 2 DataModified, 3 NotModified, 4 New and 5
// NewModified.
TEST_F(DataStoreTest, EditsDeletesAndResetsMoveTheStatusesAndCounts) {
  four_statuses();
  EXPECT_EQ(ds.item_status(2, 0, kP), S::kDataModified);
  EXPECT_EQ(ds.item_status(2, 2, kP), S::kDataModified);
  // Statuses are kept per column: only the edited name column of row 2 is DataModified.
  EXPECT_EQ(ds.item_status(2, 1, kP), S::kNotModified);
  EXPECT_EQ(ds.item_status(5, 0, kP), S::kNewModified);
  EXPECT_EQ(ds.modified_count(), 2);
  EXPECT_EQ(text(2, 2), "bea");
  // Passing true as the last argument reads the original value kept for the edited cell, not the
  // current one.
  EXPECT_EQ(cell_text(*ds.item(2, 2, kP, true), ColumnType{ColumnKind::kChar, 20}), "bob");  // original kept
  EXPECT_EQ(ds.delete_row(1), 1);  // NotModified: will be deleted
  // Deleting row 1 shifted the rows up by one, so the New row that was row 4 is now row 3. Both
  // deleted rows sit in kD, but only one counts as deleted.
  EXPECT_EQ(ds.delete_row(3), 1);  // New (row 4 before): never saved, not counted
  EXPECT_EQ(ds.deleted_count(), 1);
  EXPECT_EQ(ds.size(kD), 2);
  // Five rows less two deleted leaves three. Former row 2 is now row 1 and former row 5 is now row
  // 3.
  EXPECT_EQ(ds.row_count(), 3);
  EXPECT_EQ(ds.delete_row(9), -1);
  // reset_update empties kD, marks every row NotModified and keeps the current values as the new
  // originals.
  ds.reset_update();
  EXPECT_EQ(ds.modified_count(), 0);
  EXPECT_EQ(ds.deleted_count(), 0);
  EXPECT_EQ(ds.size(kD), 0);
  EXPECT_EQ(ds.item_status(1, 0, kP), S::kNotModified);  // was DataModified
  EXPECT_EQ(ds.item_status(3, 0, kP), S::kNotModified);  // was NewModified: now saved
  EXPECT_EQ(ds.item_status(1, 2, kP), S::kNotModified);
  EXPECT_EQ(cell_text(*ds.item(1, 2, kP, true), ColumnType{ColumnKind::kChar, 20}), "bea");
}

// Stored rows 1 and 2 take any target status as given. For the new rows 4 and 5, asking for
// NotModified gives New instead.
TEST_F(DataStoreTest, SetItemStatusMovesBetweenTheFourStatuses) {
  struct Case {
    int row;  // in four_statuses()
    S to;
    S expected;
  };
  const Case kCases[] = {
      {1, S::kNotModified, S::kNotModified},
      {1, S::kDataModified, S::kDataModified},
      {1, S::kNew, S::kNew},
      {1, S::kNewModified, S::kNewModified},
      {2, S::kNotModified, S::kNotModified},
      {2, S::kDataModified, S::kDataModified},
      {2, S::kNew, S::kNew},
      {2, S::kNewModified, S::kNewModified},
      {4, S::kNotModified, S::kNew},
      {4, S::kDataModified, S::kDataModified},
      {4, S::kNew, S::kNew},
      {4, S::kNewModified, S::kNewModified},
      {5, S::kNotModified, S::kNew},
      {5, S::kDataModified, S::kDataModified},
      {5, S::kNew, S::kNew},
      {5, S::kNewModified, S::kNewModified},
  };
  for (const auto& c : kCases) {
    // Rebuilding before every case keeps earlier status changes from leaking into the next one.
    SetUp();
    four_statuses();
    ASSERT_EQ(ds.set_item_status(c.row, 0, kP, c.to), 1);
    EXPECT_EQ(ds.item_status(c.row, 0, kP), c.expected) << "row " << c.row << " to " << int(c.to);
    int64_t modified = 0;
    for (int64_t r = 1; r <= ds.row_count(); ++r) {
      auto st = *ds.item_status(r, 0, kP);
      modified += st == S::kDataModified || st == S::kNewModified;
    }
    // modified_count must stay equal to the number of DataModified and NewModified rows after any
    // single status change.
    EXPECT_EQ(ds.modified_count(), modified);
  }
}

TEST_F(DataStoreTest, TheStatusPairsTheServicesRelyOn) {
  // Any status, then DataModified and NotModified: NotModified.
  for (int row : {1, 2, 4, 5}) {
    SetUp();
    four_statuses();
    ds.set_item_status(row, 0, kP, S::kDataModified);
    ds.set_item_status(row, 0, kP, S::kNotModified);
    EXPECT_EQ(ds.item_status(row, 0, kP), S::kNotModified) << row;
  }
  // A copied row arrives NewModified and takes the status of the row it copies.
  struct Case {
    std::vector<S> calls;
    S expected;
  };
  const Case kCases[] = {
      {{S::kNotModified}, S::kNew},
      {{S::kDataModified}, S::kDataModified},
      {{S::kDataModified, S::kNotModified}, S::kNotModified},
      {{}, S::kNewModified},
  };
  // With no calls, row 5 keeps the NewModified status four_statuses gave it. NotModified alone
  // turns it into New, as in the table above.
  for (const auto& c : kCases) {
    SetUp();
    four_statuses();
    for (S s : c.calls) ds.set_item_status(5, 0, kP, s);
    EXPECT_EQ(ds.item_status(5, 0, kP), c.expected);
  }
}

// A column status drives the row status: marking column 3 modifies row 1, and clearing its only
// modified column returns the row to NotModified.
TEST_F(DataStoreTest, ItemStatusOfOneColumn) {
  EXPECT_EQ(ds.set_item_status(1, 3, kP, S::kDataModified), 1);
  EXPECT_EQ(ds.item_status(1, 0, kP), S::kDataModified);
  EXPECT_EQ(ds.item_status(1, 3, kP), S::kDataModified);
  EXPECT_EQ(ds.set_item_status(1, 3, kP, S::kNotModified), 1);
  EXPECT_EQ(ds.item_status(1, 0, kP), S::kNotModified);  // no column left modified
  // A single column cannot be marked New. Column 9 and row 7 are out of range and are refused too.
  EXPECT_EQ(ds.set_item_status(1, 3, kP, S::kNew), -1);
  EXPECT_EQ(ds.set_item_status(1, 9, kP, S::kNotModified), -1);
  EXPECT_EQ(ds.set_item_status(7, 0, kP, S::kNotModified), -1);
  // Column 5 is past the four columns, so the status is an empty result rather than a status.
  EXPECT_FALSE(ds.item_status(1, 5, kP));
}

// Values are converted to the column type where possible: an Integer fits the long id, but a
// String is refused for it and a Long is refused for the char name.
TEST_F(DataStoreTest, SetItemValueConvertsOrRefuses) {
  EXPECT_EQ(ds.set_item_value(1, 1, Integer(9)), 1);
  EXPECT_EQ(text(1, 1), "9");
  EXPECT_EQ(ds.set_item_value(1, 1, String("9")), -1);  // a text is no number
  EXPECT_EQ(ds.set_item_value(1, 2, Long(5)), -1);
  // A date-time put into a date column keeps only the date part.
  EXPECT_EQ(ds.set_item_value(1, 4, DateTimeValue(DateTime{{2020, 2, 29}, {10, 0, 0, 0}})), 1);
  EXPECT_EQ(text(1, 4), "2020-02-29");
  EXPECT_EQ(ds.set_item_value(1, 3, Double(2.5)), 1);
  EXPECT_EQ(text(1, 3), "2.5");
  // A typed null clears the decimal cell.
  EXPECT_EQ(ds.set_item_value(1, 3, Null(kTypeDecimal)), 1);
  EXPECT_EQ(text(1, 3), "<null>");
  // The store has three rows, so row 4 is refused, and so is column 0.
  EXPECT_EQ(ds.set_item_value(4, 1, Long(1)), -1);
  EXPECT_EQ(ds.set_item_value(1, 0, Long(1)), -1);
}

// rows_discard(2, 3) drops rows 2 through 3 without moving them to kD. The id of row 2 no longer
// finds a row, and nothing counts as deleted.
TEST_F(DataStoreTest, RowsDiscardLeavesNoTraceAndResetEmptiesEverything) {
  int32_t id2 = ds.row_id(2, kP);
  EXPECT_EQ(ds.rows_discard(2, 3, kP), 1);
  EXPECT_EQ(ds.row_count(), 1);
  EXPECT_EQ(ds.row_by_id(id2), nullptr);
  EXPECT_EQ(ds.deleted_count(), 0);
  // With only one row left, the ranges 1 to 2 and 0 to 1 are both refused.
  EXPECT_EQ(ds.rows_discard(1, 2, kP), -1);
  EXPECT_EQ(ds.rows_discard(0, 1, kP), -1);
  ds.delete_row(1);
  ds.reset();
  // reset empties the primary, delete and filter buffers, including the row deleted just before.
  EXPECT_EQ(ds.row_count() + ds.size(kD) + ds.filtered_count(), 0);
  EXPECT_EQ(ds.dataobject(), "people");  // the definition stays
}

// Fields are tab-separated and lines may end in \r\n. Missing trailing fields become null and
// extra fields are ignored. Empty input gives -1. A bad value on any line gives -4 and adds no row
// at all.
TEST_F(DataStoreTest, ImportReadsTabSeparatedRowsAllOrNothing) {
  struct Case {
    const char* text;
    int64_t result;
    const char* first_new_row;  // id|name|amount|day of row 4
    const char* last_new_row;   // the same of the last row
  };
  const Case kCases[] = {
      {"4\tdan\t2.25\t2001-02-03\n5\teve\t\t\n", 2, "4|dan|2.25|2001-02-03", "5|eve|<null>|<null>"},
      {"4\tdan\r\n", 1, "4|dan|<null>|<null>", "4|dan|<null>|<null>"},
      {"\n\n4\t\t1\n\n", 1, "4||1|<null>", "4||1|<null>"},  // blank lines skipped; an empty text stays ""
      {"4\tdan\t1\t2001-02-03\textra\n", 1, "4|dan|1|2001-02-03", "4|dan|1|2001-02-03"},
      {"4\tdan\n5\n\n6\t\t3\t2001-02-04\n", 3, "4|dan|<null>|<null>", "6||3|2001-02-04"},
      {"", -1, nullptr, nullptr},
      {"\r\n\n", -1, nullptr, nullptr},
      {"4\tdan\n5x\tbad\n", -4, nullptr, nullptr},
      {"4\tdan\t1\t31/31/2001\n", -4, nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    SetUp();
    EXPECT_EQ(ds.import_text(c.text), c.result) << c.text;
    // A refused import must leave the three stored rows alone.
    if (!c.first_new_row) {
      EXPECT_EQ(ds.row_count(), 3) << c.text;
      continue;
    }
    auto shown = [&](int64_t row) {
      return text(row, 1) + "|" + text(row, 2) + "|" + text(row, 3) + "|" + text(row, 4);
    };
    EXPECT_EQ(shown(4), c.first_new_row);
    // Imports append after the three stored rows, so the last new row is row 3 + result.
    EXPECT_EQ(shown(3 + c.result), c.last_new_row);
    // Each imported row arrives NewModified and is counted as modified.
    EXPECT_EQ(ds.item_status(4, 0, kP), S::kNewModified);
    EXPECT_EQ(ds.modified_count(), c.result);
  }
}

// Pending text belongs to the current row and column and is only written into the cell by
// accept_text.
TEST_F(DataStoreTest, AcceptTextMovesAValidEditAndKeepsAnInvalidOne) {
  EXPECT_EQ(ds.accept_text(), 1);  // nothing pending
  ASSERT_EQ(ds.set_current_row(2), 1);
  ASSERT_EQ(ds.set_current_column(4), 1);
  ds.set_pending_text("not a date");
  // An unparsable date is refused. The cell position, the pending text and the row status all stay
  // as they were.
  EXPECT_EQ(ds.accept_text(), -1);
  EXPECT_EQ(ds.current_row(), 2);
  EXPECT_EQ(ds.current_column(), 4);
  EXPECT_TRUE(ds.pending_text());
  EXPECT_EQ(ds.item_status(2, 0, kP), S::kNotModified);
  ds.set_pending_text("2030-01-02");
  EXPECT_EQ(ds.accept_text(), 1);
  EXPECT_EQ(text(2, 4), "2030-01-02");
  EXPECT_FALSE(ds.pending_text());
  EXPECT_EQ(ds.item_status(2, 4, kP), S::kDataModified);
  // The current row follows inserts before it; deleting it drops the edit.
  ds.insert_row(1);
  EXPECT_EQ(ds.current_row(), 3);
  ds.set_pending_text("x");
  ds.delete_row(3);
  EXPECT_EQ(ds.current_row(), 0);
  EXPECT_FALSE(ds.pending_text());
  // Row 99 is past the rows and column 0 is below the first column, so both are refused.
  EXPECT_EQ(ds.set_current_row(99), -1);
  EXPECT_EQ(ds.set_current_column(0), -1);
}

// Rows are written from row 1 on. An empty row leaves its row untouched, and a short row sets only
// its leading columns, so row 3 keeps "cy". Rows beyond the stored ones are appended as
// NewModified.
TEST_F(DataStoreTest, SetRowsOverwritesThenAppendsAllOrNothing) {
  std::vector<std::vector<Value>> rows = {{Long(10), String("x")}, {}, {Long(11)}, {Long(12), String("y")}};
  EXPECT_EQ(ds.set_rows(rows), 1);
  EXPECT_EQ(ds.row_count(), 4);
  EXPECT_EQ(text(1, 1) + text(1, 2) + text(2, 2) + text(3, 1) + text(3, 2), "10xbob11cy");
  EXPECT_EQ(ds.item_status(1, 0, kP), S::kDataModified);
  EXPECT_EQ(ds.item_status(2, 0, kP), S::kNotModified);
  EXPECT_EQ(ds.item_status(4, 0, kP), S::kNewModified);
  EXPECT_EQ(text(4, 1) + text(4, 2), "12y");
  std::vector<std::vector<Value>> bad = {{Long(20)}, {String("not a long")}};
  // The second row's text cannot become a long, so nothing is applied and row 1 keeps 10 rather
  // than 20.
  EXPECT_EQ(ds.set_rows(bad), -1);
  EXPECT_EQ(text(1, 1), "10");
  std::vector<std::vector<Value>> too_long = {
      {Long(1), String(""), Double(1), DateValue({2000, 1, 1}), Long(5)}};
  // Five values for four columns are refused.
  EXPECT_EQ(ds.set_rows(too_long), -1);
}

TEST_F(DataStoreTest, DataObjectChangesClearRowsAndKeepAppendMode) {
  ds.set_append(true);
  // A null definition leaves no rows, yet append mode survives the change.
  ds.set_dataobject("other", nullptr);
  EXPECT_EQ(ds.dataobject(), "other");
  EXPECT_EQ(ds.definition(), nullptr);
  EXPECT_EQ(ds.row_count(), 0);
  EXPECT_TRUE(ds.append());
  // set_definition loads the definition's rows but clears the data object name.
  ds.set_definition(people());
  EXPECT_EQ(ds.dataobject(), "");
  EXPECT_EQ(ds.row_count(), 3);
  // With an empty name, the given definition is not kept.
  ds.set_dataobject("", people());
  EXPECT_EQ(ds.definition(), nullptr);
}

// A reader that keeps what it made of the rows asks whether they may have
// changed since: every operation that changes values, rows, their buffers or
// order, or the definition moves the count (a move or copy moves the target's
// too), and each store has a serial of its own.
TEST_F(DataStoreTest, EveryChangeOfTheRowsMovesTheCountOfChanges) {
  DataStore other;
  other.set_dataobject("people", people());
  // Two stores with the same definition still get different serials.
  EXPECT_NE(ds.serial(), other.serial());
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"set_item", [&] { ds.set_item(1, 2, Cell::text("x")); }},
      {"set_item_value", [&] { ds.set_item_value(1, 2, String("y")); }},
      {"set_item_status", [&] { ds.set_item_status(1, 0, kP, S::kNotModified); }},
      {"insert_row", [&] { ds.insert_row(0); }},
      {"delete_row", [&] { ds.delete_row(1); }},
      {"set_rows", [&] { ds.set_rows({{Long(9)}}); }},
      {"import_text", [&] { ds.import_text("7\tzed\n"); }},
      {"accept_text",
       [&] {
         ds.set_current_row(1);
         ds.set_current_column(2);
         ds.set_pending_text("typed");
         ds.accept_text();
       }},
      {"sort",
       [&] {
         ds.set_sort("name D");
         ds.sort();
       }},
      {"filter",
       [&] {
         ds.set_filter("id > 1");
         ds.filter();
       }},
      {"move_row", [&] { ds.move_row(ds.row_at(1, kP), kD, 0); }},
      {"rows_discard", [&] { ds.rows_discard(1, 1, kP); }},
      {"reset_update", [&] { ds.reset_update(); }},
      {"change_definition", [&] { ds.change_definition(ds.shared_definition()); }},
      {"set_definition", [&] { ds.set_definition(people()); }},
      {"set_dataobject", [&] { ds.set_dataobject("people", people()); }},
      {"rows_copy", [&] { ds.rows_copy(1, 1, kP, other, 0, kP); }},
      {"rows_move", [&] { ds.rows_move(1, 1, kP, other, 0, kP); }},
      {"reset", [&] { ds.reset(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const uint64_t before = ds.changes(), other_before = other.changes();
    change();
    EXPECT_NE(ds.changes(), before);
    // rows_discard shares the "rows_" prefix but has no target store, so only copy and move are
    // checked on other.
    if (std::string_view(name).substr(0, 5) == "rows_" && std::string_view(name) != "rows_discard") {
      EXPECT_NE(other.changes(), other_before);
    }
  }
}

// An appended row with a 100-character name adds at least one Row, four Cells and the text bytes.
TEST_F(DataStoreTest, MemoryCountsRowsTextsAndKeptOriginals) {
  size_t before = ds.memory_bytes();
  ds.set_item(ds.insert_row(0), 2, Cell::text(std::string(100, 'x')));
  size_t with_row = ds.memory_bytes();
  EXPECT_GE(with_row, before + sizeof(Row) + 4 * sizeof(Cell) + 100);
  // Editing a stored row keeps its original beside it, adding at least four more Cells.
  ds.set_item(1, 2, Cell::text("changed"));  // keeps the original row beside it
  EXPECT_GE(ds.memory_bytes(), with_row + 4 * sizeof(Cell));
}

}  // namespace
}  // namespace qmrt::data
