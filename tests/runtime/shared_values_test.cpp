// Texts, blobs, decimals and date-times are held once: a value passed along a
// chain of calls and answered back keeps one storage, each copy one more holder
// of it; a change through any holder gives that holder storage of its own,
// unseen by the others; the last holder's release frees it (the sanitizer's leak
// check holds the suite to that).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/os/os_service.h"
#include "host/runtime/array.h"
#include "host/runtime/object.h"
#include "tests/runtime/value_makers.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

class SharedValuesTest : public RuntimeTest {};

// What a value holds, as text, to tell two values of one type apart.
std::string shown(const Value& v) {
  switch (v.type()) {
    case kTypeString:
      return std::string(v.str());
    case kTypeBlob:
      return std::string(v.blob());
    case kTypeDecimal:
      return decimal_to_text(v.as_decimal());
    case kTypeDateTime: {
      DateTime d = v.as_datetime();
      return std::to_string(d.date.year) + "-" + std::to_string(d.date.month) + "-" +
             std::to_string(d.date.day) + " " + std::to_string(d.time.hour) + ":" +
             std::to_string(d.time.minute) + ":" + std::to_string(d.time.second) + "." +
             std::to_string(d.time.microsecond);
    }
    default:
      return "?";
  }
}

struct Kind {
  std::string type;
  Value (*first)();
  Value (*second)();
};
const Kind kKinds[] = {
    {"string", [] { return String("a text passed along, never copied"); }, [] { return String("another"); }},
    {"blob", [] { return BlobValue(std::string("\0\1\2 bytes", 9)); }, [] { return BlobValue("other"); }},
    {"decimal", [] { return DecimalValue(*decimal_from_text("12.50")); },
     [] { return DecimalValue(*decimal_from_text("-3.125")); }},
    {"datetime", [] { return DateTimeValue({{2026, 12, 14}, {17, 30, 5, 250}}); },
     [] { return DateTimeValue({{1999, 1, 2}, {0, 0, 0, 0}}); }},
};

TEST_F(SharedValuesTest, AValuePassedOnKeepsOneStorage) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.type);
    const std::string& t = k.type;
    std::vector<uintptr_t> seen;
    auto pass_to = [&](const char* next) {
      return [&seen, next](Script& s) {
        seen.push_back(storage(s.arg(1)));
        s.answer(s.call(s.this_ref(), next, s.arg(1)));
      };
    };
    Class* c = declare("t_pass_" + t, "nonvisualobject",
                       {{"function " + t + " of_a(" + t + " v)", pass_to("of_b")},
                        {"function " + t + " of_b(any v)", pass_to("of_c")},
                        {"function " + t + " of_c(" + t + " v)", [&](Script& s) {
                           seen.push_back(storage(s.arg(1)));
                           s.answer(s.arg(1));
                         }}});
    Value o = object_of(c);
    Value v = k.first();
    uintptr_t p = storage(v);
    Value r = call(o, "of_a", {v});
    rt().context().last_result = Value();
    EXPECT_EQ(seen, std::vector<uintptr_t>(3, p));
    EXPECT_EQ(storage(r), p);  // the answer too
    EXPECT_EQ(shown(r), shown(v));
    EXPECT_EQ(shared_holders(p), 2u);  // v and r: every holder in between let go
  }
}

TEST_F(SharedValuesTest, AChangeThroughOneHolderIsNotSeenByTheOthers) {
  os::os_service(rt()).settings.set_computer_name("QELHOST");
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.type);
    const std::string& t = k.type;
    Value first = k.first();
    const uintptr_t p = storage(first);
    const std::string was = shown(first);
    const std::string now = shown(k.second());
    auto untouched = [&](const Value& v) { return storage(v) == p && shown(v) == was; };
    Class* c = declare(
        "t_change_" + t, "nonvisualobject",
        {// The body's own copy of a by-value argument, assigned.
         {"subroutine of_assign(" + t + " v)", [&](Script& s) { s.set_arg(1, k.second()); }},
         // The caller's variable, written through a reference.
         {"subroutine of_write(ref " + t + " v)", [&](Script& s) { s.set_arg(1, k.second()); }},
         // Elements of an array and of its copy, one of them set.
         {"subroutine of_elements(" + t + " v)",
          [&](Script& s) {
            Value a = s.new_array(t);
            s.store_element(a, 1, s.arg(1));
            s.store_element(a, 2, s.arg(1));
            Value copy = a;
            s.store_element(a, 1, k.second());
            EXPECT_EQ(shown(s.element(a, 1)), now);
            EXPECT_TRUE(untouched(s.element(a, 2)));
            EXPECT_TRUE(untouched(s.element(copy, 1)));
            EXPECT_TRUE(untouched(s.arg(1)));
          }},
         // A string buffer an external call writes into.
         {"function boolean GetComputerNameA(ref string buf, ref ulong size) library \"KERNEL32.DLL\"",
          nullptr}},
        {t + " iv_held", t + " iv_list[]"});
    Value o = object_of(c);
    Object* obj = o.object();

    Value held = first;
    call(o, "of_assign", {held});
    EXPECT_TRUE(untouched(held));

    call(o, "of_write", {Value::reference_to(held)});
    EXPECT_EQ(shown(held), now);
    EXPECT_TRUE(untouched(first));

    // References to an instance variable and to an element of one.
    auto at = [&](const char* name) { return obj->cls->variable_position(name); };
    Value& var = obj->vars[static_cast<size_t>(at("iv_held"))];
    Array* list = obj->vars[static_cast<size_t>(at("iv_list"))].array_for_write();
    ASSERT_NE(list, nullptr);
    var = first;
    list->push_back(first);
    list->push_back(first);
    call(o, "of_write", {Value::reference_to_variable(obj, at("iv_held"))});
    call(o, "of_write", {Value::reference_to_variable(obj, at("iv_list"), 2)});
    EXPECT_EQ(shown(var), now);
    EXPECT_TRUE(untouched(list->items()[0]));
    EXPECT_EQ(shown(list->items()[1]), now);
    EXPECT_TRUE(untouched(first));

    call(o, "of_elements", {first});
    EXPECT_TRUE(untouched(first));
    EXPECT_EQ(shared_holders(p), 2u);  // first and the list's first element

    if (t == "string") {
      Value blank = String(std::string(64, ' '));
      Value buffer = blank;
      Value size = ULong(64);
      Value args[] = {Value::reference_to(buffer), Value::reference_to(size)};
      auto slot = static_cast<uint16_t>(rt().resolve_slot(c, "getcomputernamea", args, 2));
      ASSERT_EQ(call_external(&rt().context(), c, slot, args, 2, nullptr), 1);
      EXPECT_EQ(buffer.str(), "QELHOST");
      EXPECT_EQ(blank.str(), std::string(64, ' '));
      EXPECT_EQ(shared_holders(storage(blank)), 1u);
    }
  }
}

}  // namespace
}  // namespace qmrt::testing
