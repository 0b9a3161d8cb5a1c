/*
 * Gives tests an application object in the global gnv_app, either a minimal class declared here or
 * one started through the host's "app_manager" setting. In both ways the host settings are applied
 * first, so that the environment the runtime reports, or the manager it starts, is in place before
 * the object is read. fill_environment writes that environment into the object's own
 * `ienv_object`.
 */
#include "tests/support/application.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/runtime/host_settings.h"
#include "host/runtime/system_functions.h"

namespace qmrt::testing {

void fill_environment(Runtime& rt, const Value& app, int16_t os_type, int16_t charset) {
  std::string error =
      apply_host_settings(rt, nlohmann::json{{"environment", {{"os_type", os_type}, {"charset", charset}}}});
  // Any text from apply_host_settings is an error, so the environment would not be the one asked
  // for.
  ASSERT_EQ(error, "");
  Object* o = app.object();
  ASSERT_TRUE(is_valid(o));
  int32_t pos = o->cls->variable_position("ienv_object");
  ASSERT_GE(pos, 0);
  // The object's `ienv_object` is passed by reference, so getenvironment fills that variable in
  // the object itself.
  Value arg = Value::reference_to(o->vars[static_cast<size_t>(pos)]);
  SysCall c(rt.context(), &arg, 1);
  ASSERT_TRUE(find_system_function("getenvironment")->fn(c));
}

Value install_application(Runtime& rt, int16_t os_type, int16_t charset, std::string_view class_name) {
  // The class is declared only on first use; a second install reuses it and only makes a new
  // object.
  if (!rt.find_class(class_name)) {
    DeclaredClass d;
    d.name = std::string(class_name);
    d.ancestor = "nonvisualobject";
    d.variables = {"public environment ienv_object"};
    rt.declare_class(d);
  }
  Class* c = rt.find_class(class_name);
  Value app = ObjectValue(rt.create_object(c), c->type_word());
  fill_environment(rt, app, os_type, charset);
  rt.declare_global("gnv_app", app);
  return app;
}

Value start_application(Runtime& rt, std::string_view class_name, std::string_view userinifile,
                        std::string_view appinifile) {
  nlohmann::json start{{"class", class_name}};
  if (!userinifile.empty()) start["userinifile"] = userinifile;
  if (!appinifile.empty()) start["appinifile"] = appinifile;
  std::string error = apply_host_settings(rt, nlohmann::json{{"app_manager", start}});
  EXPECT_EQ(error, "");
  const Value* app = rt.global("gnv_app");
  // Without a gnv_app global the result is an empty Value.
  return app ? *app : Value();
}

void end_application(Runtime& rt) {
  // A null "app_manager" setting ends the manager that gnv_app holds.
  EXPECT_EQ(apply_host_settings(rt, nlohmann::json{{"app_manager", nullptr}}), "");
}

}  // namespace qmrt::testing
