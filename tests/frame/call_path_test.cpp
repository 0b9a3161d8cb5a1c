// The call path: the context a caller sees again after a callee failed in each
// way it can, and call sites and variable names bound once per class staying
// right when classes come later or override what a site was first bound to.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "host/runtime/array.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

class CallPathTest : public RuntimeTest {};

// What a caller's body sees of the context; compared before and after a call.
struct Seen {
  Value* args;
  int argc;
  Object* object;
  Class* cls;
  int depth;
  bool operator==(const Seen&) const = default;
};
Seen seen(const Script& s) {
  const Context& c = s.context();
  return {c.args, c.argc, c.current_object, c.current_class, c.depth};
}

TEST_F(CallPathTest, TheCallersContextIsBackAfterEveryWayACalleeEnds) {
  struct Case {
    const char* name;
    ErrorAnswer policy;
    std::function<void(Script&)> callee;  // run on another object, with two arguments
    bool completes;
  };
  const Case cases[] = {
      {"completes", ErrorAnswer::kStop, [](Script& s) { s.answer(Long(1)); }, true},
      {"fails", ErrorAnswer::kStop, [](Script& s) { s.fail(); }, false},
      {"runtime error, stop", ErrorAnswer::kStop, [](Script& s) { s.raise(kErrDivideByZero); }, false},
      {"runtime error, go on", ErrorAnswer::kGoOn,
       [](Script& s) {
         s.raise(kErrDivideByZero);
         s.answer(Long(2));
       },
       true},
      {"a call inside fails", ErrorAnswer::kStop,
       [](Script& s) { s.call(s.no_object("nonvisualobject"), "classname"); }, false},
      {"halt", ErrorAnswer::kStop, [](Script& s) { s.sys("halt"); }, false},
      {"throws", ErrorAnswer::kStop, [](Script&) { throw std::runtime_error("fault"); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt().set_error_policy(c.policy);
    Class* callee = declare("t_callee" + std::to_string(n), "nonvisualobject",
                            {{"function long of_callee(long a, string b)", c.callee}});
    Value target = object_of(callee);
    std::optional<Seen> before, after;
    bool caught = false;
    Class* caller = declare("t_caller" + std::to_string(n++), "nonvisualobject",
                            {{"function long of_run(long x)", [&](Script& s) {
                                before = seen(s);
                                try {
                                  s.call(target, "of_callee", Long(7), "text");
                                } catch (const ScriptFailed&) {
                                  caught = true;
                                }
                                after = seen(s);
                                EXPECT_EQ(s.arg(1).as_int32(), 5);
                                EXPECT_TRUE(s.context().return_value.is_null());
                              }}});
    Value self = object_of(caller);
    Context& ctx = rt().context();
    Value outer_args[1] = {Long(42)};
    ctx.args = outer_args;
    ctx.argc = 1;
    Value arg = Long(5);
    auto slot = static_cast<uint16_t>(rt().resolve_slot(caller, "of_run", nullptr, 1));
    rt().call_slot(self.object(), nullptr, slot, &arg, 1);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*before, *after);
    EXPECT_EQ(caught, !c.completes);
    // The host's own view is back too, whatever happened inside.
    EXPECT_EQ(ctx.args, outer_args);
    EXPECT_EQ(ctx.argc, 1);
    EXPECT_EQ(ctx.current_object, nullptr);
    EXPECT_EQ(ctx.depth, 0);
    EXPECT_EQ(ctx.frames, nullptr);
    EXPECT_TRUE(ctx.return_value.is_null());
    ctx.args = nullptr;
    ctx.argc = 0;
  }
}

TEST_F(CallPathTest, SystemFunctionsAndTheAncestorsEntryKeepTheContextToo) {
  bool fail_now = false;
  declare("t_lbase", "nonvisualobject", {{"event long constructor()", [&](Script& s) {
                                            if (fail_now) s.fail();
                                          }}});
  std::optional<Seen> before, after;
  Class* c =
      declare("t_lderived", "t_lbase", {{"function long of_run(long x)", [&](Script& s) {
                                           before = seen(s);
                                           EXPECT_THROW(s.enter_ancestor(kSlotConstructor), ScriptFailed);
                                           EXPECT_EQ(seen(s), *before);
                                           EXPECT_EQ(s.sys("len", "abc").to_int64(), 3);
                                           EXPECT_THROW(s.sys("halt"), ScriptFailed);
                                           after = seen(s);
                                         }}});
  Value o = object_of(c);
  fail_now = true;
  call(o, "of_run", {Long(1)});
  ASSERT_TRUE(before && after);
  EXPECT_EQ(*before, *after);
}

TEST_F(CallPathTest, ABoundSiteAnswersForEachReceiverClass) {
  // One body, one call site: first bound for the ancestor, then reached with
  // a descendant that overrides the function, one that does not, and a class
  // declared only after the site was bound.
  Class* base =
      declare("t_sbase", "nonvisualobject",
              {{"function string of_who()", [](Script& s) { s.answer(String("base")); }},
               {"function string of_who(long a)", [](Script& s) { s.answer(String("base long")); }},
               {"function string of_who(string a)", [](Script& s) { s.answer(String("base string")); }}});
  Class* runner = declare("t_srunner", "nonvisualobject",
                          {{"function string of_ask(nonvisualobject o, any a)", [](Script& s) {
                              std::string r(s.call(s.arg(1), "of_who").str());
                              r += "/" + std::string(s.call(s.arg(1), "of_who", s.arg(2)).str());
                              s.answer(String(r));
                            }}});
  Value run = object_of(runner);
  auto ask = [&](Class* c, Value a) {
    return std::string(call(run, "of_ask", {object_of(c), std::move(a)}).str());
  };
  EXPECT_EQ(ask(base, Long(1)), "base/base long");
  // Overloads of one count are still chosen by the arguments at a bound site.
  EXPECT_EQ(ask(base, String("x")), "base/base string");
  Class* over =
      declare("t_sover", "t_sbase",
              {{"function string of_who()", [](Script& s) { s.answer(String("over")); }},
               {"function string of_who(string a)", [](Script& s) { s.answer(String("over string")); }}});
  Class* plain = declare("t_splain", "t_sbase", {});
  EXPECT_EQ(ask(over, Long(1)), "over/base long");
  EXPECT_EQ(ask(over, String("x")), "over/over string");
  EXPECT_EQ(ask(plain, String("x")), "base/base string");
  EXPECT_EQ(ask(base, Long(1)), "base/base long");
  // A function of the same name the ancestor does not have, in a class declared
  // after everything above was bound.
  Class* late = declare("t_slate", "t_sover",
                        {{"function string of_who()", [](Script& s) { s.answer(String("late")); }}});
  EXPECT_EQ(ask(late, String("x")), "late/over string");
}

TEST_F(CallPathTest, EachCallChoosesAmongOverloadsByItsOwnArguments) {
  // One site keeps its last choice among overloads for the argument types it
  // was made for: calls that alternate types, arrays and nulls, from a body and
  // from the host by name, each reach what their own arguments choose.
  auto named = [](const char* r) { return [r](Script& s) { s.answer(String(r)); }; };
  Class* c = declare("t_pick", "nonvisualobject",
                     {{"function string of_pick(long a, string b)", named("string")},
                      {"function string of_pick(long a, integer b)", named("integer")},
                      {"function string of_pick(long a, string b[])", named("string[]")},
                      {"function string of_ask(any b)", [](Script& s) {
                         s.answer(s.call(s.this_ref(), "of_pick", Long(1), s.arg(1)));
                       }}});
  Value o = object_of(c);
  struct Case {
    Value b;
    const char* reached;
  };
  const Case kCases[] = {
      {String("x"), "string"},    {Integer(2), "integer"}, {String("y"), "string"},
      {Long(5), "integer"},       {ArrayValue(Array(kTypeString)), "string[]"},
      {Null(kTypeString), "string"}, {Integer(3), "integer"}, {Null(kTypeInteger), "integer"},
  };
  for (int round = 0; round < 2; ++round)
    for (const Case& k : kCases) {
      EXPECT_EQ(call(o, "of_ask", {k.b}).str(), k.reached) << round;
      EXPECT_EQ(call(o, "of_pick", {Long(1), k.b}).str(), k.reached) << round;
    }
}

TEST_F(CallPathTest, ANameHeldInABufferIsReadOnEveryCall) {
  // One call site whose name sits in a buffer rewritten between calls (same
  // address, same length): each call reaches what the text names now. A literal
  // naming the same function beside it binds a site of its own.
  Class* c = declare("t_nbuffer", "nonvisualobject",
                     {{"function string of_one()", [](Script& s) { s.answer(String("one")); }},
                      {"function string of_two()", [](Script& s) { s.answer(String("two")); }},
                      {"function string of_ask(string name)", [](Script& s) {
                         static std::array<char, 6> buffer;
                         std::string_view name = s.arg(1).str();
                         std::copy(name.begin(), name.end(), buffer.begin());
                         std::string r(s.call(s.this_ref(), std::string_view(buffer.data(), name.size())).str());
                         s.answer(String(r + "/" + std::string(s.call(s.this_ref(), "of_one").str())));
                       }}});
  Value o = object_of(c);
  for (const char* name : {"of_one", "of_two", "of_one", "of_two"})
    EXPECT_EQ(call(o, "of_ask", {String(name)}).str(), std::string(name + 3) + "/one");
}

TEST_F(CallPathTest, VariablesByPositionPerClass) {
  // The same name sits at different positions in two classes; one body reads it
  // from objects of both.
  Class* a =
      declare("t_va", "nonvisualobject", {}, {"public long il_first = 1", "public string is_name = \"a\""});
  Class* b = declare("t_vb", "nonvisualobject", {}, {"public string is_name = \"b\""});
  Class* reader = declare("t_vreader", "nonvisualobject",
                          {{"function string of_read(nonvisualobject o)",
                            [](Script& s) { s.answer(s.get(s.arg(1), "is_name")); }}});
  Value r = object_of(reader);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call(r, "of_read", {object_of(a)}).str(), "a");
    EXPECT_EQ(call(r, "of_read", {object_of(b)}).str(), "b");
  }
}

}  // namespace
}  // namespace qmrt::testing
