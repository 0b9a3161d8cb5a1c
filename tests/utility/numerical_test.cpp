/*
 * Checks the numerical service's bit functions against fixed cases: reading one bit, turning
 * numbers into binary text and back, and combining two numbers bit by bit. Each test calls the
 * service by name through the runtime fixture. The last test derives a class whose own of_getbit
 * changes what the combinations answer.
 */
#include <gtest/gtest.h>

#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

class NumericalTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Each test gets a fresh service object, created only after the base fixture has set up its
    // runtime.
    num_ = create("n_cst_numerical");
  }
  Value num_;
};

TEST_F(NumericalTest, GetBit) {
  struct Case {
    int32_t value;
    uint16_t bit;
    bool expect;
  };
  // Bits count from 1 at the lowest: 5 is 101, so bits 1 and 3 are set and bit 2 is not. A
  // negative number answers false even for bit 1, and bit 32 never reads true here.
  const Case cases[] = {{5, 1, true},       {5, 2, false},    {5, 3, true},         {2147483647, 31, true},
                        {2147483647, 32, false}, {-1, 1, false}, {INT32_MIN, 32, false},
                        // A bit number outside 1..32 has no bit (the arithmetic would divide by zero).
                        {5, 0, false},      {-1, 33, false},  {7, 65535, false}};
  for (const auto& c : cases)
    EXPECT_EQ(call(num_, "of_getbit", {Long(c.value), UInt(c.bit)}).as_bool(), c.expect) << c.value << " bit " << c.bit;
  EXPECT_TRUE(call(num_, "of_getbit", {Null(kTypeLong), UInt(1)}).is_null());
  EXPECT_TRUE(call(num_, "of_getbit", {Long(1), Null(kTypeUint)}).is_null());
}

TEST_F(NumericalTest, BinaryAndDecimalText) {
  struct Case {
    int32_t value;
    const char* text;  // nullptr: null
  };
  for (const Case& c : {Case{0, "0"}, Case{1, "1"}, Case{6, "110"}, Case{5, "101"}, Case{-3, nullptr},
                        Case{2147483647, "1111111111111111111111111111111"}}) {
    Value t = call(num_, "of_binary", {Long(c.value)});
    if (c.text) EXPECT_EQ(t.str(), c.text);
    else EXPECT_TRUE(t.is_null());
  }
  struct Back {
    std::string text;
    int32_t value;
  };
  // "12" and "1 " answer -1 for a character other than 0 or 1, and leading zeros are ignored.
  // Thirty-two ones also give -1, since -1 is the all-ones pattern.
  const Back backs[] = {{"0", 0}, {"110", 6}, {"00110", 6}, {"12", -1}, {"1 ", -1},
                        {std::string(31, '1'), 2147483647}, {"1" + std::string(31, '0'), INT32_MIN},
                        {std::string(32, '1'), -1}, {std::string(40, '0') + "101", 5},
                        // More than 32 significant digits cannot be a 32-bit pattern.
                        {"1" + std::string(32, '0'), -1}, {std::string(33, '1'), -1}};
  for (const auto& b : backs) EXPECT_EQ(call(num_, "of_decimal", {String(b.text)}).as_int32(), b.value) << b.text;
  EXPECT_TRUE(call(num_, "of_decimal", {String("")}).is_null());
  EXPECT_TRUE(call(num_, "of_decimal", {Null(kTypeString)}).is_null());
}

TEST_F(NumericalTest, BitwiseCombinationsCountNegativesAsZero) {
  struct Case {
    const char* fn;
    int32_t a, b, expect;
  };
  // Any negative operand behaves as 0: -1 AND 7 gives 0, -1 OR 7 gives 7, and -5 XOR 3 gives 3.
  const Case cases[] = {{"of_bitwiseand", 12, 10, 8}, {"of_bitwiseor", 12, 10, 14}, {"of_bitwisexor", 12, 10, 6},
                        {"of_bitwisexor", 7, 7, 0},   {"of_bitwiseand", -1, 7, 0},  {"of_bitwiseor", -1, 7, 7},
                        {"of_bitwiseor", -1, -1, 0},  {"of_bitwisexor", -5, 3, 3},
                        {"of_bitwiseand", 2147483647, 2147483647, 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(call(num_, c.fn, {Long(c.a), Long(c.b)}).as_int32(), c.expect) << c.fn;
  EXPECT_TRUE(call(num_, "of_bitwiseand", {Null(kTypeLong), Long(1)}).is_null());
  // Only the bits up to the highest set one are flipped, with 0 taken as one bit wide: 5 (101)
  // gives 2 (010), and 8 (1000) gives 7.
  for (auto [v, e] : {std::pair{5, 2}, {0, 1}, {1, 0}, {8, 7}, {2147483647, 0}})
    EXPECT_EQ(call(num_, "of_bitwisenot", {Long(v)}).as_int32(), e) << v;
  EXPECT_TRUE(call(num_, "of_bitwisenot", {Long(-5)}).is_null());
  EXPECT_TRUE(call(num_, "of_bitwisenot", {Null(kTypeLong)}).is_null());
}

TEST_F(NumericalTest, AnOverrideOfGetBitTakesPartInTheCombinations) {
  DeclaredClass mine;
  mine.name = "t_allbits";
  mine.ancestor = "n_cst_numerical";
  // The override reports bits 1 to 3 as set whatever the number, and arg(2) is the bit number. So
  // AND of 0 and 0 finds those three bits in both operands and answers 7, while XOR finds each of
  // them in both and answers 0.
  mine.scripts = {{"function boolean of_getbit(long al_decimal, uint ai_bit)",
                   [](Script& s) { s.answer(Boolean(s.arg(2).as_uint16() <= 3)); }}};
  rt().declare_class(mine);
  Value n = create("t_allbits");
  EXPECT_EQ(call(n, "of_bitwiseand", {Long(0), Long(0)}).as_int32(), 7);
  EXPECT_EQ(call(n, "of_bitwisexor", {Long(0), Long(0)}).as_int32(), 0);
}

}  // namespace
}  // namespace qmrt::testing
