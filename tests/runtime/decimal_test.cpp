/*
 * Tests a decimal number made of a 96-bit magnitude, a sign and a scale of up to 28 fractional
 * digits. The checks cover text parsing and printing, the four operations with rounding half away
 * from zero, comparison, negation, rounding and truncation to a number of places, and conversion
 * to and from int64 and double. dec parses a literal and reports a test failure if it does not
 * parse. The two shown overloads turn an actual optional result and an expected string into
 * comparable text, with nullptr and nullopt both shown as "(none)".
 */
#include "host/runtime/decimal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace qmrt {
namespace {

// 2^96 - 1, the largest magnitude; any result beyond it in either sign must come back as nullopt.
constexpr const char* kMax = "79228162514264337593543950335";  // 2^96 - 1
constexpr const char* kMin = "-79228162514264337593543950335";
constexpr const char* kTiny = "0.0000000000000000000000000001";  // 10^-28

// A failed parse is already reported, so a default Decimal lets the calling test go on.
Decimal dec(const char* text) {
  std::optional<Decimal> d = decimal_from_text(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal{});
}

// nullptr stands for "no result".
std::string shown(const std::optional<Decimal>& d) { return d ? decimal_to_text(*d) : "(none)"; }
std::string shown(const char* expected) { return expected ? expected : "(none)"; }

TEST(DecimalTest, TextReadsAndPrintsBack) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // Parsing keeps the written scale, so "00012.3400" prints as 12.3400, and negative zero prints
  // unsigned. An exponent shifts the scale: "1.50e1" has scale 2 - 1 = 1 and prints 15.0,
  // "0.00e-1" gets scale 3, and "1e3" becomes the integer 1000. Fraction digits past 28 are
  // rounded away, but a too-large integer part is an error. Blanks and tabs are trimmed, but a
  // trailing newline is not.
  const Case kCases[] = {
      {"123", "123"},
      {"-0.001", "-0.001"},
      {"+1.50", "1.50"},
      {" 12.5 ", "12.5"},
      {"\t7\t", "7"},
      {"00012.3400", "12.3400"},
      {".5", "0.5"},
      {"5.", "5"},
      {"0", "0"},
      {"-0", "0"},
      {"-0.00", "0.00"},
      {"1e3", "1000"},
      {"1E+3", "1000"},
      {"1.2E-2", "0.012"},
      {"1.50e1", "15.0"},
      {"-1.5e-1", "-0.15"},
      {"0e999999999999999999999", "0"},
      {"0.00e-1", "0.000"},
      {kMax, kMax},
      {kMin, kMin},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
      {kTiny, kTiny},
      {"1e28", "10000000000000000000000000000"},
      // Digits past what fits round half away from zero; only the integer part can overflow.
      {"0.00000000000000000000000000005", "0.0000000000000000000000000001"},
      {"-0.00000000000000000000000000005", "-0.0000000000000000000000000001"},
      {"0.00000000000000000000000000004999", "0.0000000000000000000000000000"},
      {"1e-99999999999999", "0.0000000000000000000000000000"},
      {"12345678901234567890.123456789012345", "12345678901234567890.123456789"},
      {"79228162514264337593543950334.5", kMax},
      {"79228162514264337593543950335.4999", kMax},
      {"79228162514264337593543950335.5", nullptr},
      {"79228162514264337593543950336", nullptr},
      {"100000000000000000000000000000", nullptr},
      {"1e29", nullptr},
      {"1e999999999999999999999", nullptr},
      // Not numbers.
      {"", nullptr},
      {"   ", nullptr},
      {".", nullptr},
      {"-", nullptr},
      {"abc", nullptr},
      {"1.2.3", nullptr},
      {"1e", nullptr},
      {"1e+", nullptr},
      {"e3", nullptr},
      {"+-1", nullptr},
      {"- 1", nullptr},
      {"1 2", nullptr},
      {"0x10", nullptr},
      {"1,5", nullptr},
      {"1.5\n", nullptr},
      {"nan", nullptr},
      {"inf", nullptr},
  };
  for (const Case& c : kCases) {
    std::optional<Decimal> d = decimal_from_text(c.text);
    EXPECT_EQ(shown(d), shown(c.printed)) << '"' << c.text << '"';
    if (d) {
      // Every accepted value, printed and parsed again, must print identically.
      std::optional<Decimal> again = decimal_from_text(decimal_to_text(*d));
      ASSERT_TRUE(again.has_value()) << c.text;
      EXPECT_EQ(decimal_to_text(*again), decimal_to_text(*d));
    }
  }
}

