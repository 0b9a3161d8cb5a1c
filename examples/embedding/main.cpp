// A program that embeds the runtime: it loads the module, calls the string
// service, then declares what an application declares (its application class
// and the global gnv_app) and has the platform factory make the service for the
// running system.
//
//   embedding [MODULE]     MODULE defaults to the libqel.so this program was built against
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "host/runtime/host_settings.h"
#include "host/runtime/runtime.h"
#include "host/runtime/system_functions.h"

#ifndef QEL_MODULE_PATH
#define QEL_MODULE_PATH ""
#endif

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "embedding: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  qmrt::Runtime rt;
  const std::string module = argc > 1 ? argv[1] : QEL_MODULE_PATH;
  if (!rt.load_module(module)) return fail("cannot load the module " + module);

  // 1. A function of a service: of_gettoken(ref string source, string separator)
  //    answers the first token and leaves the rest in `source`.
  qmrt::Object* strings = rt.create_object("n_cst_string");
  if (!strings) return fail("no n_cst_string");
  qmrt::Value source = qmrt::String("north;south;east");
  qmrt::Value args[] = {qmrt::Value::reference_to(source), qmrt::String(";")};
  if (rt.call_name(strings, qmrt::ScriptKind::kFunction, "of_gettoken", args, 2) < 0)
    return fail("of_gettoken failed");
  qmrt::Value token = rt.context().last_result;
  std::printf("of_gettoken: \"%s\", the rest \"%s\"\n", std::string(token.str()).c_str(),
              std::string(source.str()).c_str());
  rt.destroy_object(strings);

  // 2. What the application declares: its application class, holding the
  //    environment object, in the global gnv_app. The platform factory reads
  //    the operating-system type from there.
  qmrt::DeclaredClass app_class;
  app_class.name = "n_cst_exampleapp";
  app_class.ancestor = "nonvisualobject";
  app_class.variables = {"environment ienv_object"};
  if (!rt.declare_class(app_class)) return fail("cannot declare n_cst_exampleapp");
  std::string error =
      qmrt::apply_host_settings(rt, nlohmann::json::parse(R"({"globals": {"gnv_app": "n_cst_exampleapp"}})"));
  if (!error.empty()) return fail(error);
  qmrt::Object* app = rt.global("gnv_app")->object();
  qmrt::Value env_ref = qmrt::Value::reference_to(app->vars[app->cls->variable_position("ienv_object")]);
  if (qmrt::call_system_function(rt.context(), "getenvironment", &env_ref, 1) != 1)
    return fail("getenvironment failed");

  // f_setplatform(ref n_cst_platform anv_platform, boolean ab_switch) is a
  // global function of the module: it creates the variant into the reference.
  qmrt::Value platform = qmrt::Null(rt.find_class("n_cst_platform")->type_word());
  qmrt::Value factory_args[] = {qmrt::Value::reference_to(platform), qmrt::Boolean(true)};
  if (rt.call_global(rt.find_class("f_setplatform"), factory_args, 2) < 0 ||
      rt.context().last_result.as_int16() != 1)
    return fail("f_setplatform failed");
  std::printf("f_setplatform made a %s\n", platform.object()->cls->name.c_str());
  factory_args[1] = qmrt::Boolean(false);
  rt.call_global(rt.find_class("f_setplatform"), factory_args, 2);  // and off again
  return 0;
}
