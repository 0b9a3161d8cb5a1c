// The preference service: both sides saved and restored through an INI file
// and the registry, odd stored values, values of others kept by a save,
// switches, refusals and the named-value pair.
#include <sys/stat.h>

#include "tests/file/file_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

// Each test starts with a fresh manager declared as the global gnv_app, its iapp_object, and a
// preference service whose requestor is that manager. of_setrequestor must answer 1 here; a
// destroyed manager gets -1 in SwitchesOffOrNothingConfigured. ini_ is only a path: SetUp does not
// create the file, which TheUserSideRoundTripsThroughTheRegistry relies on when it checks that
// app.ini does not exist.
class AppPreferenceTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    manager_ = create("n_cst_appmanager");
    rt().declare_global("gnv_app", manager_);
    app_ = get(manager_, "iapp_object");
    pref_ = create("n_cst_apppreference");
    ASSERT_EQ(as16(call(pref_, "of_setrequestor", {manager_})), 1);
    ini_ = file("app.ini");
  }
  // Triggers the named event on the service. A negative call status fails the expectation, tagged
  // with the event's name. The event's own answer is read afterwards from the context's
  // last_result as a 16-bit integer.
  int event(std::string_view name, std::vector<Value> args = {}) {
    int st = rt().call_name(pref_.object(), ScriptKind::kEvent, name, args.data(), static_cast<int>(args.size()));
    EXPECT_GE(st, 0) << name;
    return as16(rt().context().last_result);
  }
  // Writes straight into the application object's variable slot, found by name, so no setter
  // script runs. This is how the tests set properties that have no manager setter, such as
  // ddetimeout and displayname.
  void prop(std::string_view name, Value v) {
    Object* o = app_.object();
    o->vars[static_cast<size_t>(o->cls->variable_position(name))] = std::move(v);
  }
  Value prop(std::string_view name) { return get(app_, name); }
  // Calls a getter on the manager with no arguments and returns its value.
  Value setting(std::string_view getter) { return call(manager_, getter); }
  std::string profile(const std::string& section, const std::string& key) {
    // The default "(none)" is what the assertions use to mean the key is absent from the file.
    Value v = sys("profilestring", {String(ini_), String(section), String(key), String("(none)")});
    return std::string(v.str());
  }
  std::string registry(const std::string& key, const std::string& name) {
    Value v = String("");
    // registryget fills v through the reference. Any answer other than 1 gives "(none)", so a
    // missing value and a failed read look the same to the tests.
    Value rc = sys("registryget", {String(key), String(name), Value::reference_to(v)});
    return rc.as_int16() == 1 ? std::string(v.str()) : "(none)";
  }
  void put_registry(const std::string& key, const std::string& name, const std::string& value) {
    // The seed write must succeed, otherwise the test stops.
    ASSERT_EQ(sys("registryset", {String(key), String(name), String(value)}).as_int16(), 1);
  }

  Value manager_, app_, pref_;
  std::string ini_;
};

constexpr const char* kAppKey = "HKEY_LOCAL_MACHINE\\Software\\Qel\\App";
constexpr const char* kUserKey = "HKEY_CURRENT_USER\\Software\\Qel\\User";

TEST_F(AppPreferenceTest, SwitchesOffOrNothingConfigured) {
  // Nothing configured: -1 whatever the switches say.
  call(pref_, "of_setrestoreapp", {Boolean(true)});
  // With no file and no key configured, both events answer -1 even though restoring is switched
  // on.
  EXPECT_EQ(event("qel_open", {String("")}), -1);
  EXPECT_EQ(event("qel_close"), -1);
  // Configured, both switches off: 0, nothing read or written.
  call(pref_, "of_setrestoreapp", {Boolean(false)});
  write("app.ini", "[AppPref]\nversion=9\n");
  call(pref_, "of_setappinifile", {String(ini_)});
  call(pref_, "of_setuserkey", {String(kUserKey)});
  EXPECT_EQ(event("qel_open", {String("")}), 0);
  EXPECT_EQ(event("qel_close"), 0);
  // The file's bytes are unchanged and the user key holds no userid, so neither side wrote
  // anything.
  EXPECT_EQ(read("app.ini"), "[AppPref]\nversion=9\n");
  EXPECT_EQ(registry(kUserKey, "userid"), "(none)");
  EXPECT_FALSE(call(pref_, "of_isrestoreapp").as_bool());
  // A null argument makes these setters answer -1.
  EXPECT_EQ(as16(call(pref_, "of_setrestoreuser", {Null(kTypeBoolean)})), -1);
  EXPECT_EQ(as16(call(pref_, "of_setappkey", {Null(kTypeString)})), -1);
  // The manager is destroyed before it is passed, so of_setrequestor gets a reference to a dead
  // object and refuses it with -1.
  Value gone = create("n_cst_appmanager");
  rt().destroy_object(gone.object());
  EXPECT_EQ(as16(call(pref_, "of_setrequestor", {gone})), -1);
}

