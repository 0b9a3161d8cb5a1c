/*
 * Turns the JSON arguments of a qelrun step into runtime values, calls an object's function or
 * event, a global function or a system function with them, and checks what came back against the
 * step's "expect". read_arguments builds each Argument; call_function, call_event,
 * call_global_function and call_system convert arguments to their declared types, wrap
 * by-reference ones in cells that outlive the call, invoke, and gather a CallOutcome of
 * completion, result, by-reference values, named values and raised errors. put_outcome writes an
 * outcome into an output line, while check_status and check_outcome append a Difference for each
 * mismatch. Malformed step input goes through bad() instead of into the outcome.
 */
#include "tools/qelrun/calls.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "host/runtime/array.h"
#include "host/runtime/object.h"
#include "host/runtime/system_functions.h"
#include "tools/qelrun/expectation.h"
#include "tools/qelrun/nearest.h"

namespace qelrun {

using qmrt::Value;

namespace {

// The class an object argument is passed as: its own or one of its ancestors.
const qmrt::Class* passed_as(qmrt::Runtime& rt, const Json& written, const Value& v) {
  // A null or invalid object skips the ancestry check; only a live object must be of the named
  // class or one of its descendants.
  if (!written.is_string()) bad("\"as_class\" is a class name");
  const qmrt::Class* c = rt.find_class(written.get<std::string>());
  if (!c) bad("unknown class \"" + written.get<std::string>() + "\"");
  if (!v.is_object_type()) bad("only an object is passed as a class (\"as_class\")");
  if (qmrt::is_valid(v) && !v.object()->cls->is_a(c))
    bad("an object of " + v.object()->cls->name + " cannot be passed as a " + c->name + ", no ancestor of it");
  return c;
}

}  // namespace

// A missing or null "args" means no arguments. Every entry becomes one Argument in order, and
// "ref", "as" and "as_class" are read beside its value.
std::vector<Argument> read_arguments(qmrt::Runtime& rt, const Json* args, const ObjectNames* names) {
  std::vector<Argument> r;
  if (!args || args->is_null()) return r;
  if (!args->is_array()) bad("\"args\" is an array of values");
  for (const auto& a : *args) {
    Argument arg;
    if (a.is_object() && a.contains("as_class")) {
      // "as_class" is removed from a copy so the value reader sees only the value itself.
      Json plain = a;
      plain.erase("as_class");
      arg.value = value_from_json(rt, plain, names);
      arg.as_class = passed_as(rt, a["as_class"], arg.value);
    } else {
      arg.value = value_from_json(rt, a, names);
    }
    if (a.contains("tolerance")) bad("a tolerance belongs to expected values, not to arguments");
    // Only records the request; call_declared rejects it when the declaration takes that argument
    // by value.
    if (auto ref = a.find("ref"); ref != a.end()) {
      if (!ref->is_boolean()) bad("\"ref\" is true or false");
      arg.ref = ref->get<bool>();
    }
    // The name under which the argument's value after the call is kept in the outcome's named
    // list.
    if (auto as = a.find("as"); as != a.end()) {
      if (!as->is_string() || as->get_ref<const std::string&>().empty()) bad("\"as\" is a name");
      arg.as = as->get<std::string>();
    }
    r.push_back(std::move(arg));
  }
  return r;
}

namespace {

// Lists argument types for an error message: an array as "type[]", an untyped null as "null", and
// anything else by its type name, giving for example "integer, null, string[]".
std::string argument_list(qmrt::Runtime& rt, const std::vector<Argument>& args) {
  std::string r;
  for (const auto& a : args) {
    if (!r.empty()) r += ", ";
    const Value& v = a.value;
    r += v.is_array()                                ? rt.type_name(v.type()) + "[]"
         : v.is_null() && v.type() == qmrt::kTypeAny ? "null"
                                                     : rt.type_name(v.type());
  }
  return r;
}

// What the by-value argument becomes as the declared argument `a`, or why it
// cannot. An array must be of the declared element type already.
std::optional<Value> as_declared(qmrt::Runtime& rt, const Argument& arg, const qmrt::ArgDecl& a, std::string& why) {
  const Value& v = arg.value;
  const uint16_t want = rt.type_code(a.type);
  // An array is not converted element by element here: a declared element type of any accepts
  // every array, and any other element type must match exactly.
  if (a.type.is_array) {
    if (!v.is_array()) {
      why = "is no array";
      return std::nullopt;
    }
    if (want != qmrt::kTypeAny && v.type() != want) {
      why = "is an array of " + rt.type_name(v.type());
      return std::nullopt;
    }
    return v;
  }
  // When the step names a class to pass an object as, the declared class must be an ancestor of
  // that named class, even if the object's own class would fit.
  if (arg.as_class && qmrt::is_object_type(want)) {
    const qmrt::Class* declared = rt.find_class(rt.type_name(want));
    if (declared && !arg.as_class->is_a(declared)) {
      why = "is passed as a " + arg.as_class->name;
      return std::nullopt;
    }
  }
  return assigned(rt, v, want, false, why);
}

// Passes `args` as `decl` declares them, makes the call through `invoke`, and
// collects the outcome. Throws BadScript when an argument cannot be passed.
CallOutcome call_declared(qmrt::Runtime& rt, const qmrt::ScriptDecl& decl, const std::vector<Argument>& args,
                          const std::function<int(Value*, int)>& invoke) {
  CallOutcome out;
  const int n = static_cast<int>(args.size());
  // By-reference arguments point into `storage`, which never moves during the call.
  std::vector<Value> storage(args.size());
  std::vector<Value> passed(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    // decl must declare at least as many arguments as are given; slot resolution or the count
    // check in call_global_function comes first.
    const qmrt::ArgDecl& a = decl.args[i];
    const std::string which = "argument " + std::to_string(i + 1) + " of " + qmrt::describe(decl);
    // The reverse is allowed: a by-reference declaration without "ref" still gets a cell, whose
    // final value is reported.
    if (args[i].ref && !a.by_ref) bad(which + " is not passed by reference");
    std::string why;
    auto v = as_declared(rt, args[i], a, why);
    if (!v) bad(which + ": the value " + why);
    if (a.by_ref) {
      storage[i] = std::move(*v);
      passed[i] = Value::reference_to(storage[i]);
    } else {
      passed[i] = std::move(*v);
    }
  }
  int status = invoke(passed.data(), n);
  // A negative status means the call did not complete, except for the unscripted-event status,
  // which counts as completion with a note.
  out.completed = status >= 0 || status == qmrt::kStatusUnscriptedEvent;
  if (status == qmrt::kStatusUnscriptedEvent) out.note = "unscripted event";
  // The result is taken only for a declaration that answers one, and last_result is cleared either
  // way so the next call does not see a stale value.
  if (out.completed && decl.result) out.result = std::move(rt.context().last_result);
  rt.context().last_result = Value();
  for (size_t i = 0; i < args.size(); ++i) {
    const bool by_ref = decl.args[i].by_ref;
    // Positions are 1-based, matching the argument numbers used in "expect"."args" and in
    // put_outcome.
    if (by_ref) out.by_ref.emplace_back(static_cast<int>(i) + 1, storage[i]);
    // A by-reference argument is named with its value after the call; a by-value one with the
    // value that was passed.
    if (!args[i].as.empty()) out.named.emplace_back(args[i].as, by_ref ? storage[i] : passed[i]);
  }
  // Holds only this call's errors, because every caller clears the raised errors before invoking.
  out.errors = rt.raised_errors();
  return out;
}

}  // namespace

namespace {

// The slot of `function` that takes `args` in `cls` (of `kind` when given); -1
// when the class has no script of that name and kind. Throws BadScript when it
// has, but none takes these arguments.
int32_t slot_for(qmrt::Runtime& rt, qmrt::Class* cls, const std::string& function, const std::vector<Argument>& args,
                 std::optional<qmrt::ScriptKind> kind) {
  // Scripts are looked up by lower-case name, so the function name matches without regard to case.
  const std::string name = qmrt::to_lower_ascii(function);
  std::vector<Value> plain;
  std::vector<const qmrt::Class*> passed;
  for (const auto& a : args) {
    plain.push_back(a.value);
    passed.push_back(a.as_class);
  }
  // The classes named with "as_class" take part in resolution only when at least one argument has
  // one.
  const bool typed = std::any_of(passed.begin(), passed.end(), [](const qmrt::Class* c) { return c; });
  const int32_t slot = rt.resolve_slot(cls, name, plain.data(), static_cast<int>(args.size()), kind, nullptr,
                                       typed ? passed.data() : nullptr);
  if (slot >= 0) return slot;
  std::string known;
  // On a failed resolution the declarations of that name, and of that kind when one is given, are
  // listed for the error; finding none means no such script, which answers -1.
  if (const auto* slots = cls->slots_named(name))
    for (uint16_t s : *slots)
      if (!kind || cls->declaration(s)->kind == *kind) known += "\n  " + qmrt::describe(*cls->declaration(s));
  if (known.empty()) return -1;
  bad("no " + function + " of " + cls->name + " takes (" + argument_list(rt, args) + "); it has:" + known);
}

// A function (or any script) by name, or with `event` an event as the runtime's
// event call makes it: one nobody declares completes with a null.
CallOutcome call_by_name(qmrt::Runtime& rt, qmrt::Object* target, const std::string& name,
                         const std::vector<Argument>& args, bool event) {
  CallOutcome out;
  // Cleared first so the outcome's errors belong to this call alone.
  rt.clear_raised_errors();
  if (!qmrt::is_valid(target)) {
    out.reason = "not a valid object";
    return out;
  }
  const int32_t slot =
      slot_for(rt, target->cls, name, args, event ? std::optional(qmrt::ScriptKind::kEvent) : std::nullopt);
  if (slot >= 0) {
    const qmrt::ScriptDecl* decl = target->cls->declaration(static_cast<uint16_t>(slot));
    return call_declared(rt, *decl, args, [&](Value* passed, int argc) {
      return rt.call_slot(target, nullptr, static_cast<uint16_t>(slot), passed, argc);
    });
  }
  // A missing function is a step error with a suggested name, while a missing event completes with
  // a null result and the unscripted-event note.
  if (!event)
    bad("class " + target->cls->name + " has no function or event " + name +
        suggestion(name, script_names(*target->cls)));
  out.completed = true;
  out.note = "unscripted event";
  out.result = Value();
  return out;
}

}  // namespace

CallOutcome call_function(qmrt::Runtime& rt, qmrt::Object* target, const std::string& function,
                          const std::vector<Argument>& args) {
  return call_by_name(rt, target, function, args, false);
}

CallOutcome call_event(qmrt::Runtime& rt, qmrt::Object* target, const std::string& event,
                       const std::vector<Argument>& args) {
  return call_by_name(rt, target, event, args, true);
}

// Fires an event with no arguments. A completed call answers integer 1 when a script ran and -1
// when the event is unscripted; a call that fails has no result.
CallOutcome trigger_event(qmrt::Runtime& rt, qmrt::Object* target, const std::string& event) {
  CallOutcome out;
  rt.clear_raised_errors();
  if (!qmrt::is_valid(target)) {
    out.reason = "not a valid object";
    return out;
  }
  const int32_t slot =
      rt.resolve_slot(target->cls, qmrt::to_lower_ascii(event), nullptr, 0, qmrt::ScriptKind::kEvent);
  const int32_t status = slot < 0 ? qmrt::kStatusUnscriptedEvent
                                  : rt.call_slot(target, nullptr, static_cast<uint16_t>(slot), nullptr, 0);
  // The event's own return value is dropped and cleared so it cannot reach the next call.
  rt.context().last_result = Value();
  const bool unscripted = status == qmrt::kStatusUnscriptedEvent;
  out.completed = status >= 0 || unscripted;
  if (unscripted) out.note = "unscripted event";
  if (out.completed) out.result = qmrt::Integer(unscripted ? -1 : 1);
  out.errors = rt.raised_errors();
  return out;
}

CallOutcome call_global_function(qmrt::Runtime& rt, const std::string& function,
                                 const std::vector<Argument>& args) {
  qmrt::Class* fc = rt.find_class(function);
  if (!fc || fc->kind != qmrt::ClassKind::kGlobalFunction) {
    // Only global functions are near: a class of a near name is no slip for one.
    std::vector<std::string> near = nearest_names(function, class_names(rt), 8);
    std::erase_if(near, [&](const std::string& n) {
      const qmrt::Class* c = rt.find_class(n);
      return !c || c->kind != qmrt::ClassKind::kGlobalFunction;
    });
    bad("no global function \"" + function + "\"" + (near.empty() ? "" : " (" + did_you_mean(near) + ")"));
  }
  // A global function's body is the declaration in its constructor slot.
  const qmrt::ScriptDecl* decl = fc->declaration(qmrt::kSlotConstructor);
  if (!decl) bad("global function " + function + " has no body");
  // The count must match exactly, because nothing resolves overloads here; this also keeps
  // call_declared's reads of decl.args in range.
  if (decl->args.size() != args.size())
    bad(function + " takes " + std::to_string(decl->args.size()) + " arguments, not " +
        std::to_string(args.size()));
  rt.clear_raised_errors();
  return call_declared(rt, *decl, args,
                       [&](Value* passed, int argc) { return rt.call_global(fc, passed, argc); });
}

CallOutcome call_system(qmrt::Runtime& rt, const std::string& function, const std::vector<Argument>& args) {
  const qmrt::SystemFunctionEntry* e = qmrt::find_system_function(function);
  if (!e)
    bad("the runtime has no system function \"" + function + "\"" +
        suggestion(function, qmrt::system_function_names()));
  const int n = static_cast<int>(args.size());
  if (n < e->min_args || n > e->max_args)
    bad(function + " takes " + std::to_string(e->min_args) +
        (e->max_args == e->min_args ? "" : " to " + std::to_string(e->max_args)) + " arguments, not " +
        std::to_string(n));
  CallOutcome out;
  rt.clear_raised_errors();
  // Arguments are passed as given, without conversion to any declared type; a by-reference
  // argument gets a copy in a cell that holds its value after the call.
  std::vector<Value> storage(args.size());
  std::vector<Value> passed(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].ref) {
      storage[i] = args[i].value;
      passed[i] = Value::reference_to(storage[i]);
    } else {
      passed[i] = args[i].value;
    }
  }
  qmrt::Context& c = rt.context();
  // Reset before the call so an earlier stop request cannot end this one.
  c.abort = false;
  bool ok = false;
  try {
    // An exception is recorded as an internal runtime error, and ok stays false, so the call does
    // not complete.
    ok = qmrt::run_system_function(c, *e, passed.data(), n);
  } catch (const std::exception& x) {
    rt.note_internal_error("system function " + function + ": " + x.what());
  } catch (...) {
    rt.note_internal_error("system function " + function + ": unknown exception");
  }
  // A system function that reports success but set abort counts as not completed, with a reason
  // given.
  out.completed = ok && !c.abort;
  if (ok && c.abort) out.reason = "the runtime was told to stop";
  // Reset again so a stop request raised here does not carry over to the next call.
  c.abort = false;
  if (out.completed) out.result = std::move(c.last_result);
  c.last_result = Value();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].ref) out.by_ref.emplace_back(static_cast<int>(i) + 1, storage[i]);
    if (!args[i].as.empty()) out.named.emplace_back(args[i].as, args[i].ref ? storage[i] : passed[i]);
  }
  out.errors = rt.raised_errors();
  return out;
}

