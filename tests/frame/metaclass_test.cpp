// Class inspection over a small hierarchy declared at run time on top of the
// module's and the stand-in's classes.
#include <gtest/gtest.h>

#include "host/ext/class_definitions.h"
#include "host/runtime/array.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

// Every test here queries meta_, an n_cst_metaclass object, about a two-level hierarchy declared
// in SetUp (t_child over t_base over n_base); the helpers build argument arrays and definitions
// and turn answers into names.
class MetaclassTest : public RuntimeTest {
 protected:
  // The base fixture's SetUp runs first; the classes below are declared into its runtime.
  void SetUp() override {
    RuntimeTest::SetUp();
    auto nop = [](Script&) {};
    DeclaredClass base;
    base.name = "t_base";
    base.ancestor = "n_base";
    base.variables = {"public string is_name", "protected long il_count"};
    // The two-argument of_calc names as_a both as an argument and as a local, which the variable
    // lookup test relies on; ue_done has no body, so it is defined but not implemented;
    // ue_notevent is a function despite its prefix.
    base.scripts = {{"function long of_calc(string as_a, long al_b) locals(long ll_x, string as_a)", nop},
                    {"function long of_calc(string as_a)", nop},
                    {"event ue_done()", nullptr},
                    {"event ue_work()", nop},
                    {"function boolean ue_notevent()", nop}};
    rt().declare_class(base);
    DeclaredClass child;
    child.name = "t_child";
    child.ancestor = "t_base";
    child.variables = {"public boolean ib_extra"};
    // Only the two-argument overload is overridden, so of_calc(string) stays inherited from
    // t_base.
    child.scripts = {{"function long of_calc(string as_a, long al_b)", nop}};
    rt().declare_class(child);
    // Created after both declarations, once per test.
    meta_ = create("n_cst_metaclass");
  }

  // Builds the argument-type list; an empty vector gives an empty string array.
  Value strings(std::vector<std::string> items) {
    Array a(kTypeString);
    for (auto& i : items) a.push_back(String(i));
    return ArrayValue(std::move(a));
  }
  // An unknown class gives a null classdefinition instead of failing, so a table row with an
  // unknown class can still run the definition form.
  Value definition(const char* name) {
    Class* c = rt().find_class(name);
    return c ? rt().service<Definitions>().of_class(c)
             : Null(rt().find_class("classdefinition")->type_word());
  }
  bool ask(std::string_view fn, std::vector<Value> args) {
    return call(meta_, fn, std::move(args)).as_bool();
  }
  // Keeps a null answer ("(null)") apart from a non-null value that holds no valid object ("(no
  // object)"), so a failing expectation shows which one came back.
  std::string name_of(const Value& def) {
    if (!is_valid(def)) return def.is_null() ? "(null)" : "(no object)";
    return std::string(call(def, "getname").str());
  }

  Value meta_;
};

