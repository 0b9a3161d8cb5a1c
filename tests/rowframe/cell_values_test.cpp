// Cells and the column types' conversions: texts that read back to the same
// value, runtime values in and out, the getters' conversions, and cells that
// own heap memory copied and moved.
#include "host/data/store/cell_values.h"

#include <gtest/gtest.h>

namespace qmrt::data {
namespace {

ColumnType type(const char* t) { return *ColumnType::parse(t); }

TEST(CellValuesTest, TextFormsReadBackToTheSameValue) {
  struct Case {
    const char* coltype;
    const char* in;
    const char* out;  // nullptr: refused
  };
  const Case kCases[] = {
      {"char(5)", " padded text longer than five ", " padded text longer than five "},
      {"long", " -2147483648 ", "-2147483648"},
      {"long", "2147483648", nullptr},
      {"long", "1.5", nullptr},
      {"ulong", "4294967295", "4294967295"},
      {"ulong", "-1", nullptr},
      {"number", "0.1", "0.1"},
      {"number", "1e300", "1e+300"},
      {"number", "-0", "-0"},
      {"number", "inf", nullptr},
      {"real", "0.1", "0.1"},
      {"real", "1e39", nullptr},
      {"decimal(2)", "12.50", "12.50"},
      {"decimal(2)", "x", nullptr},
      {"date", "2031-12-24", "2031-12-24"},
      {"date", "12/24/2031", "2031-12-24"},
      {"date", "2031-02-30", nullptr},
      {"time", "18:30:00.000250", "18:30:00.000250"},
      {"time", "6:30 PM", "18:30:00"},
      {"datetime", "2031-12-24 18:30:01.5", "2031-12-24 18:30:01.500000"},
      {"timestamp", "0000-01-01 00:00:00", "0000-01-01 00:00:00"},
      {"datetime", "9999-12-31 23:59:59.999999", "9999-12-31 23:59:59.999999"},
  };
  for (const auto& c : kCases) {
    auto cell = cell_from_text(c.in, type(c.coltype));
    if (!c.out) {
      EXPECT_FALSE(cell) << c.coltype << " " << c.in;
      continue;
    }
    ASSERT_TRUE(cell) << c.coltype << " " << c.in;
    auto text = cell_text(*cell, type(c.coltype));
    EXPECT_EQ(text, c.out);
    auto again = cell_from_text(*text, type(c.coltype));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->same_value(*cell)) << c.coltype << " " << c.in;
  }
  EXPECT_FALSE(cell_text(Cell(), type("long")));
}

TEST(CellValuesTest, ValuesGoInAsAnAssignmentConvertsAndComeOutTyped) {
  struct Case {
    const char* coltype;
    Value in;
    uint16_t out_type;
    const char* text;  // nullptr: refused
  };
  const Case kCases[] = {
      {"long", Double(2.9), kTypeLong, "2"},
      {"long", LongLong(4294967297LL), kTypeLong, "1"},
      {"ulong", Long(-1), kTypeUlong, "4294967295"},
      {"real", Double(0.1), kTypeReal, "0.1"},
      {"number", Integer(3), kTypeDouble, "3"},
      {"decimal(2)", Long(7), kTypeDecimal, "7"},
      {"char(3)", Char('x'), kTypeString, "x"},
      {"char(3)", Long(1), kTypeString, nullptr},
      {"date", String("2020-01-01"), kTypeDate, nullptr},
      {"time", DateTimeValue({{2020, 1, 1}, {1, 2, 3, 4}}), kTypeTime, "01:02:03.000004"},
      {"datetime", DateValue({2020, 1, 1}), kTypeDateTime, "2020-01-01 00:00:00"},
  };
  for (const auto& c : kCases) {
    auto cell = cell_from_value(c.in, type(c.coltype));
    if (!c.text) {
      EXPECT_FALSE(cell) << c.coltype;
      continue;
    }
    ASSERT_TRUE(cell) << c.coltype;
    EXPECT_EQ(cell_text(*cell, type(c.coltype)), c.text);
    Value out = cell_value(*cell, type(c.coltype));
    EXPECT_EQ(out.type(), c.out_type);
    EXPECT_FALSE(out.is_null());
  }
  Value null_out = cell_value(Cell(), type("date"));
  EXPECT_TRUE(null_out.is_null());
  EXPECT_EQ(null_out.type(), kTypeDate);
  EXPECT_TRUE(cell_from_value(Value(), type("long"))->is_null());
}

TEST(CellValuesTest, GettersConvertWhatTheyCanAndAnswerNullOtherwise) {
  Cell number_text = Cell::text("12.5");
  EXPECT_EQ(get_as_number(number_text, type("char(9)")).as_double(), 12.5);
  EXPECT_TRUE(get_as_number(Cell::text("abc"), type("char(9)")).is_null());
  EXPECT_EQ(decimal_to_text(get_as_decimal(number_text, type("char(9)")).as_decimal()), "12.5");
  Cell dt = *cell_from_text("2031-12-24 18:30:00", type("datetime"));
  EXPECT_EQ(get_as_date(dt, type("datetime")).as_date(), (Date{2031, 12, 24}));
  EXPECT_EQ(get_as_time(dt, type("datetime")).as_time(), (Time{18, 30, 0, 0}));
  EXPECT_EQ(get_as_string(dt, type("datetime")).str(), "2031-12-24 18:30:00");
  EXPECT_TRUE(get_as_date(Cell::whole(5), type("long")).is_null());
  EXPECT_EQ(get_as_number(Cell::whole(-5), type("long")).as_double(), -5.0);
  EXPECT_TRUE(get_as_string(Cell(), type("long")).is_null());
}

TEST(CellTest, CopiesAndMovesOwnTheirTexts) {
  std::string long_text(100, 'q');
  Cell a = Cell::text(long_text);
  Cell b = a;
  Cell small = Cell::text("fourteen bytes");
  EXPECT_EQ(small.as_text(), "fourteen bytes");
  EXPECT_EQ(small.heap_bytes(), 0u);
  EXPECT_EQ(a.heap_bytes(), 100u);
  b.set_modified(true);
  a = small;
  EXPECT_EQ(b.as_text(), long_text);
  EXPECT_EQ(a.as_text(), "fourteen bytes");
  Cell c = std::move(b);
  EXPECT_TRUE(b.is_null());
  EXPECT_TRUE(c.modified());
  c.assign_value(Cell::decimal(decimal_from_int(3)));
  EXPECT_TRUE(c.modified());
  EXPECT_TRUE(c.same_value(Cell::decimal(decimal_from_int(3))));
  EXPECT_FALSE(c.same_value(Cell::whole(3)));
}

}  // namespace
}  // namespace qmrt::data
