// A condition's flat form against the tree walk: every condition of a table
// (each column type against literals of each kind, nulls, NaN, texts around the
// in-place length, pos() and len(), AND/OR/NOT nesting, functions the flat form
// leaves to the tree) and a few hundred generated nestings of them answer the
// same for every row, one row at a time and a run of rows at a time, and a
// filter keeps the rows the tree would keep.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"
#include "host/data/store/expression.h"
#include "tests/support/random_budget.h"

namespace qmrt::data {
namespace {

std::shared_ptr<const Definition> kinds() {
  std::string error;
  auto d = parse_definition(R"json({"objects": [
      {"type": "column", "name": "name", "coltype": "char(40)"},
      {"type": "column", "name": "qty", "coltype": "long"},
      {"type": "column", "name": "big", "coltype": "ulong"},
      {"type": "column", "name": "weight", "coltype": "number"},
      {"type": "column", "name": "ratio", "coltype": "real"},
      {"type": "column", "name": "price", "coltype": "decimal(2)"},
      {"type": "column", "name": "day", "coltype": "date"},
      {"type": "compute", "name": "total", "expression": "qty * price"},
      {"type": "compute", "name": "cheap", "expression": "price < 2"}],
    "data": [["Ann", 3, 7, 0.5, 2.5, "1.50", "2031-12-24"],
             ["bob", -2, 0, -0.0, 1e30, null, null],
             [null, null, null, null, null, null, null],
             ["", 0, 51, 50, 50.5, "0", "2000-02-29"],
             ["a name well past fourteen bytes", 50, 50, 49.999, -1e-30, "-3.25", "1999-01-01"],
             ["item 77", 51, 4294967295, 51.5, 51, "51", "2024-06-30"],
             ["Item 7", 97, 1, 7, 7e3, "7.00", "2024-01-01"],
             ["7", -2147483648, 2, 1e15, -7, "100", "2024-02-29"],
             ["ann", 1000, 3, 2.5, 2.5, "2.5", "2024-12-31"],
             ["fourteen bytes", 1, 4, 0, 0, "1", null]]})json",
                            &error);
  EXPECT_TRUE(d) << error;
  return d;
}

// Comparisons the flat form makes itself (each flat alone), and conditions
// it leaves to the tree.
const char* const kLeaves[] = {
    "name = 'Ann'", "name <> 'ann'", "name < 'b'", "name >= 'item 7'", "'item 77' > name", "name = ''",
    "name > 'a name well past fourteen'", "name <= 'fourteen bytes'", "qty > 50", "qty = 50", "50 >= qty",
    "qty <> 0", "qty < -1", "qty >= 2.5", "qty < 1e3", "qty = 51.0", "qty > 1.5e1", "big = 4294967295",
    "big > 50", "big <= 3", "weight > 50", "weight = 2.5", "weight <= 0", "weight < 1e15", "weight <> -0.0",
    "ratio >= 50.5", "ratio < 0", "ratio = 7e3", "ratio > 2", "pos(name, '7') > 0", "pos(name, 'n') = 2",
    "0 < pos(name, 'm')", "pos(name, '7', 7) > 0", "pos(name, 'item', 2) = 0", "pos(name, 'a', 1.9) >= 1",
    "pos(name, 'e') < 3.5", "pos(name, '') = 0", "pos(name, 'a', 0) = 0", "len(name) > 14", "len(name) = 0",
    "len(name) <= 3.5", "14 = len(name)",
    // left to the tree
    "price > 2", "price = 1.5", "day > date('2024-01-01')", "total > 5", "cheap", "isnull(name)",
    "upper(name) = 'ANN'", "qty", "qty + 1 > 51", "if(qty > 5, 1, 0) = 1", "isrownew()", "getrow() > 3",
    "qty > 2.55", "weight = price", "mid(name, 2, 2) = 'nn'"};

const char* const kCombined[] = {
    "qty > 50 and pos(name, '7') > 0",
    "qty > 50 or pos(name, '7') > 0",
    "not (qty > 50 and name = 'x')",
    "not not weight > 1",
    "qty > 0 and price > 1 and name < 'z'",
    "(qty > 0 or weight > 1) and not (ratio < 0 or len(name) = 0)",
    "name = 'Ann' or name = 'ann' or name = 'bob' or isnull(name)",
    "qty > 0 and (weight > 1 or (ratio > 2 and not big = 0))",
    "not (qty = 1) or not (pos(name, 'a') > 0 and cheap)",
    "(qty > 5 and qty < 100) or (weight > 5 and weight < 100) or (price > 5 and price < 100)",
};

std::vector<std::string> conditions() {
  std::vector<std::string> out(std::begin(kLeaves), std::end(kLeaves));
  out.insert(out.end(), std::begin(kCombined), std::end(kCombined));
  // Random nestings of the leaves, from a fixed seed.
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const auto budget = qmrt::testing::random_budget(21, 400);
  std::mt19937 random(budget.seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto make = [&](auto& self, int depth) -> std::string {
    if (depth == 0 || pick(4) == 0) return kLeaves[pick(std::size(kLeaves))];
    switch (pick(3)) {
      case 0:
        return "not (" + self(self, depth - 1) + ")";
      case 1:
        return "(" + self(self, depth - 1) + ") and (" + self(self, depth - 1) + ")";
      default:
        return "(" + self(self, depth - 1) + ") or (" + self(self, depth - 1) + ")";
    }
  };
  for (int i = 0; i < budget.rounds; ++i) out.push_back(make(make, 4));
  return out;
}

class ExpressionFlatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    def = kinds();
    ds.set_dataobject("kinds", def);
    // NaN sorts before every number; no text reads as one, so it is put in place.
    ASSERT_EQ(ds.insert_row(0), 11);
    ds.set_item(11, 1, Cell::text("nan"));
    ds.set_item(11, 2, Cell::whole(1));
    ds.set_item(11, 4, Cell::real(NAN));
    ds.set_item(11, 5, Cell::real(-NAN));
    for (int64_t r = 1; r <= ds.row_count(); ++r) rows.push_back(ds.row_at(r, Buffer::kPrimary));
  }
  std::shared_ptr<const Definition> def;
  DataStore ds;
  std::vector<Row*> rows;
};

