// The find and replace service over a rich-text control and a Rowframe control:
// the one requestor, the continuation rule (Find or FindNext), directions,
// replacing with and without regard to case, replace-all at the text's ends and
// over a control whose search wraps, and the find and replace windows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/ui/ui_journal.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "host/ui/window_engine.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

// The finder made in SetUp has no requestor; cases that need a first Find per setting create their
// own service and control.
class RteFindTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // A rich-text control that notes its searches and answers them with
    // `answer` (its search wraps when `answer` stays above 0).
    DeclaredClass noting;
    noting.name = "t_notingrte";
    noting.ancestor = "u_rte";
    noting.variables = {"public string notes", "public integer answer = 1"};
    noting.scripts = {
        {"function integer find(string as_text, boolean ab_forward, boolean ab_insensitive, boolean "
         "ab_wholeword, "
         "boolean ab_noscroll)",
         [](Script& s) {
           auto flag = [&](int n) {
             // Renders a boolean argument as T or F, or "null" when it is null.
             return s.arg(n).is_null() ? std::string("null") : s.arg(n).as_bool() ? "T" : "F";
           };
           // Records the text and the four switches in order, e.g. "find(x,TTFT);".
           note(s, "find(" + std::string(s.arg(1).str()) + "," + flag(2) + flag(3) + flag(4) + flag(5) + ")");
           s.answer(s.var("answer"));
         }},
        {"function integer findnext()",
         [](Script& s) {
           note(s, "findnext");
           s.answer(s.var("answer"));
         }},
    };
    rt().declare_class(noting);
    finder = create("n_cst_rtefind");
  }
  static void note(Script& s, const std::string& what) {
    // Each note ends with ";", so notes read in call order.
    s.set("notes", String(std::string(s.var("notes").str()) + what + ";"));
  }
  Value rte(const std::string& text) {
    Value v = create("u_rte");
    call(v, "settext", {String(text)});
    return v;
  }
  Value request(const std::string& find, const std::string& replacewith = "", bool matchcase = false,
                const std::string& direction = "") {
    // Only the find text, replacement, match-case switch and direction are set; every other field
    // keeps its default.
    Value r = create("n_cst_findattrib");
    set_variable(r.object(), "is_find", String(find));
    set_variable(r.object(), "is_replacewith", String(replacewith));
    set_variable(r.object(), "ib_matchcase", Boolean(matchcase));
    set_variable(r.object(), "is_direction", String(direction));
    return r;
  }
  // Triggers an event of the service, as the windows and the application do.
  Value trigger(const Value& target, std::string_view name, std::vector<Value> args = {}) {
    int st =
        rt().call_name(target.object(), ScriptKind::kEvent, name, args.data(), static_cast<int>(args.size()));
    EXPECT_GE(st, 0) << "event " << name << " failed";
    return rt().context().last_result;
  }
  // Triggers an event of the fixture's finder only, with a single request.
  int64_t event(const char* name, const Value& req) { return trigger(finder, name, {req}).to_int64(); }
  std::string notes(const Value& control) { return std::string(get(control, "notes").str()); }
  Value finder;
};

TEST_F(RteFindTest, OneRequestorAtATime) {
  Value rte1 = rte("a"), rte2 = rte("b");
  Value rf = create("u_rf");
  EXPECT_EQ(call(finder, "of_setrequestor", {rte1}).to_int64(), 1);
  // While a rich-text control is set, a Rowframe control is refused.
  EXPECT_EQ(call(finder, "of_setrequestor", {rf}).to_int64(), -1);
  EXPECT_EQ(call(finder, "of_setrequestor", {rte2}).to_int64(), 1) << "a second of the same kind replaces";
  EXPECT_TRUE(Script::same(get(finder, "irte_requestor"), rte2));
  // A null control is refused and the current one stays.
  EXPECT_EQ(call(finder, "of_setrequestor", {Null(rte1.type())}).to_int64(), -1);
  // Once the rich-text control is gone, the Rowframe control may be set.
  rt().destroy_object(rte2.object());
  EXPECT_EQ(call(finder, "of_setrequestor", {rf}).to_int64(), 1);
  // Once the Rowframe control is set, a rich-text control is refused in turn.
  EXPECT_EQ(call(finder, "of_setrequestor", {rte1}).to_int64(), -1);
}

