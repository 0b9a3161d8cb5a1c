#include "tools/qelrun/declared_scripts.h"

#include "host/runtime/script.h"
#include "tools/qelrun/expectation.h"

namespace qelrun {

using qmrt::Value;

void ScriptRecord::run(qmrt::Script& s) {
  if (closed) return;
  std::vector<Value> args;
  for (int i = 1; i <= s.argc(); ++i) args.push_back(s.arg(i));
  calls.push_back(std::move(args));
  if (raise) s.raise(raise);
  for (const auto& [n, v] : stores) s.set_arg(n, v);
  if (fail) s.fail();
  if (answer) s.answer(*answer);
}

void ScriptRecord::close() {
  closed = true;
  calls.clear();
  stores.clear();
  answer.reset();
}

namespace {

void check_keys(const Json& j, std::initializer_list<const char*> keys, const std::string& where) {
  for (const auto& [key, unused] : j.items()) {
    bool known = false;
    for (const char* k : keys) known = known || key == k;
    if (!known) bad("unknown key \"" + key + "\" in " + where);
  }
}

const std::string& text_at(const Json& j, const char* key, const std::string& where) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    bad(where + " needs \"" + key + "\", a text");
  return it->get_ref<const std::string&>();
}

// What one entry of "scripts" says.
struct ScriptSpec {
  std::string label;
  std::string declaration;
  bool scripted = true;
  std::shared_ptr<ScriptRecord> record;
};

ScriptSpec read_script(qmrt::Runtime& rt, const std::string& cls, const std::string& label, const Json& j,
                       const ObjectNames* names) {
  ScriptSpec desc;
  desc.label = label;
  desc.record = std::make_shared<ScriptRecord>();
  desc.record->key = qmrt::to_lower_ascii(cls + "." + label);
  const std::string where = "script \"" + label + "\"";
  if (j.is_string()) {
    desc.declaration = j.get<std::string>();
  } else if (j.is_object()) {
    check_keys(j, {"declaration", "answer", "fail", "raise", "args", "scripted"}, where);
    desc.declaration = text_at(j, "declaration", where);
  } else {
    bad(where + " is a declaration text or an object with \"declaration\"");
  }
  qmrt::ScriptDecl decl;
  try {
    decl = qmrt::parse_script_declaration(desc.declaration);
  } catch (const qmrt::DeclarationError& e) {
    bad(where + ": " + e.message);
  }
  auto check_type = [&](const qmrt::TypeDecl& t) {
    if (qmrt::is_object_type(rt.type_code(t)) && !rt.find_class(t.name))
      bad(where + ": unknown type " + t.name);
  };
  if (decl.result) check_type(*decl.result);
  for (const auto& a : decl.args) check_type(a.type);
  if (!j.is_object()) return desc;
  ScriptRecord& r = *desc.record;
  if (auto s = j.find("scripted"); s != j.end()) {
    if (!s->is_boolean()) bad(where + ": \"scripted\" is true or false");
    desc.scripted = s->get<bool>();
    if (!desc.scripted && j.size() > 2) bad(where + ": an unscripted script does nothing when called");
  }
  if (auto f = j.find("fail"); f != j.end()) {
    if (!f->is_boolean()) bad(where + ": \"fail\" is true or false");
    r.fail = f->get<bool>();
  }
  if (auto e = j.find("raise"); e != j.end()) {
    if (!e->is_number_integer() || e->get<int64_t>() <= 0 || e->get<int64_t>() > 0x7FFFFFFF)
      bad(where + ": \"raise\" is a runtime error number");
    r.raise = e->get<int>();
  }
  if (auto a = j.find("answer"); a != j.end()) {
    if (!decl.result) bad(where + ": " + decl.name + " has no result to answer");
    Value v = value_from_json(rt, *a, names);
    uint16_t type = rt.type_code(*decl.result);
    if (!decl.result->is_array && !qmrt::is_object_type(type)) {
      auto c = qmrt::convert(v, type);
      if (!c) bad(where + ": the answer is no " + qmrt::describe(*decl.result));
      v = std::move(*c);
    }
    r.answer = std::move(v);
  }
  if (auto a = j.find("args"); a != j.end()) {
    if (!a->is_object()) bad(where + ": \"args\" maps argument numbers to values");
    for (const auto& [n, v] : a->items()) {
      int pos = std::atoi(n.c_str());
      if (std::to_string(pos) != n || pos < 1 || pos > static_cast<int>(decl.args.size()) ||
          !decl.args[static_cast<size_t>(pos - 1)].by_ref)
        bad(where + ": argument " + n + " is no by-reference argument of " + decl.name);
      r.stores.emplace_back(pos, value_from_json(rt, v, names));
    }
  }
  return desc;
}

}  // namespace

