// Find by equality on a large store answers exactly as the walk over the rows
// does, through filters, sorts, edits, inserts, discards, deletes, moves to the
// delete buffer and back, and in both directions.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/data/store/cell_values.h"
#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"
#include "tests/support/random_budget.h"

namespace qmrt::data {
namespace {

// The definition has three columns and no data rows. Its sort orders rows by control, then by
// priority, both ascending, which only changes the rows when sort() is called.
std::shared_ptr<const Definition> rights() {
  std::string error;
  auto d = parse_definition(R"json({"objects": [
      {"type": "column", "name": "window", "coltype": "char(64)"},
      {"type": "column", "name": "control", "coltype": "char(64)"},
      {"type": "column", "name": "priority", "coltype": "long"}],
    "sort": "control A, priority A"})json",
                            &error);
  EXPECT_TRUE(d) << error;
  return d;
}

// The walk: what Find answers without an index.
int64_t walk(DataStore& ds, const std::string& window, const std::string& control, int64_t start, int64_t end) {
  const int64_t n = ds.row_count();
  // Start 0 means searching from row 1.
  if (start == 0) start = 1;
  // A range that ends before row 1, or starts past the last row, finds nothing.
  if (end < 1 || start > n) return 0;
  end = std::min(end, n);
  // A start after the end searches backward. For example, start 5 and end 2 tries rows 5, 4, 3 and
  // 2, in that order.
  const int64_t step = start <= end ? 1 : -1;
  for (int64_t row = start;; row += step) {
    const Cell* w = ds.item(row, 1, Buffer::kPrimary);
    const Cell* c = ds.item(row, 2, Buffer::kPrimary);
    // A null window or control never equals a text, matching the three-valued comparison.
    if (!w->is_null() && !c->is_null() && w->as_text() == window && c->as_text() == control) return row;
    if (row == end) return 0;
  }
}

// No escaping is done; every value passed is a letter followed by digits.
std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

// Sets up 300 rows with window w0 to w2, control c0 to c39 (about one in ten left null), and
// priority 0 to 4. Random changes of every kind follow, each checked against the walk.
TEST(FindIndexTest, AnswersAsTheWalkThroughEveryChangeOfTheRows) {
  DataStore ds;
  ds.set_dataobject("rights", rights());
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const auto budget = qmrt::testing::random_budget(7, 400);
  SCOPED_TRACE("seed " + std::to_string(budget.seed));
  std::mt19937 rng(budget.seed);
  // Gives 0 to n-1; the modulo bias is irrelevant for a test.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int i = 0; i < 300; ++i) {
    int64_t r = ds.insert_row(0);
    ds.set_item(r, 1, Cell::text("w" + std::to_string(pick(3))));
    if (pick(10) > 0) ds.set_item(r, 2, Cell::text("c" + std::to_string(pick(40))));  // some controls null
    ds.set_item(r, 3, Cell::whole(pick(5)));
  }
  for (int round = 0; round < budget.rounds; ++round) {
    // Each round makes one change that renumbers, removes, adds or edits rows, so any index must
    // stay in step with it.
    switch (pick(10)) {
      case 0:
        // The filter moves rows of other windows out of the primary buffer, so row numbers shift.
        ds.set_filter("window = 'w" + std::to_string(pick(3)) + "'");
        ds.filter();
        break;
      case 1:
        ds.set_filter("");
        ds.filter();
        break;
      case 2:
        ds.sort();
        break;
      case 3:
        // Rewrites a control value in place, so an existing index entry becomes stale.
        if (ds.row_count() > 0) ds.set_item(1 + pick(static_cast<int>(ds.row_count())), 2, Cell::text("c7"));
        break;
      case 4: {
        int64_t r = ds.insert_row(0);
        ds.set_item(r, 1, Cell::text("w1"));
        ds.set_item(r, 2, Cell::text("c" + std::to_string(pick(40))));
        break;
      }
      case 5:
        if (ds.row_count() > 2) ds.rows_discard(2, 2, Buffer::kPrimary);
        break;
      case 6:
        if (ds.row_count() > 3) ds.rows_move(1, 2, Buffer::kPrimary, ds, 1, Buffer::kDelete);
        break;
      case 7:
        if (ds.row_count() > 0) ds.delete_row(1);  // rows behind the first move up
        break;
      case 8: {
        // Inserting before row 1 pushes every row down by one.
        int64_t r = ds.insert_row(1);
        ds.set_item(r, 1, Cell::text("w" + std::to_string(pick(3))));
        ds.set_item(r, 2, Cell::text("c" + std::to_string(pick(40))));
        break;
      }
      default:
        if (ds.size(Buffer::kDelete) > 0) ds.rows_move(1, 1, Buffer::kDelete, ds, 1, Buffer::kPrimary);
    }
    // Several finds between changes, so the index is built and used.
    for (int k = 0; k < 6; ++k) {
      std::string w = "w" + std::to_string(pick(3)), c = "c" + std::to_string(pick(40));
      int64_t n = ds.row_count();
      // Start and end range from 0 to n+1, which covers "from row 1", past the end, and reversed
      // ranges.
      int64_t start = pick(static_cast<int>(n) + 2), end = pick(static_cast<int>(n) + 2);
      std::string expr = "window = " + in_quotes(w) + " AND control = " + in_quotes(c);
      // ASSERT stops the test at the first mismatch, and the message names the round, which
      // together with the seed is enough to reproduce it.
      ASSERT_EQ(ds.find(expr, start, end), walk(ds, w, c, start, end))
          << expr << " from " << start << " to " << end << " in round " << round;
    }
  }
}

// Row i+1 holds control c<i> and priority i, and sort() is never called, so c5 is row 6 and
// priority 42 is row 43. Every row has window 'w', so the OR matches at the start row. A backward
// search from 100 finds c99 at once. Repeating the finds three times checks that the answers stay
// the same on later calls.
TEST(FindIndexTest, OtherExpressionsStillWalk) {
  DataStore ds;
  ds.set_dataobject("rights", rights());
  for (int i = 0; i < 100; ++i) {
    int64_t r = ds.insert_row(0);
    ds.set_item(r, 1, Cell::text("w"));
    ds.set_item(r, 2, Cell::text("c" + std::to_string(i)));
    ds.set_item(r, 3, Cell::whole(i));
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ds.find("window = 'w' AND priority = 42", 0, 100), 43);
    EXPECT_EQ(ds.find("window = 'w' OR control = 'c5'", 2, 100), 2);
    EXPECT_EQ(ds.find("control = 'c5' AND window = 'w'", 0, 100), 6);
    EXPECT_EQ(ds.find("control = 'c5' AND window = 'w'", 7, 100), 0);
    EXPECT_EQ(ds.find("control = 'c99' AND window = 'w'", 100, 1), 100);
  }
}

}  // namespace
}  // namespace qmrt::data