// Converts v to type, or to an array of type when array is set, and on failure answers nullopt
// with why saying what went wrong. An array's elements are converted one by one, and the first
// that fails is named by its 1-based position, as in "element 3 does not convert to integer". The
// null flag of the array is kept.
std::optional<Value> assigned(qmrt::Runtime& rt, const Value& v, uint16_t type, bool array, std::string& why) {
  if (array) {
    if (!v.is_array()) {
      why = "is no array";
      return std::nullopt;
    }
    qmrt::Array converted(type);
    const auto& items = v.array()->items();
    for (size_t i = 0; i < items.size(); ++i) {
      auto e = assigned(rt, items[i], type, false, why);
      if (!e) {
        why = "element " + std::to_string(i + 1) + " " + why;
        return std::nullopt;
      }
      converted.push_back(std::move(*e));
    }
    Value r = qmrt::ArrayValue(std::move(converted));
    r.set_null(v.is_null());
    return r;
  }
  if (v.is_array()) {
    why = "is an array";
    return std::nullopt;
  }
  // The any type accepts every value that is not an array unchanged.
  if (type == qmrt::kTypeAny) return v;
  if (qmrt::is_object_type(type)) {
    if (!v.is_object_type()) {
      why = "is no object";
      return std::nullopt;
    }
    const qmrt::Object* o = v.object();
    // An invalid object keeps its null flag: a null one becomes a typed null, while one that is
    // not null becomes an object value holding no object, of the declared type.
    if (!qmrt::is_valid(o)) return v.is_null() ? qmrt::Null(type) : qmrt::ObjectValue(nullptr, type);
    const qmrt::Class* c = rt.find_class(rt.type_name(type));
    // A type whose class cannot be found skips the ancestry check.
    if (c && !o->cls->is_a(c)) {
      why = "is a " + o->cls->name;
      return std::nullopt;
    }
    return v;
  }
  auto c = qmrt::convert(v, type);
  if (!c) why = "does not convert to " + rt.type_name(type);
  return c;
}