TEST_F(RteFindTest, WithoutControlOrRequestTheSearchesAnswerMinusOne) {
  Value req = request("x");
  for (const char* e : {"qel_findnext", "qel_replace", "qel_replaceall"}) EXPECT_EQ(event(e, req), -1) << e;
  EXPECT_EQ(rt().service<UiJournal>().pointer, 8) << "replace-all shows the busy pointer before any test";
  // With a control set, each event still refuses a null request.
  call(finder, "of_setrequestor", {rte("x x")});
  Value none = Null(req.type());
  for (const char* e : {"qel_findnext", "qel_replace", "qel_replaceall"}) EXPECT_EQ(event(e, none), -1) << e;
  // The held settings never took the refused request's find text.
  EXPECT_EQ(get(get(finder, "inv_findattrib"), "is_find").str(), "") << "nothing changed";
}

TEST_F(RteFindTest, DirectionUpInAnyCaseSearchesBackwards) {
  struct Case {
    const char* direction;
    const char* forward;
  } const kCases[] = {{"up", "F"}, {"Up", "F"}, {"UP", "F"}, {"", "T"}, {"down", "T"}, {"upward", "T"}};
  // A fresh control and service per case make each request a Find rather than a FindNext.
  for (const Case& c : kCases) {
    Value control = create("t_notingrte");
    Value f = create("n_cst_rtefind");
    call(f, "of_setrequestor", {control});
    trigger(f, "qel_findnext", {request("x", "", true, c.direction)});
    // With match-case on, the second switch is always F; only "up", in any letter case, searches
    // backwards, since "upward" searches forwards.
    EXPECT_EQ(notes(control), std::string("find(x,") + c.forward + "FFT);") << c.direction;
  }
}

TEST_F(RteFindTest, SameSettingsAfterAMatchGoOnWithFindNext) {
  Value control = create("t_notingrte");
  call(finder, "of_setrequestor", {control});
  Value req = request("x", "y");
  event("qel_findnext", req);
  // Repeating the same request after a match goes on with findnext.
  event("qel_findnext", req);
  // Switches and look-in fields take no part in the comparison.
  set_variable(req.object(), "ib_wholewordvisible", Boolean(false));
  set_variable(req.object(), "ii_lookindex", Integer(3));
  event("qel_findnext", req);
  EXPECT_EQ(notes(control), "find(x,TTFT);findnext;findnext;");
  // A search that found nothing makes the next request a Find again.
  set_variable(control.object(), "answer", Integer(0));
  // The first request after the change still goes on with findnext, because the search before it
  // matched; that findnext answers 0, so the next request is a Find.
  event("qel_findnext", req);
  event("qel_findnext", req);
  EXPECT_EQ(notes(control), "find(x,TTFT);findnext;findnext;findnext;find(x,TTFT);");

  struct Case {
    const char* field;
    Value value;
  } const kChanges[] = {{"is_find", String("z")},
                        {"is_replacewith", String("w")},
                        {"ib_wholeword", Boolean(true)},
                        {"ib_matchcase", Boolean(true)},
                        {"is_direction", String("down")}};
  // Changing any of these fields between two requests makes the second a Find.
  for (const Case& c : kChanges) {
    Value ctl = create("t_notingrte");
    Value f = create("n_cst_rtefind");
    call(f, "of_setrequestor", {ctl});
    Value r = request("x", "y", false, "");
    trigger(f, "qel_findnext", {r});
    set_variable(r.object(), c.field, c.value);
    trigger(f, "qel_findnext", {r});
    // The last "find(" starts right after the first note's ";", so the second note is a Find.
    EXPECT_EQ(notes(ctl).rfind("find(", std::string::npos), notes(ctl).find(";") + 1) << c.field;
  }
}

