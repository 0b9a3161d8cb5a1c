/*
 * Drives run_scenario_text with JSON scenarios against the runtime fixture and checks three
 * things: the exit code (kExitOk, kExitFailed or kExitBadScript), the step lines printed to the
 * out stream, and fragments of the reasons written to the err stream. A system function and a host
 * setting registered at file scope give the system and host steps targets owned by these tests
 * alone. Each test keeps one runtime across its runs, so objects and declared classes persist
 * between calls to run. Scripts that declare classes therefore build a fresh class name per run.
 * Most tests pair a table of scripts with the fragment each must print and loop over it.
 */
#include "tools/qelrun/scenario.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "host/runtime/host_settings.h"
#include "host/runtime/system_functions.h"
#include "tests/support/runtime_fixture.h"
#include "tools/qelrun/commands.h"

// A system function and a host setting of this test alone, to drive the system
// step and the host-setting registry without depending on any layer's own.
QMRT_SYSTEM_FUNCTION(qelrun_test_twice, 1, 2) {
  // twice(ref long n [, string s]): doubles n, answers s repeated, fails on n = 13.
  if (c.arg(1).as_int32() == 13) return false;
  // Writes the doubled value back into the first argument, so a by-reference caller sees it: 21
  // comes back as 42, and 2 then 4 become 4 then 8 in the named-arguments test.
  c.set_arg(1, ::qmrt::Long(c.arg(1).as_int32() * 2));
  // The second argument is optional (arity 1 to 2): with it, "ab" is answered as "abab"; without
  // it, the answer is the empty string.
  std::string s(c.argc() == 2 ? c.arg(2).str() : "");
  // The answer is the function's result, which the system step reports as "result" and its
  // expectations compare against.
  c.answer(::qmrt::String(s + s));
  // Returning true reports success. The early false for 13 makes the step's status 0, which the
  // case-insensitive QELRUN_TEST_TWICE call expects.
  return true;
}

namespace {
// Written only by the setting below, so a test can read back what the host step applied. It is
// global, so a test resets it before use.
int g_test_setting = 0;
}  // namespace

// Registers the key with its shape, its default and a one-sentence description, the three strings
// the help test requires of every setting. The body gets the JSON value and returns an error text,
// or empty on success.
QMRT_HOST_SETTING(qelrun_test_setting, "INTEGER", "0", "A setting of the tests.") {
  // Rejects a non-integer before storing anything, so a refused value leaves the previous setting
  // in force.
  if (!value.is_number_integer()) return "expected a number";
  // Only an integer reaches here. For example, {"qelrun_test_setting": 6} stores 6.
  g_test_setting = value.get<int>();
  // An empty string means the value applied. Any other text becomes the reason apply_host_settings
  // reports.
  return "";
}

namespace qelrun {
namespace {

// Adds captured output streams to the runtime fixture, whose rt() lasts for the whole test.
// Objects, declared classes and journals therefore carry over from one run to the next.
class ScenarioTest : public qmrt::testing::RuntimeTest {
 protected:
  // Runs one scenario with default options and returns its exit code. Its step lines land in out_
  // and any reason lands in err_.
  int run(const std::string& text) {
    // Both streams are emptied first. Otherwise lines() and the reason checks would also see the
    // output of earlier runs in the same test.
    out_.str("");
    err_.str("");
    // RunOptions{} takes the defaults, so every scenario here controls its behaviour only through
    // its own "host" settings.
    return run_scenario_text(rt(), text, RunOptions{}, out_, err_);
  }
  // The step lines printed, parsed.
  std::vector<Json> lines() {
    // Splits out_ into lines and parses each one, so every printed step line must be exactly one
    // JSON document.
    std::vector<Json> r;
    std::istringstream in(out_.str());
    // One element per line in print order, so lines()[i] is the step with index i among those that
    // printed.
    for (std::string l; std::getline(in, l);) r.push_back(Json::parse(l));
    return r;
  }
  // out_ holds step lines and err_ holds the reason for a bad script. They stay separate so
  // lines() never parses an error message.
  std::ostringstream out_, err_;
};

// Each malformed script must stop with kExitBadScript and a reason containing the given fragment.
// The cases cover the document, steps, keys, names, arguments, host settings, declarations and
// expectations.
TEST_F(ScenarioTest, BadScriptsStopWithExitCodeTwoAndAReason) {
  // A script and a substring its error message must contain. Only part of the message is matched,
  // so its wording around the fragment may vary.
  struct Case {
    const char* script;
    const char* reason;  // part of the message
  };
  // The NUL cases check that a name containing NUL is matched in full, so "n_cst_string" followed
  // by NUL and more text is unknown rather than resolved by its prefix.
  const Case kCases[] = {
      {"not json", "no JSON"},
      {"[]", "a scenario is an object"},
      {R"({"steps": {}})", "\"steps\""},
      {R"({"steps": [], "hosts": {}})", "unknown key \"hosts\""},
      {R"({"steps": [{"frobnicate": 1}]})", "step 1: unknown step"},
      {R"({"steps": [{"create": "a", "call": "b"}]})", "does one thing"},
      {R"({"steps": [{"create": "n_cst_returnattrib", "ass": "r"}]})", "unknown key \"ass\""},
      {R"({"steps": [{"create": "no_such_class"}]})", "unknown class \"no_such_class\""},
      // A name with NUL in it is unknown, not the class its text before the NUL names.
      {R"({"steps": [{"create": "n_cst_string\u0000garbage"}]})",
       R"(unknown class "n_cst_string\u0000garbage")"},
      {R"({"steps": [{"call": "classname", "class": "n_cst_string\u0000"}]})",
       R"(unknown class "n_cst_string\u0000")"},
      {R"({"steps": [{"declare": "n_x\u0000y", "ancestor": "nonvisualobject"}]})", "holds no NUL"},
      {R"({"steps": [{"call": "of_nothing", "class": "n_cst_returnattrib"}]})",
       "no function or event of_nothing"},
      {R"({"steps": [{"call": "classname", "class": "n_cst_returnattrib", "args": [{"type": "long", "value": 1}]}]})",
       "takes (long)"},
      {R"({"steps": [{"call": "classname", "on": "r"}]})", "no object is named \"r\""},
      {R"({"steps": [{"call": "classname"}]})", "no global function \"classname\""},
      {R"({"steps": [{"call": "f_setplatform"}]})", "takes 2 arguments, not 0"},
      {R"({"steps": [{"call": "classname", "on": "r", "class": "n_cst_color"}]})", "give \"on\""},
      {R"({"steps": [{"call": "triggerevent", "class": "n_cst_color", "args": [{"type": "long", "value": 1}]}]})",
       "does not convert to string"},
      {R"({"steps": [{"call": "triggerevent", "class": "n_cst_color",
                      "args": [{"type": "string", "value": "x", "ref": true}]}]})",
       "not passed by reference"},
      {R"({"host": {"bogus": 1}, "steps": []})", "unknown host setting \"bogus\""},
      {R"({"host": {"on_error": "maybe"}, "steps": []})", "on_error: expected \"stop\" or \"go\""},
      {R"({"host": {"globals": {"gi_x": "integr = 3"}}, "steps": []})", "unknown type integr"},
      {R"({"steps": [{"host": {"message_boxes": [4]}}]})", "button numbers"},
      {R"({"steps": [{"get": "nothing", "class": "n_cst_returnattrib"}]})", "no instance variable nothing"},
      {R"({"steps": [{"set": "brown", "class": "qel_n_cst_color", "value": {"type": "long", "value": 1}}]})",
       "constant"},
      {R"({"steps": [{"set": "ii_rc", "class": "n_cst_returnattrib", "value": {"type": "string", "value": "1"}}]})",
       "does not convert to integer"},
      {R"({"steps": [{"get": "gnv_app", "global": true}]})", "no global gnv_app"},
      {R"({"steps": [{"create": "n_cst_returnattrib", "expect": {"stat": 1}}]})", "unknown key \"stat\""},
      {R"({"steps": [{"get": "ii_rc", "class": "n_cst_returnattrib", "expect": {"type": "integer"}}]})",
       "needs a \"value\""},
      {R"({"steps": [{"system": "no_such_function"}]})", "no system function"},
      {R"({"steps": [{"system": "qelrun_test_twice"}]})", "takes 1 to 2 arguments"},
      {R"({"steps": [{"declare": "n_x", "ancestor": "no_such_class"}]})", "unknown ancestor"},
      {R"({"steps": [{"declare": "n_cst_returnattrib", "ancestor": "nonvisualobject"}]})", "exists already"},
      {R"({"steps": [{"declare": "n_x", "ancestor": "nonvisualobject", "scripts": {"a": "function of_a("}}]})",
       "script \"a\""},
      {R"j({"steps": [{"declare": "n_x", "ancestor": "nonvisualobject", "scripts": {"a":
          {"declaration": "function long of_a()", "answer": {"type": "string", "value": "x"}}}}]})j",
       "the answer is no long"},
      {R"j({"steps": [{"declare": "n_x", "ancestor": "nonvisualobject", "scripts": {"a":
          {"declaration": "function long of_a(long al)", "args": {"1": {"type": "long", "value": 1}}}}}]})j",
       "no by-reference argument"},
      {R"({"steps": [{"declare": "n_x", "ancestor": "nonvisualobject", "variables": {"il_x": "long = abc"}}]})",
       "il_x"},
      // Declarations that would not fit: an array past the cap, a value past its type's range.
      {R"({"steps": [{"declare": "n_x", "ancestor": "nonvisualobject", "variables": {"il_x": "long[2147483647]"}}]})",
       "an array bound past 67108864 elements"},
      {R"({"steps": [{"declare": "n_x", "ancestor": "nonvisualobject", "variables": {"ii_x": "integer = 99999999999"}}]})",
       "out of its range"},
      {R"({"steps": [{"declare": "n_x", "ancestor": "nonvisualobject", "variables": {"ii_x": "integer = 32768"}}]})",
       "out of its range"},
      {R"({"steps": [{"calls": "n_cst_returnattrib.a"}]})", "no declared script"},
      {R"({"steps": [{"message_boxes": "shown"}]})", "\"asked\""},
      {R"({"steps": [{"trace": "recorded", "expect": [{"lvl": 31}]}]})", "unknown key \"lvl\""},
  };
  // The same runtime serves every case. A failed declaration must leave nothing behind, which the
  // final find_class check confirms for n_x.
  for (const auto& c : kCases) {
    // Every case must be refused as a bad script (exit 2 per the test's name), not run and failed.
    EXPECT_EQ(run(c.script), kExitBadScript) << c.script;
    // The script and the full error are printed on failure, so a changed message shows what it now
    // says.
    EXPECT_NE(err_.str().find(c.reason), std::string::npos) << c.script << "\n  said: " << err_.str();
  }
  // Anything after the document, behind a NUL byte (which ends the parser's input).
  for (std::string tail : {std::string("\0", 1), std::string("\0garbage", 8)}) {
    // The document {"steps": []} is 13 characters long, so the NUL after it sits at offset 13
    // whether or not other bytes follow it.
    EXPECT_EQ(run(R"({"steps": []})" + tail), kExitBadScript);
    // The error must name the offset of the NUL, so trailing data behind it is reported rather
    // than silently ignored.
    EXPECT_NE(err_.str().find("NUL byte at offset 13"), std::string::npos) << err_.str();
  }
  // Every class of those failed declarations is still free to declare.
  EXPECT_EQ(rt().find_class("n_x"), nullptr);
}

