// The application's events (open, close, system error, exit) and the about,
// splash and logon dialogs.
#include <fstream>
#include <sstream>

#include "host/runtime/host_hooks.h"
#include "host/runtime/system_functions.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_journal.h"
#include "host/ui/window_engine.h"
#include "tests/app/app_fixture.h"

namespace qmrt::testing {
namespace {

class AppEventsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // A preference service whose open and close answer -1, and a recent-file
    // service that records that its events came.
    for (const char* name : {"n_cst_apppreference", "n_cst_mru"}) {
      DeclaredClass d;
      d.name = name;
      d.ancestor = "nonvisualobject";
      for (const char* ev : {"qel_open(string as_commandline)", "qel_close()"})
        d.scripts.push_back({std::string("event integer ") + ev, [this, name](Script& s) {
                               log_.push_back(std::string(name) + "." + s.declaration()->name);
                               s.answer(Integer(-1));
                             }});
      for (const char* f :
           {"of_setrequestor(n_cst_appmanager a)", "of_setappkey(string a)", "of_setappinifile(string a)",
            "of_setuserkey(string a)", "of_setuserinifile(string a)"})
        if (std::string(name) == "n_cst_apppreference" || std::string(f).find("user") != std::string::npos)
          d.scripts.push_back(
              {std::string("public function integer ") + f, [](Script& s) { s.answer(Integer(1)); }});
      rt().declare_class(d);
    }
    // Set before the start. It is the operating-system user name that the logon dialog offers when
    // no id is stored.
    settings({{"user_name", "osuser"}});
    app_ = start_application(rt(), "n_cst_tlvox2", dir_.file("user.ini"));
    settings({{"application", {{"displayname", "Orders"}}}});
  }
  const std::vector<MessageBoxRecord>& boxes() { return rt().service<MessageBoxes>().asked(); }
  // Gives call_name's status, not the event's return value: 0 when the call ran, and below 0 after
  // a halt, as the system-error test expects.
  int event(const char* name, std::vector<Value> args = {}) {
    return rt().call_name(app_.object(), ScriptKind::kEvent, name, args.data(),
                          static_cast<int>(args.size()));
  }
  // Writes straight into the global error object's variable slot by position, so no script of the
  // error object runs.
  void set_error(const char* field, Value v) {
    Object* e = rt().global("error")->object();
    e->vars[e->cls->variable_position(field)] = std::move(v);
  }
  // Reads the whole file in binary, so the CRLF line ends written by the runtime stay as they are.
  std::string file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // What a window of the class does when opened (window_engine.h).
  void window(const char* cls, const char* behaviour) {
    settings({{"windows", {{cls, nlohmann::json::parse(behaviour)}}}});
  }
  // Precondition: at least one window has been opened, because back() on an empty list is
  // undefined.
  const WindowOpening& last_opening() { return rt().service<WindowBehaviours>().openings.back(); }

  TempDir dir_;
  Value app_;
};

TEST_F(AppEventsTest, OpenAndCloseReachTheServicesThatAreOn) {
  EXPECT_EQ(event("qel_open", {String("")}), 0);
  EXPECT_EQ(get(get(app_, "iapp_object"), "rfmessagetitle").str(), "Orders");
  EXPECT_TRUE(log_.empty());
  call(app_, "of_setapppreference", {Boolean(true)});
  call(app_, "of_setmru", {Boolean(true)});
  event("qel_open", {String("x")});
  EXPECT_TRUE(boxes().empty());  // the debug service is off
  call(app_, "of_setdebug", {Boolean(true)});
  event("qel_open", {String("x")});
  event("qel_close");
  // Six entries: the open with debug off, the open with debug on, then the close, each reaching
  // both services. The first open, with the services off, added nothing.
  EXPECT_EQ(log_, (std::vector<std::string>{"n_cst_apppreference.qel_open", "n_cst_mru.qel_open",
                                            "n_cst_apppreference.qel_open", "n_cst_mru.qel_open",
                                            "n_cst_apppreference.qel_close", "n_cst_mru.qel_close"}));
  ASSERT_EQ(boxes().size(), 2u);
  const std::string start =
      "The QEL Application Preferences service has been requested but the REQUIRED Application registry/INI "
      "File attributes have not been set.  Use of_SetAppKey/of_SetAppIniFile on the QEL Application Manager ";
  for (const auto& b : boxes()) {
    EXPECT_EQ(b.id, "qel_appmanager_appprefdebug");
    EXPECT_EQ(b.title, "Quillmortane Class Library");
    EXPECT_EQ(b.icon, 2);
    EXPECT_EQ(b.buttons, 0);
    EXPECT_EQ(b.default_button, 1);
  }
  EXPECT_EQ(boxes()[0].text, start + "to set the attribute.");
  // The two texts differ only by the word "object" before "to set the attribute.", as the test
  // expects them.
  EXPECT_EQ(boxes()[1].text, start + "object to set the attribute.");
}

