// The application manager: what a started application holds, its settings,
// the seven switches, the settings handed to a service when it is created, the
// order in which the destructor ends things, and the factories that read its
// environment.
#include <tuple>

#include "host/runtime/operations.h"
#include "tests/app/app_fixture.h"

namespace qmrt::testing {
namespace {

class AppManagerTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    stand_ins_for_services();
    before_start();
    app_ = start_application(rt());
    ASSERT_TRUE(is_valid(app_));
  }
  virtual void before_start() {}
  Value app_;
};

// The error service recorded too, so its place in the order shows.
class AppManagerOrderTest : public AppManagerTest {
 protected:
  // Adds n_cst_error to the recorded classes, so its destruction shows among the others.
  void before_start() override { stand_in("n_cst_error", {"of_setuser(string as_user)"}); }
};

// The defaults of a fresh manager: the two INI file names, empty but non-null strings for the
// other texts, microhelp false, no frame and all seven service references null. The start also
// makes the comm and pas_trans globals.
TEST_F(AppManagerTest, AStartedApplicationHoldsItsObjectsAndDefaults) {
  EXPECT_EQ(app_.object()->cls->name, "n_cst_tlvox2");
  EXPECT_EQ(call(app_, "of_getuserinifile").str(), "kvuser.ini");
  EXPECT_EQ(call(app_, "of_getappinifile").str(), "kv2012KV2.ini");
  for (const char* getter : {"of_getuserid", "of_getcopyright", "of_getversion", "of_gethelpfile",
                             "of_getlogo", "of_getappkey", "of_getuserkey"}) {
    Value v = call(app_, getter);
    EXPECT_FALSE(v.is_null()) << getter;
    EXPECT_EQ(v.str(), "") << getter;
  }
  EXPECT_FALSE(call(app_, "of_getmicrohelp").as_bool());
  EXPECT_TRUE(call(app_, "of_getframe").is_null());
  for (const char* service : {"inv_trregistration", "inv_rfcache", "inv_debug", "inv_error", "inv_security",
                              "inv_apppref", "inv_mru"})
    EXPECT_TRUE(get(app_, service).is_null()) << service;
  EXPECT_EQ(get(app_, "iapp_object").object()->cls->name, "application");
  EXPECT_EQ(get(app_, "ienv_object").object()->cls->name, "environment");
  EXPECT_EQ(rt().global("comm")->object()->cls->name, "uo_qmcomm");
  EXPECT_EQ(rt().global("pas_trans")->object()->cls->name, "n_tr");
  // Of everything made at the start, only uo_qmcomm appears in the host's lifecycle journal.
  EXPECT_EQ(lifecycle(), std::vector<std::string>{"create uo_qmcomm"});
}

TEST_F(AppManagerTest, StartingHandsTheManagerTheIniFilesGiven) {
  end_application(rt());
  Value app = start_application(rt(), "n_cst_tlvox2", "me.ini", "app.ini");
  EXPECT_EQ(call(app, "of_getuserinifile").str(), "me.ini");
  EXPECT_EQ(call(app, "of_getappinifile").str(), "app.ini");
  // The starting setting refuses a second application and a class that is no manager.
  EXPECT_NE(apply_host_settings(rt(), {{"app_manager", {{"class", "n_cst_tlvox2"}}}}), "");
  // Ended first, so the next two refusals come from the class not being a manager and from the
  // null setting, not from a running application.
  end_application(rt());
  EXPECT_NE(apply_host_settings(rt(), {{"app_manager", {{"class", "n_tr"}}}}), "");
  EXPECT_NE(apply_host_settings(rt(), {{"app_manager", nullptr}}), "");
}