// A bad step stops the run at that point, but the lines of steps already run stay printed.
TEST_F(ScenarioTest, ABadStepStopsTheRunAfterTheLinesBeforeIt) {
  // Step 3 names the unknown object "nobody", so the run stops there and step 4 never creates
  // "never".
  EXPECT_EQ(run(R"({"steps": [{"create": "n_cst_returnattrib", "as": "r"},
                              {"get": "ii_rc", "on": "r", "expect": {"type": "integer", "value": 0}},
                              {"get": "ii_rc", "on": "nobody"},
                              {"create": "n_cst_returnattrib", "as": "never"}]})"),
            kExitBadScript);
  // Only steps 1 and 2 printed lines; the bad step and everything after it printed nothing to
  // out_.
  ASSERT_EQ(lines().size(), 2u);
  // The reason names the step by its 1-based number and its kind, so "step 3 (get)" refers to the
  // third step.
  EXPECT_NE(err_.str().find("step 3 (get)"), std::string::npos) << err_.str();
}

// A failed expectation marks only its own step as not ok. Later steps still run, and the run exits
// with kExitFailed (1).
TEST_F(ScenarioTest, AFailedExpectationLetsTheRestRunAndExitsOne) {
  // ii_rc starts at -99, so expecting -98 fails at "value". A plain classname passes, and
  // expecting status 0 of a call that succeeds fails at "status".
  EXPECT_EQ(run(R"({"steps": [
      {"get": "ii_rc", "class": "n_cst_returnattrib", "expect": {"type": "integer", "value": -98}},
      {"call": "classname", "class": "n_cst_returnattrib"},
      {"call": "classname", "class": "n_cst_returnattrib", "expect": {"status": 0}}]})"),
            kExitFailed);
  auto l = lines();
  ASSERT_EQ(l.size(), 3u);
  // The first line carries ok false and a "differs" list naming where the value departed from the
  // expectation.
  EXPECT_FALSE(l[0]["ok"].get<bool>());
  EXPECT_EQ(l[0]["differs"][0]["at"], "value");
  // The actual value is reported whole, with its type. Here it is the -99 that ii_rc starts with.
  EXPECT_EQ(l[0]["differs"][0]["actual"]["value"], -99);
  EXPECT_TRUE(l[1]["ok"].get<bool>());
  // The third step's difference is in "status", not in the result, because only status was
  // expected.
  EXPECT_EQ(l[2]["differs"][0]["at"], "status");
  // The class-level get and calls leave no instance alive, so only the two objects the runtime
  // always holds remain.
  EXPECT_EQ(rt().live_object_count(), 2u) << "the message and error objects only";
}

// A ref argument comes back changed in the step line's "args", keyed by its 1-based position.
// Function names are matched without regard to case.
TEST_F(ScenarioTest, SystemFunctionsTakeAndGiveBackArguments) {
  // The first call doubles 21 to 42 and answers "ab" twice. The upper-case name finds the same
  // function, and 13 makes it fail with status 0.
  EXPECT_EQ(run(R"({"steps": [
      {"system": "qelrun_test_twice", "args": [{"type": "long", "value": 21, "ref": true}, {"type": "string", "value": "ab"}],
       "expect": {"result": {"type": "string", "value": "abab"}, "args": {"1": {"type": "long", "value": 42}}}},
      {"system": "QELRUN_TEST_TWICE", "args": [{"type": "long", "value": 13}], "expect": {"status": 0}}]})"),
            kExitOk)
      << out_.str() << err_.str();
  auto l = lines();
  // The returned argument sits under "args" with the key "1", the position the function wrote with
  // set_arg(1, ...).
  EXPECT_EQ(l[0]["args"]["1"]["value"], 42);
  // A system function returning false reports status 0 in its line, and the expectation of status
  // 0 makes that step pass.
  EXPECT_EQ(l[1]["status"], 0);
}

