// Calls between objects, failure propagation, runtime errors under both answers
// of the policy, events' default answers, and references that outlive objects.
#include <gtest/gtest.h>

#include "host/runtime/array.h"
#include "host/runtime/host_class.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

// Fixture for tests that only need to know whether a call failed, not what it answered.
class CallsTest : public RuntimeTest {
 protected:
  // The call's own answer is dropped and only the status written through &status is returned; a
  // test that needs the answer reads rt().context().last_result afterwards.
  int run(const Value& target, std::string_view fn, std::vector<Value> args = {}) {
    int status = 0;
    call(target, fn, std::move(args), &status);
    return status;
  }
};

// An event with no script does not stop the script that raises it: of_run goes on past the event,
// sets `after`, and its answer of 7 is what last_result holds at the end.
TEST_F(CallsTest, UnscriptedEventCompletesAndTheCallerGoesOn) {
  bool after = false;
  // ue_ping is declared with a null script, and of_run raises it on its own object before
  // answering.
  Class* c = declare("t_events", "nonvisualobject",
                     {{"event long ue_ping()", nullptr}, {"function long of_run()", [&](Script& s) {
                                                            s.event(s.this_ref(), "ue_ping");
                                                            after = true;
                                                            s.answer(Long(7));
                                                          }}});
  Value o = object_of(c);
  EXPECT_EQ(run(o, "of_run"), 0);
  EXPECT_TRUE(after);
  EXPECT_EQ(rt().context().last_result.as_int32(), 7);
  // The runtime's own answer for the unscripted event.
  int32_t slot = rt().resolve_slot(c, "ue_ping", nullptr, 0);
  // resolve_slot answers an int32_t but call_slot takes the slot as uint16_t, hence the narrowing
  // cast.
  EXPECT_EQ(rt().call_slot(o.object(), nullptr, static_cast<uint16_t>(slot), nullptr, 0),
            kStatusUnscriptedEvent);
}

// Unlike an event, a function declared without a script fails the call to it, and that failure
// ends the caller at the call, so `after` stays false.
TEST_F(CallsTest, FunctionWithoutScriptFailsTheCaller) {
  bool after = false;
  Class* c = declare("t_missing", "nonvisualobject",
                     {{"function long of_missing()", nullptr}, {"function long of_run()", [&](Script& s) {
                                                                  s.call(s.this_ref(), "of_missing");
                                                                  after = true;
                                                                }}});
  // With tracing on, the failure leaves exactly one trace entry, at level 31.
  rt().context().trace = true;
  EXPECT_LT(run(object_of(c), "of_run"), 0);
  EXPECT_FALSE(after);
  ASSERT_EQ(rt().trace_entries().size(), 1u);
  EXPECT_EQ(rt().trace_entries()[0].level, 31);
}

