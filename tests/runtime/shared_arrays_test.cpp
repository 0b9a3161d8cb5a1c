// Arrays are held once: an array passed along a chain of calls and answered
// back keeps one storage, each copy one more holder of it; the first change
// through a holder that is not the only one gives that holder an array of its
// own, unseen by the others; the last holder's release frees it (the
// sanitizer's leak check holds the suite to that).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/host_class.h"
#include "host/runtime/object.h"
#include "tests/runtime/value_makers.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt {

// A record with an array inside, travelling by value.
QMRT_HOST_CLASS(t_point) {
  return HostClassBuilder("t_point", "").structure().variable("public long x").variable("public long ys[]").build();
}

namespace testing {
namespace {

class SharedArraysTest : public RuntimeTest {};

Value longs(std::vector<int32_t> items) {
  Array a(kTypeLong);
  for (int32_t i : items) a.push_back(Long(i));
  return ArrayValue(std::move(a));
}

std::vector<int32_t> items_of(const Value& v) {
  std::vector<int32_t> r;
  if (const Array* a = v.array())
    for (const Value& e : a->items()) r.push_back(e.as_int32());
  return r;
}

TEST_F(SharedArraysTest, AnArrayPassedOnKeepsOneStorage) {
  std::vector<uintptr_t> seen;
  auto pass_to = [&](const char* next) {
    return [&seen, next](Script& s) {
      seen.push_back(storage(s.arg(1)));
      s.answer(s.call(s.this_ref(), next, s.arg(1)));
    };
  };
  Class* c = declare("t_pass_array", "nonvisualobject",
                     {{"function long[] of_a(long v[])", pass_to("of_b")},
                      {"function any[] of_b(any v[])", pass_to("of_c")},
                      {"function long[] of_c(long v[])", [&](Script& s) {
                         seen.push_back(storage(s.arg(1)));
                         s.answer(s.arg(1));
                       }}});
  Value o = object_of(c);
  Value v = longs(std::vector<int32_t>(1000, 7));
  uintptr_t p = storage(v);
  Value r = call(o, "of_a", {v});
  rt().context().last_result = Value();
  EXPECT_EQ(seen, std::vector<uintptr_t>(3, p));
  EXPECT_EQ(storage(r), p);  // the answer too
  EXPECT_EQ(shared_holders(p), 2u);  // v and r: every holder in between let go
  r = Value();
  EXPECT_EQ(shared_holders(p), 1u);
}

TEST_F(SharedArraysTest, AChangeThroughOneHolderIsNotSeenByTheOthers) {
  Class* c = declare(
      "t_change_array", "nonvisualobject",
      {// The body's own copy of a by-value argument.
       {"subroutine of_store(long v[])",
        [](Script& s) {
          s.store_element(s.arg_storage(1), 1, Long(9));
          EXPECT_EQ(items_of(s.arg(1)), (std::vector<int32_t>{9, 2, 3}));
        }},
       // The caller's variable through a reference (kind 0), the object's own
       // variable through one (kind 1), an element of it (kind 2).
       {"subroutine of_store_ref(ref long v[])", [](Script& s) { s.store_element(s.arg_storage(1), 2, Long(8)); }},
       {"subroutine of_write_ref(ref long v)", [](Script& s) { s.set_arg(1, Long(7)); }},
       // The object's variable, and a copy made by assignment.
       {"subroutine of_store_var()", [](Script& s) { s.store_element(s.var("iv_list"), 3, Long(6)); }},
       {"subroutine of_assigned(long v[])",
        [](Script& s) {
          Value copy = s.arg(1);
          s.store_element(copy, 4, Long(5));  // grows the copy alone
          EXPECT_EQ(items_of(copy), (std::vector<int32_t>{1, 2, 3, 5}));
          EXPECT_NE(storage(copy), storage(s.arg(1)));
        }}},
      {"long iv_list[]"});
  Value o = object_of(c);
  Object* obj = o.object();
  const int32_t at = obj->cls->variable_position("iv_list");
  Value& var = obj->vars[static_cast<size_t>(at)];
  const std::vector<int32_t> kFirst{1, 2, 3};

  // How the array reaches the body: the caller's `held` by value or by
  // reference, the object's variable by reference, its element 2 by
  // reference, or not at all (the body reads the variable itself).
  enum class Arg { kHeld, kHeldRef, kVarRef, kElementRef, kNone };
  struct Case {
    const char* function;
    Arg arg;
    std::vector<int32_t> changed;  // the holder written through, afterwards
  };
  const Case kCases[] = {
      {"of_store", Arg::kHeld, {1, 2, 3}},          {"of_store_ref", Arg::kHeldRef, {1, 8, 3}},
      {"of_store_ref", Arg::kVarRef, {1, 8, 3}},    {"of_write_ref", Arg::kElementRef, {1, 7, 3}},
      {"of_store_var", Arg::kNone, {1, 2, 6}},      {"of_assigned", Arg::kHeld, {1, 2, 3}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::string(k.function) + " " + std::to_string(static_cast<int>(k.arg)));
    Value first = longs(kFirst);
    const uintptr_t p = storage(first);
    Value held = first;
    var = first;
    ASSERT_EQ(shared_holders(p), 3u);
    std::vector<Value> args;
    if (k.arg == Arg::kHeld) args.push_back(held);
    if (k.arg == Arg::kHeldRef) args.push_back(Value::reference_to(held));
    if (k.arg == Arg::kVarRef) args.push_back(Value::reference_to_variable(obj, at));
    if (k.arg == Arg::kElementRef) args.push_back(Value::reference_to_variable(obj, at, 2));
    call(o, k.function, std::move(args));
    rt().context().last_result = Value();
    bool through_var = k.arg == Arg::kVarRef || k.arg == Arg::kElementRef || k.arg == Arg::kNone;
    const Value& written = through_var ? var : held;
    const Value& other = through_var ? held : var;
    EXPECT_EQ(items_of(written), k.changed);
    EXPECT_EQ(items_of(other), kFirst);
    EXPECT_EQ(items_of(first), kFirst);
    EXPECT_EQ(storage(first), p);
    EXPECT_EQ(storage(other), p);
    // A holder that changed has an array of its own; the others still share.
    bool changed = k.changed != kFirst;
    EXPECT_EQ(storage(written) != p, changed);
    EXPECT_EQ(shared_holders(p), changed ? 2u : 3u);
  }
}

TEST_F(SharedArraysTest, ArraysOfStructuresAndArraysInStructuresStayIndependent) {
  Class* record = rt().find_class("t_point");
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->is_structure());
  Class* c = declare("t_points", "nonvisualobject",
                     {{"subroutine of_move(t_point v[])", [](Script& s) {
                         Value p = s.element(s.arg(1), 1);
                         s.set(p, "x", Long(5));
                         s.store_element(s.arg_storage(1), 1, p);
                         EXPECT_EQ(s.get(s.element(s.arg(1), 1), "x").as_int32(), 5);
                       }}});
  Value o = object_of(c);
  const auto at_ys = static_cast<size_t>(record->variable_position("ys"));
  auto ys = [at_ys](const Value& point) -> const Value& { return point.object()->vars[at_ys]; };
  auto x = [](const Value& point) {
    Object* p = point.object();
    return p->vars[static_cast<size_t>(p->cls->variable_position("x"))].as_int32();
  };

  // An array of structures: the body's change stays in its own copy.
  Value point = rt().new_structure(record);
  point.object_for_write()->vars[at_ys] = longs({1, 2});
  Array a(record->type_word());
  a.push_back(point);
  Value points = ArrayValue(std::move(a));
  const uintptr_t p = storage(points);
  call(o, "of_move", {points});
  EXPECT_EQ(storage(points), p);
  EXPECT_EQ(x(points.array()->items()[0]), 0);
  EXPECT_EQ(shared_holders(p), 1u);

  // An array inside a structure: a copy of the structure shares it until one of
  // them stores into it (the structure's clone holds the same array first).
  Value copy = point;
  const uintptr_t inner = storage(ys(point));
  Array* own = copy.object_for_write()->vars[at_ys].array_for_write();
  own->items()[1] = Long(20);
  EXPECT_EQ(items_of(ys(copy)), (std::vector<int32_t>{1, 20}));
  EXPECT_EQ(items_of(ys(point)), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(storage(ys(point)), inner);
  // The inner array of the element in `points` is a third holder, left alone.
  EXPECT_EQ(items_of(ys(points.array()->items()[0])), (std::vector<int32_t>{1, 2}));
}

}  // namespace
}  // namespace testing
}  // namespace qmrt