// A system error with no frame and no error service shows the report in a box and then halts. With
// the error service on, unattended, and a frame open, there is no box and no halt. The frame is
// closed instead, and the report goes into the error record.
TEST_F(AppEventsTest, ASystemErrorIsReportedThenTheApplicationEnds) {
  set_error("number", Long(35));
  set_error("text", String("abc"));
  set_error("windowmenu", String("w_main"));
  set_error("object", String("cb_ok"));
  set_error("objectevent", String("clicked"));
  set_error("line", Long(12));
  const std::string report =
      "Error Number 35.\r\nError text = abc.\r\nWindow/Menu/Object = w_main.\r\nError Object/Control = cb_ok."
      "\r\nScript = clicked.\r\nLine in Script = 12.";
  // No frame: the report in a box, then the halt ends the call chain.
  EXPECT_LT(event("qel_systemerror"), 0);
  EXPECT_EQ(rt().service<HaltRecord>().halts, 1);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].id, "qel_systemerror");
  EXPECT_EQ(boxes()[0].title, "System Error");
  EXPECT_EQ(boxes()[0].text, report);
  EXPECT_EQ(boxes()[0].icon, 1);

  // The error service on, no message source yet: its message carries the report;
  // a frame that is open is closed and the event ends normally.
  call(app_, "of_seterror", {Boolean(true)});
  Value err = get(app_, "inv_error");
  call(err, "of_setunattended", {Boolean(true)});
  // Opening w_frame this way makes the global w_frame that is handed to of_setframe below.
  settings(nlohmann::json::parse(R"({"open_windows": [{"class": "w_frame"}]})"));
  Value frame = *rt().global("w_frame");
  call(app_, "of_setframe", {frame});
  set_error("text", Value::null_of(kTypeString));  // a null field counts as ""
  EXPECT_EQ(event("qel_systemerror"), 0);
  EXPECT_EQ(boxes().size(), 1u);
  EXPECT_EQ(rt().service<HaltRecord>().halts, 1);
  EXPECT_EQ(rt().service<UiJournal>().count("close", "w_frame"), 1u);
  std::string with_null = report;
  // Example: "Error text = abc." becomes "Error text = .", because the null text field is taken as
  // "".
  with_null.replace(with_null.find("abc."), 4, ".");
  EXPECT_EQ(
      get(get(err, "inv_errorpass"), "is_text").str(),
      "Predefined Message \"qel_systemerror\" not found.\r\n \r\nThe Predefined Messages not found.\r\n \r\n"
      "Message Arguments:\r\n1) " +
          with_null);
}