// A failure three calls deep ends every caller at its own call: each frame records only its line
// before the call, and the outermost status is kStatusFailed.
TEST_F(CallsTest, FailurePropagatesUpAChainOfThreeWithTraceLines) {
  std::vector<std::string> ran;
  Class* c = declare("t_chain", "nonvisualobject",
                     {{"function long of_three()",
                       [&](Script& s) {
                         ran.push_back("three");
                         s.call(s.no_object("nonvisualobject"), "classname");  // 20502, and the policy stops
                         ran.push_back("three after");
                       }},
                      {"function long of_two()",
                       [&](Script& s) {
                         ran.push_back("two");
                         s.call(s.this_ref(), "of_three");
                         ran.push_back("two after");
                       }},
                      {"function long of_one()", [&](Script& s) {
                         ran.push_back("one");
                         s.call(s.this_ref(), "of_two");
                         ran.push_back("one after");
                       }}});
  rt().context().trace = true;
  // Depth is saved before the call so the test can check that the failed path unwinds it back to
  // the same value.
  int depth = rt().context().depth;
  EXPECT_EQ(run(object_of(c), "of_one"), kStatusFailed);
  EXPECT_EQ(ran, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(rt().raised_errors(), std::vector<int>{kErrNullObject});
  EXPECT_EQ(rt().context().depth, depth);  // the bookkeeping is balanced on the failed path
  // No frame is left on the stack once the failure has unwound.
  EXPECT_EQ(rt().context().frames, nullptr);
  // The three-call chain is expected to leave two trace entries, and each one is checked for
  // level, value and text.
  ASSERT_EQ(rt().trace_entries().size(), 2u);
  for (const auto& t : rt().trace_entries()) {
    EXPECT_EQ(t.level, 31);
    EXPECT_EQ(t.value, kStatusFailed);
    // rfind at position 0 succeeds only when the text starts with the prefix. The prefix is 36
    // characters long, so the tag starts at index 36.
    EXPECT_EQ(t.text.rfind("*** WE HAVE A PROBLEM HERE. Error = ", 0), 0u) << t.text;
    // The tag is the seven characters at indexes 36 to 42 and must be lowercase hex. The text from
    // index 43 must be exactly " ***", so a whole line is 47 characters.
    std::string tag = t.text.substr(36, 7);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
    EXPECT_EQ(t.text.substr(43), " ***");
  }
}

// The same failing call with tracing never switched on still fails, but it leaves no trace entry.
TEST_F(CallsTest, NoTraceLineWhenTheTraceIsOff) {
  Class* c = declare("t_quiet", "nonvisualobject",
                     {{"function long of_missing()", nullptr},
                      {"function long of_run()", [](Script& s) { s.call(s.this_ref(), "of_missing"); }}});
  EXPECT_LT(run(object_of(c), "of_run"), 0);
  EXPECT_TRUE(rt().trace_entries().empty());
}

// Each runtime error, under "stop" (the function fails) and under "go on" (the
// operation is skipped as documented).
struct ErrorCase {
  // Label shown through SCOPED_TRACE.
  const char* name;
  // The only error number raised_errors must hold after the run, under either answer of the
  // policy.
  int number;
  // Writes into its string only if it gets past the operation that raises, so an empty string
  // means the function stopped there.
  std::function<void(Script&, std::string&)> body;
  const char* after_go_on;  // what the body recorded when the runtime let it go on; nullptr: fails anyway
};

// Each case runs twice on a freshly declared class, once per ErrorAnswer. Under stop the status is
// negative and out stays empty. Under go on the status is 0 and out must equal after_go_on, unless
// after_go_on is nullptr, in which case the function fails anyway.
TEST_F(CallsTest, RuntimeErrorsUnderStopAndGoOn) {
  // For example, division by zero under go on yields a value that std::to_string prints as
  // "0.000000", so the skipped division gives 0.
  const ErrorCase cases[] = {
      {"division by zero", kErrDivideByZero,
       [](Script& s, std::string& out) { out = std::to_string(s.divide(Long(5), Long(0)).as_double()); },
       "0.000000"},
      {"null object", kErrNullObject,
       [](Script& s, std::string& out) {
         s.call(s.no_object("nonvisualobject"), "classname");
         out = "skipped";
       },
       "skipped"},
      {"index below 1", kErrArrayBounds,
       [](Script& s, std::string& out) {
         Value a = s.new_array("long");
         // Index 0 is below the lowest index of 1. Under go on the read answers null instead of a
         // value.
         out = s.element(a, 0).is_null() ? "null" : "value";
       },
       "null"},
      {"null index", kErrNullIndex,
       [](Script& s, std::string& out) {
         Value a = s.new_array("long");
         // A null long used as the index raises kErrNullIndex, and under go on the read also
         // answers null.
         out = s.element(a, Null(kTypeLong)).is_null() ? "null" : "value";
       },
       "null"},
      {"store below 1", kErrArrayBounds,
       [](Script& s, std::string& out) {
         Value a = s.new_array("long");
         // Storing below 1 fails the function under both answers, so "stored" is never written.
         s.store_element(a, 0, Long(1));
         out = "stored";
       },
       nullptr},
      {"store through a null index", kErrNullIndex,
       [](Script& s, std::string& out) {
         Value a = s.new_array("long");
         s.store_element(a, Null(kTypeLong), Long(1));
         out = "stored";
       },
       nullptr},
      {"overflow marker", kErrOverflow,
       [](Script& s, std::string& out) {
         // This literal, one digit shorter than the largest double used in
         // LargestDoubleAndInfinityRaiseNothing, raises kErrOverflow when divided by 1. Under go
         // on the quotient keeps the dividend's value.
         out = s.divide(Double(1.797693134862315e308), Long(1)).as_double() == 1.797693134862315e308 ? "kept"
                                                                                                     : "?";
       },
       "kept"},
  };
  // Every case and answer declares its own class, so n keeps the names unique: t_err0 through
  // t_err13 for 7 cases times 2 answers.
  int n = 0;
  for (const auto& c : cases) {
    for (ErrorAnswer answer : {ErrorAnswer::kStop, ErrorAnswer::kGoOn}) {
      SCOPED_TRACE(std::string(c.name) + (answer == ErrorAnswer::kStop ? " / stop" : " / go on"));
      std::string out;
      // The script captures this iteration's c and out by reference, and the body writes its
      // result into that out.
      Class* cls = declare("t_err" + std::to_string(n++), "nonvisualobject",
                           {{"function long of_run()", [&](Script& s) { c.body(s, out); }}});
      // The policy is set before each run, and the raised-error list is cleared so it holds only
      // this run's error.
      rt().set_error_policy(answer);
      rt().clear_raised_errors();
      int status = run(object_of(cls), "of_run");
      EXPECT_EQ(rt().raised_errors(), std::vector<int>{c.number});
      // A nullptr after_go_on marks a case that fails even when the policy says go on.
      if (answer == ErrorAnswer::kStop || !c.after_go_on) {
        EXPECT_LT(status, 0);
        EXPECT_EQ(out, "");
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, c.after_go_on);
      }
    }
  }
}