// The "host" object at the top applies before the steps. A host step applies again mid-run, and
// the test's own setting is reached by name like the built-in "trace".
TEST_F(ScenarioTest, HostSettingsOfAnyLayerApplyByName) {
  // The global outlives earlier tests, so it is reset to prove the value comes from this run.
  g_test_setting = 0;
  EXPECT_EQ(
      run(R"({"host": {"qelrun_test_setting": 5}, "steps": [{"host": {"qelrun_test_setting": 6, "trace": true}}]})"),
      kExitOk)
      << err_.str();
  // 6 rather than 5 shows that the step's host setting applied after the scenario-level one.
  EXPECT_EQ(g_test_setting, 6);
  // "trace" from the same host step set the runtime context's flag.
  EXPECT_TRUE(rt().context().trace);
  // Every key is checked before any applies.
  EXPECT_EQ(qmrt::apply_host_settings(rt(), nlohmann::json::parse(R"({"qelrun_test_setting": 7, "zz": 1})")),
            "unknown host setting \"zz\"");
  // The unknown "zz" refused the whole object, so the 7 beside it never applied and 6 remains.
  EXPECT_EQ(g_test_setting, 6);
  // A valid object returns the empty string and applies, moving the setting to 7.
  EXPECT_EQ(qmrt::apply_host_settings(rt(), nlohmann::json::parse(R"({"qelrun_test_setting": 7})")), "");
  EXPECT_EQ(g_test_setting, 7);
}

// Objects left alive at the end of the scenario are not destroyed by run_scenario_text itself. The
// declared class's destructor answer and its of_get returning "r" must keep working.
TEST_F(ScenarioTest, DeclaredObjectsMayOutliveTheScenario) {
  // The runtime ends after the scenario and destroys what is left: the declared
  // destructor then runs with nothing recorded or held any more.
  EXPECT_EQ(run(R"j({"steps": [
      {"create": "n_cst_returnattrib", "as": "r"},
      {"declare": "n_cst_lingering", "ancestor": "n_cst_returnattrib",
       "variables": {"inv_other": "n_cst_returnattrib"},
       "scripts": {"destructor": {"declaration": "event long destructor()", "answer": {"type": "long", "value": 1}},
                   "get": {"declaration": "function n_cst_returnattrib of_get()", "answer": {"type": "object", "value": "r"}}}},
      {"create": "n_cst_lingering", "as": "l"},
      {"call": "of_get", "on": "l", "as": "same", "expect": {"result": {"type": "object", "value": "r"}}},
      {"get": "inv_other", "on": "l", "as": "inner"},
      {"get": "ii_rc", "on": "inner", "expect": {"type": "integer", "value": -99}}]})j"),
            kExitOk)
      << out_.str() << err_.str();
  // r and l, together with the instance held in inv_other, remain beyond the runtime's two
  // baseline objects after the run returns.
  EXPECT_GT(rt().live_object_count(), 2u);
}

// A system step's result is checked against each form of expectation: op comparisons, not, one_of,
// nonempty, contains, starts_with and matches. A wrong expectation fails the step, while a
// malformed one is a bad script.
TEST_F(ScenarioTest, ExpectationsCompare) {
  struct Case {
    // The text after "system": in the step, that is the function name followed by its "args" key.
    const char* call;  // a system step's function and arguments
    const char* expect;
    bool ok;
  };
  // upper of "abc" answers "ABC", so contains "b" fails and contains "B" passes: the text
  // comparisons respect case.
  const char* three = R"("upper", "args": [{"type": "string", "value": "abc"}])";
  // len of "abc" answers 3, the number the op cases compare with: > 0, >= 3 and = 3 pass, while <
  // 0, <= 2 and <> 3 fail.
  const char* len3 = R"("len", "args": [{"type": "string", "value": "abc"}])";
  // A null argument gives a null result. Both < 0 and <> 0 then fail, yet not of < 0 passes, so
  // null meets no comparison.
  const char* len_null = R"("len", "args": [{"type": "string", "value": null}])";
  // The empty answer shows nonempty false passing and contains "" passing, while contains "" on a
  // null text fails.
  const char* empty = R"("upper", "args": [{"type": "string", "value": ""}])";
  const Case kCases[] = {
      {len3, R"({"op": "<", "value": 0})", false},
      {len3, R"({"op": ">", "value": 0})", true},
      {len3, R"({"op": ">=", "value": 3})", true},
      {len3, R"({"op": "<=", "value": 2})", false},
      {len3, R"({"op": "=", "value": 3})", true},
      {len3, R"({"op": "<>", "value": 3})", false},
      {len3, R"({"op": "<", "type": "double", "value": 3.5})", true},
      {len3, R"({"not": {"type": "long", "value": 1}})", true},
      {len3, R"({"not": {"op": ">", "value": 0}})", false},
      {len3, R"({"one_of": [{"type": "long", "value": 1}, {"op": ">", "value": 2}]})", true},
      {len3, R"({"one_of": [{"type": "long", "value": 1}, {"type": "long", "value": 2}]})", false},
      {len_null, R"({"op": "<", "value": 0})", false},
      {len_null, R"({"op": "<>", "value": 0})", false},
      {len_null, R"({"not": {"op": "<", "value": 0}})", true},
      {three, R"({"nonempty": true})", true},
      {three, R"({"op": "<", "value": "B"})", true},
      {empty, R"({"nonempty": true})", false},
      {empty, R"({"nonempty": false})", true},
      {three, R"({"contains": "B"})", true},
      {three, R"({"contains": "b"})", false},
      {three, R"({"starts_with": "AB"})", true},
      {three, R"({"starts_with": "BC"})", false},
      {three, R"({"starts_with": "ABCD"})", false},
      {three, R"({"matches": "^A.C$"})", true},
      {three, R"({"matches": "B"})", true, },
      {three, R"({"matches": "^B"})", false},
      {three, R"({"not": {"contains": "Z"}})", true},
      {empty, R"({"contains": ""})", true},
      {R"("upper", "args": [{"type": "string", "value": null}])", R"({"contains": ""})", false},
      {R"("upper", "args": [{"type": "string", "value": null}])", R"({"not": {"matches": "x"}})", true},
      {R"("upper", "args": [{"type": "string", "value": "café"}])", R"({"matches": "Fé$"})", true},
      // A long text: matched without recursing per character.
      {R"("fill", "args": [{"type": "string", "value": "ab"}, {"type": "long", "value": 400000}])",
       R"({"matches": "^(a|b)*$"})", true},
  };
  // Each case wraps the call and the expectation into a one-step script. A passing expectation
  // exits 0 and a failing one exits 1.
  for (const auto& c : kCases) {
    // The expectation is placed under "result", so it applies to the function's answer alone.
    const std::string script =
        std::string(R"({"steps": [{"system": )") + c.call + R"(, "expect": {"result": )" + c.expect + "}}]}";
    EXPECT_EQ(run(script), c.ok ? kExitOk : kExitFailed) << script << "\n" << out_.str() << err_.str();
    // Only failed runs that printed a line are checked, because the echo of the expectation
    // appears in "differs".
    if (!c.ok && !lines().empty()) {
      // The failed step echoes the expectation exactly as written, parsed back to JSON, so a
      // reader sees the form that failed.
      EXPECT_EQ(lines()[0]["differs"][0]["expected"], Json::parse(c.expect));
    }
  }
  // Expectations that are malformed rather than unmet: an unknown op, missing value, empty one_of,
  // a non-boolean nonempty, extra keys, text tests on a number, and regular expressions the
  // matcher refuses.
  const char* kBad[][2] = {
      {R"({"op": "~", "value": 0})", "\"op\" is one of"},
      {R"({"op": "<"})", "needs a \"value\""},
      {R"({"one_of": []})", "lists expectations"},
      {R"({"nonempty": 1})", "true or false"},
      {R"({"not": {"type": "long", "value": 1}, "also": 1})", "unknown key \"also\""},
      {R"({"one_of": [{"type": "long", "value": 3}, {"op": "?", "value": 1}]})", "\"op\" is one of"},
      {R"({"contains": "3"})", "asked of strings"},
      {R"({"contains": 3})", "is a text"},
      {R"({"contains": "ā"})", "up to U+00FF"},
      {R"({"matches": "("})", "no regular expression"},
      {R"({"matches": "(a)\\1"})", "no regular expression"},
      {R"j({"matches": "a(?=b)"})j", "no regular expression (invalid perl operator: (?=)"},
      {R"({"starts_with": "a", "contains": "b"})", "unknown key"},
  };
  // Every malformed expectation is tested against the len call, so some reasons, such as "asked of
  // strings", come from the mismatch with its long result.
  for (const auto& [expect, reason] : kBad) {
    const std::string script =
        std::string(R"({"steps": [{"system": )") + len3 + R"(, "expect": {"result": )" + expect + "}}]}";
    // Malformed expectations stop the run as a bad script instead of failing the step.
    EXPECT_EQ(run(script), kExitBadScript) << script;
    EXPECT_NE(err_.str().find(reason), std::string::npos) << script << "\n  said: " << err_.str();
  }
  // isnull answers a boolean, and ordering booleans with "<" is refused as a bad script.
  EXPECT_EQ(run(R"({"steps": [{"system": "isnull", "args": [{"type": "long", "value": 1}],
                               "expect": {"result": {"op": "<", "value": true}}}]})"),
            kExitBadScript);
  // The reason names the lack of an order on the value's type.
  EXPECT_NE(err_.str().find("no order"), std::string::npos) << err_.str();
  // nonempty applies only to texts, so asking it of a boolean result is also a bad script.
  EXPECT_EQ(run(R"({"steps": [{"system": "isnull", "args": [{"type": "long", "value": 1}],
                               "expect": {"result": {"nonempty": true}}}]})"),
            kExitBadScript);
}