void put_outcome(qmrt::Runtime& rt, const CallOutcome& outcome, const ObjectNames* names, bool always_args,
                 Json& line) {
  // Status is 1 for a completed call and 0 otherwise; reason, note, result and errors are written
  // only when present. Argument values are written under their 1-based positions, always when
  // always_args is set and otherwise only when some argument was by reference.
  line["status"] = outcome.completed ? 1 : 0;
  if (!outcome.reason.empty()) line["reason"] = outcome.reason;
  if (!outcome.note.empty()) line["note"] = outcome.note;
  if (outcome.result) line["result"] = value_to_json(rt, *outcome.result, names);
  if (always_args || !outcome.by_ref.empty()) {
    Json args = Json::object();
    for (const auto& [n, v] : outcome.by_ref) args[std::to_string(n)] = value_to_json(rt, v, names);
    line["args"] = std::move(args);
  }
  if (!outcome.errors.empty()) line["errors"] = outcome.errors;
}

namespace {

// The expected error numbers must equal the raised ones in the same order, and a list with any
// entry that is not an integer is a step error.
void check_errors(const Json& want, const std::vector<int>& errors, std::vector<Difference>& differs) {
  if (!want.is_array()) bad("\"errors\" lists runtime error numbers");
  std::vector<int> expected;
  for (const auto& e : want) {
    if (!e.is_number_integer()) bad("\"errors\" lists runtime error numbers");
    expected.push_back(e.get<int>());
  }
  if (expected != errors) differs.push_back({"errors", want, errors});
}

// Rejects any key in "expect" that is not in keys, so a misspelled key fails instead of being
// ignored.
void check_expect_keys(const Json& expect, std::initializer_list<const char*> keys) {
  if (!expect.is_object()) bad("\"expect\" is an object here");
  for (const auto& [key, unused] : expect.items()) {
    bool known = false;
    for (const char* k : keys) known = known || key == k;
    if (!known) bad("unknown key \"" + key + "\" in \"expect\"");
  }
}

void check_completed(bool completed, const Json* expect, std::vector<Difference>& differs) {
  // With no "expect", or none with "status", the call must complete, and only 0 or 1 are accepted
  // as the expected status.
  int want = 1;
  if (expect && expect->contains("status")) {
    const Json& s = (*expect)["status"];
    if (!s.is_number_integer() || (s.get<int64_t>() != 0 && s.get<int64_t>() != 1))
      bad("\"status\" is 1 or 0");
    want = s.get<int>();
  }
  if (want != (completed ? 1 : 0)) differs.push_back({"status", want, completed ? 1 : 0});
}

}  // namespace