TEST_F(AppPreferenceTest, TheApplicationSideRoundTripsThroughAnIniFile) {
  // The file is seeded with another section, a foreign key and a userid under AppPref, so the save
  // must keep the first two and remove the third.
  write("app.ini", "[Other]\nx=1\n[AppPref]\nforeign=kept\nuserid=old\n");
  call(pref_, "of_setappinifile", {String(ini_)});
  call(pref_, "of_setrestoreapp", {Boolean(true)});
  call(manager_, "of_setversion", {String("2.5")});
  call(manager_, "of_setmicrohelp", {Boolean(true)});
  call(manager_, "of_setuserid", {String("ann")});
  // These properties have no setter called in the test, so they are written through prop.
  prop("ddetimeout", Integer(30));
  prop("displayname", String("Orders"));
  prop("toolbarusercontrol", Boolean(false));
  EXPECT_EQ(event("qel_close"), 1);
  EXPECT_EQ(profile("AppPref", "version"), "2.5");
  EXPECT_EQ(profile("AppPref", "microhelp"), "TRUE");
  EXPECT_EQ(profile("AppPref", "ddetimeout"), "30");
  EXPECT_EQ(profile("AppPref", "displayname"), "Orders");
  EXPECT_EQ(profile("AppPref", "toolbarusercontrol"), "FALSE");
  // userinifile is written as "kvuser.ini" although the test never sets it.
  EXPECT_EQ(profile("AppPref", "userinifile"), "kvuser.ini");
  // Others' values stay; the application side's user id goes.
  EXPECT_EQ(profile("AppPref", "foreign"), "kept");
  EXPECT_EQ(profile("Other", "x"), "1");
  EXPECT_EQ(profile("AppPref", "userid"), "(none)");

  // Every value is overwritten so that each one the restore brings back is visibly its doing.
  call(manager_, "of_setversion", {String("0")});
  call(manager_, "of_setmicrohelp", {Boolean(false)});
  prop("ddetimeout", Integer(1));
  prop("displayname", String("x"));
  prop("toolbarusercontrol", Boolean(true));
  EXPECT_EQ(event("qel_open", {String("")}), 1);
  EXPECT_EQ(setting("of_getversion").str(), "2.5");
  EXPECT_TRUE(setting("of_getmicrohelp").as_bool());
  EXPECT_EQ(prop("ddetimeout").as_int16(), 30);
  EXPECT_EQ(prop("displayname").str(), "Orders");
  EXPECT_FALSE(prop("toolbarusercontrol").as_bool());
  // userid was not changed after the save, and the section no longer holds it, so the restore
  // leaves "ann" in place.
  EXPECT_EQ(setting("of_getuserid").str(), "ann");
}

TEST_F(AppPreferenceTest, OddStoredValues) {
  struct Case {
    const char* stored;  // the text of the key in "AppPref", nullptr for no key
    const char* key;
    const char* expect;  // the setting after a restore, as text
  };
  // Worked cases: "abc" or an empty value for ddetimeout restores 0, while a missing key keeps the
  // 10 set below. "maybe" gives FALSE for microhelp but TRUE for toolbarusercontrol. A version
  // stored as "$%^" restores as an empty string.
  const Case kCases[] = {
      {"abc", "ddetimeout", "0"},         {"", "ddetimeout", "0"},
      {nullptr, "ddetimeout", "10"},      {"YeS", "microhelp", "TRUE"},
      {"maybe", "microhelp", "FALSE"},    {"maybe", "toolbarusercontrol", "TRUE"},
      {"1", "righttoleft", "TRUE"},       {"no", "righttoleft", "FALSE"},
      {"", "displayname", "qelapp"},      {"$%^", "version", ""},
  };
  call(pref_, "of_setappinifile", {String(ini_)});
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.stored ? c.stored : "(none)"));
    // The settings are reset on every pass because a restore changes only the keys it finds, and
    // an earlier case could otherwise leak into the next.
    prop("ddetimeout", Integer(10));
    prop("displayname", String("qelapp"));
    call(manager_, "of_setversion", {String("")});
    call(manager_, "of_setmicrohelp", {Boolean(false)});
    write("app.ini", c.stored ? std::string("[AppPref]\n") + c.key + "=" + c.stored + "\n" : "[AppPref]\n");
    // The answer is whether the last key, "toolbarusercontrol", was stored.
    int16_t found = c.stored && std::string(c.key) == "toolbarusercontrol" ? 1 : 0;
    // of_restore takes a flag, the file and the section, and its answer depends only on the last
    // key read, as computed above.
    EXPECT_EQ(as16(call(pref_, "of_restore", {Boolean(true), String(ini_), String("AppPref")})), found);
    // version and microhelp are read through the manager's getters, the rest as variables.
    Value v = std::string(c.key) == "version"     ? setting("of_getversion")
              : std::string(c.key) == "microhelp" ? setting("of_getmicrohelp")
                                                  : prop(c.key);
    // Booleans are printed as TRUE or FALSE, strings as their text and anything else as an
    // integer, so every case compares as text.
    std::string got = v.type() == kTypeBoolean ? (v.as_bool() ? "TRUE" : "FALSE")
                      : v.type() == kTypeString ? std::string(v.str())
                                                : std::to_string(v.to_int64());
    EXPECT_EQ(got, c.expect);
  }
}