// Elements of an expected array may be expectations of any form; the array
// must still be as long as the expectation and of its element type.
TEST_F(ScenarioTest, ArrayElementsMayBeExpectations) {
  // Each call yields n_cst_lines1, n_cst_lines2, and so on, because the runtime survives between
  // runs.
  int declared = 0;  // a class is declared once in a runtime: each script its own
  // Returns the declare and create steps ending in a comma, so the caller appends the of_lines
  // call as the next step.
  auto declare = [&declared] {
    const std::string name = "n_cst_lines" + std::to_string(++declared);
    return R"j({"declare": ")j" + name + R"j(", "ancestor": "nonvisualobject",
      "scripts": {"lines": {"declaration": "public function string[] of_lines()",
                            "answer": {"type": "string[]", "value": ["08:15 start", "08:16 stop"]}}}},
      {"create": ")j" + name + R"j(", "as": "l"},)j";
  };
  struct Case {
    const char* expect;
    bool ok;
  };
  // The answer is ["08:15 start", "08:16 stop"]. A one-element expectation fails on length, and
  // long[] and any[] fail on the element type, even where every element would match.
  const Case kCases[] = {
      {R"j({"type": "string[]", "value": [{"starts_with": "08:15"}, {"matches": "^\\d\\d:\\d\\d stop$"}]})j", true},
      {R"j({"type": "string[]", "value": ["08:15 start", {"contains": "stop"}]})j", true},
      {R"j({"type": "string[]", "value": ["08:15 start", {"contains": "go"}]})j", false},
      {R"j({"type": "string[]", "value": [{"contains": "start"}]})j", false},
      {R"j({"type": "long[]", "value": [{"op": ">", "value": 0}, 1]})j", false},
      {R"j({"type": "any[]", "value": [{"contains": "start"}, {"type": "string", "value": "08:16 stop"}]})j", false},
  };
  // Each case declares its own class, creates it as "l", then calls of_lines with the expected
  // result.
  for (const auto& c : kCases) {
    const std::string script = R"j({"steps": [)j" + declare() + R"j({"call": "of_lines", "on": "l", "expect": {"result": )j" +
                               c.expect + "}}]}";
    // A matching array exits 0 and a mismatch exits 1, with the expectation printed to locate the
    // failing case.
    EXPECT_EQ(run(script), c.ok ? kExitOk : kExitFailed) << c.expect << "\n" << out_.str() << err_.str();
  }
  // contains 1 is no text, so an element expectation that is malformed makes the whole script bad
  // even inside an array.
  const std::string bad = R"j({"steps": [)j" + declare() +
                          R"j({"call": "of_lines", "on": "l", "expect": {"result": {"type": "string[]", "value": [{"contains": 1}, "x"]}}}]})j";
  EXPECT_EQ(run(bad), kExitBadScript);
}

// A declared script's answer by a table: the first row whose arguments meet
// its expectations answers; the last row without arguments is the default.
TEST_F(ScenarioTest, AnswerTablesAnswerByTheArguments) {
  // of_take's table: index 2 answers -1; an index above 10 with a text starting "b" answers 9;
  // otherwise the default row answers 1. of_describe has a table with no default row.
  const std::string declare = R"j({"declare": "n_cst_stock", "ancestor": "nonvisualobject",
      "scripts": {"take": {"declaration": "public function integer of_take(long al_index, string as_what)",
        "answer": [{"args": [{"type": "long", "value": 2}], "answer": {"type": "long", "value": -1}},
                   {"args": [{"op": ">", "value": 10}, {"starts_with": "b"}], "answer": {"type": "integer", "value": 9}},
                   {"answer": {"type": "integer", "value": 1}}]},
                  "nodefault": {"declaration": "public function string of_describe(string as_what)",
        "answer": [{"args": [{"type": "string", "value": "x.coltype"}], "answer": {"type": "string", "value": "long"}}]}}},
      {"create": "n_cst_stock", "as": "s"})j";
  // Builds one of_take call step with a leading comma and the integer result it expects, for
  // appending after the declaration.
  auto take = [](int index, const char* what, int answer) {
    return R"j(,{"call": "of_take", "on": "s", "args": [{"type": "long", "value": )j" + std::to_string(index) +
           R"j(}, {"type": "string", "value": ")j" + what + R"j("}], "expect": {"result": {"type": "integer", "value": )j" +
           std::to_string(answer) + "}}}";
  };
  // Traced: (1, bolt) gives 1 by default, (2, bolt) gives -1, (12, bolt) gives 9, and (12, nut)
  // fails starts_with "b" and gives 1. The four calls account for the calls expectation of 4.
  EXPECT_EQ(run(R"j({"steps": [)j" + declare + take(1, "bolt", 1) + take(2, "bolt", -1) + take(12, "bolt", 9) +
                take(12, "nut", 1) + R"j(,
      {"call": "of_describe", "on": "s", "args": [{"type": "string", "value": "x.coltype"}],
       "expect": {"result": {"type": "string", "value": "long"}}},
      {"call": "of_describe", "on": "s", "args": [{"type": "string", "value": "x.width"}],
       "expect": {"result": {"type": "string", "value": ""}}, "comment": "no row: the initial value"},
      {"calls": "n_cst_stock.take", "expect": 4}]})j"),
            kExitOk)
      << out_.str() << err_.str();
  // Malformed tables: an empty one, a defaultless row before the last, more arguments than the
  // declaration's two, a bad op, a row without an answer, an answer of the wrong type, and an
  // unknown key.
  const char* kBad[][2] = {
      {R"j([])j", "an answer table lists"},
      {R"j([{"answer": {"type": "integer", "value": 1}}, {"args": [], "answer": {"type": "integer", "value": 2}}])j",
       "only the last row"},
      {R"j([{"args": [{"type": "long", "value": 1}, {"type": "string", "value": ""}, {"type": "long", "value": 1}],
            "answer": {"type": "integer", "value": 1}}])j", "at most 2"},
      {R"j([{"args": [{"op": "?", "value": 1}], "answer": {"type": "integer", "value": 1}}])j", "\"op\" is one of"},
      {R"j([{"args": [{"type": "long", "value": 1}]}])j", "an answer table lists"},
      {R"j([{"args": [], "answer": {"type": "string", "value": "x"}}])j", "the answer is no integer"},
      {R"j([{"when": [], "answer": {"type": "integer", "value": 1}}])j", "unknown key \"when\""},
  };
  // Every bad table reuses n_cst_badstock. That works only because a refused declaration leaves
  // the class undeclared.
  for (const auto& [table, reason] : kBad) {
    // A bad declaration declares nothing, so the name is free for the next.
    const std::string script = std::string(R"j({"steps": [{"declare": "n_cst_badstock", "ancestor": "nonvisualobject",
        "scripts": {"take": {"declaration": "public function integer of_take(long al_index, string as_what)",
                             "answer": )j") + table + "}}}]}";
    // A malformed answer table is refused at declaration time, before any call could reach it.
    EXPECT_EQ(run(script), kExitBadScript) << table;
    EXPECT_NE(err_.str().find(reason), std::string::npos) << table << "\n  said: " << err_.str();
  }
}

