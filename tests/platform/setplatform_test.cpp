// The factory: which service it makes for each operating-system type and
// character set of the application's environment object, and how it switches
// on and off.
#include "tests/platform/platform_fixture.h"
#include "tests/support/application.h"

namespace qmrt::testing {
namespace {

// Fixture that declares a bare application class and installs one instance as the global gnv_app,
// the object whose environment f_setplatform reads.
class SetPlatformTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // A minimal application whose environment object is not filled yet: the
    // factory needs only that object.
    DeclaredClass app;
    app.name = "t_app";
    app.ancestor = "nonvisualobject";
    // The environment variable stays unfilled until environment() is called; a test that never
    // calls it leaves ienv_object null, and the factory then raises the null-object error.
    app.variables = {"public environment ienv_object"};
    rt().declare_class(app);
    app_ = create("t_app");
    rt().declare_global("gnv_app", app_);
  }
  // Gives an application the environment the host reports.
  void environment(int16_t os_type, int16_t charset) { environment(app_, os_type, charset); }
  // Overload for an application other than the fixture's, used when a test installs its own
  // application object in gnv_app.
  void environment(const Value& app, int16_t os_type, int16_t charset) {
    fill_environment(rt(), app, os_type, charset);
  }
  // f_setplatform(ref anv_platform, ab_switch), as a script calls it.
  int16_t setplatform(Value& anv_platform, const Value& ab_switch, int* status = nullptr) {
    // The platform variable goes by reference so the factory can create the service in it or
    // destroy the one it holds.
    std::vector<Value> args = {Value::reference_to(anv_platform), ab_switch};
    // rc is the runtime status of the call, not the script's answer; a negative status means an
    // error was raised, and unless the caller asks for it the status must be 0.
    int rc = rt().call_global(rt().find_class("f_setplatform"), args.data(), 2);
    if (status)
      *status = rc;
    else
      EXPECT_EQ(rc, 0);
    return rt().context().last_result.as_int16();
  }
  // A null reference typed as the base class, so any variant can be assigned into it.
  Value variable_for_service() { return Null(rt().find_class("n_cst_platform")->type_word()); }
  Value app_;
};

TEST_F(SetPlatformTest, MakesTheVariantOfTheOperatingSystemAndCharacterSet) {
  struct Case {
    int16_t os_type;
    int16_t charset;
    const char* created;
    const char* separator;
  };
  // Types 0 and 1 give the Unicode variant only for charset 1; charset 2 on type 1 still gives
  // win32 with "\\". Types 2 and 6 give the base, whose separator stays empty.
  const Case kCases[] = {
      {0, 0, "n_cst_platformwin32", "\\"}, {0, 1, "n_cst_platformunicode", "\\"},
      {1, 0, "n_cst_platformwin32", "\\"}, {1, 1, "n_cst_platformunicode", "\\"},
      {1, 2, "n_cst_platformwin32", "\\"}, {3, 0, "n_cst_platformsol2", "/"},
      {3, 1, "n_cst_platformsol2", "/"},   {4, 1, "n_cst_platformhpux", "/"},
      {5, 0, "n_cst_platformaix", "/"},    {2, 0, "n_cst_platform", ""},
      {6, 1, "n_cst_platform", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.os_type) + "/" + std::to_string(c.charset));
    environment(c.os_type, c.charset);
    Value service = variable_for_service();
    EXPECT_EQ(setplatform(service, Boolean(true)), 1);
    ASSERT_TRUE(is_valid(service));
    EXPECT_EQ(service.object()->cls->name, c.created);
    // Its constructor has run by the time the factory returns.
    Object* o = service.object();
    // The separator differs per variant and is checked right after creation, so a wrong value
    // means the variant's constructor had not run.
    EXPECT_EQ(o->vars[o->cls->variable_position("is_separator")].str(), c.separator);
    // Switching off destroys the service, leaves the variable invalid and answers 1.
    EXPECT_EQ(setplatform(service, Boolean(false)), 1);
    EXPECT_FALSE(is_valid(service));
  }
  // An environment without an operating-system type gives the base.
  environment(1, 0);
  Object* env = get(app_, "ienv_object").object();
  // Only ostype is nulled after a full fill, so the base comes from the missing type alone.
  env->vars[env->cls->variable_position("ostype")].set_null(true);
  Value service = variable_for_service();
  EXPECT_EQ(setplatform(service, Boolean(true)), 1);
  EXPECT_EQ(service.object()->cls->name, "n_cst_platform");
}

