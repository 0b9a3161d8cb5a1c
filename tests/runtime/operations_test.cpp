/*
 * Tests the runtime's value operations: concatenation, typed and mixed comparisons, number-to-text
 * and text-to-number conversion, and type names. Each table row pairs inputs with the expected
 * result, and std::nullopt marks a pair the operation does not define. Across these tests a null
 * operand gives a null result or false, while operands of unlike kinds give nullopt or make the
 * script fail. Objects are tested under the runtime fixture, since creating them needs a live
 * runtime.
 */
#include "host/runtime/operations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/script.h"
#include "tests/runtime/value_makers.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

TEST(Operations, Concatenation) {
  Value r = concat(S("ab"), S("cd"));
  EXPECT_EQ(r.type(), kTypeString);
  EXPECT_EQ(r.str(), "abcd");
  // A string and a char concatenate byte for byte, high bytes included.
  EXPECT_EQ(concat(S("ab\xE9"), Char('\xFF')).str(), "ab\xE9\xFF");
  EXPECT_EQ(concat(S(""), S("")).str(), "");
  // Null on either side gives a null string.
  for (const auto& [a, b] : {std::pair{Null(kTypeString), S("x")}, std::pair{S("x"), Null(kTypeString)},
                             std::pair{S("x"), Value()}}) {
    Value n = concat(a, b);
    EXPECT_TRUE(n.is_null());
    EXPECT_EQ(n.type(), kTypeString);
  }
  // A chain feeds each result in as the next left operand.
  Value chain = S("");
  // Each pass adds two characters, so 100 passes give 200.
  for (int i = 0; i < 100; ++i) chain = concat(chain, S("xy"));
  EXPECT_EQ(chain.str().size(), 200u);
  // Anything but text is no concatenation: the script fails.
  EXPECT_THROW(concat(S("a"), Long(1)), ScriptFailed);
  EXPECT_THROW(concat(Dt(2024, 1, 1), S("a")), ScriptFailed);
}

TEST(Operations, TypedComparisons) {
  struct Case {
    Value a;
    Value b;
    std::optional<int> want;
  };
  // Strings are ordered byte by byte with no case folding, and a proper prefix sorts first. A char
  // compares as a one-character string, while a null or a number gives nullopt.
  const Case kStrings[] = {
      {S("abc"), S("abc"), 0},         {S("abc"), S("abd"), -1},
      {S("ab"), S("abc"), -1},         {S("a"), S("B"), 1},
      {S("\xE9"), S("z"), 1},          {S(""), S(""), 0},
      {Char('a'), S("a"), 0},          {Null(kTypeString), S("a"), std::nullopt},
      {S("1"), Long(1), std::nullopt},
  };
  for (const Case& c : kStrings)
    EXPECT_EQ(compare_strings(c.a, c.b), c.want) << c.a.str() << " " << c.b.str();

  // Only two dates compare; a date against a date-time gives nullopt, just as a null does.
  const Case kDates[] = {
      {Dt(0, 1, 1), Dt(0, 1, 2), -1},
      {Dt(2024, 2, 29), Dt(2024, 2, 29), 0},
      {Dt(2024, 3, 1), Dt(2024, 2, 29), 1},
      {Dt(2024, 1, 1), Null(kTypeDate), std::nullopt},
      {Dt(2024, 1, 1), DTm(2024, 1, 1, 0), std::nullopt},
  };
  for (const Case& c : kDates) EXPECT_EQ(compare_dates(c.a, c.b), c.want);

  EXPECT_EQ(compare_times(Tm(1, 0, 0, 1), Tm(1, 0, 0)), 1);  // microseconds count
  EXPECT_EQ(compare_times(Tm(23, 59, 59), Tm(0, 0, 0)), 1);
  EXPECT_EQ(compare_datetimes(DTm(2024, 1, 1, 23), DTm(2024, 1, 2, 0)), -1);
  EXPECT_EQ(compare_datetimes(DTm(2024, 1, 1, 23), Null(kTypeDateTime)), std::nullopt);
  // Decimals compare by value, so trailing zeros make no difference.
  EXPECT_EQ(compare_decimals(Dec("1.5"), Dec("1.50")), 0);
  EXPECT_EQ(compare_decimals(Dec("-0.01"), Dec("0")), -1);
  EXPECT_EQ(compare_decimals(Dec("1"), Long(1)), std::nullopt);
}

