#include "tools/qelrun/commands.h"

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>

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
    else if (slot == qmrt::kSlotCreate || slot == qmrt::kSlotDestroy)
      slots.push_back(Json{{"slot", slot}, {"name", slot == qmrt::kSlotCreate ? "create" : "destroy"}});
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
    if (!c) unknown_class(class_name);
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

}  // namespace qelrun
