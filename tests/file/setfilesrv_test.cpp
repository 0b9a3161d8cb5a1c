// f_setfilesrv: the variant chosen from the environment, switching on and off,
// and the refusals.
#include "tests/file/file_fixture.h"

namespace qmrt::testing {
namespace {

class SetFileSrvTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // A script of the application that calls the factory.
    declare("t_caller", "nonvisualobject",
            {{"public function integer of_switch(ref n_cst_filesrv anv_filesrv, boolean ab_switch)",
              [](Script& s) { s.answer(s.global_function("f_setfilesrv", s.pass_arg(1), s.arg(2))); }}});
    caller_ = create("t_caller");
  }
  Value switch_service(Value& service, Value on, int* status = nullptr) {
    return call(caller_, "of_switch", {Value::reference_to(service), std::move(on)}, status);
  }
  Value null_service() { return Null(type_of("n_cst_filesrv")); }
  std::string class_of(const Value& v) { return is_valid(v) ? v.object()->cls->name : "(none)"; }

  Value caller_;
};

TEST_F(SetFileSrvTest, ChoosesTheVariantOfTheRunningSystem) {
  struct Case {
    int16_t os_type;
    int16_t charset;
    std::string cls;
    const char* separator;  // the variant's constructor ran
  };
  const Case kCases[] = {
      {0, 0, "n_cst_filesrvwin32", "\\"},
      {1, 0, "n_cst_filesrvwin32", "\\"},
      {1, 2, "n_cst_filesrvwin32", "\\"},
      {0, 1, "n_cst_filesrvunicode", "\\"},
      {1, 1, "n_cst_filesrvunicode", "\\"},
      {2, 0, "n_cst_filesrv", ""},
      {6, 1, "n_cst_filesrv", ""},
      {42, 0, "n_cst_filesrv", ""},
      {3, 0, "n_cst_filesrvsol2", "/"},
      {3, 1, "n_cst_filesrvsol2", "/"},  // the character set plays no part on Unix
      {4, 0, "n_cst_filesrvhpux", "/"},
      {5, 0, "n_cst_filesrvaix", "/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.os_type) + "/" + std::to_string(c.charset));
    install_application(c.os_type, c.charset);
    Value srv = null_service();
    EXPECT_EQ(switch_service(srv, Boolean(true)).as_int16(), 1);
    EXPECT_EQ(class_of(srv), c.cls);
    EXPECT_EQ(get(srv, "is_separator").str(), c.separator);
    EXPECT_EQ(switch_service(srv, Boolean(false)).as_int16(), 1);
    EXPECT_FALSE(is_valid(srv));
  }
}

TEST_F(SetFileSrvTest, SwitchingOnAndOff) {
  install_application(1, 0);
  Value srv = null_service();
  EXPECT_EQ(switch_service(srv, Boolean(true)).as_int16(), 1);
  Object* first = srv.object();
  size_t live = rt().live_object_count();
  // A service that exists is kept, whatever its class and whatever the system says now.
  settings().environment().charset = 1;
  EXPECT_EQ(switch_service(srv, Boolean(true)).as_int16(), 0);
  EXPECT_EQ(srv.object(), first);
  EXPECT_EQ(rt().live_object_count(), live);
  Value base = create("n_cst_filesrv");
  EXPECT_EQ(switch_service(base, Boolean(true)).as_int16(), 0);
  EXPECT_EQ(class_of(base), "n_cst_filesrv");
  // Off destroys it; a second off has nothing to do.
  EXPECT_EQ(switch_service(srv, Boolean(false)).as_int16(), 1);
  EXPECT_FALSE(is_valid(srv));
  EXPECT_EQ(switch_service(srv, Boolean(false)).as_int16(), 0);
  Value none = null_service();
  EXPECT_EQ(switch_service(none, Boolean(false)).as_int16(), 0);
}

TEST_F(SetFileSrvTest, Refusals) {
  // No application manager: -1, nothing created.
  Value srv = null_service();
  EXPECT_EQ(switch_service(srv, Boolean(true)).as_int16(), -1);
  EXPECT_FALSE(is_valid(srv));
  Value app = install_application(1, 0);
  rt().declare_global("gnv_app", Null(app.type()));
  EXPECT_EQ(switch_service(srv, Boolean(true)).as_int16(), -1);
  rt().declare_global("gnv_app", app);
  // A null switch leaves the reference as it was, holding a service or not.
  EXPECT_EQ(switch_service(srv, Null(kTypeBoolean)).as_int16(), -1);
  EXPECT_FALSE(is_valid(srv));
  ASSERT_EQ(switch_service(srv, Boolean(true)).as_int16(), 1);
  Object* held = srv.object();
  EXPECT_EQ(switch_service(srv, Null(kTypeBoolean)).as_int16(), -1);
  EXPECT_EQ(srv.object(), held);
  EXPECT_TRUE(is_valid(srv));
  // An application manager destroyed meanwhile is no manager.
  rt().destroy_object(app.object());
  EXPECT_EQ(switch_service(srv, Boolean(false)).as_int16(), -1);
  EXPECT_TRUE(is_valid(srv));
}

TEST_F(SetFileSrvTest, NullEnvironmentIsANullObjectReference) {
  Value app = install_application(1, 0);
  Object* o = app.object();
  o->vars[static_cast<size_t>(o->cls->variable_position("ienv_object"))] = Null(type_of("environment"));
  Value srv = null_service();
  int status = 0;
  switch_service(srv, Boolean(true), &status);
  EXPECT_LT(status, 0);
  EXPECT_EQ(rt().raised_errors(), std::vector<int>{kErrNullObject});
  EXPECT_FALSE(is_valid(srv));
}

}  // namespace
}  // namespace qmrt::testing
