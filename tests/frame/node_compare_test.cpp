// Comparison of two values and of two nodes' keys: equal 0, lessthan 1,
// greaterthan 2, -1 when the two cannot be compared.
#include <gtest/gtest.h>

#include "tests/frame/list_fixture.h"

namespace qmrt::testing {
namespace {

using NodeCompareTest = ListTest;

// Wraps decimal_from_text's result as a decimal Value, dereferencing that result directly, so the
// text passed in must be one it accepts.
Value Dec(const char* text) { return DecimalValue(*decimal_from_text(text)); }

// Reads the constants from the class itself, so the codes asserted elsewhere in this file are tied
// to the class's own values.
TEST_F(NodeCompareTest, Constants) {
  Value c = create("n_cst_linkedlistnodecompare");
  EXPECT_EQ(get(c, "equal").as_int16(), 0);
  EXPECT_EQ(get(c, "lessthan").as_int16(), 1);
  EXPECT_EQ(get(c, "greaterthan").as_int16(), 2);
}

// Like types compare by value. Mixed types answer -1 even when the numbers agree, as with integer
// 5 against long 5. So do a null on either side and two Values holding nothing. Strings go by byte
// order: "Zebra" sorts before "apple" because 'Z' (90) is below 'a' (97).
TEST_F(NodeCompareTest, Values) {
  struct Case {
    const char* name;
    Value a, b;
    int expected;
  };
  const Case kCases[] = {
      {"strings in order", String("apple"), String("banana"), 1},
      {"strings swapped", String("banana"), String("apple"), 2},
      {"equal strings", String("apple"), String("apple"), 0},
      {"capitals sort before small letters", String("Zebra"), String("apple"), 1},
      {"bytes above 127 sort last", String("\xe9"), String("z"), 2},
      {"longs", Long(-3), Long(7), 1},
      {"equal longs", Long(5), Long(5), 0},
      {"integers", Integer(9), Integer(2), 2},
      {"integer 5 against long 5", Integer(5), Long(5), -1},
      {"double against decimal", Double(1.5), Dec("1.5"), -1},
      {"string against long", String("5"), Long(5), -1},
      {"decimals by value whatever the scale", Dec("1.50"), Dec("1.5"), 0},
      {"decimals", Dec("-2.25"), Dec("1"), 1},
      {"doubles", Double(2.5), Double(-1), 2},
      {"dates", DateValue({2024, 2, 29}), DateValue({2024, 3, 1}), 1},
      {"date-times", DateTimeValue({{2024, 1, 1}, {10, 0, 0, 1}}),
       DateTimeValue({{2024, 1, 1}, {10, 0, 0, 0}}), 2},
      {"date against date-time", DateValue({2024, 1, 1}), DateTimeValue({{2024, 1, 1}, {0, 0, 0, 0}}), -1},
      {"first null", Null(kTypeLong), Long(5), -1},
      {"second null", Long(5), Null(kTypeLong), -1},
      {"both null", Null(kTypeLong), Null(kTypeLong), -1},
      {"nothing held", Value(), Value(), -1},
  };
  // One comparer object answers every case in turn.
  Value cmp = create("n_cst_linkedlistnodecompare");
  for (const auto& c : kCases) {
    // Names the failing case in the test output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rc(cmp, "of_compare", {c.a, c.b}), c.expected);
  }
}

TEST_F(NodeCompareTest, ValuesWithoutOrderFailTheComparison) {
  // Booleans have equality but no less-than; the script's comparison fails.
  Value cmp = create("n_cst_linkedlistnodecompare");
  // Unlike the -1 answers above, this outcome is a failed call, seen through status rather than
  // through a return code.
  int status = 0;
  call(cmp, "of_compare", {Boolean(true), Boolean(true)}, &status);
  EXPECT_LT(status, 0);
}

// node(k) gives a node with key k. Different data with equal keys still compares equal, and a node
// whose key is a null long answers -1, just as a null does in the value form.
TEST_F(NodeCompareTest, NodesCompareByKeyOnly) {
  Value cmp = create("n_cst_linkedlistnodecompare");
  Value a = node(5), b = node(5), c = node(6);
  call(a, "of_setdata", {String("one")});
  call(b, "of_setdata", {String("two")});
  EXPECT_EQ(rc(cmp, "of_compare", {a, b}), 0);
  EXPECT_EQ(rc(cmp, "of_compare", {a, c}), 1);
  EXPECT_EQ(rc(cmp, "of_compare", {c, a}), 2);
  EXPECT_EQ(rc(cmp, "of_compare", {a, node(Null(kTypeLong))}), -1);
}

// Covers three ways of having no node: a typed null, an object value with no object, and a
// destroyed object. Each answers -1 in either argument position without calling of_getkey.
// Comparing good with itself then shows the counter works: one of_getkey call per side.
TEST_F(NodeCompareTest, NoNodeOnEitherSideAnswersWithoutAskingForKeys) {
  int getkey_calls = 0;
  Class* counting = declare("t_counting_node", "n_cst_linkedlistnode",
                            {{"function integer of_getkey(ref any aa_key)", [&](Script& s) {
                                ++getkey_calls;
                                s.answer(s.call_ancestor("of_getkey", s.pass_arg(1)));
                              }}});
  Value cmp = create("n_cst_linkedlistnodecompare");
  Value good = object_of(counting);
  call(good, "of_setkey", {Long(1)});
  // Gives the empty arguments a node type, so they are not rejected merely as values of another
  // type.
  uint16_t node_type = rt().find_class("n_cst_nodebase")->type_word();
  Value dead = object_of(counting);
  // Destroyed before the loop, so dead refers to an object that no longer lives.
  rt().destroy_object(dead.object());
  for (const Value& bad : {Null(node_type), ObjectValue(nullptr, node_type), dead}) {
    EXPECT_EQ(rc(cmp, "of_compare", {bad, good}), -1);
    EXPECT_EQ(rc(cmp, "of_compare", {good, bad}), -1);
  }
  EXPECT_EQ(getkey_calls, 0);
  EXPECT_EQ(rc(cmp, "of_compare", {good, good}), 0);
  EXPECT_EQ(getkey_calls, 2);
}

// The node form hands the keys to of_compare, and the call reaches the override. Because desc
// swaps its arguments, node(1) against node(2) answers 2. asked shows the override received the
// keys 1 and 2 in the caller's order, not the nodes.
TEST_F(NodeCompareTest, OverriddenValueFormDecidesTheNodeForm) {
  // An application's ordering: longs in descending order.
  std::vector<std::pair<int64_t, int64_t>> asked;
  Class* desc = declare("t_descending", "n_cst_linkedlistnodecompare",
                        {{"function integer of_compare(any aa_value1, any aa_value2)", [&](Script& s) {
                            asked.emplace_back(s.arg(1).to_int64(), s.arg(2).to_int64());
                            s.answer(s.call_ancestor("of_compare", s.arg(2), s.arg(1)));
                          }}});
  Value cmp = object_of(desc);
  EXPECT_EQ(rc(cmp, "of_compare", {node(1), node(2)}), 2);
  EXPECT_EQ(rc(cmp, "of_compare", {node(2), node(1)}), 1);
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 1}}));
}

// The override answers 0 and records only the first argument. seen holding key_a's object, once,
// shows that the key reached the value form unwrapped and that the node form was not entered again
// for it.
TEST_F(NodeCompareTest, KeysThatAreNodesGoToTheValueForm) {
  // The node form hands the keys to the value form even when the keys are
  // nodes themselves, which would otherwise fit the node form better.
  std::vector<Object*> seen;
  Class* c = declare("t_value_form", "n_cst_linkedlistnodecompare",
                     {{"function integer of_compare(any aa_value1, any aa_value2)", [&](Script& s) {
                         seen.push_back(s.arg(1).object());
                         s.answer(Integer(0));
                       }}});
  Value cmp = object_of(c);
  Value key_a = node(1), key_b = node(2);
  EXPECT_EQ(rc(cmp, "of_compare", {node(key_a), node(key_b)}), 0);
  EXPECT_EQ(seen, std::vector<Object*>{key_a.object()});
}

}  // namespace
}  // namespace qmrt::testing