TEST(DecimalTest, Arithmetic) {
  using Op = std::optional<Decimal> (*)(const Decimal&, const Decimal&);
  struct Case {
    Op op;
    const char* a;
    const char* b;
    const char* result;
  };
  // Function pointers let one table mix operations, and comparing them recovers the operator for
  // failure messages.
  const Op add = decimal_add, sub = decimal_sub, mul = decimal_mul, div = decimal_div;
  // Sums take the larger scale, so 1.5 + -1.50 = 0.00. When a sum needs a 30th digit, fraction
  // digits are dropped and rounded. kMax + 0.4 rounds back to kMax, while + 0.5 rounds past it.
  // 39614081257132168796771975168 is 2^95, so two of them reach 2^96 and overflow. Products add
  // scales, so 1.5 × 2 = 3.0. A product below 10^-28 rounds half away from zero and loses its sign
  // when it becomes 0: 5e-14 × 1e-15 = 5e-29 gives 1e-28. Quotients drop trailing zeros (1.00 / 1
  // = 1) and otherwise use as many digits as fit, so 100 / 3 keeps 27 fraction digits and 2 / 3
  // ends in 7. A zero divisor of any scale gives nullopt.
  const Case kCases[] = {
      {add, "0.1", "0.2", "0.3"},
      {add, "1.5", "-1.50", "0.00"},
      {add, "-0.5", "0.25", "-0.25"},
      {add, "-0.5", "-0.25", "-0.75"},
      {add, kMax, "-1", "79228162514264337593543950334"},
      {add, kMax, "1", nullptr},
      {add, kMin, "-1", nullptr},
      {add, kMax, kMin, "0"},
      {add, kMax, "0.4", kMax},
      {add, kMax, "0.5", nullptr},
      {add, kTiny, "1", "1.0000000000000000000000000001"},
      // Carries into a 30th digit: the fraction gives way.
      {add, "1.0000000000000000000000000001", "9", "10.000000000000000000000000000"},
      {add, "9999999999999999999999999999.9", "0.1", "10000000000000000000000000000"},
      {add, "39614081257132168796771975168", "39614081257132168796771975167", kMax},
      {add, "39614081257132168796771975168", "39614081257132168796771975168", nullptr},
      {sub, "1", kTiny, "0.9999999999999999999999999999"},
      {sub, "-1", "-1", "0"},
      {sub, "0.3", "0.1", "0.2"},
      {sub, "1", "2.5", "-1.5"},
      {sub, kMin, "1", nullptr},
      {sub, kMax, kTiny, kMax},
      {mul, "1.5", "2", "3.0"},
      {mul, "-0.1", "0.1", "-0.01"},
      {mul, "-1", "0", "0"},
      {mul, "-1.5", "-2", "3.0"},
      {mul, "1.2345678901234567890123456789", "1.2345678901234567890123456789",
       "1.5241578753238836750495351563"},
      // Products below the last place round away, sign and all.
      {mul, "0.0000000000001", "0.0000000000000001", "0.0000000000000000000000000000"},
      {mul, "-0.0000000000001", "0.0000000000000001", "0.0000000000000000000000000000"},
      {mul, "0.00000000000005", "0.000000000000001", "0.0000000000000000000000000001"},
      {mul, "-0.00000000000005", "0.000000000000001", "-0.0000000000000000000000000001"},
      {mul, kMax, "1", kMax},
      {mul, kMax, "-1", kMin},
      {mul, kMax, "0.5", "39614081257132168796771975168"},
      {mul, "7922816251426433759354395033.5", "10", kMax},
      {mul, kMax, "2", nullptr},
      {mul, kMax, kMax, nullptr},
      {mul, "8000000000000", "10000000000000000", nullptr},
      {mul, kTiny, kTiny, "0.0000000000000000000000000000"},
      {div, "1", "3", "0.3333333333333333333333333333"},
      {div, "2", "3", "0.6666666666666666666666666667"},
      {div, "-2", "3", "-0.6666666666666666666666666667"},
      {div, "2", "-3", "-0.6666666666666666666666666667"},
      {div, "-2", "-3", "0.6666666666666666666666666667"},
      {div, "10", "3", "3.3333333333333333333333333333"},
      {div, "100", "3", "33.333333333333333333333333333"},
      {div, "22", "7", "3.1428571428571428571428571429"},
      {div, "1", "4", "0.25"},
      {div, "1.50", "1", "1.5"},
      {div, "1.00", "1", "1"},
      {div, "100", "1", "100"},
      {div, "3", "0.03", "100"},
      {div, "0", "5", "0"},
      {div, "0.000", "-5", "0"},
      {div, "1", kTiny, "10000000000000000000000000000"},
      {div, "10", kTiny, nullptr},
      {div, kMax, "0.5", nullptr},
      {div, kMax, "-1", kMin},
      {div, kMax, "2", "39614081257132168796771975168"},
      {div, kMax, "10", "7922816251426433759354395033.5"},
      // The last digit that fits rounds up past 2^96 - 1, so one more digit gives way.
      {div, "55459713759985036315480765235", "7", "7922816251426433759354395034"},
      {div, "1", "0", nullptr},
      {div, "0", "0", nullptr},
      {div, "1", "0.00", nullptr},
  };
  for (const Case& c : kCases) {
    std::optional<Decimal> r = c.op(dec(c.a), dec(c.b));
    const char* name = c.op == add ? "+" : c.op == sub ? "-" : c.op == mul ? "*" : "/";
    EXPECT_EQ(shown(r), shown(c.result)) << c.a << ' ' << name << ' ' << c.b;
  }
}