// 1e308 / 1e-10 is 1e318, which is beyond the largest double and comes out as infinity. Neither
// that division nor dividing the largest double by 1 raises an error.
TEST_F(CallsTest, LargestDoubleAndInfinityRaiseNothing) {
  Class* c = declare("t_big", "nonvisualobject", {{"function long of_run()", [](Script& s) {
                                                     s.divide(Double(1.7976931348623157e308), Long(1));
                                                     s.divide(Double(1e308), Double(1e-10));
                                                   }}});
  EXPECT_EQ(run(object_of(c), "of_run"), 0);
  EXPECT_TRUE(rt().raised_errors().empty());
}

// Storing at index 3 makes the upper bound 3. Indexes 1 and 2 read back as empty strings, and a
// read at 4, past the end, answers null without raising.
TEST_F(CallsTest, UnboundedArrayReadPastTheEndIsNullWithoutError) {
  Class* c = declare("t_arr", "nonvisualobject",
                     {{"function boolean of_run()", [](Script& s) {
                         Value a = s.new_array("string");
                         s.store_element(a, 3, String("x"));
                         s.answer(Boolean(s.element(a, 4).is_null() && s.element(a, 2).str().empty() &&
                                          a.array()->upper_bound() == 3));
                       }}});
  EXPECT_EQ(run(object_of(c), "of_run"), 0);
  EXPECT_TRUE(rt().context().last_result.as_bool());
  EXPECT_TRUE(rt().raised_errors().empty());
}

// Declares ue_done with a script that answers nothing, so the tests below see the answer the event
// gets from the message global.
class EventDefaultTest : public CallsTest {
 protected:
  // Calls the event straight through its slot, keeps the status in status_, and returns whatever
  // last_result holds afterwards.
  Value run_event() {
    Class* c = declare("t_ev", "nonvisualobject", {{"event long ue_done()", [](Script&) {}}});
    Value o = object_of(c);
    int32_t slot = rt().resolve_slot(c, "ue_done", nullptr, 0);
    status_ = rt().call_slot(o.object(), nullptr, static_cast<uint16_t>(slot), nullptr, 0);
    return rt().context().last_result;
  }
  int status_ = 0;
};