// Calls are recorded with their object: a calls step may keep to one object,
// and the journal holds every call in the order made, across objects.
TEST_F(ScenarioTest, CallsPerObjectAndTheJournal) {
  // a pings 1 and 3, while b pings 2 and pongs. Resetting b's calls leaves a's 2. The journal
  // keeps all four entries in order, and b's entries outlive its destroy.
  EXPECT_EQ(run(R"j({"steps": [
      {"declare": "n_cst_probe", "ancestor": "nonvisualobject",
       "scripts": {"ping": "public function integer of_ping(long al_n)", "pong": "public subroutine of_pong()"}},
      {"create": "n_cst_probe", "as": "a"},
      {"create": "n_cst_probe", "as": "b"},
      {"call": "of_ping", "on": "a", "args": [{"type": "long", "value": 1}]},
      {"call": "of_ping", "on": "b", "args": [{"type": "long", "value": 2}]},
      {"call": "of_pong", "on": "b"},
      {"call": "of_ping", "on": "a", "args": [{"type": "long", "value": 3}]},
      {"calls": "n_cst_probe.ping", "on": "a", "expect": [[{"type": "long", "value": 1}], [{"type": "long", "value": 3}]]},
      {"calls": "n_cst_probe.ping", "on": "b", "expect": 1, "reset": true},
      {"calls": "n_cst_probe.ping", "expect": 2, "comment": "a's calls stay"},
      {"destroy": "b"},
      {"journal": "recorded", "expect": [
        {"on": "a", "script": "n_cst_probe.ping", "args": [{"type": "long", "value": 1}]},
        {"on": "b", "script": "N_CST_PROBE.PING"},
        {"on": "b", "script": "n_cst_probe.pong", "args": []},
        {"args": [{"op": ">", "value": 2}]}]},
      {"journal": "recorded", "on": "a", "expect": [{"args": [{"type": "long", "value": 1}]}, {"args": [{"type": "long", "value": 3}]}]},
      {"journal": "recorded", "only": ["n_cst_probe.pong"], "expect": [{"on": "b"}], "reset": true},
      {"journal": "recorded", "expect": 3},
      {"journal": "recorded", "reset": true},
      {"journal": "recorded", "expect": []}]})j"),
            kExitOk)
      << out_.str() << err_.str();
  // Here the only recorded call is made on an instance the step creates from the class, so the
  // journal's "on" cannot be "a" and the step fails.
  EXPECT_EQ(run(R"j({"steps": [
      {"declare": "n_cst_probe2", "ancestor": "nonvisualobject", "scripts": {"ping": "public subroutine of_ping()"}},
      {"call": "of_ping", "class": "n_cst_probe2"},
      {"journal": "recorded", "expect": [{"on": "a"}]}]})j"),
            kExitFailed);
  // An object the scenario never named is shown as its class name followed by "#". The rfind at
  // position 0 checks that prefix.
  EXPECT_EQ(lines()[2]["differs"][0]["actual"].get<std::string>().rfind("n_cst_probe2#", 0), 0u) << out_.str();
  // Malformed journal and calls steps: an unknown journal mode, an "only" naming an undeclared
  // script, an unknown entry key, a non-text "on", and a calls step on an unknown name.
  const char* kBad[][2] = {
      {R"j({"journal": "logged"})j", "write {\"journal\": \"recorded\""},
      {R"j({"journal": "recorded", "only": ["n_cst_none.x"]})j", "\"only\" lists declared scripts"},
      {R"j({"journal": "recorded", "expect": [{"object": "a"}]})j", "unknown key \"object\""},
      {R"j({"journal": "recorded", "expect": [{"on": 1}]})j", "is a text"},
      {R"j({"calls": "n_cst_probe.ping", "on": "nobody"})j", "no object is named \"nobody\""},
  };
  // Each bad step runs alone in its own script and must be refused with its reason.
  for (const auto& [step, reason] : kBad) {
    const std::string script = std::string(R"j({"steps": [)j") + step + "]}";
    EXPECT_EQ(run(script), kExitBadScript) << step;
    EXPECT_NE(err_.str().find(reason), std::string::npos) << step << "\n  said: " << err_.str();
  }
}

// "as" binds a step's result or argument to a name, and "from" reads it back in later arguments,
// values and expectations.
TEST_F(ScenarioTest, NamedResultsAndArgumentsFeedLaterSteps) {
  // up is "ABC", so lower gives "abc". The first twice doubles 2 and binds the result as n, so the
  // next doubles 4 to 8. Since ii_rc starts as rc (-99), "not from rc" then passes.
  EXPECT_EQ(run(R"({"steps": [
      {"system": "upper", "args": [{"type": "string", "value": "abc"}], "as": "up"},
      {"system": "lower", "args": [{"from": "up"}], "expect": {"result": {"type": "string", "value": "abc"}}},
      {"system": "upper", "args": [{"type": "string", "value": "abc"}], "expect": {"result": {"from": "up"}}},
      {"system": "qelrun_test_twice", "args": [{"type": "long", "value": 2, "ref": true, "as": "n"}]},
      {"system": "qelrun_test_twice", "args": [{"from": "n", "ref": true}],
       "expect": {"args": {"1": {"type": "long", "value": 8}}}},
      {"create": "n_cst_returnattrib", "as": "r"},
      {"get": "ii_rc", "on": "r", "as": "rc"},
      {"set": "ii_rc", "on": "r", "value": {"from": "n"}},
      {"get": "ii_rc", "on": "r", "expect": {"op": "=", "from": "n"}},
      {"get": "ii_rc", "on": "r", "expect": {"not": {"from": "rc"}}}]})"),
            kExitOk)
      << out_.str() << err_.str();
  // A "from" naming nothing bound is a bad script, not a null value.
  EXPECT_EQ(run(R"({"steps": [{"system": "lower", "args": [{"from": "nobody"}]}]})"), kExitBadScript);
  EXPECT_NE(err_.str().find("nothing is named \"nobody\""), std::string::npos) << err_.str();
  // A "from" argument also giving "type" is refused, so a bound value always keeps its own type.
  EXPECT_EQ(run(R"({"steps": [{"system": "upper", "args": [{"type": "string", "value": "a"}], "as": "u"},
                              {"system": "lower", "args": [{"from": "u", "type": "string"}]}]})"),
            kExitBadScript);
}

// Events are found by name regardless of case. An undeclared or unscripted event answers -1 with
// the note "unscripted event", and a failing script gives status 0.
TEST_F(ScenarioTest, EventsTriggerByNameAsTriggereventDoes) {
  EXPECT_EQ(run(R"j({"steps": [
      {"declare": "n_cst_events", "ancestor": "nonvisualobject",
       "scripts": {"ran": "event ue_ran()", "quiet": {"declaration": "event ue_quiet()", "scripted": false},
                   "broken": {"declaration": "event ue_broken()", "fail": true}}},
      {"create": "n_cst_events", "as": "e"},
      {"event": "UE_RAN", "on": "e", "as": "rc", "expect": {"result": {"type": "integer", "value": 1}}},
      {"event": "ue_quiet", "on": "e", "expect": {"result": {"type": "integer", "value": -1}}},
      {"event": "ue_validation", "on": "e", "expect": {"result": {"type": "integer", "value": -1}}},
      {"event": "ue_validation", "class": "n_cst_returnattrib", "expect": {"result": {"op": "<", "value": 0}}},
      {"event": "ue_broken", "on": "e", "expect": {"status": 0}},
      {"calls": "n_cst_events.ran", "expect": 1}]})j"),
            kExitOk)
      << out_.str() << err_.str();
  // Line indices count the declare and create steps: l[2] is UE_RAN, l[3] ue_quiet and l[4]
  // ue_validation on e.
  auto l = lines();
  // A scripted event that ran carries no note, unlike the unscripted ones below.
  EXPECT_FALSE(l[2].contains("note"));
  EXPECT_EQ(l[3]["note"], "unscripted event");
  EXPECT_EQ(l[4]["note"], "unscripted event");
  // An event step with neither "on" nor "class" has nothing to trigger on and is a bad script.
  EXPECT_EQ(run(R"({"steps": [{"event": "ue_x"}]})"), kExitBadScript);
}

