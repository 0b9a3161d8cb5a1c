// Rowframe expressions: precedence, three-valued nulls, letter case, quotes and
// escapes inside texts, exact decimals, functions, computed fields, and texts
// that are refused with the place named.
#include "host/data/store/expression.h"

#include <gtest/gtest.h>

#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"

namespace qmrt::data {
namespace {

// Markers that eval() returns in place of a value, so one table can expect a displayed value, a
// null, or a refusal.
constexpr const char* kNull = "<null>";
constexpr const char* kError = "<error>";

// Each test evaluates against this definition: six columns, two computed fields over them, two
// computed fields that refer to each other, and a text object that is not a column. Its two rows
// leave row 1's note null and row 2's price, weight and day null, and row 2's note holds a quote,
// a tilde and double quotes.
std::shared_ptr<const Definition> goods() {
  std::string error;
  auto d = parse_definition(R"json({"objects": [
      {"type": "column", "name": "name", "coltype": "char(20)"},
      {"type": "column", "name": "qty", "coltype": "long"},
      {"type": "column", "name": "price", "coltype": "decimal(2)"},
      {"type": "column", "name": "weight", "coltype": "number"},
      {"type": "column", "name": "day", "coltype": "date"},
      {"type": "column", "name": "note", "coltype": "char(40)"},
      {"type": "compute", "name": "total", "expression": "qty * price"},
      {"type": "compute", "name": "label", "expression": "upper(name) + '!'"},
      {"type": "compute", "name": "loop_a", "expression": "loop_b + 1"},
      {"type": "compute", "name": "loop_b", "expression": "loop_a + 1"},
      {"type": "text", "name": "name_t", "text": "Name"}],
    "data": [["Ann", 3, "1.50", 0.5, "2031-12-24", null],
             ["bob", -2, null, null, null, "it's ~ \"quoted\""]]})json",
                            &error);
  // EXPECT rather than ASSERT because the function returns a value; a refused definition gives a
  // null pointer, and the reason is printed.
  EXPECT_TRUE(d) << error;
  return d;
}

class ExpressionTest : public ::testing::Test {
 protected:
  // Each test gets a fresh store with the two data rows, so an edit in one test cannot change
  // another test's answers.
  void SetUp() override { ds.set_dataobject("goods", goods()); }
  // The value for a row as text, kNull or kError.
  std::string eval(const std::string& text, int64_t row = 1) {
    ExprValue v;
    // A false return means the text was refused, which is kept apart from a text that evaluates to
    // null.
    if (!ds.evaluate(text, row, Buffer::kPrimary, v)) return kError;
    return v.is_null() ? kNull : v.display();
  }
  DataStore ds;
};

// Every text runs on row 1, where qty is 3 and price is 1.50. For example, qty * price gives 4.50,
// which compares equal to 4.5 because decimals compare by value, not by their places.
TEST_F(ExpressionTest, OperatorsBindByPrecedence) {
  struct Case {
    const char* text;
    const char* expected;
  } const kCases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"7 - 2 - 1", "4"},
      {"-2 * 3", "-6"},
      {"- -2", "2"},
      {"10 / 4", "2.5"},
      {"1 = 1 or 1 = 2 and 1 = 2", "true"},  // AND before OR
      {"(1 = 1 or 1 = 2) and 1 = 2", "false"},
      {"not 1 = 2 and 2 = 2", "true"},  // NOT before AND, after comparisons
      {"not (1 = 1 or 2 = 2)", "false"},
      {"NOT not 1 = 1", "true"},
      {"qty * price = 4.5", "true"},
      {"1 + 2 < 4 AnD 'a' + 'b' = 'ab'", "true"},
      {"3 <> 4", "true"},
      {"3 != 3", "false"},
      {"2 >= 2 and 2 <= 2 and not 2 > 2 and not 2 < 2", "true"},
  };
  for (const auto& c : kCases) EXPECT_EQ(eval(c.text), c.expected) << c.text;
}

