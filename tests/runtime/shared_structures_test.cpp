// Copies of a structure's record share one instance: a structure passed along a
// chain of calls and answered back is never cloned, each copy one more holder;
// the first write through a holder that is not the only one gives that holder a
// clone of its own, unseen by the others; the last holder frees it (the
// sanitizer's leak check holds the suite to that). A reference to one of its
// fields writes into the instance the referenced record holds, and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/os/marshal.h"
#include "host/runtime/array.h"
#include "host/runtime/host_class.h"
#include "host/runtime/object.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt {

QMRT_HOST_CLASS(t_shared_inner) {
  return HostClassBuilder("t_shared_inner", "").structure().variable("string s_note").build();
}
QMRT_HOST_CLASS(t_shared_record) {
  return HostClassBuilder("t_shared_record", "")
      .structure()
      .variable("string s_name")
      .variable("long l_count")
      .variable("long l_list[3]")
      .variable("t_shared_inner str_inner")
      .build();
}

// The records an external call marshals, under names of the test's own.
HostClass marshalled(const char* name, const char* as) {
  HostClassBuilder b(name, "");
  b.structure();
  for (const std::string& d : os::marshalled_declarations(as)) b.variable(d);
  return b.build();
}
QMRT_HOST_CLASS(t_shared_filetime) { return marshalled("t_shared_filetime", "os_filedatetime"); }
QMRT_HOST_CLASS(t_shared_systemtime) { return marshalled("t_shared_systemtime", "os_systemtime"); }