TEST_F(ExpressionFlatTest, TheFlatFormAnswersAsTheTreeForEveryRow) {
  int flat = 0;
  const std::vector<std::string> texts = conditions();
  for (const std::string& text : texts) {
    std::string error;
    auto e = Expression::compile(text, *def, &error);
    ASSERT_TRUE(e) << text << ": " << error;
    flat += e->has_flat_form();
    ExprValue scratch, value;
    std::vector<int8_t> run(rows.size(), 9);
    e->truths(rows.data(), rows.size(), 1, run.data(), scratch);
    for (size_t i = 0; i < rows.size(); ++i) {
      const RowContext ctx{rows[i], static_cast<int64_t>(i) + 1};
      const int tree = e->truth_by_tree(ctx, scratch);
      EXPECT_EQ(e->truth(ctx, scratch), tree) << text << ", row " << i + 1;
      EXPECT_EQ(run[i], tree) << text << ", row " << i + 1 << " (in a run)";
      if (e->type() == ExprType::kBool) {
        e->evaluate(ctx, value);
        EXPECT_EQ(value.is_null() ? -1 : value.truth(), tree) << text << ", row " << i + 1;
      }
    }
  }
  // Most of the table goes the flat way (about two thirds of the fixed
  // conditions, more of the drawn ones, whatever their count); these must.
  EXPECT_GT(flat * 100, static_cast<int>(texts.size()) * 65);
  for (const char* text : {"qty > 50 and pos(name, '7') > 0", "name = 'Ann'", "len(name) > 14 or price > 2",
                           "not (weight > 1)", "0 < pos(name, 'm')"})
    EXPECT_TRUE(Expression::compile(text, *def, nullptr)->has_flat_form()) << text;
  for (const char* text : {"price > 2", "isnull(name) and cheap", "qty", "day > date('2024-01-01')"})
    EXPECT_FALSE(Expression::compile(text, *def, nullptr)->has_flat_form()) << text;
}

TEST_F(ExpressionFlatTest, ARowWithFewerCellsIsAnsweredByTheTree) {
  // A row of another shape than the definition (the tree reads the missing
  // columns as null).
  Row* narrow = Row::make(99, 2);
  narrow->cell(1) = Cell::text("Ann");
  narrow->cell(2) = Cell::whole(60);
  std::vector<Row*> mixed = {rows[0], narrow, rows[5]};
  for (const char* text :
       {"qty > 50 and weight > 0", "name = 'Ann' or ratio > 1", "qty > 50 and not (big = 3)"}) {
    auto e = Expression::compile(text, *def, nullptr);
    ASSERT_TRUE(e && e->has_flat_form()) << text;
    ExprValue scratch;
    int8_t run[3];
    e->truths(mixed.data(), mixed.size(), 1, run, scratch);
    for (size_t i = 0; i < mixed.size(); ++i) {
      const RowContext ctx{mixed[i], static_cast<int64_t>(i) + 1};
      EXPECT_EQ(e->truth(ctx, scratch), e->truth_by_tree(ctx, scratch)) << text << ", row " << i + 1;
      EXPECT_EQ(run[i], e->truth_by_tree(ctx, scratch)) << text << ", row " << i + 1;
    }
  }
  Row::destroy(narrow);
}

TEST_F(ExpressionFlatTest, AFilterKeepsTheRowsTheTreeFindsTrueInTheirOrder) {
  // More rows than one run of the flat form, so that the runs join up.
  for (int i = 0; i < 300; ++i) {
    const int64_t r = ds.insert_row(0);
    ds.set_item(r, 1, Cell::text("row " + std::to_string(i)));
    if (i % 5) ds.set_item(r, 2, Cell::whole(i % 97));
  }
  for (const char* text :
       {"qty > 50 and pos(name, '7') > 0", "not (qty > 50) or isnull(qty)", "getrow() > 150"}) {
    SCOPED_TRACE(text);
    ds.set_filter("");
    ds.filter();
    auto e = Expression::compile(text, *def, nullptr);
    ExprValue scratch;
    std::vector<Row*> kept, held;
    for (int64_t r = 1; r <= ds.row_count(); ++r) {
      Row* row = ds.row_at(r, Buffer::kPrimary);
      (e->truth_by_tree(RowContext{row, r}, scratch) == 1 ? kept : held).push_back(row);
    }
    ASSERT_EQ(ds.set_filter(text), 1);
    ASSERT_EQ(ds.filter(), 1);
    ASSERT_EQ(ds.row_count(), static_cast<int64_t>(kept.size()));
    ASSERT_EQ(ds.filtered_count(), static_cast<int64_t>(held.size()));
    for (size_t i = 0; i < kept.size(); ++i)
      EXPECT_EQ(ds.row_at(static_cast<int64_t>(i) + 1, Buffer::kPrimary), kept[i]);
    for (size_t i = 0; i < held.size(); ++i)
      EXPECT_EQ(ds.row_at(static_cast<int64_t>(i) + 1, Buffer::kFilter), held[i]);
  }
}

}  // namespace
}  // namespace qmrt::data