TEST_F(SetPlatformTest, SwitchesOnOnceAndOffOnce) {
  environment(3, 0);
  Value service = variable_for_service();
  // Answers seen here: 0 when nothing changes, 1 when a service is made or destroyed, -1 for a
  // null switch.
  EXPECT_EQ(setplatform(service, Boolean(false)), 0);  // nothing to switch off
  EXPECT_EQ(setplatform(service, Boolean(true)), 1);
  Object* first = service.object();
  EXPECT_EQ(setplatform(service, Boolean(true)), 0);  // the first service stays
  EXPECT_EQ(service.object(), first);
  // A null switch answers -1 and leaves the live service in place.
  EXPECT_EQ(setplatform(service, Null(kTypeBoolean)), -1);
  EXPECT_TRUE(is_valid(service));
  size_t live = rt().live_object_count();
  EXPECT_EQ(setplatform(service, Boolean(false)), 1);
  EXPECT_FALSE(is_valid(service));
  // Switching off destroys exactly one object, the service itself.
  EXPECT_EQ(rt().live_object_count(), live - 1);
  EXPECT_EQ(setplatform(service, Boolean(false)), 0);
}

TEST_F(SetPlatformTest, WithoutALiveApplicationNothingHappens) {
  environment(3, 0);
  Value service = variable_for_service();
  ASSERT_EQ(setplatform(service, Boolean(true)), 1);
  Value other = create("t_app");
  rt().destroy_object(other.object());
  // A null application and a destroyed one both count as no live application.
  const Value kApps[] = {Null(rt().find_class("t_app")->type_word()), other};
  for (const Value& app : kApps) {
    *rt().global("gnv_app") = app;
    for (bool on : {true, false}) {
      Value fresh = variable_for_service();
      EXPECT_EQ(setplatform(fresh, Boolean(on)), -1);
      EXPECT_FALSE(is_valid(fresh));
      EXPECT_EQ(setplatform(service, Boolean(on)), -1);
      EXPECT_TRUE(is_valid(service));  // nothing is destroyed
    }
  }
  // With the global gone entirely the factory still answers -1 and destroys nothing.
  rt().undeclare_global("gnv_app");
  EXPECT_EQ(setplatform(service, Boolean(false)), -1);
  EXPECT_TRUE(is_valid(service));
}

TEST_F(SetPlatformTest, AnyApplicationClassWithAnEnvironmentWillDo) {
  DeclaredClass manager;
  manager.name = "t_manager";
  // A different ancestor and an extra variable show that only the ienv_object variable matters to
  // the factory.
  manager.ancestor = "n_base";
  manager.variables = {"public string is_appname = \"orders\"", "public environment ienv_object"};
  rt().declare_class(manager);
  Value app = create("t_manager");
  environment(app, 1, 1);
  *rt().global("gnv_app") = app;
  Value service = variable_for_service();
  EXPECT_EQ(setplatform(service, Boolean(true)), 1);
  EXPECT_EQ(service.object()->cls->name, "n_cst_platformunicode");
}

TEST_F(SetPlatformTest, AnApplicationWithoutAnEnvironmentRaisesTheNullObjectError) {
  Value service = variable_for_service();
  int status = 0;
  setplatform(service, Boolean(true), &status);
  EXPECT_LT(status, 0);
  EXPECT_EQ(rt().raised_errors(), std::vector<int>{kErrNullObject});
  EXPECT_FALSE(is_valid(service));
  // When the runtime goes on, nothing is created either.
  rt().clear_raised_errors();
  // Under the go-on policy the call completes, answering -1 without creating any object.
  rt().set_error_policy(ErrorAnswer::kGoOn);
  size_t live = rt().live_object_count();
  EXPECT_EQ(setplatform(service, Boolean(true)), -1);
  EXPECT_FALSE(is_valid(service));
  EXPECT_EQ(rt().live_object_count(), live);
}

}  // namespace
}  // namespace qmrt::testing
