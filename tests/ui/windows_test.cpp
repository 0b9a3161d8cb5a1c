// Opening windows with parameter records: scripted behaviours that hand back
// records and structures, a window that calls back its opener, modeless windows
// and their globals, and halting in the middle of a call chain.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/runtime/host_class.h"
#include "host/runtime/host_hooks.h"
#include "host/runtime/host_settings.h"
#include "host/runtime/system_functions.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_journal.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_settings.h"
#include "host/ui/window_engine.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt {

// A record that travels by value, as the print and page-setup records do.
QMRT_HOST_CLASS(t_setuprecord) {
  // Built as a structure, so a value of this class passed to openwithparm reaches the window as a
  // copy; the structure test below relies on that.
  return HostClassBuilder("t_setuprecord", "")
      .structure()
      .variable("public boolean b_actiontaken")
      .variable("public integer i_margin")
      .build();
}

namespace testing {
namespace {

using nlohmann::json;

class WindowsTest : public RuntimeTest {
 protected:
  // Declares two classes for every test. In t_logonattrib, ii_rc starts at -99, so a record no
  // window touched still reads -99 afterwards. t_opener's scripts open windows, close them and
  // answer callbacks, the way a service's functions would.
  void SetUp() override {
    RuntimeTest::SetUp();
    DeclaredClass attrib;
    attrib.name = "t_logonattrib";
    attrib.ancestor = "n_cst_baseattrib";
    attrib.variables = {"public integer ii_rc = -99", "public string is_userid",
                        "public quillobject ipo_requestor", "public string is_find"};
    rt().declare_class(attrib);
    // An object whose functions open windows, as the services do.
    DeclaredClass opener;
    opener.name = "t_opener";
    opener.ancestor = "n_base";
    opener.variables = {"public integer ii_calls", "public string is_seen"};
    // of_open and of_openstring both pass their second argument to openwithparm, so the argument's
    // type alone decides which message field receives it; of_openplain opens with no parameter at
    // all.
    opener.scripts = {
        {"function integer of_open(string as_window, quillobject apo_parm)",
         [](Script& s) { s.answer(s.sys("openwithparm", s.arg(1), s.arg(2))); }},
        {"function integer of_openstring(string as_window, string as_parm)",
         [](Script& s) { s.answer(s.sys("openwithparm", s.arg(1), s.arg(2))); }},
        {"function integer of_openplain(string as_window)",
         [](Script& s) { s.answer(s.sys("open", s.arg(1))); }},
        {"function integer of_close(string as_window)",
         [](Script& s) {
           // Looks the window up by its global's name. A missing or already closed window answers
           // 0 without calling close, which the modeless test relies on for its second of_close.
           Value* w = s.global(s.arg(1).str());
           s.answer(w && is_valid(*w) ? s.sys("close", *w) : Integer(0));
         }},
        {"event integer qel_findnext(quillobject anv_attrib)",
         [](Script& s) {
           // Counts the callbacks and keeps the is_find field of the record the window passed in,
           // so a test can see both how many steps reached the opener and which record arrived.
           s.set("ii_calls", Integer(static_cast<int16_t>(s.var("ii_calls").as_int16() + 1)));
           s.set("is_seen", s.get(s.arg(1), "is_find"));
           s.answer(Integer(1));
         }},
        {"event integer qel_halting(quillobject anv_attrib)", [](Script& s) { s.sys("halt"); }},
    };
    rt().declare_class(opener);
  }

