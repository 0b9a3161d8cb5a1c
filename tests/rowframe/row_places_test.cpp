// Row numbers through inserts, deletes, discards and moves at the front, the
// back and in between: every row's number read from its id (which the buffers
// keep without renumbering the rows behind a change) agrees with the row found
// at that number, the order agrees with a plain list of ids doing the same, and
// the current row, statuses, counts, filters, sorts and finds see the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"
#include "tests/support/random_budget.h"
#include "tests/rowframe/buffers.h"

namespace qmrt::data {
namespace {

class RowPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto d = parse_definition(R"json({"objects": [
        {"type": "column", "name": "k", "coltype": "long"}]})json",
                              &error);
    ASSERT_TRUE(d) << error;
    ds.set_definition(d);
  }
  // A new row before `before` (0 appends), its id in `k`, in the store and the model.
  void insert(int64_t before) {
    auto& p = model[0];
    int64_t at = ds.insert_row(before);
    ASSERT_EQ(at, before == 0 ? static_cast<int64_t>(p.size()) + 1 : before);
    int32_t id = ds.row_id(at, kP);
    ds.set_item(at, 1, Cell::whole(id));
    p.insert(p.begin() + (at - 1), id);
  }
  // Rows first..last of a buffer before row `before` of a buffer, as rows_move
  // within one store does it: an anchor inside the moved rows means the row after them.
  void move(int64_t first, int64_t last, Buffer from, int64_t before, Buffer to) {
    auto& src = of(from);
    auto& dst = of(to);
    int32_t anchor = before >= 1 && before <= static_cast<int64_t>(dst.size()) ? dst[before - 1] : 0;
    if (anchor && from == to && before >= first && before <= last)
      anchor = last < static_cast<int64_t>(src.size()) ? src[last] : 0;
    std::vector<int32_t> moving(src.begin() + (first - 1), src.begin() + last);
    src.erase(src.begin() + (first - 1), src.begin() + last);
    auto at = anchor ? std::find(dst.begin(), dst.end(), anchor) : dst.end();
    dst.insert(at, moving.begin(), moving.end());
    ASSERT_EQ(ds.rows_move(first, last, from, ds, before, to), 1);
  }
  std::vector<int32_t>& of(Buffer b) { return model[b == kP ? 0 : 1]; }
  // Every row of both buffers where the model has it, found both ways.
  void check(const std::string& step) {
    for (Buffer b : {kP, kD}) {
      const auto& ids = of(b);
      ASSERT_EQ(ds.size(b), static_cast<int64_t>(ids.size())) << step;
      for (size_t i = 0; i < ids.size(); ++i) {
        const int64_t row = static_cast<int64_t>(i) + 1;
        ASSERT_EQ(ds.row_id(row, b), ids[i]) << step << ": row " << row;
        ASSERT_EQ(ds.row_from_id(ids[i], b), row) << step << ": id " << ids[i];
        ASSERT_EQ(ds.row_from_id(ids[i], b == kP ? kD : kP), 0) << step << ": id " << ids[i];
      }
    }
    auto current = std::find(model[0].begin(), model[0].end(), current_id);
    ASSERT_EQ(ds.current_row(), current == model[0].end() ? 0 : current - model[0].begin() + 1) << step;
  }

  DataStore ds;
  std::vector<int32_t> model[2];  // ids of the primary and the delete buffer, in order
  int32_t current_id = 0;
};