// Row 1's note is null, and a comparison with it is null. AND with a false side is false and OR
// with a true side is true; otherwise the null carries through, as it does through functions other
// than isnull.
TEST_F(ExpressionTest, NullsAreThreeValued) {
  struct Case {
    const char* text;
    const char* expected;
  } const kCases[] = {
      {"note = 'x'", kNull},
      {"note <> 'x'", kNull},
      {"not (note = 'x')", kNull},
      {"note = 'x' or 1 = 1", "true"},
      {"1 = 1 or note = 'x'", "true"},
      {"note = 'x' and 1 = 2", "false"},
      {"note = 'x' and 1 = 1", kNull},
      {"note = 'x' or 1 = 2", kNull},
      {"isnull(note)", "true"},
      {"isnull(name)", "false"},
      {"len(note)", kNull},
      {"note + 'a'", kNull},
      {"upper(note)", kNull},
      {"if(note = 'x', 'yes', 'no')", "no"},  // a null condition is not satisfied
      {"if(isnull(note), 'none', note)", "none"},
      {"qty * weight", "1.5"},
      {"string(note)", kNull},
  };
  for (const auto& c : kCases) EXPECT_EQ(eval(c.text), c.expected) << c.text;
  // On row 2, weight and price are null, so arithmetic on them gives null, not zero.
  EXPECT_EQ(eval("weight * 2", 2), kNull);
  EXPECT_EQ(eval("price + 1", 2), kNull);
}

// Row 1's name is "Ann" and row 2's is "bob". Comparison is by byte, so case matters. The tilde
// escapes inside either quote: ~' and ~" give the quote, ~~ gives a tilde, ~t and ~n each give one
// character, so 'a~tb~nc' has 5 characters. #1 names the first column by position.
TEST_F(ExpressionTest, TextsCompareWithRegardToCaseAndKeepTheirQuotes) {
  struct Case {
    const char* text;
    int64_t row;
    const char* expected;
  } const kCases[] = {
      {"name = 'Ann'", 1, "true"},
      {"name = 'ann'", 1, "false"},
      {"NAME = \"Ann\"", 1, "true"},  // names in any case, either quote
      {"lower(name) = 'ann'", 1, "true"},
      {"name < 'bob'", 1, "true"},  // byte order: capitals first
      {"name > 'Bob'", 2, "true"},
      {"'it~'s'", 1, "it's"},
      {"\"it's\"", 1, "it's"},
      {"'say \"hi\"'", 1, "say \"hi\""},
      {"\"say ~\"hi~\"\"", 1, "say \"hi\""},
      {"'a~~b'", 1, "a~b"},
      {"len('a~tb~nc')", 1, "5"},
      {"note = 'it~'s ~~ \"quoted\"'", 2, "true"},
      {"#1 = 'Ann'", 1, "true"},
  };
  for (const auto& c : kCases) EXPECT_EQ(eval(c.text, c.row), c.expected) << c.text;
}

// pos counts from 1 and gives 0 when the text is absent or empty. mid past the end gives an empty
// text. string(price) keeps the column's two places, so 3 and 1.50 join as "31.50". The sum one
// past the largest 64-bit signed whole number shows that arithmetic does not wrap.
TEST_F(ExpressionTest, FunctionsAndComputedFields) {
  struct Case {
    const char* text;
    int64_t row;
    const char* expected;
  } const kCases[] = {
      {"pos('abcabc', 'c')", 1, "3"},
      {"pos('abcabc', 'c', 4)", 1, "6"},
      {"pos('abc', 'x')", 1, "0"},
      {"pos('abc', '')", 1, "0"},
      {"pos(name, 'nn') > 0", 1, "true"},
      {"mid('hello', 2, 3)", 1, "ell"},
      {"mid('hello', 4)", 1, "lo"},
      {"mid('hello', 9)", 1, ""},
      {"left('hello', 2) + right('hello', 2)", 1, "helo"},
      {"right('hi', 5)", 1, "hi"},
      {"trim('  a b  ') + '|' + ltrim(' a ') + '|' + rtrim(' a ')", 1, "a b|a | a"},
      {"upper('mIx') + lower('mIx')", 1, "MIXmix"},
      {"string(qty) + string(price)", 1, "31.50"},
      {"number('1.50') + 1", 1, "2.50"},
      {"number('x')", 1, kNull},
      {"abs(qty)", 2, "2"},
      {"abs(-2.5)", 1, "2.5"},
      {"day = date('2031-12-24')", 1, "true"},
      {"day < date('2032-01-01 10:00:00')", 1, "true"},
      {"datetime('2031-12-24') > datetime('2031-12-23 23:59:59')", 1, "true"},
      {"time('10:00') < time('10:00:01')", 1, "true"},
      {"0.1 + 0.2 = 0.3", 1, "true"},  // decimals are exact
      {"9223372036854775807 + 1", 1, "9223372036854775808"},
      {"1 / 0", 1, kNull},
      {"1 / 3 * 3 = 1", 1, "false"},
      {"total", 1, "4.50"},
      {"label = 'ANN!'", 1, "true"},
      {"if(qty > 0, 'in', 'out')", 2, "out"},
      {"isrownew()", 1, "false"},
      {"isrowmodified()", 1, "false"},
      {"getrow()", 2, "2"},
      {"true and not false", 1, "true"},
  };
  for (const auto& c : kCases) EXPECT_EQ(eval(c.text, c.row), c.expected) << c.text;
  // Row 0 appends: after the two data rows the new row is 3, which counts as new but not modified.
  ASSERT_EQ(ds.insert_row(0), 3);
  EXPECT_EQ(eval("isrownew()", 3), "true");
  EXPECT_EQ(eval("isrowmodified()", 3), "false");
  // Column 2 is qty. Setting row 1's qty to 4 marks the row modified, and the computed total
  // follows at once: 4 × 1.50 = 6.00, equal to 6.
  ds.set_item(1, 2, Cell::whole(4));
  EXPECT_EQ(eval("isrowmodified() and total = 6", 1), "true");
  // Row 0 names no row, so getrow() gives 0 and 0 + 1 gives 1.
  EXPECT_EQ(eval("getrow() + 1", 0), "1");  // no row: columns read as null
  EXPECT_EQ(eval("name", 0), kNull);
}