TEST_F(RteFindTest, ReplaceComparesTheSelectionAsMatchCaseSays) {
  struct Case {
    bool matchcase;
    const char* after;
  } const kCases[] = {{false, "1 two one"}, {true, "One two one"}};
  for (const Case& c : kCases) {
    Value control = rte("One two one");
    Value f = create("n_cst_rtefind");
    call(f, "of_setrequestor", {control});
    // The selection covers the first "One", which differs from "one" only in case.
    call(control, "selecttext", {Long(1), Long(3)});
    // The answer is the following search's, not the replacement's.
    EXPECT_EQ(trigger(f, "qel_replace", {request("one", "1", c.matchcase)}).to_int64(), 3);
    // Without match-case the selection is replaced by "1"; with it the selection is left as it is.
    EXPECT_EQ(call(control, "gettext").str(), c.after);
  }
}

TEST_F(RteFindTest, ReplaceAllCountsThePassesThatFoundAMatch) {
  struct Case {
    const char* text;
    int64_t select_start;  // 0: nothing selected
    const char* find;
    const char* replacewith;
    int64_t count;
    const char* after;
  } const kCases[] = {
      {"one two one one", 0, "one", "1", 3, "1 two 1 1"},
      {"one two one one", 1, "one", "1", 2, "1 two 1 1"},  // the selected match is replaced too
      {"one two", 0, "three", "3", 0, "one two"},
      {"aaa", 0, "a", "aa", 3, "aaaaaa"},  // the replacement holds the search text: no search finds it again
      {"ONE one", 0, "one", "two", 2, "two two"},
  };
  for (const Case& c : kCases) {
    Value control = rte(c.text);
    Value f = create("n_cst_rtefind");
    call(f, "of_setrequestor", {control});
    // A start of 0 leaves nothing selected; otherwise the first three characters are selected.
    if (c.select_start) call(control, "selecttext", {Long(c.select_start), Long(3)});
    // Counts only the passes that found a match, so a selected match that is replaced first is not
    // counted: 2 for the second case against 3 for the first.
    EXPECT_EQ(trigger(f, "qel_replaceall", {request(c.find, c.replacewith)}).to_int64(), c.count) << c.text;
    EXPECT_EQ(call(control, "gettext").str(), c.after) << c.text;
  }
}

TEST_F(RteFindTest, ReplaceAllEndsOnAControlWhoseSearchWraps) {
  Value control = create("t_notingrte");
  call(control, "settext", {String("abcd")});
  call(finder, "of_setrequestor", {control});
  // The noting control's find answers 1 every time, yet replace-all stops after 5 passes over
  // "abcd".
  EXPECT_EQ(event("qel_replaceall", request("a", "b")), 5) << "at most one pass more than the text's length";
  auto* rte_state = ui_of(control.object());
  // Redraw ends turned on, with two redraw changes recorded.
  EXPECT_TRUE(rte_state->rich_text().redraw());
  EXPECT_EQ(rte_state->rich_text().redraw_changes(), 2);
}

