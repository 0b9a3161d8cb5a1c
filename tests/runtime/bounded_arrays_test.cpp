// A place declared with a fixed bound (a variable, a field, an argument) keeps
// it whatever array it is assigned or passed: the value's elements up to the
// bound, the element type's initial value in the rest, nothing past the bound;
// reading or storing past it raises 20503. A place declared without a bound
// takes the elements with none, and an unbounded array stays shared, uncopied.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/host_class.h"
#include "host/runtime/object.h"
#include "tests/runtime/value_makers.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt {

// A record with a bounded field, assigned as a whole.
QMRT_HOST_CLASS(t_bounded_record) {
  return HostClassBuilder("t_bounded_record", "").structure().variable("public any ia_argument[20]").build();
}

namespace testing {
namespace {

class BoundedArraysTest : public RuntimeTest {};

Value longs(int count, bool bounded = false) {
  Array a = bounded ? Array::bounded(kTypeLong, count, Long(0)) : Array(kTypeLong);
  if (!bounded) a.items().resize(static_cast<size_t>(count), Long(0));
  for (int i = 0; i < count; ++i) a.items()[static_cast<size_t>(i)] = Long(7 + i);
  return ArrayValue(std::move(a));
}

std::string type_word(uint16_t t) {
  return t == kTypeAny ? "any" : t == kTypeLong ? "long" : t == kTypeInteger ? "integer" : std::to_string(t);
}

// What a place holds, shortened to the bound, the element type, the first two
// elements and the last: "bounded 20 of any: long 7 any null .. any null".
std::string shape(const Value& v) {
  const Array* a = v.array();
  if (!a) return "no array";
  auto element = [](const Value& e) {
    return type_word(e.type()) + (e.is_null() ? " null" : " " + std::to_string(e.to_int64()));
  };
  std::string s = (a->is_bounded() ? "bounded " : "unbounded ") + std::to_string(a->upper_bound()) + " of " +
                  type_word(a->element_type()) + ":";
  const auto& items = a->items();
  for (size_t i = 0; i < items.size() && i < 2; ++i) s += " " + element(items[i]);
  if (items.size() > 2) s += " .. " + element(items.back());
  return s;
}

TEST_F(BoundedArraysTest, APlaceDeclaredWithABoundKeepsItHoweverAValueReachesIt) {
  Value seen;
  Class* c = declare(
      "t_bounded_places", "nonvisualobject",
      {{"subroutine of_assign(any aa[])", [](Script& s) { s.set("ia_values", s.arg(1)); }},
       {"subroutine of_pass(any aa[20])", [&seen](Script& s) { seen = s.arg(1); }},
       {"subroutine of_field(any aa[])",
        [&seen](Script& s) {
          Value record = s.local("t_bounded_record");
          s.set(record, "ia_argument", s.arg(1));
          seen = s.get(record, "ia_argument");
        }},
       {"subroutine of_other(t_bounded_places other, any aa[])",
        [](Script& s) {
          Value other = s.arg(1);
          s.set(other, "ia_values", s.arg(2));
        }},
       {"subroutine of_through_ref(ref any aa[], any ab[])", [](Script& s) { s.set_arg(1, s.arg(2)); }},
       {"subroutine of_three(long al[])", [](Script& s) { s.set("il_three", s.arg(1)); }}},
      {"any ia_values[20]", "long il_three[3]"});
  Value o = object_of(c);
  Value other = object_of(c);
  Object* obj = o.object();
  auto var = [&](const Value& holder, const char* name) -> Value& {
    Object* h = holder.object();
    return h->vars[static_cast<size_t>(h->cls->variable_position(name))];
  };
  const std::string kOne = "bounded 20 of any: long 7 any null .. any null";
  const std::string kMany = "bounded 20 of any: long 7 long 8 .. long 26";

  struct Case {
    const char* how;
    std::function<const Value&(const Value& given)> reach;
  };
  const Case kCases[] = {
      {"assigned to a variable",
       [&](const Value& v) -> const Value& {
         call(o, "of_assign", {v});
         return var(o, "ia_values");
       }},
      {"passed by value",
       [&](const Value& v) -> const Value& {
         call(o, "of_pass", {v});
         return seen;
       }},
      {"assigned to a structure's field",
       [&](const Value& v) -> const Value& {
         call(o, "of_field", {v});
         return seen;
       }},
      {"assigned to another object's variable",
       [&](const Value& v) -> const Value& {
         call(o, "of_other", {other, v});
         return var(other, "ia_values");
       }},
      {"stored through a reference to the variable",
       [&](const Value& v) -> const Value& {
         call(o, "of_through_ref", {Value::reference_to_variable(obj, obj->cls->variable_position("ia_values")), v});
         return var(o, "ia_values");
       }},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.how);
    EXPECT_EQ(shape(k.reach(longs(1))), kOne);
    EXPECT_EQ(shape(k.reach(longs(25))), kMany) << "nothing past the bound";
  }
  // An array already of the place's form is held, not copied.
  Value ready = seen;
  call(o, "of_pass", {ready});
  EXPECT_EQ(storage(seen), storage(ready));

