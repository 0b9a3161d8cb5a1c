// Nodes: key and data of any type, the link getters' answers, and the copy.
#include <gtest/gtest.h>

#include "tests/frame/list_fixture.h"

namespace qmrt::testing {
namespace {

using NodeTest = ListTest;

// Each getter on an unlinked node answers -1. out starts as a real node, so an answer that left it
// alone would still show as valid.
TEST_F(NodeTest, FreshNodeHasNoNeighbours) {
  Value n = create("n_cst_linkedlistnode");
  for (const char* getter : {"of_getnext", "of_getprev"}) {
    Value out = create("n_cst_linkedlistnode");  // overwritten with no node
    EXPECT_EQ(rc_ref(n, getter, out), -1) << getter;
    // Not null, yet not valid: the getter leaves an object reference to no object rather than a
    // null value.
    EXPECT_FALSE(out.is_null()) << getter;
    EXPECT_FALSE(is_valid(out)) << getter;
  }
}

// Once the linked node is destroyed, of_getnext answers -1 as for an unlinked node, and does not
// hand back the dead object.
TEST_F(NodeTest, LinkToADestroyedNodeIsNotValid) {
  Value a = create("n_cst_linkedlistnode"), b = create("n_cst_linkedlistnode");
  EXPECT_EQ(rc(a, "of_setnext", {b}), 1);
  EXPECT_EQ(next(a).object(), b.object());
  rt().destroy_object(b.object());
  Value out;
  EXPECT_EQ(rc_ref(a, "of_getnext", out), -1);
  EXPECT_FALSE(is_valid(out));
}

// Each value is stored as both key and data. Both getters must give back the same type and null
// state. Because out starts as a String, a getter that did not write it fails the type check,
// except in the string case.
TEST_F(NodeTest, KeyAndDataKeepTypeAndNullState) {
  struct Case {
    const char* name;
    Value value;
  };
  const Case kCases[] = {
      {"long", Long(5)},
      {"integer", Integer(5)},
      {"string", String("five")},
      {"decimal", DecimalValue(*decimal_from_text("5.50"))},
      {"null long", Null(kTypeLong)},
      {"null any", Value()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Value n = create("n_cst_linkedlistnode");
    EXPECT_EQ(rc(n, "of_setkey", {c.value}), 1);
    EXPECT_EQ(rc(n, "of_setdata", {c.value}), 1);
    for (const char* getter : {"of_getkey", "of_getdata"}) {
      Value out = String("before");
      EXPECT_EQ(rc_ref(n, getter, out), 1);
      EXPECT_EQ(out.type(), c.value.type()) << getter;
      EXPECT_EQ(out.is_null(), c.value.is_null()) << getter;
      if (!c.value.is_null()) {
        // to_double covers the numeric cases and str the text ones. Both are skipped for nulls,
        // which have no value to compare.
        EXPECT_EQ(out.to_double(), c.value.to_double()) << getter;
        EXPECT_EQ(out.str(), c.value.str()) << getter;
      }
    }
  }
}

// The copy takes the key, the data and both links of b. The neighbours are not re-linked to it.
TEST_F(NodeTest, CopyTakesKeyDataAndBothLinksUnchanged) {
  // a - b - c, and b copied onto a free node.
  Value a = node(1), b = node(2), c = node(3);
  call(b, "of_setdata", {String("payload")});
  call(a, "of_setnext", {b});
  call(b, "of_setprev", {a});
  call(b, "of_setnext", {c});
  call(c, "of_setprev", {b});
  Value copy = create("n_cst_linkedlistnode");
  Value target = copy;
  // of_copyto takes its target by reference and writes into the object already there.
  EXPECT_EQ(rc_ref(b, "of_copyto", target), 1);
  EXPECT_EQ(target.object(), copy.object());  // the reference itself is not changed
  EXPECT_EQ(key(copy).as_int32(), 2);
  Value data;
  call(copy, "of_getdata", {Value::reference_to(data)});
  EXPECT_EQ(data.str(), "payload");
  EXPECT_EQ(next(copy).object(), c.object());
  EXPECT_EQ(prev(copy).object(), a.object());
  // The neighbours still point at the source.
  EXPECT_EQ(next(a).object(), b.object());
  EXPECT_EQ(prev(c).object(), b.object());
}

// Both empty forms of a node are refused with -1, and the source's key is left as it was.
TEST_F(NodeTest, CopyOntoNoNodeIsRefused) {
  Value b = node(2);
  for (Value target : {Null(rt().find_class("n_cst_nodebase")->type_word()),
                       ObjectValue(nullptr, rt().find_class("n_cst_nodebase")->type_word())}) {
    EXPECT_EQ(rc_ref(b, "of_copyto", target), -1);
  }
  EXPECT_EQ(key(b).as_int32(), 2);
}

// The copy sets the key through the target's of_setkey, so the subclass override runs exactly
// once, with the source key 42, and its ancestor call stores it.
TEST_F(NodeTest, CopyRunsTheTargetsOverriddenSetter) {
  std::vector<int64_t> seen;
  Class* c = declare("t_recording_node", "n_cst_linkedlistnode",
                     {{"function integer of_setkey(any aa_key)", [&](Script& s) {
                         seen.push_back(s.arg(1).to_int64());
                         s.call_ancestor("of_setkey", s.arg(1));
                         s.answer(Integer(1));
                       }}});
  Value target = object_of(c);
  EXPECT_EQ(rc_ref(node(42), "of_copyto", target), 1);
  EXPECT_EQ(seen, std::vector<int64_t>{42});
  EXPECT_EQ(key(target).as_int32(), 42);
}

}  // namespace
}  // namespace qmrt::testing
