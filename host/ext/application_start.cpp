// Starting and ending an application the way it does itself: it creates its
// manager into gnv_app and ends by destroying it. As a host setting (a
// scenario's "host" block or a {"host": {...}} step):
//
//   "app_manager": {"class": "n_cst_tlvox2", "userinifile": "user.ini", "appinifile": "app.ini"}
//   "app_manager": null
//
// The first declares the globals gnv_app, comm and pas_trans where the
// application has not, creates the manager (its constructor fills comm and
// pas_trans) and hands it the INI file names given, through its own setters.
// "class" defaults to n_cst_tlvox2; either INI name may be left out, keeping the
// manager's own default. The second destroys the manager gnv_app holds.
#include <nlohmann/json.hpp>

#include "host/runtime/host_settings.h"
#include "host/runtime/object.h"
#include "host/runtime/runtime.h"

namespace qmrt {
namespace {

void declare_if_missing(Runtime& rt, std::string_view name, std::string_view class_name) {
  if (rt.global(name)) return;
  Class* c = rt.find_class(class_name);
  rt.declare_global(name, c ? Value::null_of(c->type_word()) : Value());
}

std::string end_application(Runtime& rt) {
  Value* app = rt.global("gnv_app");
  if (!app || !is_valid(*app)) return "no application is running";
  Object* manager = app->object();
  if (!rt.destroy_object(manager)) return "the manager's destroy failed";
  return "";
}

}  // namespace

QMRT_HOST_SETTING(app_manager, R"({"class": CLASS, "userinifile": FILE, "appinifile": FILE} | null)",
                  "null (no application is running)",
                  "Starts an application through a new manager of CLASS (n_cst_tlvox2 unless given) in gnv_app, "
                  "handing it the INI files given; null ends it by destroying the manager.") {
  if (value.is_null()) return end_application(rt);
  if (!value.is_object())
    return "expected {\"class\": ..., \"userinifile\": ..., \"appinifile\": ...} or null";
  std::string class_name = "n_cst_tlvox2";
  for (const auto& [key, v] : value.items()) {
    if (key != "class" && key != "userinifile" && key != "appinifile") return key + ": no such property";
    if (!v.is_string()) return key + ": expected a text";
  }
  if (value.contains("class")) class_name = value["class"].get<std::string>();
  Class* manager_class = rt.find_class("n_cst_appmanager");
  Class* c = rt.find_class(class_name);
  if (!c || !manager_class || !c->is_a(manager_class)) return class_name + " is no application manager class";
  if (Value* app = rt.global("gnv_app"); app && is_valid(*app))
    return "an application is running: end it first (\"app_manager\": null)";
  declare_if_missing(rt, "gnv_app", "n_cst_appmanager");
  declare_if_missing(rt, "comm", "uo_qmcomm");
  declare_if_missing(rt, "pas_trans", "n_tr");
  Object* manager = rt.create_object(c);
  if (!manager) return "creating the manager of class " + c->name + " failed";
  *rt.global("gnv_app") = ObjectValue(manager, c->type_word());
  for (const char* setting : {"userinifile", "appinifile"}) {
    if (!value.contains(setting)) continue;
    Value arg = String(value[setting].get<std::string>());
    if (rt.call_name(manager, ScriptKind::kFunction, std::string("of_set") + setting, &arg, 1) < 0)
      return std::string("of_set") + setting + " failed";
  }
  return "";
}

}  // namespace qmrt