  // Elements take the element type; the rest its initial value.
  Array ints(kTypeInteger);
  ints.push_back(Integer(5));
  call(o, "of_three", {ArrayValue(std::move(ints))});
  EXPECT_EQ(shape(var(o, "il_three")), "bounded 3 of long: long 5 long 0 .. long 0");
  EXPECT_TRUE(rt().raised_errors().empty());
}

TEST_F(BoundedArraysTest, APlaceDeclaredWithoutABoundTakesTheElementsWithNone) {
  Value seen;
  Class* c = declare("t_unbounded_places", "nonvisualobject",
                     {{"subroutine of_pass(long al[])", [&seen](Script& s) {
                        seen = s.arg(1);
                        // Past the old bound the array grows; no runtime error.
                        s.store_element(s.arg_storage(1), 30, Long(1));
                        EXPECT_EQ(s.arg(1).array()->upper_bound(), 30);
                      }}});
  Value o = object_of(c);
  call(o, "of_pass", {longs(20, true)});
  EXPECT_EQ(shape(seen), "unbounded 20 of long: long 7 long 8 .. long 26");
  EXPECT_TRUE(rt().raised_errors().empty());

  // An unbounded array is passed as it is: the same storage, one more holder.
  Value given = longs(3);
  call(o, "of_pass", {given});
  EXPECT_EQ(storage(seen), storage(given));
}

TEST_F(BoundedArraysTest, ReadingOrStoringPastTheBoundRaises20503) {
  rt().set_error_policy(ErrorAnswer::kGoOn);
  bool stored_past = false;
  Class* c = declare("t_past_bound", "nonvisualobject",
                     {{"subroutine of_read(any aa[20])",
                       [](Script& s) {
                         EXPECT_TRUE(s.element(s.arg(1), 20).is_null());  // within the bound
                         EXPECT_TRUE(s.element(s.arg(1), 21).is_null());  // raises, null on go on
                       }},
                      {"subroutine of_store(any aa[20])", [&stored_past](Script& s) {
                         s.store_element(s.arg_storage(1), 20, Long(1));
                         s.store_element(s.arg_storage(1), 21, Long(1));
                         stored_past = true;
                       }}});
  Value o = object_of(c);
  int status = 0;
  call(o, "of_read", {longs(1)}, &status);
  EXPECT_GE(status, 0);
  EXPECT_EQ(rt().raised_errors(), std::vector<int>{kErrArrayBounds});

  rt().clear_raised_errors();
  call(o, "of_store", {longs(1)}, &status);
  EXPECT_LT(status, 0) << "a store past the bound ends the script";
  EXPECT_FALSE(stored_past);
  EXPECT_EQ(rt().raised_errors(), std::vector<int>{kErrArrayBounds});
}

}  // namespace
}  // namespace testing
}  // namespace qmrt