// Each setter answers 1 and stores any non-null value, empty strings included. A null of the same
// type answers -1 and leaves the previous value in place.
TEST_F(AppManagerTest, SettersStoreAnythingButNull) {
  struct Case {
    const char* setter;
    const char* getter;
    Value value;
  };
  const Case kCases[] = {
      {"of_setcopyright", "of_getcopyright", String("(c) us")},
      {"of_setappinifile", "of_getappinifile", String("")},
      {"of_setversion", "of_getversion", String("2.0")},
      {"of_setuserinifile", "of_getuserinifile", String(" u ")},
      {"of_setuserid", "of_getuserid", String("bob")},
      {"of_setlogo", "of_getlogo", String("logo.bmp")},
      {"of_sethelpfile", "of_gethelpfile", String("help.hlp")},
      {"of_setappkey", "of_getappkey", String("")},
      {"of_setuserkey", "of_getuserkey", String("HKEY\\u")},
      {"of_setmicrohelp", "of_getmicrohelp", Boolean(true)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setter);
    EXPECT_EQ(call(app_, c.setter, {c.value}).as_int16(), 1);
    EXPECT_EQ(any_equal(call(app_, c.getter), c.value), std::optional<bool>(true));
    EXPECT_EQ(call(app_, c.setter, {Value::null_of(c.value.type())}).as_int16(), -1);
    EXPECT_EQ(any_equal(call(app_, c.getter), c.value), std::optional<bool>(true));
  }
  // The frame has no null test: null is kept and answered.
  Value frame = Value::null_of(rt().find_class("w_frame")->type_word());
  EXPECT_EQ(call(app_, "of_setframe", {frame}).as_int16(), 1);
  EXPECT_TRUE(call(app_, "of_getframe").is_null());
}

// For each switch, a null answers -1 and changes nothing. True creates the service (1), and true
// again keeps the same object (0). False destroys the service, so the earlier held Value becomes
// invalid (1), and false again answers 0.
TEST_F(AppManagerTest, EachSwitchActsOnceEachWayAndRefusesNull) {
  struct Case {
    const char* sw;
    const char* reference;
    const char* cls;
  };
  const Case kCases[] = {
      {"of_settrregistration", "inv_trregistration", "n_cst_trregistration"},
      {"of_setrfcache", "inv_rfcache", "n_cst_rfcache"},
      {"of_setdebug", "inv_debug", "n_cst_debug"},
      {"of_seterror", "inv_error", "n_cst_error"},
      {"of_setsecurity", "inv_security", "n_cst_security"},
      {"of_setapppreference", "inv_apppref", "n_cst_apppreference"},
      {"of_setmru", "inv_mru", "n_cst_mru"},
  };
  const Value null_switch = Value::null_of(kTypeBoolean);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sw);
    EXPECT_EQ(call(app_, c.sw, {null_switch}).as_int16(), -1);
    EXPECT_TRUE(get(app_, c.reference).is_null());
    EXPECT_EQ(call(app_, c.sw, {Boolean(true)}).as_int16(), 1);
    Value service = get(app_, c.reference);
    ASSERT_TRUE(is_valid(service));
    EXPECT_EQ(service.object()->cls->name, c.cls);
    EXPECT_EQ(call(app_, c.sw, {Boolean(true)}).as_int16(), 0);
    EXPECT_EQ(get(app_, c.reference).object(), service.object());
    EXPECT_EQ(call(app_, c.sw, {null_switch}).as_int16(), -1);
    EXPECT_TRUE(is_valid(get(app_, c.reference)));
    EXPECT_EQ(call(app_, c.sw, {Boolean(false)}).as_int16(), 1);
    EXPECT_FALSE(is_valid(service));
    EXPECT_EQ(call(app_, c.sw, {Boolean(false)}).as_int16(), 0);
  }
}

// A service reads the manager's settings only when it is created. The error service keeps "ann"
// after the id changes, and only sees "bob" once it has been switched off and on again. The
// preference and recent-file setters receive the current keys and the default INI files.
TEST_F(AppManagerTest, AServiceTakesTheSettingsOfTheMomentItIsSwitchedOn) {
  call(app_, "of_setuserid", {String("ann")});
  call(app_, "of_setappkey", {String("HKEY\\app")});
  call(app_, "of_setuserkey", {String("HKEY\\user")});
  ASSERT_EQ(call(app_, "of_seterror", {Boolean(true)}).as_int16(), 1);
  call(app_, "of_setuserid", {String("bob")});
  EXPECT_EQ(call(get(app_, "inv_error"), "of_getuser").str(), "ann");
  call(app_, "of_seterror", {Boolean(false)});
  call(app_, "of_seterror", {Boolean(true)});
  EXPECT_EQ(call(get(app_, "inv_error"), "of_getuser").str(), "bob");

  call(app_, "of_setapppreference", {Boolean(true)});
  call(app_, "of_setmru", {Boolean(true)});
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "n_cst_apppreference.of_setrequestor(n_cst_tlvox2)",
                      "n_cst_apppreference.of_setappkey(HKEY\\app)",
                      "n_cst_apppreference.of_setappinifile(kv2012KV2.ini)",
                      "n_cst_apppreference.of_setuserkey(HKEY\\user)",
                      "n_cst_apppreference.of_setuserinifile(kvuser.ini)",
                      "n_cst_mru.of_setuserkey(HKEY\\user)",
                      "n_cst_mru.of_setuserinifile(kvuser.ini)",
                  }));
}