TEST(Operations, AnyEqualityAndOrder) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Value a;
    Value b;
    std::optional<bool> equal;
    std::optional<bool> less;
  };
  // Compared as doubles, the two long longs would round to one value and come out equal, so the
  // expected false shows an exact comparison. The ulong/long row expects no order, so -1 is not
  // reinterpreted as unsigned.
  const Case kCases[] = {
      {"integer = long by value", Integer(5), Long(5), true, false},
      {"integer < double", Integer(5), Double(5.5), false, true},
      {"longlong beyond a double's digits", LongLong(9007199254740993), LongLong(9007199254740992), false,
       false},
      {"ulong against long", ULong(4294967295u), Long(-1), false, false},
      {"decimal = whole exactly", Dec("12.000"), Long(12), true, false},
      {"decimal against double", Dec("0.5"), Double(0.75), false, true},
      {"real widened", Real(0.5f), Double(0.5), true, false},
      {"NaN is neither", Double(kNan), Double(kNan), false, false},
      {"strings, case counts", S("B"), S("a"), false, true},
      {"char against string", Char('a'), S("a"), true, false},
      {"dates", Dt(0, 12, 31), Dt(1, 1, 1), false, true},
      {"times", Tm(1, 0, 0), Tm(1, 0, 0), true, false},
      {"date-times", DTm(2024, 1, 2, 0), DTm(2024, 1, 1, 23), false, false},
      {"blobs by unsigned bytes", BlobValue("\x80"), BlobValue("\x7f"), false, false},
      {"same enumeration", EnumValue(enum_icon(), 1), EnumValue(enum_icon(), 2), false, true},
      {"booleans have no order", Boolean(true), Boolean(true), true, std::nullopt},
      {"null gives false", Null(kTypeLong), Long(1), false, false},
      {"empty any gives false", Value(), Value(), false, false},
      {"string against number", S("5"), Long(5), std::nullopt, std::nullopt},
      {"date against date-time", Dt(2024, 1, 1), DTm(2024, 1, 1, 0), std::nullopt, std::nullopt},
      {"boolean against integer", Boolean(true), Integer(1), std::nullopt, std::nullopt},
      {"arrays", ArrayValue(Array(kTypeLong)), ArrayValue(Array(kTypeLong)), std::nullopt, std::nullopt},
  };
  // equal and less are checked for every row, so a nullopt in one column must match the
  // operation's own answer.
  for (const Case& c : kCases) {
    EXPECT_EQ(any_equal(c.a, c.b), c.equal) << c.what;
    EXPECT_EQ(any_less(c.a, c.b), c.less) << c.what;
  }
}

using OperationsObjectTest = RuntimeTest;

// Objects compare only by identity. Two objects never order, and an object never compares with a
// number.
TEST_F(OperationsObjectTest, ObjectsCompareByIdentityOnly) {
  Object* o1 = rt().create_object("nonvisualobject");
  Object* o2 = rt().create_object("nonvisualobject");
  uint16_t t = o1->cls->type_word();
  EXPECT_EQ(any_equal(ObjectValue(o1, t), ObjectValue(o1, t)), true);
  EXPECT_EQ(any_equal(ObjectValue(o1, t), ObjectValue(o2, t)), false);
  EXPECT_EQ(any_less(ObjectValue(o1, t), ObjectValue(o2, t)), std::nullopt);
  EXPECT_EQ(any_equal(ObjectValue(o1, t), Long(1)), std::nullopt);
  // An object's type name is its class name.
  EXPECT_EQ(type_name_of(ObjectValue(o1, t)), "nonvisualobject");
}