TEST_F(AppPreferenceTest, TheUserSideRoundTripsThroughTheRegistry) {
  put_registry(kUserKey, "foreign", "kept");
  call(pref_, "of_setuserkey", {String(kUserKey)});
  call(pref_, "of_setuserinifile", {String(ini_)});  // the key wins
  call(pref_, "of_setrestoreuser", {Boolean(true)});
  prop("toolbartext", Boolean(true));
  prop("toolbartips", Boolean(false));
  call(manager_, "of_setuserid", {String("bob")});
  EXPECT_EQ(event("qel_close"), 1);
  // Only the registry was written: the configured INI file was never created.
  EXPECT_FALSE(exists("app.ini"));
  EXPECT_EQ(registry(kUserKey, "toolbartext"), "TRUE");
  EXPECT_EQ(registry(kUserKey, "toolbartips"), "FALSE");
  EXPECT_EQ(registry(kUserKey, "userid"), "bob");
  EXPECT_EQ(registry(kUserKey, "foreign"), "kept");

  // The values are flipped so the restore must bring back the saved ones.
  prop("toolbartext", Boolean(false));
  prop("toolbartips", Boolean(true));
  call(manager_, "of_setuserid", {String("")});
  EXPECT_EQ(event("qel_open", {String("")}), 1);
  EXPECT_TRUE(prop("toolbartext").as_bool());
  EXPECT_FALSE(prop("toolbartips").as_bool());
  EXPECT_EQ(setting("of_getuserid").str(), "bob");

  // Present but empty: toolbar tips fall back to true, toolbar text to false.
  put_registry(kUserKey, "toolbartips", "");
  // Empty strings are stored for both names.
  put_registry(kUserKey, "toolbartext", "");
  EXPECT_EQ(event("qel_open", {String("")}), 1);
  EXPECT_TRUE(prop("toolbartips").as_bool());
  EXPECT_FALSE(prop("toolbartext").as_bool());
}

TEST_F(AppPreferenceTest, TheApplicationSideUnderItsKeyKeepsForeignValues) {
  put_registry(kAppKey, "foreign", "kept");
  // A stale userid under the application key, which the save must remove.
  put_registry(kAppKey, "userid", "old");
  call(pref_, "of_setappkey", {String(kAppKey)});
  call(pref_, "of_setrestoreapp", {Boolean(true)});
  call(manager_, "of_setlogo", {String("logo.bmp")});
  EXPECT_EQ(event("qel_close"), 1);
  EXPECT_EQ(registry(kAppKey, "logo"), "logo.bmp");
  EXPECT_EQ(registry(kAppKey, "foreign"), "kept");
  EXPECT_EQ(registry(kAppKey, "userid"), "(none)");
  // righttoleft is written as FALSE without the test ever setting it.
  EXPECT_EQ(registry(kAppKey, "righttoleft"), "FALSE");
  // A version of one blank is a version (an INI file would trim it away).
  put_registry(kAppKey, "version", " ");
  EXPECT_EQ(event("qel_open", {String("")}), 1);
  EXPECT_EQ(setting("of_getversion").str(), " ");
  EXPECT_EQ(setting("of_getlogo").str(), "logo.bmp");
}

TEST_F(AppPreferenceTest, ASaveWithAFailedWriteAnswersMinusOne) {
  write("app.ini", "[AppPref]\n");
  call(pref_, "of_setappinifile", {String(ini_)});
  // A line break cannot be stored in an INI file: that one key fails, the
  // others are written, the last among them.
  call(manager_, "of_setversion", {String("a\nb")});
  // The save answers -1 even though every other key was written.
  EXPECT_EQ(as16(call(pref_, "of_save", {Boolean(true), String(ini_), String("AppPref")})), -1);
  // toolbarusercontrol, the last key, still reached the file, so one failed key does not stop the
  // rest.
  EXPECT_EQ(profile("AppPref", "toolbarusercontrol"), "TRUE");
  EXPECT_EQ(profile("AppPref", "version"), "(none)");
}