TEST_F(AppManagerTest, AManagerWithoutAUserIdLeavesTheErrorServiceWithout) {
  call(app_, "of_seterror", {Boolean(true)});
  EXPECT_EQ(call(get(app_, "inv_error"), "of_getuser").str(), "");
}

// The services are switched on in the reverse of their destruction order, so the order seen below
// is the destructor's own and not the creation order.
TEST_F(AppManagerOrderTest, TheDestructorEndsTheServicesInItsOrderThenComm) {
  for (const char* sw : {"of_setmru", "of_setapppreference", "of_setsecurity", "of_seterror", "of_setdebug",
                         "of_setrfcache", "of_settrregistration"})
    ASSERT_EQ(call(app_, sw, {Boolean(true)}).as_int16(), 1) << sw;
  Value pas_trans = *rt().global("pas_trans");
  // Both logs are cleared, dropping the setter calls made while switching on, so only what
  // end_application does is compared.
  log_.clear();
  rt().service<LifecycleJournal>().clear();
  end_application(rt());
  // Two logs, each in order: the test's stand-ins and the host's recorded classes.
  EXPECT_EQ(log_, (std::vector<std::string>{"destroy n_cst_rfcache", "destroy n_cst_error",
                                            "destroy n_cst_security", "destroy n_cst_apppreference",
                                            "destroy n_cst_mru"}));
  EXPECT_EQ(lifecycle(), (std::vector<std::string>{"destroy n_cst_trregistration", "destroy n_cst_debug",
                                                   "destroy uo_qmcomm"}));
  // pas_trans outlives the manager; only comm is ended with it.
  EXPECT_TRUE(is_valid(pas_trans));
}

TEST_F(AppManagerTest, DestroyingAManagerWithNothingOnEndsOnlyComm) {
  Value comm = *rt().global("comm");
  end_application(rt());
  EXPECT_FALSE(is_valid(comm));
  EXPECT_TRUE(is_valid(*rt().global("pas_trans")));
  EXPECT_TRUE(log_.empty());
}

// Each case restarts the application with an os_type and charset. f_setplatform and f_setfilesrv
// then fill a null reference of their base class with the class that case selects. For example,
// os_type 1 with charset 1 gives n_cst_platformunicode and n_cst_filesrvunicode.
TEST_F(AppManagerTest, TheFactoriesReadTheManagersEnvironment) {
  struct Case {
    int16_t os_type;
    int16_t charset;
    const char* platform;
    const char* filesrv;
  };
  const Case kCases[] = {
      {1, 0, "n_cst_platformwin32", "n_cst_filesrvwin32"},
      {1, 1, "n_cst_platformunicode", "n_cst_filesrvunicode"},
      {3, 0, "n_cst_platformsol2", "n_cst_filesrvsol2"},
      {5, 0, "n_cst_platformaix", "n_cst_filesrvaix"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.platform);
    // Ends the previous application (on the first case, the one from SetUp) so that
    // start_application reads this case's environment.
    end_application(rt());
    settings({{"environment", {{"os_type", c.os_type}, {"charset", c.charset}}}});
    start_application(rt());
    for (auto [factory, base, made] : {std::tuple{"f_setplatform", "n_cst_platform", c.platform},
                                       std::tuple{"f_setfilesrv", "n_cst_filesrv", c.filesrv}}) {
      Value service = Value::null_of(rt().find_class(base)->type_word());
      std::vector<Value> args = {Value::reference_to(service), Boolean(true)};
      // Arguments: the variable by reference, then true. A status of 0 means the global function
      // ran.
      ASSERT_EQ(rt().call_global(rt().find_class(factory), args.data(), 2), 0);
      ASSERT_TRUE(is_valid(service));
      EXPECT_EQ(service.object()->cls->name, made);
      rt().destroy_object(service.object());
    }
  }
}

}  // namespace
}  // namespace qmrt::testing
