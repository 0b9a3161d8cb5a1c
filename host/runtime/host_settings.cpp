/*
 * Keeps a process-wide table of named host settings, each a handler plus the text that describes
 * it, and applies a JSON object of settings to a runtime through it. QMRT_HOST_SETTING blocks,
 * such as the three at the end, add their entries from static initializers, and lookups find a
 * handler by its exact name. apply_host_settings checks every key before running any handler.
 * declared_value turns a declaration text into the value that a new global holds.
 */
#include "host/runtime/host_settings.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "host/runtime/runtime.h"

namespace qmrt {
namespace {

struct Registered {
  HostSettingHandler handler;
  HostSettingInfo info;
};

// A function-local static is built on first call, so a registration running from another file's
// static initializer never reaches an unconstructed map; std::less<> lets a string_view be looked
// up without building a string.
std::map<std::string, Registered, std::less<>>& table() {
  static std::map<std::string, Registered, std::less<>> t;
  return t;
}

}  // namespace

void register_host_setting(std::string_view name, HostSettingHandler handler, HostSettingInfo info) {
  // A second registration under the same name replaces the first.
  table()[std::string(name)] = Registered{handler, std::move(info)};
}

HostSettingHandler find_host_setting(std::string_view name) {
  auto it = table().find(name);
  return it == table().end() ? nullptr : it->second.handler;
}

const HostSettingInfo* host_setting_info(std::string_view name) {
  auto it = table().find(name);
  return it == table().end() ? nullptr : &it->second.info;
}

std::vector<std::string> host_setting_names() {
  std::vector<std::string> r;
  // Names come out in the map's sorted order.
  for (const auto& [n, h] : table()) r.push_back(n);
  return r;
}

std::string apply_host_settings(Runtime& rt, const nlohmann::json& settings) {
  if (!settings.is_object()) return "host settings must be an object";
  // First pass: an unknown key returns before any handler has run.
  for (const auto& [key, value] : settings.items())
    if (!find_host_setting(key)) return "unknown host setting \"" + key + "\"";
  // nlohmann::json objects iterate in key order, so handlers run alphabetically; when one fails,
  // the keys before it stay applied.
  for (const auto& [key, value] : settings.items())
    if (std::string error = find_host_setting(key)(rt, value); !error.empty()) return key + ": " + error;
  return "";
}

Value declared_value(Runtime& rt, std::string_view name, std::string_view type_and_initial) {
  VarDecl v = parse_variable_declaration(name, type_and_initial);
  uint16_t code = rt.type_code(v.type);
  Class* cls = nullptr;
  if (is_object_type(code)) {
    cls = rt.find_class(v.type.name);
    if (!cls) throw DeclarationError{"unknown type " + v.type.name};
  }
  // An array, a non-object type or a text with an initial value ("n_msg = null") takes the
  // runtime's initial value; only a bare class name ("n_msg") gets a fresh instance below.
  if (!cls || v.type.is_array || !v.initial.empty()) return rt.initial_value(v.type, v.initial);
  if (cls->is_structure()) return rt.new_structure(cls);
  if (cls->kind != ClassKind::kClass) throw DeclarationError{"no objects of " + cls->name};
  Object* o = rt.create_object(cls);
  if (!o) throw DeclarationError{"cannot create an object of " + cls->name};
  return ObjectValue(o, cls->type_word());
}

QMRT_HOST_SETTING(
    on_error, R"("stop" | "go")", R"("stop")",
    R"(The answer to a runtime error: "stop" ends the failing script, "go" lets it carry on after the statement that raised it.)") {
  // A JSON value that is not a string matches neither text and gets the error.
  if (value == "stop")
    rt.set_error_policy(ErrorAnswer::kStop);
  else if (value == "go")
    rt.set_error_policy(ErrorAnswer::kGoOn);
  else
    return "expected \"stop\" or \"go\"";
  return "";
}

QMRT_HOST_SETTING(trace, "true | false", "false",
                  "The trace switch: while on, a failed call writes its trace line.") {
  if (!value.is_boolean()) return "expected true or false";
  rt.context().trace = value.get<bool>();
  return "";
}

// Globals the application declares: {"gnv_app": "n_cst_appmanager", "gi_count":
// "integer = 3", "message": "n_msg = null"}; null removes a global ("message":
// null is an application without a message object).
QMRT_HOST_SETTING(globals, R"({NAME: "TYPE [= VALUE]" | null})", "the application's own globals only",
                  "Globals the application declares, each holding a new object of its class unless given a "
                  "value; null removes one.") {
  if (!value.is_object()) return "expected an object of global names";
  for (const auto& [name, decl] : value.items())
    if (!decl.is_null() && !decl.is_string()) return name + ": expected a declaration text or null";
  // Every declaration is evaluated before any global changes, so one bad text leaves all globals
  // as they were.
  std::vector<std::pair<std::string, std::optional<Value>>> globals;
  for (const auto& [name, decl] : value.items()) {
    if (decl.is_null()) {
      globals.emplace_back(name, std::nullopt);
      continue;
    }
    try {
      globals.emplace_back(name, declared_value(rt, name, decl.get<std::string>()));
    } catch (const DeclarationError& e) {
      return name + ": " + e.message;
    }
  }
  for (auto& [name, v] : globals) {
    if (v)
      rt.declare_global(name, std::move(*v));
    else
      rt.undeclare_global(name);
  }
  return "";
}

}  // namespace qmrt