// A pipe in place of the INI file: the save fails at once instead of waiting
// for the pipe's other end (in a child with a time limit), and the pipe stays.
TEST_F(AppPreferenceTest, ASaveToAPipeFailsWithoutWaiting) {
  // A named pipe takes the INI file's place at the same path.
  ASSERT_EQ(mkfifo(ini_.c_str(), 0600), 0);
  call(pref_, "of_setappinifile", {String(ini_)});
  // run_in_child returns the child's answer as text.
  auto answer = run_in_child([&] {
    return std::to_string(as16(call(pref_, "of_save", {Boolean(true), String(ini_), String("AppPref")})));
  });
  EXPECT_EQ(answer, "-1");
  struct stat st {};
  // After the failed save, the path must still be a pipe rather than a replaced regular file.
  ASSERT_EQ(lstat(ini_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Only the user key is configured, so the application side has no store while both switches are
// on.
TEST_F(AppPreferenceTest, ASideWithoutStoreDoesNotStopTheOther) {
  call(pref_, "of_setuserkey", {String(kUserKey)});
  call(pref_, "of_setrestoreapp", {Boolean(true)});
  call(pref_, "of_setrestoreuser", {Boolean(true)});
  call(manager_, "of_setuserid", {String("cy")});
  // Close still answers 1 and the user side is saved.
  EXPECT_EQ(event("qel_close"), 1);
  EXPECT_EQ(registry(kUserKey, "userid"), "cy");
  call(manager_, "of_setuserid", {String("")});
  EXPECT_EQ(event("qel_open", {String("")}), 1);
  EXPECT_EQ(setting("of_getuserid").str(), "cy");
}

TEST_F(AppPreferenceTest, RefusalsOfTheStorageForms) {
  // Missing file (never created), empty file, empty or blank section, empty key, nulls.
  std::vector<std::vector<Value>> kRefused = {
      {Boolean(true), String(file("none.ini")), String("AppPref")},
      {Boolean(true), String(""), String("AppPref")},
      {Boolean(true), String(ini_), String("")},
      {Boolean(true), String(ini_), String("   ")},
      {Boolean(true), String("")},
      {Null(kTypeBoolean), String(kAppKey)},
      {Boolean(false), String(ini_), Null(kTypeString)},
  };
  // A valid file exists, so the cases that name ini_ fail on their other arguments.
  write("app.ini", "[AppPref]\n");
  for (auto& args : kRefused) {
    // Both the save and the restore refuse each argument list with -1.
    EXPECT_EQ(as16(call(pref_, "of_save", args)), -1);
    EXPECT_EQ(as16(call(pref_, "of_restore", args)), -1);
  }
  EXPECT_FALSE(exists("none.ini"));
  // No refused call created the missing file or changed the existing one.
  EXPECT_EQ(read("app.ini"), "[AppPref]\n");
}

TEST_F(AppPreferenceTest, NamedValuesGoToTheConfiguredStore) {
  Value v = String("x");
  // With no store configured, a named save answers -1, and a restore answers 0 and hands back the
  // default.
  EXPECT_EQ(as16(call(pref_, "of_save", {String("color"), String("red"), Boolean(true)})), -1);
  EXPECT_EQ(as16(call(pref_, "of_restore", {String("color"), Value::reference_to(v), String("def"), Boolean(true)})),
            0);
  EXPECT_EQ(v.str(), "def");
  // Once the application key is set, the flag-true pair is written to and read from that registry
  // key.
  call(pref_, "of_setappkey", {String(kAppKey)});
  EXPECT_EQ(as16(call(pref_, "of_save", {String("color"), String("red"), Boolean(true)})), 1);
  EXPECT_EQ(registry(kAppKey, "color"), "red");
  EXPECT_EQ(as16(call(pref_, "of_restore", {String("color"), Value::reference_to(v), String("def"), Boolean(true)})),
            1);
  EXPECT_EQ(v.str(), "red");
  // The user side with an INI file: the user section, the sentinel read as absent.
  write("u.ini", "[AppUserPref]\nshade=$%^\n");
  call(pref_, "of_setuserinifile", {String(file("u.ini"))});
  EXPECT_EQ(as16(call(pref_, "of_restore", {String("shade"), Value::reference_to(v), String("def"), Boolean(false)})),
            0);
  EXPECT_EQ(v.str(), "def");
  // A null flag writes to the user INI file here, rewriting the shade line in the user section.
  EXPECT_EQ(as16(call(pref_, "of_save", {String("shade"), String("dark"), Null(kTypeBoolean)})), 1);
  EXPECT_EQ(read("u.ini"), "[AppUserPref]\nshade=dark\n");
}

}  // namespace
}  // namespace qmrt::testing