  void settings(const json& j) {
    std::string error = apply_host_settings(rt(), j);
    ASSERT_TRUE(error.empty()) << error;
  }
  // Reads the quillobjectparm field of the global message object, where a window's handed-back
  // record lands.
  Value message_parm() { return get(*rt().global("message"), "quillobjectparm"); }
  Value new_attrib() { return create("t_logonattrib"); }
  UiJournal& journal() { return rt().service<UiJournal>(); }
};

TEST_F(WindowsTest, ScriptedWindowsAnswerAndHandBackRecords) {
  struct Case {
    const char* name;
    json behaviour;
    int open_result;
    int16_t parm_rc;     // ii_rc of the caller's record afterwards
    const char* handed;  // "null", "parm" or "other"
    int16_t handed_rc;
  };
  // Each case replaces the w_logon behaviour. "before" marks the failing open, where the message
  // field must still hold the record placed there before the call.
  const Case kCases[] = {
      {"default closes at once and hands nothing back", json::object(), 1, -99, "null", 0},
      {"sets fields and hands the record back",
       {{"set", {{"ii_rc", 1}, {"is_userid", "ann"}}}, {"return", "parm"}},
       1,
       1,
       "parm",
       1},
      {"hands back another record",
       {{"return", {{"class", "t_logonattrib"}, {"fields", {{"ii_rc", 2}}}}}},
       1,
       -99,
       "other",
       2},
      {"answers a scripted result", {{"result", 3}, {"return", "parm"}}, 3, -99, "parm", -99},
      {"fails to open", {{"fail", true}}, -1, -99, "before", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Applying the windows setting again only swaps the w_logon behaviour; journal entries keep
    // accumulating across rounds, which the totals after the loop rely on.
    settings({{"windows", {{"w_logon", c.behaviour}}}});
    Value before = new_attrib();
    // Puts a known record into message.quillobjectparm before opening, so a failed open can be
    // told apart from one that cleared the field.
    rt().global("message")->object()->vars[rt().find_class("n_msg")->variable_position("quillobjectparm")] =
        before;
    Value parm = new_attrib();
    Value opener = create("t_opener");
    // of_open answers whatever openwithparm returned: 1 for a normal open, the scripted 3 where a
    // result is set, and -1 when the behaviour fails.
    EXPECT_EQ(call(opener, "of_open", {String("w_logon"), parm}).to_int64(), c.open_result);
    EXPECT_EQ(get(parm, "ii_rc").as_int16(), c.parm_rc);
    Value back = message_parm();
    std::string handed = c.handed;
    if (handed == "null") {
      EXPECT_FALSE(is_valid(back));
    } else if (handed == "parm") {
      EXPECT_TRUE(Script::same(back, parm));
    } else if (handed == "before") {
      EXPECT_TRUE(Script::same(back, before));
    } else {
      ASSERT_TRUE(is_valid(back));
      EXPECT_FALSE(Script::same(back, parm));
      EXPECT_EQ(get(back, "ii_rc").as_int16(), c.handed_rc);
    }
    // A modal window is closed again when open returns.
    EXPECT_FALSE(is_valid(*rt().global("w_logon")) && handed != "before");
  }
  // Of the five cases only one fails, so there is one openfailed entry and four opens; each of
  // those four modal windows is closed when open returns, giving four close entries.
  EXPECT_EQ(journal().count("openfailed", "w_logon"), 1u);
  EXPECT_EQ(journal().count("open", "w_logon"), 4u);
  EXPECT_EQ(journal().count("close", "w_logon"), 4u);
}

TEST_F(WindowsTest, AStructureArrivesAsTheWindowsOwnCopy) {
  struct Case {
    json behaviour;
    bool caller_taken;  // the caller's record afterwards
    bool back_valid;
    bool back_taken;
    int16_t back_margin;
  };
  const Case kCases[] = {
      {{{"set", {{"b_actiontaken", true}}}}, false, false, false, 0},
      {{{"set", {{"b_actiontaken", true}, {"i_margin", 7}}}, {"return", "parm"}}, false, true, true, 7},
      {{{"return", {{"structure", "t_setuprecord"}, {"fields", {{"i_margin", 5}}}}}}, false, true, false, 5},
  };
  Class* record = rt().find_class("t_setuprecord");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.behaviour.dump());
    settings({{"windows", {{"w_pagesetup", c.behaviour}}}});
    Value mine = rt().new_structure(record);
    Value opener = create("t_opener");
    EXPECT_EQ(call(opener, "of_open", {String("w_pagesetup"), mine}).to_int64(), 1);
    // The window sets b_actiontaken to true in the first two cases, yet the caller's structure
    // stays false in every case, because the window worked on its own copy.
    EXPECT_EQ(boolean_variable(mine.object(), "b_actiontaken"), c.caller_taken);
    Value back = message_parm();
    ASSERT_EQ(is_valid(back), c.back_valid);
    if (!c.back_valid) continue;
    // A handed-back structure is again a separate object, not the caller's instance.
    EXPECT_NE(back.object(), mine.object());
    EXPECT_EQ(boolean_variable(back.object(), "b_actiontaken"), c.back_taken);
    EXPECT_EQ(whole_variable(back.object(), "i_margin"), c.back_margin);
  }
  // What the window received is recorded, field by field.
  auto& openings = rt().service<WindowBehaviours>().openings;
  // One opening is recorded per case, and the list is not emptied when the settings are applied
  // again between cases.
  ASSERT_EQ(openings.size(), 3u);
  // The first opening shows what the window was given, before its set step changed anything: the
  // class name and b_actiontaken still false.
  EXPECT_EQ(openings[0].received["class"], "t_setuprecord");
  EXPECT_EQ(openings[0].received["fields"]["b_actiontaken"], false);
}

TEST_F(WindowsTest, AWindowCallsBackItsOpenerAndStaysOpen) {
  // The behaviour sets is_find, then runs three steps: a callback through the record's
  // ipo_requestor, a direct callback on the opener, and an event t_opener has no script for, which
  // the open survives.
  settings({{"windows",
             {{"w_find",
               {{"set", {{"is_find", "needle"}}},
                {"steps",
                 {{{"event", "qel_findnext"}, {"on", "parm.ipo_requestor"}, {"args", {"$parm"}}},
                  {{"event", "qel_findnext"}, {"on", "opener"}, {"args", {"$parm"}}},
                  {{"event", "ue_notscripted"}, {"on", "opener"}}}},
                {"stay_open", true}}}}}});
  Value opener = create("t_opener");
  Value attrib = new_attrib();
  // Points the record's ipo_requestor at the opener, so the step addressed through
  // parm.ipo_requestor reaches the same object as the step addressed to opener.
  attrib.object()->vars[attrib.object()->cls->variable_position("ipo_requestor")] = opener;
  EXPECT_EQ(call(opener, "of_open", {String("w_find"), attrib}).to_int64(), 1);
  // Two calls: both qel_findnext steps reached the opener, and the unscripted event added none.
  EXPECT_EQ(get(opener, "ii_calls").as_int16(), 2);
  EXPECT_EQ(get(opener, "is_seen").str(), "needle");

  // Modeless: the window stays open in its global until it is closed.
  Value* w_find = rt().global("w_find");
  ASSERT_NE(w_find, nullptr);
  ASSERT_TRUE(is_valid(*w_find));
  Object* first = w_find->object();
  // Opening it again only brings it to the front.
  EXPECT_EQ(call(opener, "of_open", {String("w_find"), attrib}).to_int64(), 1);
  // The global still holds the first window object, and the journal shows one activate instead of
  // a second open.
  EXPECT_EQ(rt().global("w_find")->object(), first);
  EXPECT_EQ(journal().count("activate", "w_find"), 1u);
  EXPECT_EQ(call(opener, "of_close", {String("w_find")}).to_int64(), 1);
  EXPECT_FALSE(is_valid(*rt().global("w_find")));
  // After the first close the global is no longer valid, so of_close answers 0 without calling
  // close.
  EXPECT_EQ(call(opener, "of_close", {String("w_find")}).to_int64(), 0);
}

TEST_F(WindowsTest, AFailedCallbackFailsTheOpenerAndClosesTheWindow) {
  // The only step calls a function t_opener lacks. Although stay_open is set, the failing step
  // closes the window, and the failure reaches the opener's call as a negative status.
  settings({{"windows",
             {{"w_replace",
               {{"steps", {{{"call", "of_nosuchfunction"}, {"on", "opener"}}}}, {"stay_open", true}}}}}});
  Value opener = create("t_opener");
  int status = 0;
  call(opener, "of_open", {String("w_replace"), new_attrib()}, &status);
  EXPECT_LT(status, 0);
  EXPECT_FALSE(is_valid(*rt().global("w_replace")));
  EXPECT_EQ(journal().count("close", "w_replace"), 1u);
}

TEST_F(WindowsTest, HaltEndsTheWholeCallChain) {
  // Each script records a line only after its nested call returns, so an empty list afterwards
  // shows that the halt unwound every frame of the chain.
  std::vector<std::string> ran;
  DeclaredClass chain;
  chain.name = "t_chain";
  chain.ancestor = "nonvisualobject";
  chain.scripts = {
      {"function integer of_a()",
       [&](Script& s) {
         s.call(s.this_ref(), "of_b");
         ran.push_back("after b");
       }},
      {"function integer of_b()",
       [&](Script& s) {
         s.event(s.this_ref(), "ue_c");
         ran.push_back("after c");
       }},
      {"event integer ue_c()",
       [&](Script& s) {
         // A halt given "close" is counted in HaltRecord both as a halt and as a closing halt.
         s.sys("halt", String("close"));
         ran.push_back("after halt");
       }},
      {"function integer of_fine()",
       [&](Script& s) {
         ran.push_back("fine");
         // of_fine answers beep's result, which the test expects to be 1, and the journal counts
         // that one beep.
         s.answer(s.sys("beep", Integer(1)));
       }},
  };
  rt().declare_class(chain);
  Value o = create("t_chain");
  int status = 0;
  call(o, "of_a", {}, &status);
  EXPECT_LT(status, 0);
  EXPECT_TRUE(ran.empty());
  ASSERT_EQ(rt().service<HaltRecord>().halts, 1);
  EXPECT_EQ(rt().service<HaltRecord>().closing_halts, 1);
  // The halt ended that chain only: the host's next call runs.
  EXPECT_EQ(call(o, "of_fine").to_int64(), 1);
  EXPECT_EQ(ran, std::vector<std::string>{"fine"});
  EXPECT_EQ(journal().beeps, 1);
}

TEST_F(WindowsTest, AHaltInsideAWindowEndsTheOpenerToo) {
  // The window's only step raises qel_halting on the opener, whose script halts. That halt ends
  // the opener's of_open call as well, and the window is gone despite stay_open.
  settings({{"windows",
             {{"w_message",
               {{"steps", {{{"event", "qel_halting"}, {"on", "opener"}, {"args", {"$parm"}}}}},
                {"stay_open", true}}}}}});
  Value opener = create("t_opener");
  int status = 0;
  call(opener, "of_open", {String("w_message"), new_attrib()}, &status);
  EXPECT_LT(status, 0);
  EXPECT_EQ(rt().service<HaltRecord>().halts, 1);
  EXPECT_FALSE(is_valid(*rt().global("w_message")));
}

TEST_F(WindowsTest, ParametersReachTheMessageObjectByType) {
  Value opener = create("t_opener");
  // A string argument lands in message.stringparm, not in the object field.
  EXPECT_EQ(call(opener, "of_openstring", {String("w_about"), String("hello")}).to_int64(), 1);
  EXPECT_EQ(get(*rt().global("message"), "stringparm").str(), "hello");
  // The frame stays open by default: it is the application's main window.
  EXPECT_EQ(call(opener, "of_openplain", {String("w_frame")}).to_int64(), 1);
  EXPECT_TRUE(is_valid(*rt().global("w_frame")));
  // What is no window class does not open.
  EXPECT_EQ(call(opener, "of_openplain", {String("n_base")}).to_int64(), -1);
  EXPECT_EQ(call(opener, "of_openplain", {String("w_nosuchwindow")}).to_int64(), -1);
  EXPECT_EQ(journal().count("openfailed"), 2u);
}

TEST_F(WindowsTest, TheApplicationObjectAndThePointer) {
  // displayname and ddetimeout come from the settings; the script copies displayname into
  // rfmessagetitle and answers it read back.
  settings({{"application", {{"displayname", "Orders"}, {"ddetimeout", 20}}}});
  DeclaredClass user;
  user.name = "t_appuser";
  user.ancestor = "nonvisualobject";
  user.scripts = {{"function string of_title()", [](Script& s) {
                     Value app = s.sys("getapplication");
                     s.set(app, "rfmessagetitle", s.get(app, "displayname"));
                     // The inner setpointer sets code 8 and answers the previous pointer, which
                     // the outer call restores. This gives two pointer entries, the first with
                     // detail 8, and a final pointer of 0.
                     s.sys("setpointer", s.sys("setpointer", EnumValue(enum_pointer(), 8)));
                     s.answer(s.get(app, "rfmessagetitle"));
                   }}};
  rt().declare_class(user);
  EXPECT_EQ(call(create("t_appuser"), "of_title").str(), "Orders");
  Object* app = application_object(rt());
  // The ddetimeout setting is stored as an integer, and toolbartips is true without being set.
  EXPECT_EQ(variable(app, "ddetimeout")->type(), kTypeInteger);
  EXPECT_EQ(whole_variable(app, "ddetimeout"), 20);
  EXPECT_TRUE(boolean_variable(app, "toolbartips"));
  // The pointer went to the hourglass and back.
  EXPECT_EQ(journal().pointer, 0);
  ASSERT_EQ(journal().count("pointer"), 2u);
  EXPECT_EQ(journal().events()[0].detail, "8");
  std::string error;
  // Text where ddetimeout needs a number is refused with an error message.
  EXPECT_FALSE((error = apply_host_settings(rt(), {{"application", {{"ddetimeout", "soon"}}}})).empty());
}

// What a qelrun scenario sets and reads: windows opened from the host settings
// and the display's record.
TEST_F(WindowsTest, HostSettingsOpenWindowsAndTheRecordShowsWhatHappened) {
  // Calls a system function directly, outside any script: clears the context's return value, wraps
  // the arguments in a SysCall, expects the function to report success, and moves the answer out
  // of the context.
  auto sys = [&](const char* name, std::vector<Value> args) {
    rt().context().return_value = Value();
    SysCall c(rt().context(), args.data(), static_cast<int>(args.size()));
    EXPECT_TRUE(find_system_function(name)->fn(c)) << name;
    return std::move(rt().context().return_value);
  };
  // Two scripted message box answers, a plain 2 and a 3 tied to id qel_x. The messagebox call
  // below receives 2, and one answer is left pending.
  settings({{"message_boxes", {2, {{"id", "qel_x"}, {"answer", 3}}}},
            {"open_windows", {{{"class", "w_main"}, {"title", "Main"}}, {{"class", "w_side"}}}}});
  Value* w = rt().global("w_main");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(is_valid(*w));
  EXPECT_EQ(sys("messagebox", {String("T"), String("Text")}).to_int64(), 2);
  // qmrt_uirecord answers the display's record as JSON text: the open windows in opening order and
  // each message box shown with the answer it got.
  json record = json::parse(sys("qmrt_uirecord", {}).str());
  EXPECT_EQ(record["open_windows"], json::array({"w_main", "w_side"}));
  EXPECT_EQ(record["message_boxes"][0]["answer"], 2);
  EXPECT_EQ(record["message_boxes"][0]["id"], "");
  EXPECT_EQ(rt().service<MessageBoxes>().pending_answers(), 1u);
  // Closing the same window twice answers 1, then -1 once it is gone.
  EXPECT_EQ(sys("close", {*w}).to_int64(), 1);
  EXPECT_EQ(sys("close", {*w}).to_int64(), -1);
  // A window that cannot be built leaves none of the others open.
  std::string error = apply_host_settings(rt(), {{"open_windows", {{{"class", "w_third"}}, {{"class", 7}}}}});
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(rt().global("w_third") && is_valid(*rt().global("w_third")));
}

TEST_F(WindowsTest, MalformedBehavioursAreRefused) {
  // Each entry breaks one rule: a fail flag that is no boolean, an unknown return value, a call
  // step naming a number, an unknown step target, an unknown key, and a behaviour that is no
  // object.
  const json kBad[] = {
      {{"w_about", {{"fail", "yes"}}}},
      {{"w_about", {{"return", "everything"}}}},
      {{"w_about", {{"steps", {{{"call", 5}}}}}}},
      {{"w_about", {{"steps", {{{"event", "x"}, {"on", "somewhere"}}}}}}},
      {{"w_about", {{"colour", "blue"}}}},
      {{"w_about", "closes"}},
  };
  for (const json& b : kBad) {
    std::string error;
    EXPECT_FALSE((error = apply_host_settings(rt(), {{"windows", b}})).empty()) << b.dump();
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  // An unknown top-level key is refused too, and the error text names it.
  EXPECT_FALSE((error = apply_host_settings(rt(), {{"nosuchsetting", 1}})).empty());
  EXPECT_NE(error.find("nosuchsetting"), std::string::npos);
}

}  // namespace
}  // namespace testing
}  // namespace qmrt