TEST_F(MetaclassTest, FunctionsByNameAndArgumentTypes) {
  struct Case {
    const char* cls;
    const char* fn;
    std::vector<std::string> types;
    bool expect;
  };
  // Each row is checked twice below, once by class name and once by classdefinition, and both must
  // agree with expect.
  const Case cases[] = {
      {"t_child", "of_calc", {"string", "long"}, true},
      {"t_child", "OF_Calc", {"string", "long"}, true},  // the function name ignores case
      {"t_child", "of_calc", {"string"}, true},          // inherited overload
      {"t_child", "of_calc", {"long", "string"}, false},
      {"t_child", "of_calc", {}, false},
      {"t_base", "of_messagebox", {"string", "string", "string", "icon", "button", "integer"}, true},
      {"t_child", "ue_work", {}, false},  // an event is not a function
      {"no_such_class", "of_calc", {"string"}, false},
      {"n_cst_metaclass", "of_isfunctiondefined", {"classdefinition", "string", "string[]"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + "." + c.fn);
    EXPECT_EQ(ask("of_isfunctiondefined", {String(c.cls), String(c.fn), strings(c.types)}), c.expect);
    EXPECT_EQ(ask("of_isfunctiondefined", {definition(c.cls), String(c.fn), strings(c.types)}), c.expect);
  }
  // A null class name answers false rather than matching anything.
  EXPECT_FALSE(ask("of_isfunctiondefined", {Null(kTypeString), String("of_calc"), strings({"string"})}));
}

TEST_F(MetaclassTest, EventsDefinedAndImplemented) {
  EXPECT_TRUE(ask("of_iseventdefined", {String("t_child"), String("ue_done")}));
  EXPECT_FALSE(ask("of_iseventimplemented", {String("t_child"), String("ue_done")}));
  EXPECT_TRUE(ask("of_iseventimplemented", {String("t_child"), String("ue_work")}));
  // constructor is not declared on either test class, yet it counts as defined, so events of
  // ancestors are found too.
  EXPECT_TRUE(ask("of_iseventdefined", {String("t_child"), String("constructor")}));
  // Function names, names in another case, null names and unknown classes find nothing.
  for (const char* name : {"ue_notevent", "UE_DONE", "of_calc"})
    EXPECT_FALSE(ask("of_iseventdefined", {String("t_child"), String(name)})) << name;
  EXPECT_FALSE(ask("of_iseventdefined", {String("t_child"), Null(kTypeString)}));
  EXPECT_FALSE(ask("of_iseventimplemented", {String("nope"), String("ue_work")}));
  // of_findmatchingevent answers the event's definition; a null answer shows as "(null)" through
  // name_of.
  EXPECT_EQ(name_of(call(meta_, "of_findmatchingevent", {definition("t_child"), String("ue_done")})),
            "ue_done");
  EXPECT_EQ(name_of(call(meta_, "of_findmatchingevent", {definition("t_child"), String("of_calc")})),
            "(null)");
  EXPECT_EQ(name_of(call(meta_, "of_findmatchingevent", {definition("nope"), String("ue_done")})), "(null)");
}

TEST_F(MetaclassTest, VariablesOfClassesAndScripts) {
  EXPECT_EQ(name_of(call(meta_, "of_findmatchingvariable", {definition("t_child"), String("is_name")})),
            "is_name");
  EXPECT_EQ(name_of(call(meta_, "of_findmatchingvariable", {definition("t_child"), String("ib_extra")})),
            "ib_extra");
  EXPECT_EQ(name_of(call(meta_, "of_findmatchingvariable", {definition("t_child"), String("IS_NAME")})),
            "(null)");
  EXPECT_EQ(name_of(call(meta_, "of_findmatchingvariable", {definition("nonvisualobject"), String("x")})),
            "(null)");
  // A script's argument hides its local variable of the same name.
  Class* base = rt().find_class("t_base");
  // The (string, long) argument list picks the two-argument of_calc of t_base, the script with
  // locals ll_x and as_a.
  int32_t slot = rt().resolve_slot(base, "of_calc", std::vector<Value>{String(""), Long(0)}.data(), 2);
  Value script = rt().service<Definitions>().of_script(base, static_cast<uint16_t>(slot));
  Value found = call(meta_, "of_findmatchingvariable", {script, String("as_a")});
  Value args = call(script, "getargumentlist");
  // The match is the first argument entry itself, not the local of the same name.
  EXPECT_TRUE(Script::same(found, args.array()->items()[0]));
  EXPECT_EQ(name_of(call(meta_, "of_findmatchingvariable", {script, String("ll_x")})), "ll_x");
  EXPECT_EQ(name_of(call(meta_, "of_findmatchingvariable", {script, String("zz")})), "(null)");
}

TEST_F(MetaclassTest, Ancestors) {
  EXPECT_TRUE(ask("of_isancestorclass", {String("t_child"), String("t_base")}));
  EXPECT_TRUE(ask("of_isancestorclass", {String("t_child"), String("nonvisualobject")}));
  // A class does not count as its own ancestor.
  EXPECT_FALSE(ask("of_isancestorclass", {String("t_child"), String("t_child")}));
  EXPECT_FALSE(ask("of_isancestorclass", {String("t_child"), String("no_such_class")}));
  EXPECT_FALSE(ask("of_isancestorclass", {String("nope"), String("t_base")}));

  // The caller's array is emptied first.
  auto definitions = [&](int n) {
    Array a(rt().find_class("classdefinition")->type_word());
    for (int i = 0; i < n; ++i) a.push_back(definition("t_child"));
    return ArrayValue(std::move(a));
  };
  Value list = definitions(6);
  Value r = call(meta_, "of_getancestorclasses", {String("t_child"), Value::reference_to(list)});
  // Four ancestors, nearest first; an upper bound of 4 shows the six prefilled entries were
  // dropped.
  EXPECT_EQ(r.as_int16(), 4);
  ASSERT_EQ(list.array()->upper_bound(), 4);
  std::vector<std::string> names;
  for (const auto& d : list.array()->items()) names.push_back(name_of(d));
  EXPECT_EQ(names, (std::vector<std::string>{"t_base", "n_base", "nonvisualobject", "quillobject"}));

  Value root_list = definitions(1);
  // The root class has no ancestor: the answer is 0 and the array is emptied.
  EXPECT_EQ(call(meta_, "of_getancestorclasses", {String("quillobject"), Value::reference_to(root_list)})
                .as_int16(),
            0);
  EXPECT_EQ(root_list.array()->upper_bound(), 0);
  Value untouched = definitions(1);
  // An unknown class answers -1 and, unlike the cases above, leaves the array as it was, with its
  // one entry.
  EXPECT_EQ(call(meta_, "of_getancestorclasses", {String("nope"), Value::reference_to(untouched)}).as_int16(),
            -1);
  EXPECT_EQ(untouched.array()->upper_bound(), 1);
}

TEST_F(MetaclassTest, OverrideOfTheDefinitionFormChangesTheNameForm) {
  DeclaredClass mine;
  mine.name = "t_mymeta";
  mine.ancestor = "n_cst_metaclass";
  mine.scripts = {{"function boolean of_iseventdefined(classdefinition acd_source, string as_eventname)",
                   [](Script& s) { s.answer(Boolean(true)); }}};
  rt().declare_class(mine);
  Value m = create("t_mymeta");
  // The override only takes a classdefinition, yet a call with a class name string answers its
  // true, so the name form goes through the object's own definition form.
  EXPECT_TRUE(call(m, "of_iseventdefined", {String("nope"), String("anything")}).as_bool());
}

}  // namespace
}  // namespace qmrt::testing