// Compared by value, so scale and a zero's sign do not matter; each pair is checked again swapped,
// expecting the opposite sign.
TEST(DecimalTest, CompareByValueAcrossScales) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case kCases[] = {
      {"1.0", "1.00", 0},
      {"-0", "0", 0},
      {"0.00", "-0.0", 0},
      {"-1", "0", -1},
      {"0", "-1", 1},
      {"-1", "-2", 1},
      {"-1.5", "-1.50", 0},
      {"0.1", "0.09", 1},
      {kTiny, "0", 1},
      {"-0.0000000000000000000000000001", "0", -1},
      {kMax, kMin, 1},
      {kMax, "7922816251426433759354395033.5", 1},
      {kMax, kTiny, 1},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950334", 1},
      {"1", "0.9999999999999999999999999999", 1},
      {"-1", "-0.9999999999999999999999999999", -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(decimal_compare(dec(c.a), dec(c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(decimal_compare(dec(c.b), dec(c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(DecimalTest, ZeroAndNegation) {
  EXPECT_TRUE(decimal_is_zero(dec("-0.000")));
  EXPECT_FALSE(decimal_is_zero(dec("-0.0000000000000000000000000001")));
  // Negation flips the sign without touching the scale, zero stays unsigned, and -kMax becomes
  // kMax.
  EXPECT_EQ(decimal_to_text(decimal_negate(dec("0.00"))), "0.00");
  EXPECT_EQ(decimal_to_text(decimal_negate(dec("1.50"))), "-1.50");
  EXPECT_EQ(decimal_to_text(decimal_negate(dec(kMin))), kMax);
}

TEST(DecimalTest, ForeignBytesAreReadLeniently) {
  // A value record may point at 16 bytes filled by other code.
  Decimal d;
  d.lo = 5;
  d.scale = 200;
  d.negative = 1;
  // A scale of 200 prints with 28 places, and negative = 1 is read as minus.
  EXPECT_EQ(decimal_to_text(d), "-0.0000000000000000000000000005");
  Decimal z;
  z.negative = 7;
  z.reserved = 0xFFFF;
  // With a zero magnitude, a negative field of 7 and a set reserved field still read as plain
  // zero, and negating it stays plain zero.
  EXPECT_EQ(decimal_to_text(z), "0");
  EXPECT_EQ(decimal_compare(z, dec("0")), 0);
  EXPECT_EQ(decimal_to_text(decimal_negate(z)), "0");
}

TEST(DecimalTest, RoundAndTruncate) {
  struct Case {
    bool round;
    const char* value;
    int places;
    const char* result;
  };
  // Rounding goes half away from zero at the given places; places beyond the current scale leave
  // the value as is, 1.5 rather than 1.500. Negative places round to tens, hundreds and so on, and
  // a carry can add a digit, as 0.999…9 to 27 places becomes 1.000…0. kMax to the nearest ten
  // would be …340, past the maximum, so it gives nullopt. Truncation cuts toward zero at the given
  // scale, so -0.09 becomes unsigned 0.0. INT_MIN and INT_MAX places must not overflow.
  const Case kCases[] = {
      {true, "1.25", 1, "1.3"},
      {true, "-1.25", 1, "-1.3"},
      {true, "1.24", 1, "1.2"},
      {true, "1.5", 0, "2"},
      {true, "-0.5", 0, "-1"},
      {true, "-0.4", 0, "0"},
      {true, "1.5", 3, "1.5"},
      {true, "1.5", 40, "1.5"},
      {true, "0.9999999999999999999999999999", 27, "1.000000000000000000000000000"},
      {true, "7922816251426433759354395033.5", 0, "7922816251426433759354395034"},
      {true, kMax, 0, kMax},
      {true, "1234.5", -2, "1200"},
      {true, "1250", -2, "1300"},
      {true, "-1250", -2, "-1300"},
      {true, "5", -1, "10"},
      {true, "4", -1, "0"},
      {true, "123", -40, "0"},
      {true, "123", INT_MIN, "0"},
      {true, kMax, -1, nullptr},
      {true, kMax, -28, nullptr},
      {true, "49999999999999999999999999999", -29, "0"},
      {false, "1.99", 0, "1"},
      {false, "-1.99", 1, "-1.9"},
      {false, "-0.09", 1, "0.0"},
      {false, "1299", -2, "1200"},
      {false, kMax, -1, "79228162514264337593543950330"},
      {false, "123", -40, "0"},
      {false, "123", INT_MIN, "0"},
      {false, "1.5", 5, "1.5"},
      {false, "1.5", INT_MAX, "1.5"},
  };
  for (const Case& c : kCases) {
    Decimal d = dec(c.value);
    std::optional<Decimal> r = c.round ? decimal_round(d, c.places) : decimal_truncate(d, c.places);
    EXPECT_EQ(shown(r), shown(c.result)) << (c.round ? "round " : "truncate ") << c.value << ", " << c.places;
  }
}

TEST(DecimalTest, Int64Conversions) {
  const int64_t kInts[] = {0, 1, -1, 1234567890123, INT64_MAX, INT64_MIN};
  // Every int64 value, INT64_MIN included, must convert to a Decimal and back unchanged.
  for (int64_t v : kInts) {
    Decimal d = decimal_from_int(v);
    EXPECT_EQ(decimal_to_text(d), std::to_string(v));
    EXPECT_EQ(decimal_to_int64(d), v);
  }
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  };
  // decimal_to_int64 cuts the fraction toward zero first, so -9223372036854775808.9 still fits as
  // INT64_MIN; only a truncated value beyond int64 gives nullopt.
  const Case kCases[] = {
      {"12.9", 12},
      {"-12.9", -12},
      {"-0.5", 0},
      {"0.0000000000000000000000000001", 0},
      {"9223372036854775807.9", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808.9", INT64_MIN},
      {"-9223372036854775809", std::nullopt},
      {kMax, std::nullopt},
      {kMin, std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(decimal_to_int64(dec(c.text)), c.expected) << c.text;
}

TEST(DecimalTest, DoubleConversions) {
  struct Case {
    double value;
    const char* text;
  };
  // A double becomes the shortest decimal that reads back to it, 0.1 rather than its binary
  // expansion. -0.0 gives 0, values under 10^-28 give zero with 28 places, and values past kMax
  // (7.93e28) or non-finite ones give nullopt.
  const Case kCases[] = {
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {-0.0, "0"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      {1.5e-10, "0.00000000015"},
      {1e-28, "0.0000000000000000000000000001"},
      {1e-30, "0.0000000000000000000000000000"},
      {7.9e28, "79000000000000000000000000000"},
      {7.93e28, nullptr},
      {1e300, nullptr},
      {std::numeric_limits<double>::quiet_NaN(), nullptr},
      {std::numeric_limits<double>::infinity(), nullptr},
      {-std::numeric_limits<double>::infinity(), nullptr},
  };
  for (const Case& c : kCases) {
    std::optional<Decimal> d = decimal_from_double(c.value);
    EXPECT_EQ(shown(d), shown(c.text)) << c.value;
    // The reverse trip is checked only at or above 1e-28, because smaller inputs such as 1e-30
    // have become zero.
    if (d && std::fabs(c.value) >= 1e-28) {
      EXPECT_EQ(decimal_to_double(*d), c.value);
    }
  }
  // Conversion to double must give the nearest double, so 28 threes match 1.0 / 3 exactly.
  EXPECT_EQ(decimal_to_double(dec("0.3333333333333333333333333333")), 1.0 / 3);
  EXPECT_EQ(decimal_to_double(dec(kMax)), 79228162514264337593543950335.0);
  EXPECT_EQ(decimal_to_double(dec("-12.50")), -12.5);
  EXPECT_EQ(decimal_to_double(dec(kTiny)), 1e-28);
}

}  // namespace
}  // namespace qmrt