namespace testing {
namespace {

class SharedStructuresTest : public RuntimeTest {
 protected:
  Value record(std::string_view name, int32_t count) {
    Value v = rt().new_structure(rt().find_class("t_shared_record"));
    field(v, "s_name") = String(name);
    field(v, "l_count") = Long(count);
    field(v, "str_inner") = rt().new_structure(rt().find_class("t_shared_inner"));
    return v;
  }
  // A field read as the script reads it, and written as a host writer does.
  static Value& field(Value& v, const char* name) {
    Object* o = v.object_for_write();
    return o->vars[static_cast<size_t>(o->cls->variable_position(name))];
  }
  static const Value& read(const Value& v, const char* name) {
    const Object* o = v.object();
    return o->vars[static_cast<size_t>(o->cls->variable_position(name))];
  }
  static std::string shown(const Value& v) {
    return std::string(read(v, "s_name").str()) + "/" + std::to_string(read(v, "l_count").as_int32());
  }
};

TEST_F(SharedStructuresTest, AStructurePassedOnKeepsOneInstance) {
  std::vector<Object*> seen;
  auto pass_to = [&seen](const char* next) {
    return [&seen, next](Script& s) {
      seen.push_back(s.arg(1).object());
      s.answer(s.call(s.this_ref(), next, s.arg(1)));
    };
  };
  Class* c = declare("t_pass_record", "nonvisualobject",
                     {{"function t_shared_record of_a(t_shared_record v)", pass_to("of_b")},
                      {"function any of_b(any v)", pass_to("of_c")},
                      {"function t_shared_record of_c(t_shared_record v)", [&](Script& s) {
                         seen.push_back(s.arg(1).object());
                         s.answer(s.arg(1));
                       }}});
  Value o = object_of(c);
  Value v = record("passed", 1);
  Object* instance = v.object();
  Value r = call(o, "of_a", {v});
  rt().context().last_result = Value();
  EXPECT_EQ(seen, std::vector<Object*>(3, instance));
  EXPECT_EQ(r.object(), instance);  // the answer too
  EXPECT_EQ(instance->holders, 2);  // v and r: every holder in between let go
  EXPECT_EQ(shown(r), "passed/1");
}

TEST_F(SharedStructuresTest, AChangeThroughOneHolderIsNotSeenByTheOthers) {
  Class* c = declare(
      "t_change_record", "nonvisualobject",
      {// The body's own copy of a by-value argument, written field by field.
       {"subroutine of_set(t_shared_record v)",
        [](Script& s) {
          s.set(s.arg_storage(1), "s_name", String("set"));
          EXPECT_EQ(s.get(s.arg(1), "s_name").str(), "set");
        }},
       // The caller's variable, written through a reference.
       {"subroutine of_write(ref t_shared_record v)",
        [](Script& s) { s.set(s.arg_storage(1), "l_count", Long(99)); }},
       // A text or a long through a reference to it.
       {"subroutine of_text(ref string v)", [](Script& s) { s.set_arg(1, String("through a reference")); }},
       {"subroutine of_long(ref long v)", [](Script& s) { s.set_arg(1, Long(-7)); }},
       // The structure an instance variable holds.
       {"subroutine of_own()",
        [](Script& s) {
          s.set(s.var("iv_rec"), "s_name", String("own"));
          Value copy = s.var("iv_rec");  // a copy made by assignment
          s.set(copy, "l_count", Long(5));
          EXPECT_EQ(s.get(s.var("iv_rec"), "l_count").as_int32(), 1);
        }},
       {"function boolean FileTimeToSystemTime(t_shared_filetime ft, ref t_shared_systemtime st) library \"KERNEL32.DLL\"",
        nullptr}},
      {"t_shared_record iv_rec"});
  Value o = object_of(c);
  Value first = record("first", 1);
  Object* const instance = first.object();
  auto untouched = [&](const Value& v) { return v.object() == instance && shown(v) == "first/1"; };

  Value held = first;
  call(o, "of_set", {held});
  EXPECT_TRUE(untouched(held));

  call(o, "of_write", {Value::reference_to(held)});
  EXPECT_EQ(shown(held), "first/99");
  EXPECT_NE(held.object(), instance);
  EXPECT_TRUE(untouched(first));

  // References to a field (kind 1) and to an element of an array field (kind 2):
  // the record is made its own first, and copies made while they live are clones.
  Value by_field = first;
  {
    Value to_name = Value::reference_to_variable(by_field, by_field.object()->cls->variable_position("s_name"));
    Value to_element =
        Value::reference_to_variable(by_field, by_field.object()->cls->variable_position("l_list"), 2);
    EXPECT_NE(by_field.object(), instance);
    Value copy = by_field;
    EXPECT_NE(copy.object(), by_field.object());
    call(o, "of_text", {to_name});
    call(o, "of_long", {to_element});
    EXPECT_EQ(read(by_field, "s_name").str(), "through a reference");
    EXPECT_EQ(read(by_field, "l_list").array()->items()[1].as_int32(), -7);
    EXPECT_EQ(shown(copy), "first/1");
    EXPECT_EQ(read(copy, "l_list").array()->items()[1].as_int32(), 0);
  }
  Value after = by_field;  // the references are gone: shared again
  EXPECT_EQ(after.object(), by_field.object());
  EXPECT_EQ(by_field.object()->references, 0);

  // An instance variable's structure, and a copy of it made by assignment.
  Object* obj = o.object();
  Value& iv = obj->vars[static_cast<size_t>(obj->cls->variable_position("iv_rec"))];
  iv = first;
  call(o, "of_own");
  EXPECT_EQ(shown(iv), "own/1");
  EXPECT_TRUE(untouched(first));

  // Elements of an array and of its copy, one of them written in place.
  Value list = ArrayValue(Array(first.type()));
  list.array_for_write()->push_back(first);
  list.array_for_write()->push_back(first);
  Value list_copy = list;
  field(list.array_for_write()->items()[0], "s_name") = String("element");
  EXPECT_EQ(shown(list.array()->items()[0]), "element/1");
  EXPECT_TRUE(untouched(list.array()->items()[1]));
  EXPECT_TRUE(untouched(list_copy.array()->items()[0]));

  // A structure inside a structure: the outer copy's inner one is written.
  Value outer = first;
  field(field(outer, "str_inner"), "s_note") = String("inner");
  EXPECT_EQ(read(read(outer, "str_inner"), "s_note").str(), "inner");
  EXPECT_EQ(read(read(first, "str_inner"), "s_note").str(), "");

  // An external call writing a by-reference structure.
  Value ft = rt().new_structure(rt().find_class("t_shared_filetime"));
  Object* fto = ft.object();
  fto->vars[0] = ULong(0xD53E8000u);  // 1601-01-01 plus a whole number of days
  fto->vars[1] = ULong(0x019DB1DEu);
  Value st = rt().new_structure(rt().find_class("t_shared_systemtime"));
  Value st_before = st;
  Value args[] = {ft, Value::reference_to(st)};
  auto slot = static_cast<uint16_t>(rt().resolve_slot(c, "filetimetosystemtime", args, 2));
  ASSERT_EQ(call_external(&rt().context(), c, slot, args, 2, nullptr), 1);
  EXPECT_NE(st.object(), st_before.object());
  EXPECT_EQ(read(st, "ui_wyear").as_uint16(), 1970);
  EXPECT_EQ(read(st_before, "ui_wyear").as_uint16(), 0);
  EXPECT_EQ(st_before.object()->holders, 1);

  // What is left holding the first instance: first, the array's second element,
  // the copied array's two elements and the inner copy's... none: outer has its own.
  EXPECT_EQ(instance->holders, 4);
}

TEST_F(SharedStructuresTest, EveryCopyOfADestroyedInstanceIsDestroyed) {
  // The first write through a holder that shares the instance takes a clone.
  Value first = record("gone", 1);
  Value shared = first;
  ASSERT_TRUE(rt().destroy_object(first.object()));
  EXPECT_FALSE(is_valid(shared.object_for_write()));
  EXPECT_FALSE(is_valid(first));
  // So does a copy made while a reference names one of its fields.
  Value named = record("named", 2);
  Value to_name = Value::reference_to_variable(named, named.object()->cls->variable_position("s_name"));
  ASSERT_TRUE(rt().destroy_object(named.object()));
  const Value copy = named;
  EXPECT_NE(copy.object(), named.object());
  EXPECT_FALSE(is_valid(copy));
}

}  // namespace
}  // namespace testing
}  // namespace qmrt