TEST(Operations, NumberText) {
  struct Case {
    Value v;
    const char* want;
  };
  // A double is written plainly from 1e-5 up to 1e15 and in exponent form outside that range.
  // Negative zero is written as "0", and a null or a non-number gives empty text.
  const Case kCases[] = {
      {Integer(-32768), "-32768"},
      {Long(2147483647), "2147483647"},
      {ULong(4294967295u), "4294967295"},
      {LongLong(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Double(1.5), "1.5"},
      {Double(0.1), "0.1"},
      {Double(100), "100"},
      {Double(-0.0), "0"},
      {Double(1e15), "1000000000000000"},
      {Double(1e16), "1e+16"},
      {Double(1e20), "1e+20"},
      {Double(123456789012.25), "123456789012.25"},
      {Double(0.00001), "0.00001"},
      {Double(0.000001), "1e-06"},
      {Double(-1.5e-7), "-1.5e-07"},
      {Double(1.7976931348623157e308), "1.7976931348623157e+308"},
      {Double(std::numeric_limits<double>::infinity()), "inf"},
      {Double(-std::numeric_limits<double>::infinity()), "-inf"},
      {Double(std::nan("")), "nan"},
      {Real(0.1f), "0.1"},
      {Real(16777216.0f), "16777216"},
      {Dec("-12.50"), "-12.50"},
      {Null(kTypeLong), ""},
      {S("12"), ""},
  };
  // Each case's expected text is streamed so a failure names the case.
  for (const Case& c : kCases) EXPECT_EQ(number_text(c.v), c.want) << c.want;
  // The text reads back as the same double.
  for (double d : {0.1 + 0.2, 1.0 / 3, 2.0 / 3 * 1e-300, 6.02214076e23})
    EXPECT_EQ(text_to_double(double_text(d)), d) << double_text(d);
}

TEST(Operations, TextToNumbers) {
  struct Case {
    const char* text;
    int16_t integer;
    int32_t lng;
    double dbl;
    bool number;
  };
  // Surrounding whitespace is skipped, and a fraction truncates toward zero for integer and long.
  // A value beyond a type's range gives 0 for that type; for example, "32768" is past 16 bits, so
  // its integer is 0 while its long is 32768.
  const Case kCases[] = {
      {"0", 0, 0, 0, true},
      {"  42\t", 42, 42, 42, true},
      {"+7", 7, 7, 7, true},
      {"-32768", -32768, -32768, -32768, true},
      {"32768", 0, 32768, 32768, true},  // past 16 bits: no integer
      {"-2147483649", 0, 0, -2147483649.0, true},
      {"12.99", 12, 12, 12.99, true},
      {"-0.5", 0, 0, -0.5, true},
      {".5", 0, 0, 0.5, true},
      {"5.", 5, 5, 5, true},
      {"1.5e2", 150, 150, 150, true},
      {"2E-1", 0, 0, 0.2, true},
      {"1e400", 0, 0, 0, true},  // a number, but no double holds it
      {"", 0, 0, 0, false},
      {"   ", 0, 0, 0, false},
      {"abc", 0, 0, 0, false},
      {"12abc", 0, 0, 0, false},
      {"1 2", 0, 0, 0, false},
      {"--1", 0, 0, 0, false},
      {"0x10", 0, 0, 0, false},
      {"1e", 0, 0, 0, false},
      {"e5", 0, 0, 0, false},
      {"nan", 0, 0, 0, false},
      {"1,5", 0, 0, 0, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(text_to_integer(c.text), c.integer) << c.text;
    EXPECT_EQ(text_to_long(c.text), c.lng) << c.text;
    EXPECT_EQ(text_to_double(c.text), c.dbl) << c.text;
    EXPECT_EQ(is_number_text(c.text), c.number) << c.text;
  }
  // A float overflow also gives 0, just as "1e400" does for double.
  EXPECT_EQ(text_to_real("1e39"), 0.0f);
  EXPECT_EQ(text_to_real("0.1"), 0.1f);
  EXPECT_EQ(decimal_to_text(text_to_decimal(" 12.50 ")), "12.50");
  // Unreadable text becomes decimal zero.
  EXPECT_EQ(decimal_to_text(text_to_decimal("x")), "0");
}

// A null keeps its declared type's name, an empty Value is "any", an enum value takes its
// enumeration's name, and an array appends "[]".
TEST(Operations, TypeNames) {
  EXPECT_EQ(type_name_of(Integer(1)), "integer");
  EXPECT_EQ(type_name_of(Null(kTypeLong)), "long");
  EXPECT_EQ(type_name_of(Value()), "any");
  EXPECT_EQ(type_name_of(EnumValue(enum_icon(), 0)), "icon");
  EXPECT_EQ(type_name_of(ArrayValue(Array(kTypeString))), "string[]");
}

}  // namespace
}  // namespace qmrt::testing