Json DeclaredScripts::declare(qmrt::Runtime& rt, const Json& step, const ObjectNames* names) {
  qmrt::DeclaredClass desc;
  desc.name = text_at(step, "declare", "a declare step");
  desc.ancestor = text_at(step, "ancestor", "a declare step");
  if (rt.find_class(desc.name)) bad("class " + desc.name + " exists already");
  if (!rt.find_class(desc.ancestor)) bad("unknown ancestor class \"" + desc.ancestor + "\"");
  if (auto s = step.find("self_instantiating"); s != step.end()) {
    if (!s->is_boolean()) bad("\"self_instantiating\" is true or false");
    desc.self_instantiating = s->get<bool>();
  }
  if (auto vars = step.find("variables"); vars != step.end()) {
    if (vars->is_object()) {
      for (const auto& [name, decl] : vars->items()) {
        if (!decl.is_string()) bad("variable " + name + ": its declaration is a text (\"integer = 3\")");
        desc.variables.push_back(qmrt::named_declaration(name, decl.get<std::string>()));
      }
    } else if (vars->is_array()) {
      for (const auto& decl : *vars) {
        if (!decl.is_string()) bad("\"variables\" lists declaration texts");
        desc.variables.push_back(decl.get<std::string>());
      }
    } else {
      bad("\"variables\" maps names to declarations, or lists declarations");
    }
  }
  // Checked here, so a bad declaration leaves no half-declared class behind.
  for (const auto& text : desc.variables) {
    try {
      qmrt::VarDecl v = qmrt::parse_variable_declaration(text);
      if (qmrt::is_object_type(rt.type_code(v.type)) && !rt.find_class(v.type.name))
        bad("variable " + v.name + ": unknown type " + v.type.name);
      rt.initial_value(v.type, v.initial);
    } catch (const qmrt::DeclarationError& e) {
      bad("variable \"" + text + "\": " + e.message);
    }
  }
  std::vector<ScriptSpec> scripts;
  if (auto s = step.find("scripts"); s != step.end()) {
    if (!s->is_object()) bad("\"scripts\" maps labels to scripts");
    for (const auto& [label, j] : s->items()) {
      scripts.push_back(read_script(rt, desc.name, label, j, names));
    }
  }
  for (const auto& s : scripts) {
    qmrt::DeclaredScript d;
    d.declaration = s.declaration;
    if (s.scripted) d.body = [record = s.record](qmrt::Script& script) { record->run(script); };
    desc.scripts.push_back(std::move(d));
  }
  qmrt::Class* cls = nullptr;
  try {
    cls = rt.declare_class(desc);
  } catch (const qmrt::DeclarationError& e) {
    bad("class " + desc.name + ": " + e.message);
  }
  Json slots = Json::object();
  for (size_t i = 0; i < scripts.size(); ++i) {
    slots[scripts[i].label] = cls->decl->scripts[i].slot;
    records_[scripts[i].record->key] = scripts[i].record;
  }
  Json line = Json::object();
  line["ancestor"] = cls->ancestor->name;
  if (!slots.empty()) line["slots"] = std::move(slots);
  return line;
}

ScriptRecord* DeclaredScripts::find(const std::string& key) {
  auto it = records_.find(qmrt::to_lower_ascii(key));
  return it == records_.end() ? nullptr : it->second.get();
}

bool DeclaredScripts::check_calls(qmrt::Runtime& rt, const Json& step, const ObjectNames* names, Json& line,
                                  std::vector<Difference>& differs) {
  const std::string& key = text_at(step, "calls", "a calls step");
  ScriptRecord* r = find(key);
  if (!r) bad("no declared script \"" + key + "\" (write CLASS.LABEL)");
  Json recorded = Json::array();
  for (const auto& call : r->calls) {
    Json args = Json::array();
    for (const auto& a : call) args.push_back(value_to_json(rt, a, names));
    recorded.push_back(std::move(args));
  }
  line["count"] = r->calls.size();
  line["value"] = recorded;
  size_t before = differs.size();
  if (auto e = step.find("expect"); e != step.end()) {
    if (e->is_number_integer()) {
      if (e->get<int64_t>() != static_cast<int64_t>(r->calls.size()))
        differs.push_back({"count", *e, r->calls.size()});
    } else if (e->is_array()) {
      for (const auto& call : *e)
        if (!call.is_array()) bad("a calls step expects a list of argument lists, or a count");
      if (e->size() != r->calls.size()) differs.push_back({"count", e->size(), r->calls.size()});
      for (size_t i = 0; i < e->size() && i < r->calls.size(); ++i) {
        const Json& want = (*e)[i];
        const auto& got = r->calls[i];
        const std::string at = "calls[" + std::to_string(i + 1) + "]";
        if (want.size() != got.size()) {
          differs.push_back({at, want, recorded[i]});
          continue;
        }
        for (size_t k = 0; k < got.size(); ++k)
          check_expected(rt, got[k], want[k], names, at + "[" + std::to_string(k + 1) + "]", differs);
      }
    } else {
      bad("a calls step expects a list of argument lists, or a count");
    }
  }
  if (auto reset = step.find("reset"); reset != step.end()) {
    if (!reset->is_boolean()) bad("\"reset\" is true or false");
    if (reset->get<bool>()) r->calls.clear();
  }
  return differs.size() == before;
}

void DeclaredScripts::close_all() {
  for (auto& [key, r] : records_) r->close();
}

}  // namespace qelrun
