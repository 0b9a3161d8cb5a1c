// Filter, sort, find and group breaks of the data-store engine: rows held back
// in the filter buffer in the order of the last sort, stable sorts with nulls
// first, the find's range rules, and criteria that come with a definition.
#include <gtest/gtest.h>

#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"
#include "tests/rowframe/buffers.h"

namespace qmrt::data {
namespace {

std::shared_ptr<const Definition> staff(const char* extra = "") {
  std::string error;
  std::string text = std::string(R"json({"objects": [
      {"type": "column", "name": "id", "coltype": "long", "key": true},
      {"type": "column", "name": "name", "coltype": "char(20)"},
      {"type": "column", "name": "dept", "coltype": "char(10)"},
      {"type": "column", "name": "salary", "coltype": "decimal(2)"}],
    "groups": [{"columns": ["dept"], "header": 40, "trailer": 20}],
    "data": [[1, "ann", "sales", "100"], [2, "bob", "dev", "200"], [3, "cy", "sales", null],
             [4, "dee", "dev", "150"], [5, "eve", "ops", "300"]])json") +
                     extra + "}";
  auto d = parse_definition(text, &error);
  EXPECT_TRUE(d) << error;
  return d;
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { ds.set_dataobject("staff", staff()); }
  // The ids of a buffer's rows in order: "5,2,4".
  std::string ids(Buffer b = kP) {
    std::string out;
    for (int64_t r = 1; r <= ds.size(b); ++r) {
      if (!out.empty()) out += ",";
      const Cell* c = ds.item(r, 1, b);
      out += c->is_null() ? "_" : std::to_string(c->as_whole());
    }
    return out;
  }
  DataStore ds;
};

TEST_F(QueryTest, FilterHoldsBackFailingRowsAndKeepsTheLastSortsOrder) {
  ASSERT_EQ(ds.set_sort("salary D"), 1);
  ASSERT_EQ(ds.sort(), 1);
  EXPECT_EQ(ids(), "5,2,4,1,3");  // descending: the null last
  ASSERT_EQ(ds.set_filter("dept <> 'dev'"), 1);
  ASSERT_EQ(ds.filter(), 1);
  EXPECT_EQ(ids(), "5,1,3");
  EXPECT_EQ(ids(kF), "2,4");
  EXPECT_EQ(ds.row_count(), 3);
  EXPECT_EQ(ds.filtered_count(), 2);
  // A null condition is not satisfied: the row waits.
  ASSERT_EQ(ds.set_filter("salary > 120"), 1);
  ds.filter();
  EXPECT_EQ(ids(), "5,2,4");
  EXPECT_EQ(ids(kF), "1,3");
  // "" brings every row back, in the order of the last sort.
  ASSERT_EQ(ds.set_filter(""), 1);
  ds.filter();
  EXPECT_EQ(ids(), "5,2,4,1,3");
  EXPECT_EQ(ds.filtered_count(), 0);
}

TEST_F(QueryTest, RowsNeverSortedComeBackAfterThoseInView) {
  ds.set_filter("dept = 'dev'");
  ds.filter();
  EXPECT_EQ(ids(), "2,4");
  ds.set_filter("");
  ds.filter();
  EXPECT_EQ(ids(), "2,4,1,3,5");
}

TEST_F(QueryTest, FilterKeepsStatusesCountsAndTheCurrentRowById) {
  ds.set_item(2, 2, Cell::text("bo"));
  ds.insert_row(0);
  ASSERT_EQ(ds.set_current_row(4), 1);  // dee
  ds.set_filter("dept = 'dev' or isrownew()");
  ds.filter();
  EXPECT_EQ(ids(), "2,4,_");
  EXPECT_EQ(ds.row_count(), 3);
  EXPECT_EQ(ds.item_status(1, 0, kP), ItemStatus::kDataModified);
  EXPECT_EQ(ds.item_status(3, 0, kP), ItemStatus::kNew);
  EXPECT_EQ(ds.modified_count(), 1);
  EXPECT_EQ(ds.current_row(), 2);  // dee, now the second row in view
  ds.set_pending_text("x");
  ds.set_filter("dept = 'ops'");
  ds.filter();
  EXPECT_EQ(ds.current_row(), 0);  // filtered out: the edit goes with it
  EXPECT_FALSE(ds.pending_text());
  EXPECT_EQ(ds.modified_count(), 1);  // filtered rows still count
}

TEST_F(QueryTest, FindSearchesTheRangeInEitherDirection) {
  struct Case {
    const char* expression;
    int64_t start, end, expected;
  } const kCases[] = {
      {"dept = 'sales'", 0, 5, 1},  // start 0 means row 1
      {"dept = 'sales'", 2, 5, 3},
      {"dept = 'sales'", 4, 99, 0},  // an end past the last row is the last row
      {"dept = 'sales'", 5, 1, 3},   // backwards
      {"dept = 'sales'", 2, 1, 1},
      {"dept = 'sales'", 3, 3, 3},
      {"dept = 'sales'", 1, 0, 0},  // an end below 1 holds no row
      {"dept = 'sales'", 0, 0, 0},
      {"dept = 'sales'", 6, 5, 0},  // a start past the last row holds none either
      {"dept = 'sales'", 99, 1, 0},
      {"dept = 'sales'", -1, 5, -1},
      {"dept = ", 0, 5, -1},  // a bad expression
      {"dept = 5", 0, 5, -1},
      {"salary > 120 and name <> 'eve'", 0, 5, 2},
      {"isnull(salary)", 0, 5, 3},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ds.find(c.expression, c.start, c.end), c.expected)
        << c.expression << " " << c.start << ".." << c.end;
}

TEST_F(QueryTest, FilterThenSortThenFindSeeOnlyTheRowsInView) {
  ds.set_filter("dept <> 'ops'");
  ds.filter();
  ds.set_sort("salary D, name A");
  ds.sort();
  EXPECT_EQ(ids(), "2,4,1,3");
  EXPECT_EQ(ds.find("name = 'ann'", 0, ds.row_count()), 3);
  EXPECT_EQ(ds.find("name = 'eve'", 0, ds.row_count() + 1), 0);
  EXPECT_EQ(ds.find("getrow() = 2", 0, 9), 2);
}

TEST_F(QueryTest, SortKeysParseAndSortIsStable) {
  struct Case {
    const char* sort;
    const char* order;  // nullptr: refused, the order as it was
  } const kCases[] = {
      {"dept A", "2,4,5,1,3"},
      {"dept A, salary D", "2,4,5,1,3"},
      {"dept D, name A", "1,3,5,2,4"},
      {"salary A", "3,1,4,2,5"},  // a null first
      {"salary", "3,1,4,2,5"},    // ascending by default
      {"lower(name) d", "5,4,3,2,1"},
      {"#1 D", "5,4,3,2,1"},
      {"  name   a  ,  id d ", "1,2,3,4,5"},
      {"if(dept = 'dev', 0, 1) A, id D", "4,2,5,3,1"},
      {"", "1,2,3,4,5"},
      {"nosuch A", nullptr},
      {"name A,", nullptr},
      {",", nullptr},
      {"name X", nullptr},
  };
  for (const auto& c : kCases) {
    SetUp();
    std::string error;
    int rc = ds.set_sort(c.sort, &error);
    ds.sort();
    if (!c.order) {
      EXPECT_EQ(rc, -1) << c.sort;
      EXPECT_FALSE(error.empty()) << c.sort;
      EXPECT_EQ(ids(), "1,2,3,4,5") << c.sort;
    } else {
      EXPECT_EQ(rc, 1) << c.sort << ": " << error;
      EXPECT_EQ(ids(), c.order) << c.sort;
    }
  }
}

TEST_F(QueryTest, GroupChangesFollowTheRowsInView) {
  ds.set_sort("dept A");
  ds.sort();  // dev dev ops sales sales
  struct Case {
    int64_t row;
    int level;
    int64_t expected;
  } const kCases[] = {
      {1, 1, 1}, {0, 1, 1}, {2, 1, 3}, {3, 1, 3}, {4, 1, 4}, {5, 1, 0}, {9, 1, 0}, {1, 2, -1}, {1, 0, -1},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ds.find_group_change(c.row, c.level), c.expected) << c.row << "/" << c.level;
}

TEST_F(QueryTest, ADefinitionBringsItsCriteria) {
  ds.set_dataobject("staff", staff(R"(, "filter": "dept <> 'ops'", "sort": "name D")"));
  EXPECT_EQ(ds.filter_text(), "dept <> 'ops'");
  EXPECT_EQ(ds.sort_text(), "name D");
  EXPECT_EQ(ids(), "1,2,3,4,5");  // stored rows arrive as they are
  ds.filter();
  ds.sort();
  EXPECT_EQ(ids(), "4,3,2,1");
  // Criteria that do not bind are not taken.
  ds.set_dataobject("staff", staff(R"(, "filter": "nosuch = 1", "sort": "nosuch")"));
  EXPECT_EQ(ds.filter_text(), "");
  EXPECT_EQ(ds.sort_text(), "");
  // A refused filter leaves the one in force.
  ASSERT_EQ(ds.set_filter("id > 2"), 1);
  EXPECT_EQ(ds.set_filter("name"), -1);  // a text is no condition
  EXPECT_EQ(ds.filter_text(), "id > 2");
}

}  // namespace
}  // namespace qmrt::data