TEST_F(RteFindTest, ReplaceAllOverTheCellsOfARowframeControl) {
  // One char(40) column over three rows, of which the first holds two matches that differ in case.
  rt().service<data::DefinitionRegistry>().add_text("d_notes", R"json({"bands": {"detail": 80},
    "objects": [{"type": "column", "name": "note", "coltype": "char(40)", "x": 5, "y": 4, "width": 300,
                 "height": 64}],
    "data": [["red and Red"], ["blue"], ["red"]]})json");
  std::string error;
  Object* w = build_window(rt(), nlohmann::json::parse(R"({"class": "w_notes", "controls": [
      {"name": "rf_1", "class": "u_rf", "dataobject": "d_notes"}]})"),
                           &error);
  ASSERT_NE(w, nullptr) << error;
  // The window's first control is the Rowframe control built from d_notes.
  Object* o = variable(w, "control")->array()->items().at(0).object();
  Value rf = ObjectValue(o, o->cls->type_word());
  EXPECT_EQ(call(finder, "of_setrequestor", {rf}).to_int64(), 1);
  // "red" and "Red" in row 1 and "red" in row 3 give three matching passes; row 2 is left alone.
  EXPECT_EQ(event("qel_replaceall", request("red", "green")), 3);
  EXPECT_EQ(call(rf, "getitemstring", {Long(1), String("note")}).str(), "green and green");
  EXPECT_EQ(call(rf, "getitemstring", {Long(3), String("note")}).str(), "green");
}

TEST_F(RteFindTest, TheDialogsCloseOpenWindowsAndHideLookIn) {
  std::string error;
  auto& behaviours = rt().service<WindowBehaviours>();
  // stay_open keeps w_replace open, so it can be seen closing when the find window opens.
  ASSERT_TRUE(behaviours.set("w_replace", nlohmann::json::parse(R"({"stay_open": true})"), &error)) << error;
  trigger(finder, "qel_replacedlg");
  ASSERT_TRUE(is_valid(*rt().global("w_replace")));
  trigger(finder, "qel_finddlg");  // no control set: the window opens all the same
  EXPECT_FALSE(is_valid(*rt().global("w_replace")));
  // Two openings are recorded, the replace window first and then the find window.
  ASSERT_EQ(behaviours.openings.size(), 2u);
  EXPECT_EQ(behaviours.openings[1].window, "w_find");
  Value held = get(finder, "inv_findattrib");
  // The held settings name the service as their requestor.
  EXPECT_TRUE(Script::same(get(held, "ipo_requestor"), finder));
  // Look-in is hidden and disabled, while whole-word stays visible.
  EXPECT_FALSE(get(held, "ib_lookvisible").as_bool());
  EXPECT_FALSE(get(held, "ib_lookenabled").as_bool());
  EXPECT_TRUE(get(held, "ib_wholewordvisible").as_bool());
}

TEST_F(RteFindTest, InitializeCopiesSettingsAndKeepsTheSearchGoing) {
  Value control = create("t_notingrte");
  call(finder, "of_setrequestor", {control});
  Value req = request("x");
  event("qel_findnext", req);
  // A null request is refused.
  EXPECT_EQ(call(finder, "of_initialize", {Null(req.type())}).to_int64(), -1);
  Value other = request("x");
  set_variable(other.object(), "ib_matchcasevisible", Boolean(false));
  EXPECT_EQ(call(finder, "of_initialize", {other}).to_int64(), 1);
  Value held = get(finder, "inv_findattrib");
  // The copied setting takes effect, but look-in stays hidden.
  EXPECT_FALSE(get(held, "ib_matchcasevisible").as_bool());
  EXPECT_FALSE(get(held, "ib_lookvisible").as_bool());
  // The same request still goes on with findnext after initializing.
  event("qel_findnext", req);
  EXPECT_EQ(notes(control), "find(x,TTFT);findnext;");
}

TEST_F(RteFindTest, NullSettingsCountAsEqual) {
  Value req = request("x");
  // A null request counts as an ongoing find.
  EXPECT_TRUE(call(finder, "of_isongoingfind", {Null(req.type())}).as_bool());
  set_variable(req.object(), "is_find", Null(kTypeString));
  // A null find text compares equal to the held one, while a replacement the held settings lack
  // does not.
  EXPECT_TRUE(call(finder, "of_compareattrib", {req}).as_bool());
  set_variable(req.object(), "is_replacewith", String("other"));
  EXPECT_FALSE(call(finder, "of_compareattrib", {req}).as_bool());
}

}  // namespace
}  // namespace qmrt::testing
