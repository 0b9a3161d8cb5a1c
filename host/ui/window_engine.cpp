/*
 * Runs scripted window behaviours for the headless display. WindowBehaviours checks each behaviour
 * when it is set and finds the one for a class or its nearest ancestor. open_window applies it: it
 * creates and fills the window from "tree", marks it open and passes the parameter into the global
 * message object. Then it fires the open event, sets parameter fields, runs the steps, hands a
 * value back through the message object, and closes the window unless it stays open. Openings go
 * to the UI journal and the openings list; close_window fires the close event, unregisters the
 * window and destroys it.
 */
#include "host/ui/window_engine.h"

#include "host/runtime/class.h"
#include "host/runtime/script.h"
#include "host/ui/json_values.h"
#include "host/ui/ui_journal.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "host/ui/window_system.h"

namespace qmrt {
namespace {

using nlohmann::json;

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Targets are "parm", "opener", "window" or "parm.<field>" with a non-empty field; resolve reads
// the same names.
bool valid_target(const json& on) {
  if (!on.is_string()) return false;
  std::string t = on.get<std::string>();
  return t == "parm" || t == "opener" || t == "window" || (t.rfind("parm.", 0) == 0 && t.size() > 5);
}

// A set step is exactly {"set": {...}}. Any other step names "call" or "event" as a string, with
// optional "on" and "args". When both are present, "call" wins and "event" is then refused as an
// unknown key.
bool check_step(const json& step, std::string* error) {
  if (!step.is_object()) return fail(error, "a step is an object: " + step.dump());
  if (step.contains("set")) {
    if (!step["set"].is_object() || step.size() != 1)
      return fail(error, "a set step is {\"set\": {field: value}}");
    return true;
  }
  const char* kind = step.contains("call") ? "call" : step.contains("event") ? "event" : nullptr;
  if (!kind || !step[kind].is_string())
    return fail(error, "a step sets fields, calls a function or triggers an event");
  for (const auto& [k, v] : step.items()) {
    if (k == kind) continue;
    if (k == "on" && valid_target(v)) continue;
    if (k == "args" && v.is_array()) continue;
    return fail(error, "a " + std::string(kind) + " step has no " + k + " of " + v.dump());
  }
  return true;
}

// Accepts "parm", "none", or an object naming exactly one of "class" and "structure" as a string,
// with at most one other key; "fields", if present, must be an object.
bool check_return(const json& r, std::string* error) {
  if (r.is_string() && (r == "parm" || r == "none")) return true;
  if (r.is_object() && r.size() <= 2 && (r.contains("class") != r.contains("structure"))) {
    const json& name = r.contains("class") ? r["class"] : r["structure"];
    if (name.is_string() && (!r.contains("fields") || r["fields"].is_object())) return true;
  }
  return fail(error,
              "return is \"parm\", \"none\", {\"class\": C, \"fields\": {..}} or {\"structure\": S, "
              "\"fields\": {..}}");
}

// --- running a behaviour ---------------------------------------------------------

struct Run {
  // State shared by one opening's steps: the new window, the object current when the open was
  // asked (opener) and the window's parameter; failures write their message to *error.
  Context& ctx;
  Runtime& rt;
  Object* window;
  Value opener;
  Value parm;  // the window's own parameter value
  std::string* error;
};

bool set_fields(Run& r, Value& target, const json& fields) {
  // Fails unless the value refers to a valid object or structure. Fields are set in order and the
  // first refusal stops the loop, leaving earlier fields set.
  Object* o = target.object_for_write();
  if (!is_valid(o)) return fail(r.error, "the parameter is no object or structure whose fields can be set");
  for (const auto& [k, v] : fields.items())
    if (!set_variable_from_json(r.rt, o, k, v, r.error)) return false;
  return true;
}

// "parm.Id" reads the parameter's variable "id". An unknown name, a missing field or a non-object
// parameter gives an empty Value.
Value resolve(Run& r, const std::string& what) {
  if (what == "parm") return r.parm;
  if (what == "opener") return r.opener;
  if (what == "window") return ObjectValue(r.window, r.window->cls->type_word());
  if (what.rfind("parm.", 0) == 0) {
    Object* o = r.parm.object();
    Value* f = is_valid(o) ? variable(o, to_lower_ascii(what.substr(5))) : nullptr;
    return f ? *f : Value();
  }
  return Value();
}

// A call or event step. False when the call failed (the window's script fails,
// and so does the open), true otherwise; an unscripted event is no failure.
bool call_step(Run& r, const json& step) {
  const bool is_event = step.contains("event");
  // Names are lower-cased, so "Of_Save" calls of_save; without "on" the target is the parameter.
  const std::string name = to_lower_ascii(step[is_event ? "event" : "call"].get<std::string>());
  Value target = resolve(r, step.value("on", "parm"));
  std::vector<Value> args;
  for (const json& a : step.value("args", json::array())) {
    // "$name" passes what resolve finds, e.g. "$parm.id". Any other value is converted as a
    // literal, and a failed conversion fails the step.
    if (a.is_string() && !a.get<std::string>().empty() && a.get<std::string>()[0] == '$') {
      args.push_back(resolve(r, a.get<std::string>().substr(1)));
      continue;
    }
    auto v = value_from_json(r.rt, a, kTypeAny, false, r.error);
    if (!v) return false;
    args.push_back(std::move(*v));
  }
  UiJournal& journal = r.rt.service<UiJournal>();
  if (!is_valid(target)) {
    // The window's script used a null object reference.
    journal.note("call", name, "no object");
    // The step counts as done only when the raised null-object error is answered with go on.
    return r.rt.raise(kErrNullObject) == ErrorAnswer::kGoOn;
  }
  int status = r.rt.call_name(target.object(), is_event ? ScriptKind::kEvent : ScriptKind::kFunction, name,
                              args.data(), static_cast<int>(args.size()));
  journal.note("call", name,
               status == kStatusUnscriptedEvent ? "unscripted"
               : status < 0                     ? "failed"
                                                : value_to_json(r.rt, r.ctx.last_result, 0).dump());
  return status >= 0 || status == kStatusUnscriptedEvent;
}

// "none" gives a null quillobject reference and "parm" the parameter itself. An object creates a
// new instance or structure and sets its "fields"; ok turns false on a missing or wrong-sort class
// or a refused field.
Value handed_back(Run& r, const json& ret, bool* ok) {
  *ok = true;
  Class* qo = r.rt.find_class("quillobject");
  if (ret.is_string()) return ret == "parm" ? r.parm : Null(qo->type_word());
  const bool structure = ret.contains("structure");
  Class* cls = r.rt.find_class(ret[structure ? "structure" : "class"].get<std::string>());
  if (!cls || cls->is_structure() != structure || cls->kind == ClassKind::kGlobalFunction) {
    *ok = fail(r.error, "no " + std::string(structure ? "structure " : "class ") + ret.dump());
    return Value();
  }
  Value v;
  if (structure) {
    v = r.rt.new_structure(cls);
  } else {
    Object* o = r.rt.create_object(cls);
    if (!o) {
      *ok = fail(r.error, "cannot create " + cls->name);
      return Value();
    }
    v = ObjectValue(o, cls->type_word());
  }
  if (ret.contains("fields")) *ok = set_fields(r, v, ret["fields"]);
  return v;
}

Object* message_object(Runtime& rt) {
  Value* m = rt.global("message");
  return m ? m->object() : nullptr;
}

// Only object, string and numeric parameters are passed on; other types, a null parameter or a
// missing message object change nothing.
void receive(Runtime& rt, const Value* parm) {
  Object* msg = message_object(rt);
  if (!is_valid(msg) || !parm) return;
  if (parm->is_object_type())
    set_variable(msg, "quillobjectparm", *parm);
  else if (parm->type() == kTypeString)
    set_variable(msg, "stringparm", *parm);
  else if (parm->is_numeric())
    set_variable(msg, "doubleparm", *parm);
}

}  // namespace

// Any unknown key or bad value refuses the whole behaviour, keeping whatever was set for the class
// before.
bool WindowBehaviours::set(const std::string& window_class, const json& b, std::string* error) {
  if (!b.is_object()) return fail(error, window_class + ": a behaviour is an object");
  for (const auto& [k, v] : b.items()) {
    bool ok = true;
    if (k == "fail" || k == "stay_open")
      ok = v.is_boolean();
    else if (k == "result")
      ok = v.is_number_integer() && v.get<int64_t>() >= -32768 && v.get<int64_t>() <= 32767;
    else if (k == "tree" || k == "set" || k == "message")
      ok = v.is_object();
    else if (k == "return")
      ok = check_return(v, error);
    else if (k == "steps") {
      ok = v.is_array();
      for (size_t i = 0; ok && i < v.size(); ++i) ok = check_step(v[i], error);
      if (!ok) return fail(error, window_class + ": " + (error ? *error : std::string("bad steps")));
    } else
      return fail(error, window_class + ": a behaviour has no " + k);
    if (!ok) return fail(error, window_class + ": bad " + k + ": " + v.dump());
  }
  // A second set for the same class replaces the first.
  by_class_[to_lower_ascii(window_class)] = b;
  return true;
}

// The first behaviour found up the ancestor chain applies, so one set for w_base covers
// descendants without their own. Names are compared as the runtime holds them against the
// lower-cased keys.
const json* WindowBehaviours::find(const Class* cls) const {
  for (; cls; cls = cls->ancestor)
    if (auto it = by_class_.find(cls->name); it != by_class_.end()) return &it->second;
  return nullptr;
}

int32_t open_window(Context& ctx, Class* cls, Value* target, const Value* parm, bool* completed) {
  *completed = true;
  Runtime& rt = *ctx.runtime;
  UiJournal& journal = rt.service<UiJournal>();
  WindowBehaviours& behaviours = rt.service<WindowBehaviours>();
  Class* window_class = rt.find_class("window");
  // Anything but a plain class descending from window fails with -1 and no opening record.
  if (!cls || !cls->is_a(window_class) || cls->kind != ClassKind::kClass) {
    journal.note("openfailed", cls ? cls->name : "", "no window class");
    return -1;
  }
  static const json kDefault = json::object();
  const json* found = behaviours.find(cls);
  const json& b = found ? *found : kDefault;
  // Without a behaviour, the window opens with result 1 and closes after its open event; only a
  // class named exactly w_frame stays open by default.
  const bool stay_open = b.value("stay_open", cls->name == "w_frame");
  WindowOpening record{cls->name, parm ? value_to_json(rt, *parm, 1) : json(nullptr), -1};

  if (b.value("fail", false)) {
    journal.note("openfailed", cls->name, "scripted");
    behaviours.openings.push_back(std::move(record));
    return -1;
  }
  // A window that is open already is only brought to the front.
  if (target && is_valid(*target) && target->object()->cls == cls)
    if (const UiObject* ui = ui_of(target->object()); ui && ui->open) {
      journal.note("activate", cls->name);
      return 1;
    }
  Object* w = rt.create_object(cls);
  if (!w) {
    journal.note("openfailed", cls->name, "create failed");
    behaviours.openings.push_back(std::move(record));
    return -1;
  }
  std::string error;
  if (b.contains("tree") && !fill_object(rt, w, b["tree"], &error)) {
    rt.destroy_object(w);
    journal.note("openfailed", cls->name, error);
    behaviours.openings.push_back(std::move(record));
    return -1;
  }
  Value wref = ObjectValue(w, cls->type_word());
  mark_window_open(rt, w);
  if (target) *target = wref;
  receive(rt, parm);
  // This result is returned even if the open event, steps or return fail later; such failures show
  // only in *completed.
  record.result = static_cast<int32_t>(b.value("result", 1));
  journal.note("open", cls->name, parm ? record.received.dump() : "");
  behaviours.openings.push_back(record);

  // With no current object, opener is a null reference.
  Run run{ctx,
          rt,
          w,
          ObjectValue(ctx.current_object,
                      ctx.current_object ? ctx.current_object->cls->type_word() : kTypeObjectBase),
          parm ? *parm : Value(),
          &error};
  bool ok = true;
  // The window's own open event first: an application's window class may script it.
  int status = rt.call_name(w, ScriptKind::kEvent, "open", nullptr, 0);
  ok = status >= 0 || status == kStatusUnscriptedEvent;
  if (ok && b.contains("set")) ok = set_fields(run, run.parm, b["set"]);
  if (ok && b.contains("steps")) {
    for (const json& step : b["steps"]) {
      // An abort stops the steps; the window then closes and *completed is false.
      if (ctx.abort) break;
      ok = step.contains("set") ? set_fields(run, run.parm, step["set"]) : call_step(run, step);
      if (!ok) break;
    }
  }
  // The return value and "message" fields are written only when a message object exists, and a
  // failure there also fails the open.
  if (ok && !ctx.abort) {
    Object* msg = message_object(rt);
    if (is_valid(msg)) {
      Value back = handed_back(run, b.value("return", json("none")), &ok);
      if (ok) set_variable(msg, "quillobjectparm", back);
      if (ok && b.contains("message"))
        for (const auto& [k, v] : b["message"].items())
          if (!(ok = set_variable_from_json(rt, msg, k, v, &error))) break;
    }
  }
  if (!error.empty()) journal.note("scripterror", cls->name, error);
  bool closed_ok = true;
  // Failure or abort closes even a window told to stay open.
  if (!stay_open || !ok || ctx.abort) close_window(ctx, w, &closed_ok);
  *completed = ok && closed_ok && !ctx.abort;
  return record.result;
}

int32_t close_window(Context& ctx, Object* window, bool* completed) {
  *completed = true;
  Runtime& rt = *ctx.runtime;
  const UiObject* ui = ui_of(window);
  if (!is_valid(window) || !ui || !window->cls->is_a(rt.find_class("window"))) return -1;
  if (window->state != Object::State::kAlive) return 1;  // closing already
  int status = rt.call_name(window, ScriptKind::kEvent, "close", nullptr, 0);
  *completed = status >= 0 || status == kStatusUnscriptedEvent;
  rt.service<WindowSystem>().window_closed(window);
  rt.service<UiJournal>().note("close", window->cls->name);
  // A failed destroy still returns 1 but reports the close as not completed.
  if (!rt.destroy_object(window)) *completed = false;
  return 1;
}

}  // namespace qmrt