void check_status(bool completed, const std::vector<int>& errors, const Json* expect,
                  std::vector<Difference>& differs) {
  // Steps that give no result allow only "status" and "errors" in their expectation.
  if (expect) check_expect_keys(*expect, {"status", "errors"});
  check_completed(completed, expect, differs);
  if (expect && expect->contains("errors")) check_errors((*expect)["errors"], errors, differs);
}

void check_outcome(qmrt::Runtime& rt, const CallOutcome& outcome, const Json* expect,
                   const ObjectNames* names, std::vector<Difference>& differs) {
  if (expect) check_expect_keys(*expect, {"status", "result", "args", "errors"});
  check_completed(outcome.completed, expect, differs);
  if (!expect) return;
  if (auto r = expect->find("result"); r != expect->end()) {
    // An expected result from a call that completed without one is a step error, since that script
    // answers nothing; from a call that did not complete it is a difference against null.
    if (outcome.result)
      check_expected(rt, *outcome.result, *r, names, "result", differs);
    else if (outcome.completed)
      bad("the script answers no result");
    else
      differs.push_back({"result", *r, nullptr});
  }
  if (auto a = expect->find("args"); a != expect->end()) {
    if (!a->is_object()) bad("\"args\" maps argument numbers to values");
    // Keys are 1-based argument positions written as strings, and each must name an argument that
    // was passed by reference.
    for (const auto& [n, want] : a->items()) {
      const Value* got = nullptr;
      for (const auto& [pos, v] : outcome.by_ref)
        if (std::to_string(pos) == n) got = &v;
      if (!got) bad("argument " + n + " is not passed by reference");
      check_expected(rt, *got, want, names, "args." + n, differs);
    }
  }
  if (auto e = expect->find("errors"); e != expect->end()) check_errors(*e, outcome.errors, differs);
}

}  // namespace qelrun