// Events with arguments choose among same-named overloads by argument type, fill ref arguments,
// and answer a null any when unscripted or undeclared.
TEST_F(ScenarioTest, EventsWithArgumentsAnswerTheirOwnResult) {
  EXPECT_EQ(run(R"j({"steps": [
      {"declare": "n_cst_events", "ancestor": "nonvisualobject",
       "scripts": {"one": {"declaration": "event long ue_pick(long al)", "answer": {"type": "long", "value": 1}},
                   "two": {"declaration": "event long ue_pick(string as)", "answer": {"type": "long", "value": 2}},
                   "out": {"declaration": "event ue_fill(ref string as)", "args": {"1": {"type": "string", "value": "x"}}},
                   "quiet": {"declaration": "event long ue_quiet(long al)", "scripted": false}}},
      {"create": "n_cst_events", "as": "e"},
      {"event": "ue_pick", "on": "e", "args": [{"type": "string", "value": "a"}], "as": "picked",
       "expect": {"result": {"type": "long", "value": 2}}},
      {"event": "ue_fill", "on": "e", "args": [{"type": "string", "value": "", "ref": true}],
       "expect": {"args": {"1": {"type": "string", "value": "x"}}}},
      {"event": "ue_quiet", "on": "e", "args": [{"type": "long", "value": 1}],
       "expect": {"result": {"type": "any", "value": null}}},
      {"event": "ue_none", "class": "n_cst_returnattrib", "args": [],
       "expect": {"result": {"type": "any", "value": null}}}]})j"),
            kExitOk)
      << out_.str() << err_.str();
  // l[2] is ue_pick, where the string overload answered 2. l[4] and l[5] are the unscripted
  // ue_quiet and the undeclared ue_none.
  auto l = lines();
  EXPECT_FALSE(l[2].contains("note"));
  EXPECT_EQ(l[4]["note"], "unscripted event");
  EXPECT_EQ(l[5]["note"], "unscripted event");
  // Events of that name that take other arguments are a mistake of the script.
  EXPECT_EQ(run(R"j({"steps": [
      {"declare": "n_cst_events2", "ancestor": "nonvisualobject", "scripts": {"one": "event long ue_pick(long al)"}},
      {"event": "ue_pick", "class": "n_cst_events2", "args": [{"type": "long", "value": 1}, {"type": "long", "value": 2}]}]})j"),
            kExitBadScript);
  // The reason lists the argument types given, so the missing overload is named.
  EXPECT_NE(err_.str().find("no ue_pick of n_cst_events2 takes (long, long)"), std::string::npos) << err_.str();
}

// A window for the tests of paths: controls inside a tab, its page and a user object.
constexpr const char* kOrderWindow = R"({"open_windows": [{"class": "w_order", "controls": [
    {"name": "cb_ok", "class": "commandbutton"},
    {"name": "tab_1", "class": "tab", "controls": [{"name": "tabpage_1", "class": "userobject", "controls": [
        {"name": "uo_box", "class": "u_box", "ancestor": "userobject",
         "controls": [{"name": "sle_qty", "class": "singlelineedit", "text": "3"}]}]}]}]}]})";

// Controls are reached through dotted paths of names matched without regard to case, starting from
// an open window or from a bound name such as "win".
TEST_F(ScenarioTest, ControlsAreReachedByTheirPathOfNames) {
  // getparent of sle_qty answers the user object uo_box, which the expectation names by its path
  // from the window.
  EXPECT_EQ(run(std::string(R"({"host": )") + kOrderWindow + R"(, "steps": [
      {"get": "text", "on": "W_Order.TAB_1.tabpage_1.uo_box.sle_qty", "expect": {"type": "string", "value": "3"}},
      {"get": "w_order", "global": true, "as": "win"},
      {"get": "controls", "on": "win.tab_1", "as": "pages", "expect": {"type": "string[]", "value": ["tabpage_1"]}},
      {"call": "getparent", "on": "w_order.tab_1.tabpage_1.uo_box.sle_qty",
       "expect": {"result": {"type": "object", "value": "w_order.tab_1.tabpage_1.uo_box"}}}]})"),
            kExitOk)
      << out_.str() << err_.str();
  // Four steps, four lines: the get by path, the window bound as win, the tab's controls, and
  // getparent.
  auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  // A control is shown by its path from the nearest name the scenario gave.
  EXPECT_EQ(l[3]["result"]["value"], "win.tab_1.tabpage_1.uo_box") << l[3];
}

// Each case runs against the order window and must be refused with a reason that names the path
// part it could not follow or the value it could not pass.
TEST_F(ScenarioTest, PathsInspectionAndOverloadsRefuseWhatTheyCannotDo) {
  struct Case {
    const char* steps;
    const char* reason;
  };
  const Case kCases[] = {
      {R"([{"get": "text", "on": "w_order.tab_1.tabpage_2"}])",
       "w_order.tab_1 has no control \"tabpage_2\" (its controls: tabpage_1)"},
      {R"([{"get": "text", "on": "w_nothing.cb_ok"}])", "no object is named \"w_nothing\""},
      {R"([{"create": "n_cst_returnattrib", "as": "r"}, {"get": "text", "on": "r.cb_ok"}])",
       "r has no control \"cb_ok\" (it holds no controls)"},
      {R"([{"call": "classname", "class": "n_cst_color",
            "args": [{"type": "object", "value": "w_order.cb_cancel"}]}])", "has no control \"cb_cancel\""},
      {R"([{"get": "controls", "class": "n_cst_returnattrib"}])", "holds no controls"},
      {R"([{"get": "inv_head", "class": "n_cst_list"}])", "not public (a get with \"inspect\": true reads it)"},
      {R"([{"set": "inv_head", "class": "n_cst_list", "inspect": true, "value": {"type": "object", "value": null}}])",
       "unknown key \"inspect\" in a set step"},
      {R"([{"call": "of_getparentwindow", "class": "n_cst_dropdown",
            "args": [{"type": "object", "value": "w_order.cb_ok", "as_class": "n_cst_list"},
                     {"type": "object", "class": "window", "value": null, "ref": true}]}])",
       "cannot be passed as a n_cst_list"},
      {R"([{"call": "of_getparentwindow", "class": "n_cst_dropdown",
            "args": [{"type": "object", "value": "w_order.cb_ok", "as_class": "graphicobject"},
                     {"type": "object", "class": "window", "value": null, "ref": true}]}])",
       "the value is passed as a graphicobject"},
      {R"([{"system": "upper", "args": [{"type": "string", "value": "a", "as_class": "window"}]}])",
       "only an object is passed as a class"},
      {R"([{"declare": "n_x1", "ancestor": "nonvisualobject", "variables": {"il_x[]": "long"}},
           {"set": "il_x", "class": "n_x1", "value": {"type": "any[]", "value": [{"type": "integer", "value": 1},
                                                                              {"type": "string", "value": "x"}]}}])",
       "il_x cannot take the value: it element 2 does not convert to long"},
      {R"([{"declare": "n_x2", "ancestor": "nonvisualobject", "variables": {"il_x[]": "long"}},
           {"set": "il_x", "class": "n_x2", "value": {"type": "long", "value": 1}}])", "is no array"},
      {R"([{"get": "title", "on": "w_order", "expect": {"type": "long[]", "value": 3}}])", "(or null)"},
  };
  // The window from kOrderWindow is opened by the host settings before every case's steps run.
  for (const auto& c : kCases) {
    const std::string script = std::string(R"({"host": )") + kOrderWindow + R"(, "steps": )" + c.steps + "}";
    EXPECT_EQ(run(script), kExitBadScript) << c.steps;
    EXPECT_NE(err_.str().find(c.reason), std::string::npos) << c.steps << "\n  said: " << err_.str();
  }
}