TEST_F(EventDefaultTest, AnswersTheMessageReturnValue) {
  Value* m = rt().global("message");
  ASSERT_NE(m, nullptr);
  Object* msg = m->object();
  // variable_position gives the index of returnvalue in the object's vars, cast to size_t for
  // indexing.
  msg->vars[static_cast<size_t>(msg->cls->variable_position("returnvalue"))] = Long(42);
  Value r = run_event();
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(r.type(), kTypeLong);
  EXPECT_EQ(r.as_int32(), 42);
}

// A null returnvalue comes back null rather than being turned into 0.
TEST_F(EventDefaultTest, KeepsANullReturnValueNull) {
  Object* msg = rt().global("message")->object();
  msg->vars[static_cast<size_t>(msg->cls->variable_position("returnvalue"))] = Null(kTypeLong);
  EXPECT_TRUE(run_event().is_null());
}

// With the message global undeclared, the event answers a non-null 0 and succeeds.
TEST_F(EventDefaultTest, AnswersZeroWithoutAMessageObject) {
  rt().undeclare_global("message");
  Value r = run_event();
  EXPECT_EQ(status_, 0);
  EXPECT_FALSE(r.is_null());
  EXPECT_EQ(r.as_int32(), 0);
}

// The global exists but holds a null reference of n_msg's type. Reading through it raises
// kErrNullObject and fails the event.
TEST_F(EventDefaultTest, NullMessageRaisesNullObject) {
  rt().declare_global("message", Null(rt().find_class("n_msg")->type_word()));
  run_event();
  EXPECT_LT(status_, 0);
  EXPECT_EQ(rt().raised_errors(), std::vector<int>{kErrNullObject});
}

// After destroy_object, both holders still carry a non-null reference, but is_valid reports false
// for each, and the live count drops by one.
TEST_F(CallsTest, DestroyedObjectLeavesAReferenceThatIsNotValid) {
  Class* c = declare("t_node", "nonvisualobject", {}, {"public long il_x = 3"});
  Value a = object_of(c);
  Value b = a;  // a second holder
  size_t live = rt().live_object_count();
  EXPECT_TRUE(rt().destroy_object(a.object()));
  EXPECT_EQ(rt().live_object_count(), live - 1);
  for (const Value* v : {&a, &b}) {
    EXPECT_FALSE(v->is_null());
    EXPECT_FALSE(is_valid(*v));
  }
  // Using it raises 20502 and never touches freed memory.
  Class* user =
      declare("t_user", "nonvisualobject",
              {{"function long of_read(t_node anv)", [](Script& s) { s.answer(s.get(s.arg(1), "il_x")); }}});
  int status = 0;
  // The stale second holder is passed as the argument, and reading il_x through it fails the call.
  call(object_of(user), "of_read", {b}, &status);
  EXPECT_LT(status, 0);
  EXPECT_EQ(rt().raised_errors(), std::vector<int>{kErrNullObject});
  // The object was already destroyed through a, so destroying it through b answers false.
  EXPECT_FALSE(rt().destroy_object(b.object()));  // destroying twice does nothing
}

// local creates an n_cst_returnattrib that lives only for the call, so the count is one higher
// inside the call and back to before after it. local of nonvisualobject gives a reference that is
// non-null but not valid.
TEST_F(CallsTest, SelfInstantiatingLocalLivesForTheCall) {
  size_t live_during = 0;
  Class* c = declare("t_local", "nonvisualobject", {{"function integer of_run()", [&](Script& s) {
                                                       Value r = s.local("n_cst_returnattrib");
                                                       Value n = s.local("nonvisualobject");
                                                       live_during = s.runtime().live_object_count();
                                                       EXPECT_FALSE(is_valid(n));
                                                       EXPECT_FALSE(n.is_null());
                                                       s.answer(s.get(r, "ii_rc"));
                                                     }}});
  Value o = object_of(c);
  size_t before = rt().live_object_count();
  // of_run is declared integer, hence as_int16. The -99 is ii_rc as the fresh local holds it.
  EXPECT_EQ(call(o, "of_run").as_int16(), -99);
  EXPECT_EQ(live_during, before + 1);
  EXPECT_EQ(rt().live_object_count(), before);
}

