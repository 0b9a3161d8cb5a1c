#include "tools/qelrun/commands.h"

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>

#include "host/runtime/host_settings.h"
#include "host/runtime/system_functions.h"
#include "tools/qelrun/calls.h"
#include "tools/qelrun/scenario.h"

namespace qelrun {
namespace {

const char* access_name(qmrt::Access a) {
  switch (a) {
    case qmrt::Access::kPublic:
      return "public";
    case qmrt::Access::kProtected:
      return "protected";
    case qmrt::Access::kPrivate:
      return "private";
  }
  return "";
}

std::string variable_text(const qmrt::VarDecl& v) {
  std::string r =
      std::string(access_name(v.access)) + " " + (v.constant ? "constant " : "") + v.type.name + " " + v.name;
  if (v.type.is_array) r += v.type.bounded ? "[" + std::to_string(v.type.upper) + "]" : "[]";
  if (!v.initial.empty()) r += " = " + v.initial;
  return r;
}

std::string script_text(const qmrt::ScriptDecl& s) {
  if (s.kind == qmrt::ScriptKind::kEvent) return qmrt::describe(s);
  return std::string(access_name(s.access)) + " " + (s.result ? "function " : "") + qmrt::describe(s);
}

const char* kind_name(qmrt::ClassKind k) {
  switch (k) {
    case qmrt::ClassKind::kClass:
      return "class";
    case qmrt::ClassKind::kGlobalFunction:
      return "global function";
    case qmrt::ClassKind::kStructure:
      return "structure";
  }
  return "";
}

const char* form_name(qmrt::CreateForm f) {
  switch (f) {
    case qmrt::CreateForm::kTrigger:
      return "trigger";
    case qmrt::CreateForm::kAncestor:
      return "ancestor";
    case qmrt::CreateForm::kNone:
      return "none";
  }
  return "";
}

Json class_json(const qmrt::Class& c) {
  const qmrt::ClassDecl& d = *c.decl;
  Json j = Json::object();
  j["name"] = c.name;
  j["number"] = d.number;
  j["ancestor"] = c.ancestor ? c.ancestor->name : "";
  j["kind"] = kind_name(c.kind);
  if (c.kind == qmrt::ClassKind::kClass) {
    j["form"] = form_name(c.form);
    j["self_instantiating"] = c.self_instantiating;
  }
  Json vars = Json::array();
  for (const auto& v : d.variables) vars.push_back(Json{{"name", v.name}, {"declaration", variable_text(v)}});
  j["variables"] = std::move(vars);
  std::vector<uint16_t> own;
  for (const auto& [slot, s] : c.own_slots) own.push_back(slot);
  std::sort(own.begin(), own.end());
  Json slots = Json::array();
  for (uint16_t slot : own) {
    const auto& s = c.own_slots.at(slot);
    if (s.decl)
      slots.push_back(Json{{"slot", slot}, {"name", s.decl->name}, {"declaration", script_text(*s.decl)}});
    else if (slot <= 1)
      slots.push_back(Json{{"slot", slot}, {"name", slot == 0 ? "create" : "destroy"}});
  }
  j["slots"] = std::move(slots);
  if (!d.nested.empty()) {
    Json inner = Json::array();
    for (const auto& n : d.nested) inner.push_back(n.name);
    j["structures"] = std::move(inner);
  }
  return j;
}

void print_class(const Json& j, std::ostream& out) {
  out << j["name"].get<std::string>() << " (" << j["number"] << ")\n";
  if (!j["ancestor"].get<std::string>().empty())
    out << "  ancestor   " << j["ancestor"].get<std::string>() << "\n";
  out << "  kind       " << j["kind"].get<std::string>();
  if (j.contains("form")) {
    out << ", " << j["form"].get<std::string>() << " form, "
        << (j["self_instantiating"].get<bool>() ? "self-instantiating" : "explicitly created");
  }
  out << "\n";
  if (!j["variables"].empty()) {
    out << "  variables\n";
    for (const auto& v : j["variables"])
      out << "             " << v["declaration"].get<std::string>() << "\n";
  }
  if (!j["slots"].empty()) {
    out << "  slots\n";
    for (const auto& s : j["slots"]) {
      std::string slot = std::to_string(s["slot"].get<int>());
      out << "    " << std::string(slot.size() < 5 ? 5 - slot.size() : 0, ' ') << slot << "   "
          << (s.contains("declaration") ? s["declaration"] : s["name"]).get<std::string>() << "\n";
    }
  }
  if (j.contains("structures")) {
    out << "  structures\n";
    for (const auto& n : j["structures"]) out << "             " << n.get<std::string>() << "\n";
  }
}

}  // namespace

int command_call(qmrt::Runtime& rt, const std::string& class_name, const std::string& function,
                 std::string_view args_json, std::ostream& out, std::ostream& err) {
  try {
    Json args = args_json.empty() ? Json::array() : parse_json(args_json, "the arguments are no JSON");
    qmrt::Class* c = rt.find_class(class_name);
    if (!c) bad("unknown class \"" + class_name + "\"");
    if (c->kind != qmrt::ClassKind::kClass) bad(class_name + " has no objects (it is no class)");
    // No object can be named here: object arguments are null.
    std::vector<Argument> arguments = read_arguments(rt, &args, nullptr);
    const size_t internal_before = rt.internal_errors().size();
    qmrt::Object* o = rt.create_object(c);
    CallOutcome outcome;
    if (!o) {
      outcome.reason = "creating an object of " + c->name + " failed";
    } else {
      try {
        outcome = call_function(rt, o, function, arguments);
      } catch (const BadScript&) {
        rt.destroy_object(o);
        throw;
      }
    }
    Json line = Json::object();
    put_outcome(rt, outcome, nullptr, true, line);
    if (o) rt.destroy_object(o);
    const auto& internal = rt.internal_errors();
    if (internal.size() > internal_before)
      line["internal"] = std::vector<std::string>(
          internal.begin() + static_cast<std::ptrdiff_t>(internal_before), internal.end());
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    return outcome.completed && !line.contains("internal") ? kExitOk : kExitFailed;
  } catch (const BadScript& e) {
    err << "qelrun: " << e.message << std::endl;
    return kExitBadScript;
  }
}

int command_run(qmrt::Runtime& rt, const std::string& path, bool pretty, std::ostream& out,
                std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    err << "qelrun: cannot read " << path << std::endl;
    return kExitBadScript;
  }
  RunOptions options;
  options.pretty = pretty;
  options.script_name = path;
  return run_scenario_text(rt, text.str(), options, out, err);
}