// A name with an index steps into an element of an array, from a name the
// scenario gave or through an instance variable of any access, for on, get,
// set and object values alike.
TEST_F(ScenarioTest, ArrayElementsAreReachedByTheirIndex) {
  // Each call yields n_holder1, n_holder2, and so on. The holder creates h with arrays of objects
  // and structures, plus a and b as its first two items.
  int declared = 0;  // a class is declared once in a runtime: each script its own
  auto holder = [&declared] {
    const std::string name = "n_holder" + std::to_string(++declared);
    return R"({"declare": ")" + name + R"(", "ancestor": "nonvisualobject",
       "variables": {"inv_items[]": "n_cst_returnattrib", "istr_papers[]": "s_paperattrib", "ii_count": "integer",
                     "inv_one": "n_cst_returnattrib", "istr_setup": "s_pagesetupattrib",
                     "istr_setups[]": "s_pagesetupattrib"}},
      {"create": ")" + name + R"(", "as": "h"},
      {"create": "n_cst_returnattrib", "as": "a"},
      {"create": "n_cst_returnattrib", "as": "b"},
      {"set": "inv_items", "on": "h", "value": {"type": "object[]", "class": "n_cst_returnattrib", "value": ["a", "b"]}},
      {"set": "istr_papers", "on": "h",
       "value": {"type": "object[]", "class": "s_paperattrib", "value": [{"i_val": {"type": "integer", "value": 1}}]}})";
  };
  // Setting through h.inv_items[2] reaches b. Structures behave as values, so papers[1], setup and
  // setups keep their own fields after the original is written through an element.
  EXPECT_EQ(run(R"({"steps": [)" + holder() + R"(,
      {"set": "ii_rc", "on": "h.inv_items[2]", "value": {"type": "integer", "value": 5}},
      {"get": "ii_rc", "on": "b", "expect": {"type": "integer", "value": 5}},
      {"get": "inv_items", "on": "h", "as": "items"},
      {"call": "classname", "on": "items[1]", "expect": {"result": {"type": "string", "value": "n_cst_returnattrib"}}},
      {"set": "inv_one", "on": "h", "value": {"type": "object", "value": "h.inv_items[2]"}},
      {"get": "inv_one", "on": "h", "expect": {"type": "object", "value": "b"}},
      {"get": "istr_papers", "on": "h", "as": "papers"},
      {"set": "i_val", "on": "h.istr_papers[1]", "value": {"type": "integer", "value": 7}},
      {"get": "i_val", "on": "h.istr_papers[1]", "expect": {"type": "integer", "value": 7}},
      {"get": "i_val", "on": "papers[1]", "expect": {"type": "integer", "value": 1},
       "comment": "a structure is a value: the copy taken before keeps its field"},
      {"set": "istr_setup", "on": "h", "value": {"type": "object", "class": "s_pagesetupattrib",
       "value": {"str_papersize": {"type": "object[]", "class": "s_paperattrib",
                                   "value": [{"i_val": {"type": "integer", "value": 7}}]}}}},
      {"get": "istr_setup", "on": "h", "as": "setup"},
      {"set": "i_val", "on": "setup.str_papersize[1]", "value": {"type": "integer", "value": 70}},
      {"get": "i_val", "on": "setup.str_papersize[1]", "expect": {"type": "integer", "value": 70}},
      {"get": "istr_setup", "on": "h", "as": "kept"},
      {"get": "i_val", "on": "kept.str_papersize[1]", "expect": {"type": "integer", "value": 7},
       "comment": "the copy written through its array's element: the original keeps its field"},
      {"set": "istr_setups", "on": "h", "value": {"type": "object[]", "class": "s_pagesetupattrib",
       "value": [{"str_papersize": {"type": "object[]", "class": "s_paperattrib",
                                    "value": [{"i_val": {"type": "integer", "value": 7}}]}}]}},
      {"get": "istr_setups", "on": "h", "as": "setups"},
      {"set": "i_val", "on": "h.istr_setups[1].str_papersize[1]", "value": {"type": "integer", "value": 70}},
      {"get": "i_val", "on": "h.istr_setups[1].str_papersize[1]", "expect": {"type": "integer", "value": 70}},
      {"get": "i_val", "on": "setups[1].str_papersize[1]", "expect": {"type": "integer", "value": 7},
       "comment": "an array in a structure in an array: the copy taken before keeps its field"}]})"),
            kExitOk)
      << out_.str() << err_.str();

  struct Case {
    const char* step;
    const char* reason;
  };
  // Indices run from 1 to the array's size, so 0 and 3 fail for a two-element array. Negative,
  // nested, empty and overflowing indices are refused as malformed names.
  const Case kCases[] = {
      {R"({"get": "ii_rc", "on": "h.inv_items[3]"})", "h.inv_items has no element 3 (it holds 2, from 1)"},
      {R"({"get": "ii_rc", "on": "h.inv_items[0]"})", "h.inv_items has no element 0 (it holds 2, from 1)"},
      {R"({"set": "ii_rc", "on": "h.inv_items[99999999999999999999]", "value": {"type": "integer", "value": 1}})",
       "\"inv_items[99999999999999999999]\" is no name, nor a name with an index from 1"},
      {R"({"get": "ii_rc", "on": "h.inv_items[-1]"})", "is no name, nor a name with an index"},
      {R"({"get": "ii_rc", "on": "h.inv_items[1][1]"})", "is no name, nor a name with an index"},
      {R"({"get": "ii_rc", "on": "h.inv_items[]"})", "is no name, nor a name with an index"},
      {R"({"get": "ii_rc", "on": "h.[1]"})", "is no name, nor a name with an index"},
      {R"({"get": "ii_rc", "on": "h.inv_itms[1]"})", "h has no instance variable \"inv_itms\" (did you mean \"inv_items\"?)"},
      {R"({"get": "ii_rc", "on": "h.ii_count[1]"})", "h.ii_count is no array"},
      {R"({"get": "ii_rc", "on": "a[1]"})", "a is no array"},
      {R"({"get": "ii_rc", "on": "h.istr_papers[1].x"})", "has no control \"x\""},
      {R"({"set": "inv_one", "on": "h", "value": {"type": "object", "value": "h.inv_items[4]"}})",
       "h.inv_items has no element 4"},
  };
  // Each case appends its step after the holder's steps, so h, a and b exist when the path is
  // resolved.
  for (const auto& c : kCases) {
    EXPECT_EQ(run(R"({"steps": [)" + holder() + ", " + c.step + "]}"), kExitBadScript) << c.step;
    EXPECT_NE(err_.str().find(c.reason), std::string::npos) << c.step << "\n  said: " << err_.str();
  }
}