TEST_F(RowPlacesTest, EveryRowIsFoundAtItsNumberThroughChangesAtEitherEndAndBetween) {
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const auto budget = qmrt::testing::random_budget(36, 3000);
  SCOPED_TRACE("seed " + std::to_string(budget.seed));
  std::mt19937 rng(budget.seed);
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  for (int i = 0; i < 40; ++i) insert(0);
  check("start");
  for (int step = 0; step < budget.rounds; ++step) {
    const int64_t n = static_cast<int64_t>(model[0].size());
    const int64_t nd = static_cast<int64_t>(model[1].size());
    // Changes at the ends are the common case; the front and the back get most.
    auto place = [&](int64_t size) {
      int64_t c = pick(4);
      return c == 0 ? 1 : c == 1 ? size : 1 + pick(size);
    };
    std::string what;
    switch (pick(9)) {
      case 0:
      case 1: {
        int64_t before = n == 0 ? 0 : pick(3) == 0 ? 0 : place(n);
        what = "insert before " + std::to_string(before);
        insert(before);
        break;
      }
      case 2:
      case 3: {
        if (n == 0) continue;
        int64_t row = place(n);
        what = "delete " + std::to_string(row);
        of(kD).push_back(model[0][row - 1]);
        model[0].erase(model[0].begin() + (row - 1));
        ASSERT_EQ(ds.delete_row(row), 1);
        break;
      }
      case 4: {
        if (n == 0) continue;
        int64_t first = place(n), last = std::min(n, first + pick(5));
        what = "discard " + std::to_string(first) + ".." + std::to_string(last);
        if (std::find(model[0].begin() + (first - 1), model[0].begin() + last, current_id) !=
            model[0].begin() + last)
          current_id = 0;
        model[0].erase(model[0].begin() + (first - 1), model[0].begin() + last);
        ASSERT_EQ(ds.rows_discard(first, last, kP), 1);
        break;
      }
      case 5: {
        if (n == 0) continue;
        int64_t first = place(n), last = std::min(n, first + pick(4)), before = pick(n + 2);
        what = "move " + std::to_string(first) + ".." + std::to_string(last) + " before " + std::to_string(before);
        move(first, last, kP, before, kP);
        break;
      }
      case 6: {
        if (nd == 0) continue;
        int64_t first = place(nd), last = std::min(nd, first + pick(3)), before = n == 0 ? 0 : place(n);
        what = "back from the delete buffer " + std::to_string(first) + ".." + std::to_string(last);
        move(first, last, kD, before, kP);
        break;
      }
      case 7: {
        if (n == 0) continue;
        int64_t first = place(n), last = std::min(n, first + pick(3)), before = nd == 0 ? 0 : place(nd);
        what = "to the delete buffer " + std::to_string(first) + ".." + std::to_string(last);
        move(first, last, kP, before, kD);
        break;
      }
      default: {
        if (n == 0) continue;
        int64_t row = place(n);
        what = "current " + std::to_string(row);
        ASSERT_EQ(ds.set_current_row(row), 1);
        current_id = model[0][row - 1];
      }
    }
    if (HasFatalFailure()) return;
    check("step " + std::to_string(step) + ", " + what);
    if (HasFatalFailure()) return;
  }
}

TEST_F(RowPlacesTest, FiltersSortsAndFindsSeeTheRowsWhereTheyAreAfterFrontChanges) {
  for (int i = 0; i < 100; ++i) insert(0);
  // Rows leave from the front and arrive at the front.
  for (int i = 0; i < 30; ++i) {
    model[1].push_back(model[0].front());
    model[0].erase(model[0].begin());
    ASSERT_EQ(ds.delete_row(1), 1);
  }
  for (int i = 0; i < 5; ++i) insert(1);
  check("front changes");
  const int32_t last = model[0].back(), first = model[0].front();
  EXPECT_EQ(ds.find("k = " + std::to_string(last), 0, 1000), static_cast<int64_t>(model[0].size()));
  EXPECT_EQ(ds.find("getrow() = 3", 0, 1000), 3);
  // Ids above the first one deleted: the 5 new rows and the 70 old ones left.
  ASSERT_EQ(ds.set_filter("k > 30"), 1);
  ASSERT_EQ(ds.filter(), 1);
  EXPECT_EQ(ds.row_count(), 75);
  EXPECT_EQ(ds.row_from_id(first, kP), 1);
  ASSERT_EQ(ds.set_filter("k > 95"), 1);
  ds.filter();
  EXPECT_EQ(ds.row_count(), 10);  // the 5 new ones, then 96..100
  EXPECT_EQ(ds.row_from_id(last, kP), 10);
  EXPECT_EQ(ds.row_from_id(31, kF), 1);
  EXPECT_EQ(ds.row_from_id(31, kP), 0);
  ASSERT_EQ(ds.set_sort("k D"), 1);
  ds.sort();
  EXPECT_EQ(ds.row_id(1, kP), 105);
  EXPECT_EQ(ds.row_from_id(96, kP), 10);
  ASSERT_EQ(ds.delete_row(1), 1);
  EXPECT_EQ(ds.row_from_id(96, kP), 9);
  EXPECT_EQ(ds.find("k = 96", 9, 1), 9);
  EXPECT_EQ(ds.deleted_count(), 0);  // none was ever saved
  EXPECT_EQ(ds.size(kD), 31);
}

}  // namespace
}  // namespace qmrt::data