int command_classes(qmrt::Runtime& rt, bool json, std::ostream& out, std::ostream& err) {
  Json all = Json::array();
  bool failed = false;
  for (const auto& name : rt.module_class_names()) {
    qmrt::Class* c = rt.find_class(name);
    if (!c || !c->decl) {
      err << "qelrun: class " << name << " does not register" << std::endl;
      failed = true;
      continue;
    }
    all.push_back(class_json(*c));
  }
  if (json) {
    out << all.dump(2) << std::endl;
  } else {
    for (size_t i = 0; i < all.size(); ++i) {
      if (i) out << "\n";
      print_class(all[i], out);
    }
  }
  return failed ? kExitFailed : kExitOk;
}

std::string usage() {
  std::string settings, functions;
  for (const auto& n : qmrt::host_setting_names()) settings += (settings.empty() ? "" : ", ") + n;
  for (const auto& n : qmrt::system_function_names()) functions += (functions.empty() ? "" : ", ") + n;
  return R"(usage: qelrun [--module PATH] COMMAND ...

  qelrun call CLASS FUNCTION ['ARGS-JSON']
      Creates an object of CLASS, calls FUNCTION with ARGS-JSON (an array of typed
      values), prints {"status": 1|0, "result": VALUE, "args": {"N": VALUE}} (the
      by-reference arguments after the call) and destroys the object.
      Exit 0 when the call completed, 1 when it failed, 2 on bad input.

  qelrun run SCRIPT.json [--pretty]
      Runs a scenario {"host": {...}, "steps": [...]} and prints one JSON line per
      step (--pretty: one short line per step and a count). Exit 0 when every
      expectation holds, 1 when one does not, 2 on a bad script.

  qelrun classes [--json]
      Lists the classes the module registers: number, ancestor, kind, variables, slots.

  --module PATH   the module to load (default: $QEL_MODULE, else libqel.so beside qelrun)

Values: {"type": T, "value": V}, T one of integer, uint, long, ulong, longlong, real,
double, decimal (V a text), string, char, boolean, date ("yyyy-mm-dd"), time
("hh:mm:ss[.ffffff]"), datetime ("yyyy-mm-dd hh:mm:ss[.ffffff]"), blob (V hex), enum
("name": ENUMERATION, V a number or a value name such as "stopsign!"), object (V an
object's name in the scenario, or null; "class": CLASS), any, or T[] (V an array).
"value": null is a null of the type. Strings are single-byte: U+0080-U+00FF stand for
the bytes 128-255. In arguments "ref": true passes by reference and "as": NAME names
what comes back. Expected values compare by value; doubles and reals exactly unless
the expected value carries "tolerance".

Steps:
  {"create": CLASS, "as": NAME, "expect": {"status": 1}}
  {"call": FUNCTION, "on": NAME | "class": CLASS, "args": [VALUE...], "as": NAME,
   "expect": {"status": 1, "result": VALUE, "args": {"N": VALUE}, "errors": [NUMBER...]}}
  {"get": VARIABLE, "on": NAME | "class": CLASS | "global": true, "as": NAME, "expect": VALUE}
  {"set": VARIABLE, "on": NAME | "class": CLASS | "global": true, "value": VALUE}
  {"declare": CLASS, "ancestor": CLASS, "variables": {NAME: "TYPE [= VALUE]"...},
   "scripts": {LABEL: DECLARATION | {"declaration": DECLARATION, "answer": VALUE,
   "args": {"N": VALUE}, "raise": NUMBER, "fail": true, "scripted": false}...}}
      Declared scripts record their arguments on every call, raise, store into their
      by-reference arguments, fail, and answer, in that order.
  {"calls": "CLASS.LABEL", "expect": [[VALUE...]...] | COUNT, "reset": true}
  {"system": FUNCTION, "args": [VALUE...], "expect": {...as for call}}
  {"destroy": NAME, "expect": {"status": 1}}
  {"host": {SETTING: VALUE...}}
  {"message_boxes": "asked", "expect": [{"title": T, "text": T, "icon": "stopsign!",
   "buttons": "ok!", "default": 1, "answer": 1, "id": ID}...], "reset": true}
  {"trace": "recorded", "expect": [{"level": 31, "text": T, "value": N}...], "reset": true}
  A create, call, system or destroy step is expected to complete unless "expect"
  says "status": 0; any step may carry a "comment".

Host settings: )" +
         settings + R"(
  on_error "stop" | "go", trace true | false, message_boxes [BUTTON...],
  globals {NAME: "TYPE [= VALUE]" | null}
System functions: )" +
         (functions.empty() ? std::string("(none)") : functions) + "\n";
}

}  // namespace qelrun