// By the cases, the registry is available for os_type 1 unless win16 is set, whatever the major
// revision. For os_type 0 it is available only with major revision 4. It is never available for
// os_type 3 or 5.
TEST_F(AppEventsTest, TheRegistryIsThereOnWindowsNtAndWindowsFour) {
  struct Case {
    nlohmann::json environment;
    bool available;
  };
  const Case kCases[] = {
      {{{"os_type", 1}, {"major_revision", 3}, {"win16", false}}, true},
      {{{"os_type", 0}, {"major_revision", 4}}, true},
      {{{"os_type", 0}, {"major_revision", 3}}, false},
      {{{"os_type", 1}, {"win16", true}}, false},
      {{{"os_type", 3}, {"win16", false}}, false},
      {{{"os_type", 5}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.environment.dump());
    settings({{"environment", c.environment}});
    // The environment is changed after the start, so getenvironment refills the manager's own
    // ienv_object by reference. Without this, of_isregistryavailable would read the environment
    // captured at start.
    Value env = get(app_, "ienv_object");
    Value by_ref = Value::reference_to(env);
    ASSERT_EQ(call_system_function(rt().context(), "getenvironment", &by_ref, 1), 1);
    EXPECT_EQ(call(app_, "of_isregistryavailable").as_bool(), c.available);
  }
}

TEST_F(AppEventsTest, TheLogonRemembersTheIdAndSetsItOnlyOnSuccess) {
  std::string ini = dir_.file("user.ini");
  // Nothing stored yet: the operating system's user name is offered.
  window("w_logon", R"({"set": {"ii_rc": 1, "is_userid": "ann"}, "return": "parm"})");
  EXPECT_EQ(call(app_, "of_logondlg").as_int16(), 1);
  EXPECT_EQ(last_opening().received["fields"]["is_userid"], "osuser");
  EXPECT_EQ(last_opening().received["fields"]["is_appname"], "Orders");
  EXPECT_EQ(call(app_, "of_getuserid").str(), "ann");
  EXPECT_NE(file(ini).find("userid=ann"), std::string::npos);
  // Cancelled with another id: remembered for next time, not the application's user.
  window("w_logon", R"({"set": {"ii_rc": 0, "is_userid": "bob"}, "return": "parm"})");
  EXPECT_EQ(call(app_, "of_logondlg").as_int16(), 0);
  EXPECT_EQ(last_opening().received["fields"]["is_userid"], "ann");
  EXPECT_EQ(call(app_, "of_getuserid").str(), "ann");
  EXPECT_NE(file(ini).find("userid=bob"), std::string::npos);
  // An empty id: nothing written; the record's own answer comes back.
  window("w_logon", R"({"set": {"is_userid": ""}, "return": "parm"})");
  // No ii_rc is set here, so the record's own value, -99, comes back unchanged.
  EXPECT_EQ(call(app_, "of_logondlg").as_int16(), -99);
  EXPECT_NE(file(ini).find("userid=bob"), std::string::npos);
  // A window that hands back nothing, or cannot open: -1.
  window("w_logon", R"({"return": "none"})");
  EXPECT_EQ(call(app_, "of_logondlg").as_int16(), -1);
  window("w_logon", R"({"fail": true})");
  EXPECT_EQ(call(app_, "of_logondlg").as_int16(), -1);
  // No user INI file name: nothing is written anywhere.
  call(app_, "of_setuserinifile", {String("")});
  window("w_logon", R"({"set": {"ii_rc": 1, "is_userid": "carl"}, "return": "parm"})");
  EXPECT_EQ(call(app_, "of_logondlg").as_int16(), 1);
  EXPECT_EQ(call(app_, "of_getuserid").str(), "carl");
  EXPECT_EQ(file(ini).find("carl"), std::string::npos);
}

// This test restarts with os_type 1 and no INI files, so the logon id goes through the registry
// under the user key. With no user key, nothing is read and "osuser" is offered. After one logon
// with a key has stored "dora", the next logon offers it back.
TEST_F(AppEventsTest, OnWindowsTheLogonIdLivesInTheRegistry) {
  settings({{"environment", {{"os_type", 1}}}});
  end_application(rt());
  app_ = start_application(rt());
  window("w_logon", R"({"set": {"ii_rc": 1, "is_userid": "dora"}, "return": "parm"})");
  // No user key: the registry is not read (nor the INI file) and not written.
  EXPECT_EQ(call(app_, "of_logondlg").as_int16(), 1);
  EXPECT_EQ(last_opening().received["fields"]["is_userid"], "osuser");
  call(app_, "of_setuserkey", {String("HKEY_CURRENT_USER\\Software\\Orders")});
  EXPECT_EQ(call(app_, "of_logondlg").as_int16(), 1);
  EXPECT_EQ(call(app_, "of_logondlg").as_int16(), 1);
  EXPECT_EQ(last_opening().received["fields"]["is_userid"], "dora");
  // Without gnv_app there is no platform service to ask: "" is offered.
  Value key = String("HKEY_CURRENT_USER\\Software\\Orders\\logon");
  Value name = String("userid");
  std::vector<Value> del = {key, name};
  // The stored value is deleted first, so the "" offered below cannot come from the registry.
  // Removing gnv_app then takes away the fallback to the operating-system user name.
  call_system_function(rt().context(), "registrydelete", del.data(), 2);
  Value keep = *rt().global("gnv_app");
  rt().undeclare_global("gnv_app");
  EXPECT_EQ(call(app_, "of_logondlg").as_int16(), 1);
  EXPECT_EQ(last_opening().received["fields"]["is_userid"], "");
  // Put back so the runtime holds gnv_app again, as it did after the start.
  rt().declare_global("gnv_app", keep);
}

TEST_F(AppEventsTest, TheAboutAndSplashRecordsCarryTheManagersTexts) {
  call(app_, "of_setversion", {String("2.1")});
  call(app_, "of_setlogo", {String("logo.bmp")});
  call(app_, "of_setcopyright", {String("(c) us")});
  EXPECT_EQ(call(app_, "of_about").as_int16(), 1);
  EXPECT_EQ(last_opening().window, "w_about");
  EXPECT_EQ(last_opening().received["fields"]["is_application"], "Orders");
  EXPECT_EQ(last_opening().received["fields"]["is_version"], "2.1");
  EXPECT_EQ(call(app_, "of_splash", {Value::null_of(kTypeInteger)}).as_int16(), 1);
  EXPECT_EQ(last_opening().received["fields"]["ii_secondsvisible"], 0);
  EXPECT_EQ(last_opening().received["fields"]["is_copyright"], "(c) us");
  call(app_, "of_splash", {Integer(5)});
  EXPECT_EQ(last_opening().received["fields"]["ii_secondsvisible"], 5);
  window("w_about", R"({"fail": true})");
  EXPECT_EQ(call(app_, "of_about").as_int16(), -1);
  std::vector<Value> args = {String("u"), String("p")};
  // The call itself succeeds with status 0, while qel_logon's own answer, read from last_result,
  // is -1.
  ASSERT_EQ(rt().call_name(app_.object(), ScriptKind::kEvent, "qel_logon", args.data(), 2), 0);
  EXPECT_EQ(rt().context().last_result.as_int16(), -1);
}

}  // namespace
}  // namespace qmrt::testing