// The override takes the same slot as the base's function, and call_ancestor from the override
// reaches the base's body.
TEST_F(CallsTest, OverrideAnswersAtTheAncestorsSlotAndTheAncestorVersionIsReachable) {
  Class* base = declare("t_base", "nonvisualobject",
                        {{"function string of_name()", [](Script& s) { s.answer(String("base")); }}});
  Class* derived =
      declare("t_derived", "t_base",
              {{"function string of_name()", [](Script& s) {
                  s.answer(String("derived over " + std::string(s.call_ancestor("of_name").str())));
                }}});
  EXPECT_EQ(rt().resolve_slot(base, "of_name", nullptr, 0),
            rt().resolve_slot(derived, "of_name", nullptr, 0));
  EXPECT_EQ(call(object_of(derived), "of_name").str(), "derived over base");
}

// set_arg(1) writes back into `text` through the ref argument. Integer(-2) is passed for a long
// parameter, and the answer comes back typed long because of_set is declared long.
TEST_F(CallsTest, ArgumentsByReferenceAndConversionToDeclaredTypes) {
  Class* c = declare("t_args", "nonvisualobject",
                     {{"function long of_set(ref string as_out, long al_in)",
                       [](Script& s) {
                         s.set_arg(1, String("set"));
                         s.answer(s.arg(2));
                       }},
                      {"function long of_run()", [](Script& s) {
                         Value text = String("before");
                         Value r = s.call(s.this_ref(), "of_set", ref(text), Integer(-2));
                         EXPECT_EQ(r.type(), kTypeLong);
                         // The answer is -2 only if the ref write reached `text`; otherwise it is
                         // 0.
                         s.answer(Long(text.str() == "set" ? r.as_int32() : 0));
                       }}});
  EXPECT_EQ(call(object_of(c), "of_run").as_int32(), -2);
}

// Create and destroy in the ancestor form hand over to the ancestor's; the
// constructor still runs once.
TEST_F(CallsTest, AncestorFormRunsTheConstructorOnce) {
  // A static local lets the capture-free constructor lambda count calls without capturing
  // anything.
  static int constructed = 0;
  register_host_class("t_ancestorform", [] {
    return HostClassBuilder("t_ancestorform", "nonvisualobject")
        .form(CreateForm::kAncestor)
        .script(19, "event long constructor()", [](Script&) { ++constructed; })
        .build();
  });
  // The ancestor here has no create of its own, yet creation completes with a valid object.
  register_host_class("t_rootless", [] {
    return HostClassBuilder("t_rootless", "quillobject").form(CreateForm::kAncestor).build();
  });
  // Reset here because the static keeps its value across repeated runs of the test.
  constructed = 0;
  Value o = create("t_ancestorform");
  EXPECT_EQ(constructed, 1);
  // An ancestor without create: creation completes.
  EXPECT_TRUE(is_valid(create("t_rootless")));
}

// enter_ancestor runs the ancestor's constructor first and returns its answer, so the own part
// records "own 5" after "ancestor".
TEST_F(CallsTest, ExtendingConstructorRunsTheAncestorsFirst) {
  std::vector<std::string> order;
  declare("t_cbase", "nonvisualobject", {{"event long constructor()", [&](Script& s) {
                                            order.push_back("ancestor");
                                            s.answer(Long(5));
                                          }}});
  Class* d = declare("t_cderived", "t_cbase",
                     {{"event long constructor()", [&](Script& s) {
                         Value ancestorreturnvalue = s.enter_ancestor(19);
                         order.push_back("own " + std::to_string(ancestorreturnvalue.as_int32()));
                       }}});
  // Creating the object runs both constructors; the result itself is not needed.
  object_of(d);
  EXPECT_EQ(order, (std::vector<std::string>{"ancestor", "own 5"}));
}

}  // namespace
}  // namespace qmrt::testing