// compile() alone is checked, with no row. Columns count characters from 1. "name =" is 6
// characters long, so the text ends too soon at column 7. In "name = 5" the mismatch is put at the
// operator, column 6.
TEST_F(ExpressionTest, BadTextsAreRefusedWithThePlaceNamed) {
  struct Case {
    const char* text;
    const char* message;  // a part of the reason
  } const kCases[] = {
      {"", "an expression is expected"},
      {"   ", "an expression is expected"},
      {"name =", "column 7: the expression ends too soon"},
      {"name = 5", "column 6: cannot compare a text with a number"},
      {"nosuch = 1", "column 1: no column or computed field \"nosuch\""},
      {"name_t = 'x'", "no column or computed field"},
      {"pos(name)", "pos takes 2 to 3 arguments"},
      {"pos(qty, 'a')", "pos takes a text, not a number"},
      {"'unclosed", "column 1: the text is not closed"},
      {"1 = 1 = 1", "comparisons do not chain"},
      {"(1 = 1", "\")\" is expected"},
      {"name = 'a' and", "ends too soon"},
      {"name = 'a' and name", "AND takes conditions"},
      {"foo(1)", "no function foo"},
      {"and", "an operand is expected before and"},
      {"1 2", "column 3: unexpected \"2\""},
      {"qty + 'a'", "+ takes a number, not a text"},
      {"not 'a'", "NOT takes a condition"},
      {"#99 = 1", "no column #99"},
      {"12abc", "a number runs into a name"},
      {"1e999", "out of range"},
      {"name ! 'a'", "\"!\" is no operator"},
      {"name = 'a' ; 1", "unexpected character \";\""},
      {"loop_a > 1", "refers to itself"},
      {"if(1 = 1, 'a', 2)", "if gives a text or a number"},
      {"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1"
       "))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))",
       "nests too deep"},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_FALSE(Expression::compile(c.text, *ds.definition(), &error)) << c.text;
    // The reason only has to contain the fragment, so the rest of the wording may change freely.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
  }
}

// A chain of 300 additions still compiles and sums exactly to 301, while 500 is refused.
// Left-associated operators therefore count toward the same depth limit as parentheses.
TEST_F(ExpressionTest, LongChainsAreBoundedByTheirDepth) {
  std::string chain = "1";
  for (int i = 0; i < 300; ++i) chain += " + 1";
  EXPECT_EQ(eval(chain), "301");
  for (int i = 0; i < 200; ++i) chain += " + 1";
  std::string error;
  EXPECT_FALSE(Expression::compile(chain, *ds.definition(), &error));
  EXPECT_NE(error.find("nests too deep"), std::string::npos) << error;
}

TEST_F(ExpressionTest, TheCacheParsesATextOnceAndForgetsItWithTheDefinition) {
  // Both calls return the same compiled object, so a text is parsed only once per definition.
  auto a = ds.expression("qty > 1");
  auto b = ds.expression("qty > 1");
  EXPECT_EQ(a.get(), b.get());
  std::string error;
  EXPECT_FALSE(ds.expression("qty >", &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  // The refused text is served from the cache, and the reason is still filled in again.
  EXPECT_FALSE(ds.expression("qty >", &error));  // the refusal is kept, with its reason
  EXPECT_FALSE(error.empty());
  // Loading the definition again drops every cached compilation, so the same text now yields a new
  // object.
  ds.set_dataobject("goods", goods());
  EXPECT_NE(ds.expression("qty > 1").get(), a.get());
}

}  // namespace
}  // namespace qmrt::data