TEST_F(ScenarioTest, AGetShowsTheValueBeforeItsNameIsRebound) {
  // The name read through is rebound to what it reads: the structure (or the
  // array holding it) goes with the old binding, after the value is shown.
  EXPECT_EQ(run(R"({"steps": [
      {"create": "s_paperattrib", "as": "p"},
      {"set": "i_val", "on": "p", "value": {"type": "integer", "value": 3}},
      {"get": "i_val", "on": "p", "as": "p", "expect": {"type": "integer", "value": 3}},
      {"declare": "n_setups", "ancestor": "nonvisualobject", "variables": {"istr_setups[]": "s_pagesetupattrib"}},
      {"create": "n_setups", "as": "h"},
      {"set": "istr_setups", "on": "h", "value": {"type": "object[]", "class": "s_pagesetupattrib",
       "value": [{"str_papersize": {"type": "object[]", "class": "s_paperattrib",
                                    "value": [{"i_val": {"type": "integer", "value": 7}}]}}]}},
      {"get": "istr_setups", "on": "h", "as": "arr"},
      {"get": "str_papersize", "on": "arr[1]", "as": "arr"},
      {"get": "i_val", "on": "arr[1]", "expect": {"type": "integer", "value": 7}}]})"),
            kExitOk)
      << out_.str() << err_.str();
  // Nine steps, nine lines. l[2] is the get of i_val, whose value was shown before p was rebound.
  auto l = lines();
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[2]["value"], Json::parse(R"({"type": "integer", "value": 3})"));
  // l[7] is the get of str_papersize on arr[1], which still shows the element with i_val 7 before
  // arr is rebound to it.
  EXPECT_EQ(l[7]["value"]["value"][0]["i_val"]["value"], 7) << l[7].dump();
}

TEST_F(ScenarioTest, ADestroyedStructureIsNoValidObjectThoughAnotherHolderSharesIt) {
  // Each call yields n_setup1, n_setup2, and so on. The steps then destroy the copy s, the element
  // arr[1] and the lone structure.
  int declared = 0;  // a class is declared once in a runtime: each script its own
  auto setup = [&declared] {
    const std::string name = "n_setup" + std::to_string(++declared);
    return R"({"declare": ")" + name + R"(", "ancestor": "nonvisualobject",
       "variables": {"istr_setup": "s_pagesetupattrib", "istr_setups[]": "s_pagesetupattrib"}},
      {"create": ")" + name + R"(", "as": "h"},
      {"set": "istr_setup", "on": "h", "value": {"type": "object", "class": "s_pagesetupattrib",
       "value": {"str_papersize": {"type": "object[]", "class": "s_paperattrib", "value": [{}]}}}},
      {"set": "istr_setups", "on": "h", "value": {"type": "object[]", "class": "s_pagesetupattrib",
       "value": [{"str_papersize": {"type": "object[]", "class": "s_paperattrib", "value": [{}]}}]}},
      {"get": "istr_setup", "on": "h", "as": "s"},
      {"get": "istr_setups", "on": "h", "as": "arr"},
      {"create": "s_paperattrib", "as": "alone"},
      {"destroy": "s"}, {"destroy": "arr[1]"}, {"destroy": "alone"})";
  };
  struct Case {
    const char* step;
    int exit;
    const char* says;  // in the step's reason, or in the bad script's message
  };
  // A get or set on a destroyed name fails only its step (exit 1). A path that must step through
  // it is a bad script (exit 2), even though h still holds its own copy.
  const Case kCases[] = {
      {R"({"set": "b_disablemargins", "on": "s", "value": {"type": "boolean", "value": true}})", kExitFailed,
       R"(\"s\" is not a valid object)"},
      {R"({"get": "b_disablemargins", "on": "arr[1]"})", kExitFailed, R"(\"arr[1]\" is not a valid object)"},
      {R"({"set": "i_val", "on": "alone", "value": {"type": "integer", "value": 1}})", kExitFailed,
       R"(\"alone\" is not a valid object)"},
      {R"({"get": "i_val", "on": "s.str_papersize[1]"})", kExitBadScript, R"("s" is not a valid object)"},
      {R"({"get": "i_val", "on": "arr[1].str_papersize[1]"})", kExitBadScript,
       R"("arr[1]" is not a valid object)"},
      {R"({"get": "i_val", "on": "h.istr_setups[1].str_papersize[1]"})", kExitBadScript,
       R"("h.istr_setups[1]" is not a valid object)"},
  };
  // The reason is sought in both streams, because failed steps report in out_ while bad scripts
  // report in err_.
  for (const Case& c : kCases) {
    EXPECT_EQ(run(R"({"steps": [)" + setup() + ", " + c.step + "]}"), c.exit) << c.step << "\n" << err_.str();
    EXPECT_NE((out_.str() + err_.str()).find(c.says), std::string::npos)
        << c.step << "\n  said: " << out_.str() << err_.str();
  }
}

TEST_F(ScenarioTest, NullArraysTravelAndCompareAsNull) {
  // A null long[] is read back as null and differs from []. After any[] with an integer 7 is
  // converted to long[], it equals [7] and no longer null.
  EXPECT_EQ(run(R"({"steps": [
      {"declare": "n_x", "ancestor": "nonvisualobject", "variables": {"il_x[]": "long", "ia_any": "any"}},
      {"create": "n_x", "as": "x"},
      {"set": "il_x", "on": "x", "value": {"type": "long[]", "value": null}},
      {"get": "il_x", "on": "x", "expect": {"type": "long[]", "value": null}},
      {"get": "il_x", "on": "x", "expect": {"type": "long[]", "value": []}},
      {"set": "il_x", "on": "x", "value": {"type": "any[]", "value": [{"type": "integer", "value": 7}]}},
      {"get": "il_x", "on": "x", "expect": {"type": "long[]", "value": [7]}},
      {"get": "il_x", "on": "x", "expect": {"type": "long[]", "value": null}}]})"),
            kExitFailed)
      << out_.str() << err_.str();
  auto l = lines();
  ASSERT_EQ(l.size(), 8u);
  // l[3] is the first get after setting null, printed with its array type and a null value.
  EXPECT_EQ(l[3]["value"], Json::parse(R"({"type": "long[]", "value": null})"));
  EXPECT_TRUE(l[3]["ok"].get<bool>());
  // l[4] expected [] of the same null array and must fail.
  EXPECT_FALSE(l[4]["ok"].get<bool>()) << "a null array is no empty one";
  EXPECT_TRUE(l[6]["ok"].get<bool>()) << l[6];
  // l[7] expects null after the array holds 7, so the run as a whole exits kExitFailed.
  EXPECT_FALSE(l[7]["ok"].get<bool>());
}

TEST_F(ScenarioTest, CallCommandPrintsOneLine) {
  // command_call writes one JSON line to out, with the status, the typed result and any ref
  // arguments.
  std::ostringstream out, err;
  EXPECT_EQ(command_call(rt(), "n_cst_color", "triggerevent", R"([{"type": "string", "value": "nothing"}])",
                         out, err),
            kExitOk);
  // triggerevent of an unknown event answers -1, and "args" is empty because nothing was passed by
  // reference.
  EXPECT_EQ(Json::parse(out.str()),
            Json::parse(R"({"status": 1, "result": {"type": "integer", "value": -1}, "args": {}})"));
  // An argument list holding a bare 1 instead of a typed value is refused as a bad script.
  EXPECT_EQ(command_call(rt(), "n_cst_color", "triggerevent", "[1]", out, err), kExitBadScript);
  EXPECT_EQ(command_call(rt(), "no_such_class", "f", "", out, err), kExitBadScript);
  // The calls left no object behind beyond the runtime's two baseline objects.
  EXPECT_EQ(rt().live_object_count(), 2u);
}

// The classes command lists one entry per module class, with its name, kind and slots.
TEST_F(ScenarioTest, ClassesListsEveryModuleClass) {
  std::ostringstream out, err;
  EXPECT_EQ(command_classes(rt(), true, out, err), kExitOk);
  Json all = Json::parse(out.str());
  ASSERT_EQ(all.size(), rt().module_class_names().size());
  for (const auto& c : all) {
    // Entries of kind "class" must start with "qel_"; other kinds are not restricted here.
    EXPECT_TRUE(c["name"].get<std::string>().rfind("qel_", 0) == 0 || c["kind"] != "class") << c["name"];
    // Class entries carry at least two slots, while other kinds may have none.
    EXPECT_GE(c["slots"].size(), c["kind"] == "class" ? 2u : 0u) << c["name"];
  }
}

}  // namespace
}  // namespace qelrun
