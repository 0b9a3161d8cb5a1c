/*
 * Checks the runtime's Value from its bytes up to its text forms. The tests cover the record's
 * layout and each builder's storage form and type code, and show that copies share text but never
 * share writes. Word-held scalars must read back bit for bit, and text stops at its first NUL.
 * Conversions wrap, truncate and keep nulls, and convertible must agree with convert on every
 * pair. The tests close with the parsers for script and variable declarations and for literals.
 */
#include "host/runtime/value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "host/runtime/array.h"
#include "host/runtime/declaration.h"
#include "host/runtime/literal.h"
#include "host/runtime/object.h"
#include "host/runtime/text.h"

namespace qmrt {
namespace {

// The value word or pointer fills the first 8 bytes, with flags at 8 and the type code at 10.
// Value must add no bytes beyond the record.
TEST(ValueRecord, LayoutIsPointerThenTwoWords) {
  EXPECT_EQ(sizeof(ValueRecord), 16u);
  EXPECT_EQ(offsetof(ValueRecord, flags), 8u);
  EXPECT_EQ(offsetof(ValueRecord, type), 10u);
  EXPECT_EQ(sizeof(Value), sizeof(ValueRecord));
}

// Each builder must set the type code and storage form that type_facts lists, and basic_type_name
// must round-trip through basic_type_from_name.
TEST(ValueRecord, StorageFormsAndTypeCodes) {
  struct Case {
    Value v;
    uint16_t type;
    uint16_t storage;
  };
  // Date and Time fit in one 64-bit word, but DateTime and Decimal are held by pointer, like
  // String.
  const Case cases[] = {
      {Integer(-1), kTypeInteger, kStorage16},
      {Long(7), kTypeLong, kStorage32},
      {Real(1.5f), kTypeReal, kStorage32},
      {Double(2.5), kTypeDouble, kStorage64},
      {String("x"), kTypeString, kStoragePtr},
      {Boolean(true), kTypeBoolean, kStorage16},
      {UInt(9), kTypeUint, kStorage16},
      {ULong(9), kTypeUlong, kStorage32},
      {Char('a'), kTypeChar, kStorage16},
      {LongLong(1), kTypeLongLong, kStorage64},
      {DateValue({2000, 1, 1}), kTypeDate, kStorage64},
      {TimeValue({1, 2, 3, 0}), kTypeTime, kStorage64},
      {DateTimeValue({{2000, 1, 1}, {1, 2, 3, 0}}), kTypeDateTime, kStoragePtr},
      {DecimalValue(decimal_from_int(3)), kTypeDecimal, kStoragePtr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.type(), c.type);
    // kStorageMask keeps only the storage bits of flags, so other flag bits, such as null, do not
    // disturb the comparison.
    EXPECT_EQ(c.v.flags() & kStorageMask, c.storage) << c.type;
    // The facts table says what the builders do.
    EXPECT_EQ(storage_form(type_facts(c.type).held), c.storage) << c.type;
    EXPECT_EQ(basic_type_from_name(basic_type_name(c.type)), c.type);
    EXPECT_FALSE(c.v.is_null());
  }
  // A default Value is a null of kTypeAny.
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(Value().type(), kTypeAny);
}

// Equal c_str pointers prove that a copy shares the text. Reassigning the source, or writing an
// array element through array_for_write, must leave the other holder unchanged.
TEST(ValueRecord, CopiesShareTextAndStayIndependent) {
  Value a = String("abc");
  Value b = a;
  EXPECT_EQ(a.c_str(), b.c_str());  // one text, two holders
  EXPECT_EQ(b.str(), "abc");
  a = String("xyz");
  EXPECT_EQ(b.str(), "abc");
  Value n = Null(kTypeString);
  Value m = n;
  EXPECT_TRUE(m.is_null());
  EXPECT_EQ(m.type(), kTypeString);
  Array arr(kTypeLong);
  arr.push_back(Long(1));
  Value av = ArrayValue(std::move(arr));
  Value bv = av;
  bv.array_for_write()->items()[0] = Long(2);
  // av still reads 1, so array_for_write gave bv storage of its own rather than writing into the
  // shared array.
  EXPECT_EQ(av.array()->items()[0].as_int32(), 1);
}

// Doubles, longlongs, dates and times live in the value word: every value,
// extremes and oddities included, reads back the same through copies, moves,
// array elements, a null flag set and cleared, and conversions that keep the type.
TEST(ValueRecord, WordHeldScalarsReadBackExactly) {
  using L = std::numeric_limits<int64_t>;
  using D = std::numeric_limits<double>;
  const Value values[] = {
      Double(0.0),
      Double(-0.0),
      Double(D::infinity()),
      Double(-D::infinity()),
      Double(D::max()),
      Double(D::denorm_min()),
      Double(-1.5),
      LongLong(0),
      LongLong(L::min()),
      LongLong(L::max()),
      LongLong(-1),
      DateValue({0, 1, 1}),
      DateValue({9999, 12, 31}),
      DateValue(kDefaultDate),
      DateValue({-7, 0, 255}),
      TimeValue({23, 59, 59, 999999}),
      TimeValue(kDefaultTime),
      TimeValue({255, 255, 255, 0xFFFFFFFFu}),
  };
  // Doubles are compared by their bits, so -0.0 and 0.0 count as different. The default branch
  // covers kTypeTime, the only other type in the list.
  auto same = [](const Value& a, const Value& b) {
    if (a.type() != b.type() || a.is_null() != b.is_null()) return false;
    switch (a.type()) {
      case kTypeDouble:
        return std::bit_cast<uint64_t>(a.as_double()) == std::bit_cast<uint64_t>(b.as_double());
      case kTypeLongLong:
        return a.as_int64() == b.as_int64();
      case kTypeDate:
        return a.as_date() == b.as_date();
      default:
        return a.as_time() == b.as_time();
    }
  };
  for (const Value& v : values) {
    Value copy = v;
    EXPECT_TRUE(same(copy, v)) << v.type();
    Value moved = std::move(copy);
    EXPECT_TRUE(same(moved, v)) << v.type();
    // assigned starts as a pointer-held String, so this assignment must swap text storage for a
    // word-held value without losing bits.
    Value assigned = String("x");
    assigned = v;
    EXPECT_TRUE(same(assigned, v)) << v.type();
    Array arr(v.type());
    arr.push_back(v);
    Value av = ArrayValue(std::move(arr));
    Value av2 = av;
    // Array elements are read from index 1: the single pushed element sits at get(1).
    EXPECT_TRUE(same(*av2.array()->get(1), v)) << v.type();
    // Setting and then clearing null must leave the value word as it was.
    Value n = v;
    n.set_null(true);
    n.set_null(false);
    EXPECT_TRUE(same(n, v)) << v.type();
    // Converting to the value's own type, or to kTypeAny, must return it unchanged.
    EXPECT_TRUE(same(*convert(v, v.type()), v)) << v.type();
    EXPECT_TRUE(same(*convert(v, kTypeAny), v)) << v.type();
  }
  // NaN is checked with isnan, because NaN never compares equal to itself.
  EXPECT_TRUE(std::isnan(Value(Double(D::quiet_NaN())).as_double()));
  // A fresh null reads as a null always has: 0, 1900-01-01, midnight.
  EXPECT_EQ(Null(kTypeDouble).as_double(), 0.0);
  EXPECT_EQ(Null(kTypeLongLong).as_int64(), 0);
  EXPECT_EQ(Null(kTypeDate).as_date(), kDefaultDate);
  EXPECT_EQ(Null(kTypeTime).as_time(), kDefaultTime);
  // Conversions among them and to and from their neighbours.
  EXPECT_EQ(convert(LongLong(L::min()), kTypeDouble)->as_double(), -9.2233720368547758e18);
  // A double beyond the int64 range gives L::max().
  EXPECT_EQ(convert(Double(1e300), kTypeLongLong)->as_int64(), L::max());
  // A fraction goes toward zero: -2.9 becomes -2, not -3.
  EXPECT_EQ(convert(Double(-2.9), kTypeLongLong)->as_int64(), -2);
  EXPECT_EQ(convert(Long(-5), kTypeLongLong)->as_int64(), -5);
  EXPECT_EQ(convert(LongLong(-5), kTypeDouble)->as_double(), -5.0);
  // A Date widened to DateTime gets kDefaultTime as its time of day.
  Value dt = *convert(DateValue({9999, 12, 31}), kTypeDateTime);
  EXPECT_EQ(dt.as_datetime(), (DateTime{{9999, 12, 31}, kDefaultTime}));
  EXPECT_EQ(convert(dt, kTypeDate)->as_date(), (Date{9999, 12, 31}));
  Value at = DateTimeValue({{2024, 2, 29}, {23, 59, 59, 999999}});
  // Cutting a DateTime down to Time keeps the microseconds.
  EXPECT_EQ(convert(at, kTypeTime)->as_time(), (Time{23, 59, 59, 999999}));
  Value null_ll = Null(kTypeLongLong);
  // A null keeps its null flag across a conversion between types.
  EXPECT_TRUE(convert(null_ll, kTypeDouble)->is_null());
}

// "ab\0cd" passed with length 5 is stored as "ab". Bytes above 0x7F pass through unchanged.
TEST(ValueRecord, TextEndsAtTheFirstNulAndKeepsHighBytes) {
  EXPECT_EQ(String(std::string_view("ab\0cd", 5)).str(), "ab");
  std::string high = "\x80\xff\xe9";
  Value v = String(high);
  EXPECT_EQ(v.str(), high);
  EXPECT_EQ(text::upper(high), high);        // only A-Z and a-z change case
  EXPECT_EQ(text::compare("\x80", "a"), 1);  // unsigned bytes
}

// The expected result is read through to_int64, whatever the target type.
struct ConvertCase {
  Value from;
  uint16_t to;
  int64_t expect;
};

// The cases work out as follows. 70000 to Integer keeps the low 16 bits: 70000 - 65536 = 4464. -1
// to UInt gives 65535. 0x1'0000'0001 to Long keeps the low 32 bits, giving 1. 0xFFFFFFFF to Long
// gives -1. Fractions go toward zero: -1.5 becomes -1 and -7.9f becomes -7.
TEST(ValueConvert, WholeNumbersWrapAndFractionsGoTowardZero) {
  const ConvertCase cases[] = {
      {Long(70000), kTypeInteger, 70000 - 65536},
      {Long(-1), kTypeUint, 65535},
      {Double(-1.5), kTypeLong, -1},
      {Double(2.9), kTypeInteger, 2},
      {LongLong(0x1'0000'0001), kTypeLong, 1},
      {Integer(-3), kTypeLong, -3},
      {ULong(0xFFFFFFFF), kTypeLong, -1},
      {Real(-7.9f), kTypeLongLong, -7},
  };
  for (const auto& c : cases) {
    auto v = convert(c.from, c.to);
    // ASSERT stops the case before a failed conversion is dereferenced.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type(), c.to);
    EXPECT_EQ(v->to_int64(), c.expect);
  }
}

// "12" is not parsed into a Long, so that conversion fails. A String goes to Char by its first
// character, so "qr" becomes 'q'.
TEST(ValueConvert, NullStaysNullOfTheNewTypeAndStringsDoNotBecomeNumbers) {
  auto v = convert(Null(kTypeInteger), kTypeLong);
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->is_null());
  EXPECT_EQ(v->type(), kTypeLong);
  EXPECT_FALSE(convert(String("12"), kTypeLong).has_value());
  EXPECT_EQ(convert(Char('q'), kTypeString)->str(), "q");
  EXPECT_EQ(convert(String("qr"), kTypeChar)->as_char(), 'q');
  EXPECT_EQ(convert(DateTimeValue({{2001, 2, 3}, {4, 5, 6, 0}}), kTypeDate)->as_date(), (Date{2001, 2, 3}));
}

TEST(ValueConvert, ConvertibleAnswersWhatConvertDoes) {
  // Overload choice asks convertible; it must agree with convert on every pair.
  const Value values[] = {Integer(-3),
                          Long(70000),
                          Real(1.5f),
                          Double(2.75),
                          Double(1e300),
                          DecimalValue(decimal_from_int(12)),
                          String("12"),
                          String(""),
                          Char('x'),
                          Boolean(true),
                          UInt(7),
                          ULong(9),
                          LongLong(-5),
                          BlobValue("ab"),
                          DateValue(Date{2024, 2, 29}),
                          TimeValue(Time{1, 2, 3, 0}),
                          DateTimeValue(DateTime{Date{2024, 1, 1}, Time{0, 0, 0, 0}}),
                          Null(kTypeAny),
                          Null(kTypeLong),
                          Null(kTypeString),
                          EnumValue(kTypeEnumBase + 3, 2),
                          ObjectValue(nullptr, kTypeObjectBase + 1)};
  const uint16_t targets[] = {
      kTypeInteger, kTypeLong,     kTypeReal, kTypeDouble,   kTypeDecimal,      kTypeString,
      kTypeBoolean, kTypeAny,      kTypeUint, kTypeUlong,    kTypeBlob,         kTypeDate,
      kTypeTime,    kTypeDateTime, kTypeChar, kTypeLongLong, kTypeEnumBase + 3, kTypeObjectBase + 2};
  // All 22 values are tried against all 18 targets, nulls, enums and a null object included. The
  // message names the pair that disagrees.
  for (const Value& v : values)
    for (uint16_t t : targets)
      EXPECT_EQ(convertible(v, t), convert(v, t).has_value()) << "type " << v.type() << " to " << t;
}

// "[]" marks an unbounded array argument, and ref sets by_ref.
TEST(Declarations, ScriptsAndVariablesParse) {
  ScriptDecl f =
      parse_script_declaration("protected function long of_get(ref n_cst_linkedlistnode anv_list[])");
  EXPECT_EQ(f.name, "of_get");
  EXPECT_EQ(f.access, Access::kProtected);
  ASSERT_TRUE(f.result.has_value());
  EXPECT_EQ(f.result->name, "long");
  ASSERT_EQ(f.args.size(), 1u);
  EXPECT_TRUE(f.args[0].by_ref);
  EXPECT_TRUE(f.args[0].type.is_array);
  EXPECT_FALSE(f.args[0].type.bounded);

  ScriptDecl e = parse_script_declaration("event ue_changed(string as_Name, integer ai_row)");
  EXPECT_EQ(e.kind, ScriptKind::kEvent);
  EXPECT_FALSE(e.result.has_value());
  // Argument names come back lower-cased: "as_Name" is stored as "as_name".
  EXPECT_EQ(e.args[0].name, "as_name");

  ScriptDecl x = parse_script_declaration(
      "function ulong GetDriveTypeA(ref string as_root) library \"KERNEL32.DLL\" alias for "
      "\"GetDriveTypeA;Ansi\"");
  EXPECT_EQ(x.library, "KERNEL32.DLL");
  // The text after ';' in the alias, here "Ansi", is not part of the entry point.
  EXPECT_EQ(x.entry_point, "GetDriveTypeA");
  // An alias names the entry point as written, whatever the function's own spelling.
  ScriptDecl lower = parse_script_declaration(
      "function ulong getdrivetypew(string drive) library \"KERNEL32.DLL\" alias for \"GetDriveTypeW\"");
  EXPECT_EQ(lower.entry_point, "GetDriveTypeW");
  ScriptDecl plain =
      parse_script_declaration("function boolean FindClose(long handle) library \"KERNEL32.DLL\"");
  // With no alias, the entry point is the function's name as written.
  EXPECT_EQ(plain.entry_point, "FindClose");

  // "[12]" makes the array bounded with upper 12, and the initial value is kept as raw text.
  VarDecl v = parse_variable_declaration("integer ii_daysinmonth[12] = {31, 28, 31}");
  EXPECT_TRUE(v.type.bounded);
  EXPECT_EQ(v.type.upper, 12);
  EXPECT_EQ(v.initial, "{31, 28, 31}");
  VarDecl c = parse_variable_declaration("public constant long black = 0");
  EXPECT_TRUE(c.constant);

  // Each bad text goes to the script parser if it holds '(' and to the variable parser otherwise.
  // Every one must throw DeclarationError: an empty name, an open argument list, ref with no type,
  // a constant with no value, an empty initial value, and library with no name.
  for (const char* bad : {"function long (", "long of_x(string", "function long of_x(ref)", "constant long x",
                          "string s = ", "function long of_x() library"}) {
    EXPECT_THROW(
        {
          if (std::string_view(bad).find('(') != std::string_view::npos)
            parse_script_declaration(bad);
          else
            parse_variable_declaration(bad);
        },
        DeclarationError)
        << bad;
  }
}

TEST(Literals, ValuesOfEachType) {
  EXPECT_EQ(parse_literal("-99", kTypeInteger)->as_int16(), -99);
  // Inside a string literal, "~\"" gives a quote and "~n" gives a newline. Single quotes also
  // delimit a string.
  EXPECT_EQ(parse_literal("\"a~\"b~nc\"", kTypeString)->str(), "a\"b\nc");
  EXPECT_EQ(parse_literal("'x'", kTypeString)->str(), "x");
  EXPECT_TRUE(parse_literal("TRUE", kTypeBoolean)->as_bool());
  EXPECT_TRUE(parse_literal("null", kTypeLong)->is_null());
  // Trailing junk in a number, or a string with no closing quote, gives no value instead of a
  // partial one.
  EXPECT_FALSE(parse_literal("12x", kTypeLong).has_value());
  EXPECT_FALSE(parse_literal("\"open", kTypeString).has_value());
  // The split keeps each item's quotes and does not split at a comma inside quotes. A trailing
  // comma is rejected, and "{}" gives no items.
  auto items = split_array_literal("{1, \"a,b\", 3}");
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(*items, (std::vector<std::string>{"1", "\"a,b\"", "3"}));
  EXPECT_FALSE(split_array_literal("{1, 2,}").has_value());
  EXPECT_EQ(split_array_literal("{}")->size(), 0u);
}

}  // namespace
}  // namespace qmrt
