/*
 * Runs a JSON scenario against a loaded runtime. check_script validates the whole script and every
 * step's kind and keys before anything runs; Scenario::run then applies the host settings and runs
 * the steps in order, writing one JSON line (or, with pretty, a report line) per step, and answers
 * kExitFailed when any step's expectations are unmet. Each step kind goes to a *_step method,
 * which reads its keys, reaches its object by a name the scenario gave or by a path of controls,
 * and records differences against "expect". Names live in names_, with named_objects_ as the
 * reverse index that bind keeps in step. A script error (bad) ends the whole run, while a failed
 * expectation only marks its step.
 */
#include "tools/qelrun/scenario.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <thread>
#include <unordered_map>

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_settings.h"
#include "host/runtime/object.h"
#include "host/ui/message_boxes.h"
#include "tools/qelrun/calls.h"
#include "tools/qelrun/declared_scripts.h"
#include "tools/qelrun/expectation.h"
#include "tools/qelrun/nearest.h"
#include "tools/qelrun/reach.h"
#include "tools/qelrun/report.h"

namespace qelrun {

using qmrt::Value;

namespace {

// A step kind and the keys its step may hold; unused entries of keys are null, and kind_of skips
// them.
struct StepKind {
  const char* name;
  std::array<const char*, 6> keys;  // besides its own and "comment"
};
// A step must hold exactly one of these names; the list in the message for an unknown step follows
// this order.
const StepKind kStepKinds[] = {
    {"create", {"as", "expect"}},
    {"call", {"on", "class", "args", "as", "expect"}},
    {"event", {"on", "class", "args", "as", "expect"}},
    {"get", {"on", "class", "global", "as", "expect", "inspect"}},
    {"set", {"on", "class", "global", "value"}},
    {"declare", {"ancestor", "variables", "scripts", "self_instantiating"}},
    {"calls", {"on", "expect", "reset"}},
    {"journal", {"on", "only", "expect", "reset"}},
    {"system", {"args", "as", "expect"}},
    {"destroy", {"expect"}},
    {"host", {}},
    {"message_boxes", {"expect", "reset"}},
    {"trace", {"expect", "reset"}},
    {"wait", {"timeout"}},
};

// Steps are numbered from 1 for the reader; check_script passes no kind.
std::string step_label(size_t index, const StepKind* kind) {
  return "step " + std::to_string(index + 1) + (kind ? std::string(" (") + kind->name + ")" : "");
}

const StepKind& kind_of(const Json& step) {
  if (!step.is_object()) bad("a step is an object, such as {\"create\": CLASS, \"as\": NAME}");
  const StepKind* found = nullptr;
  for (const auto& k : kStepKinds) {
    if (!step.contains(k.name)) continue;
    if (found)
      bad(std::string("a step does one thing, not both \"") + found->name + "\" and \"" + k.name + "\"");
    found = &k;
  }
  if (!found) {
    std::vector<std::string> kinds;
    for (const auto& k : kStepKinds) kinds.push_back(k.name);
    std::string near;
    // The first key of the step that is near a kind name gives the suggestion; later keys are not
    // tried once one has.
    for (const auto& [key, unused] : step.items())
      if (near.empty()) near = suggestion(key, kinds);
    bad("unknown step " + step.dump() + near + " (steps: " + joined(kinds) + ")");
  }
  // The kind's own key and "comment" are allowed on every step, besides its listed keys.
  std::vector<std::string> keys{found->name, "comment"};
  for (const char* k : found->keys)
    if (k) keys.push_back(k);
  for (const auto& [key, unused] : step.items())
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      bad("unknown key \"" + key + "\" in a " + found->name + " step" + suggestion(key, keys));
  return *found;
}

const std::string& text_of(const Json& step, const char* key) {
  auto it = step.find(key);
  // An empty string is refused, as is a missing or non-string key.
  if (it == step.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    bad(std::string("\"") + key + "\" is a name here");
  return it->get_ref<const std::string&>();
}

const Json* find_key(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

bool reset_requested(const Json& step) {
  const Json* r = find_key(step, "reset");
  if (!r) return false;
  if (!r->is_boolean()) bad("\"reset\" is true or false");
  return r->get<bool>();
}

// A field of a record as a value, for an expectation of another form
// ({"contains": ...}, {"op": ...}) to check: texts as strings, numbers as longs.
Value record_field(const Json& got) {
  if (got.is_string()) {
    // A text is converted to the runtime's bytes; when that conversion answers nothing, the UTF-8
    // text is used as it is.
    auto bytes = utf8_to_bytes(got.get<std::string>());
    return qmrt::String(bytes ? *bytes : got.get<std::string>());
  }
  if (got.is_number_integer()) return qmrt::Long(got.get<int64_t>());
  if (got.is_boolean()) return qmrt::Boolean(got.get<bool>());
  // Any other JSON (a fraction, null, an array or an object) becomes an empty value.
  return Value();
}

// Records (message boxes, trace entries) against expectations that give some
// of their keys, each a value or an expectation of another form.
void compare_records(qmrt::Runtime& rt, const ObjectNames* names, const Json& actual, const Json* expect,
                     const std::string& what, std::initializer_list<const char*> keys, std::vector<Difference>& differs,
                     bool (*same)(const std::string& key, const Json& want, const Json& got)) {
  // Without "expect" nothing is compared.
  if (!expect) return;
  if (!expect->is_array()) bad("\"expect\" lists the " + what + " records");
  // A count that differs is one difference; the records on both sides are still compared one by
  // one.
  if (expect->size() != actual.size()) differs.push_back({what + " count", expect->size(), actual.size()});
  for (size_t i = 0; i < expect->size(); ++i) {
    const Json& want = (*expect)[i];
    if (!want.is_object()) bad("\"expect\" lists the " + what + " records as objects");
    // Every expected record's keys are checked, even for records past the actual count, so a
    // mistyped key is a script error whatever was recorded.
    for (const auto& [key, value] : want.items()) {
      bool known = false;
      for (const char* k : keys) known = known || key == k;
      if (!known) bad("unknown key \"" + key + "\" in a " + what + " record");
    }
    // An expected record with no actual one is covered by the count difference.
    if (i >= actual.size()) continue;
    for (const auto& [key, value] : want.items()) {
      const std::string at = what + "[" + std::to_string(i + 1) + "]." + key;
      if (is_expectation_form(value)) {
        // check_expected's own differences are dropped: the field gets one difference carrying the
        // whole expectation and the raw actual field. Both callers pass records holding every key
        // in keys, so actual[i][key] is there.
        std::vector<Difference> unmet;
        if (!check_expected(rt, record_field(actual[i][key]), value, names, at, unmet))
          differs.push_back({at, value, actual[i][key]});
      } else if (!same(key, value, actual[i][key])) {
        differs.push_back({at, value, actual[i][key]});
      }
    }
  }
}

// A code the enumeration has no name for, or an enumeration not registered, stays a number.
Json enum_json(uint16_t enum_type, int code) {
  const qmrt::EnumType* e = qmrt::find_enum(enum_type);
  std::string_view name = e ? e->name_of(static_cast<int16_t>(code)) : std::string_view();
  if (name.empty()) return code;
  return std::string(name);
}

bool same_box_field(const std::string& key, const Json& want, const Json& got) {
  // A name for icon or buttons is lowercased and compared to the recorded name with and without a
  // trailing "!": "Information" matches "information" or "information!".
  if ((key == "icon" || key == "buttons") && want.is_string() && got.is_string())
    return qmrt::to_lower_ascii(want.get<std::string>()) == got.get<std::string>() ||
           qmrt::to_lower_ascii(want.get<std::string>()) + "!" == got.get<std::string>();
  // A code expected for icon or buttons also matches a recorded name that has that code in the
  // icon or button enumeration.
  if ((key == "icon" || key == "buttons") && want.is_number_integer()) {
    const qmrt::EnumType* e = qmrt::find_enum(key == "icon" ? qmrt::enum_icon() : qmrt::enum_button());
    int16_t code;
    return got == want ||
           (got.is_string() && e && e->code_of(got.get<std::string>(), code) && code == want.get<int>());
  }
  return want == got;
}

bool same_field(const std::string&, const Json& want, const Json& got) { return want == got; }

// The state of one scenario run; as ObjectNames it answers the names it gave to the code that
// reads arguments and values and checks expectations.
class Scenario : public ObjectNames {
 public:
  Scenario(qmrt::Runtime& rt, const RunOptions& options, std::ostream& out)
      : rt_(rt), options_(options), out_(out) {}
  ~Scenario() override {
    // Nothing the scenario holds may outlive it: the runtime can outlive the
    // scenario, and may run declared scripts (destructors) at its own end.
    declared_.close_all();
    // Declared scripts are closed first, while the names still hold their values; only then are
    // the names let go.
    named_objects_.clear();
    names_.clear();
  }

  int run(const Json& script);

  // A name the scenario gave wins over a path of the same text; anything else is tried as a path,
  // nullptr when it leads nowhere.
  const Value* find(std::string_view name) const override {
    if (auto it = names_.find(std::string(name)); it != names_.end()) return &it->second;
    return follow_path(name).value;
  }
  // The reason find found nothing, from following the path again.
  std::string missing(std::string_view name) const override { return follow_path(name).why; }
  std::vector<std::string> given_names() const override {
    std::vector<std::string> r;
    for (const auto& [name, unused] : names_) r.push_back(name);
    return r;
  }
  // A given name first; otherwise a path from the nearest named ancestor or from the window's
  // global, with given_name naming the ancestors.
  std::string name_of(const qmrt::Object* o) const override {
    if (std::string given = given_name(o); !given.empty()) return given;
    return path_of(rt_, o, [this](const qmrt::Object* p) { return given_name(p); });
  }

 private:
  // The object a step acts on: a named or reached one, or a temporary object of a class that
  // end_target destroys. When there is no valid object, reason says why and object may be null.
  struct Target {
    qmrt::Object* object = nullptr;
    bool temporary = false;
    std::string reason;  // why there is no valid object
  };

  void apply_host(const Json& settings);
  void run_step(const Json& step, const StepKind& kind, Json& line, std::vector<Difference>& differs);
  Target target_of(const Json& step);
  void end_target(const Target& t);
  // Keeps named_objects_ the reverse of names_: the name leaves the entry of the object it held,
  // dropping the entry once no name is left, then joins the entry of the new value's object.
  // find(o) always finds the entry, since every name holding an indexed object was inserted here.
  void bind(const std::string& as, const Value& v) {
    Value& named = names_[as];
    if (const qmrt::Object* o = indexed_object(named)) {
      auto it = named_objects_.find(o);
      it->second.erase(as);
      if (it->second.empty()) named_objects_.erase(it);
    }
    named = v;
    if (const qmrt::Object* o = indexed_object(named)) named_objects_[o].insert(as);
  }
  // An object (not a structure) that a name holds. Only `bind` changes which
  // object a name holds; a structure changes its instance on a write, and has
  // no name to be printed by.
  static const qmrt::Object* indexed_object(const Value& v) {
    const qmrt::Object* o = v.is_object_type() ? v.object() : nullptr;
    return o && !qmrt::is_structure(o) ? o : nullptr;
  }
  // A control or window reached by its path of names (reach.h).
  Reached follow_path(std::string_view path) const {
    return qelrun::follow_path(
        rt_, path,
        [this](std::string_view n) -> const Value* {
          auto it = names_.find(std::string(n));
          return it == names_.end() ? nullptr : &it->second;
        },
        [this] { return given_names(); });
  }
  // The first of the names the scenario gave `o`; "" when none.
  std::string given_name(const qmrt::Object* o) const {
    auto it = named_objects_.find(o);
    // std::set orders the names, so an object with several names is printed by the alphabetically
    // first.
    return it == named_objects_.end() ? "" : *it->second.begin();
  }

  void create_step(const Json& step, Json& line, std::vector<Difference>& differs);
  void call_step(const Json& step, bool event, Json& line, std::vector<Difference>& differs);
  void system_step(const Json& step, Json& line, std::vector<Difference>& differs);
  void variable_step(const Json& step, bool set, Json& line, std::vector<Difference>& differs);
  void controls_step(const Target& t, const Json& step, Json& line, std::vector<Difference>& differs);
  void destroy_step(const Json& step, Json& line, std::vector<Difference>& differs);
  void message_boxes_step(const Json& step, Json& line, std::vector<Difference>& differs);
  void trace_step(const Json& step, Json& line, std::vector<Difference>& differs);
  void wait_step(const Json& step, Json& line, std::vector<Difference>& differs);

  qmrt::Runtime& rt_;
  RunOptions options_;
  std::ostream& out_;
  // A std::map, so given_names lists the names sorted.
  std::map<std::string, Value> names_;
  // The names of each object in `names_`, so that printing one does not look through them all.
  std::unordered_map<const qmrt::Object*, std::set<std::string>> named_objects_;
  DeclaredScripts declared_;
};

int Scenario::run(const Json& script) {
  // The whole script is checked first, so a bad step late in it stops the run before the host is
  // set or any step runs.
  check_script(script);
  if (const Json* host = find_key(script, "host")) {
    try {
      apply_host(*host);
    } catch (const BadScript& e) {
      bad("host: " + e.message);
    }
  }
  const Json* steps = find_key(script, "steps");
  size_t failed = 0;
  // steps is an array here: check_script refused any script without one.
  for (size_t i = 0; i < steps->size(); ++i) {
    const Json& step = (*steps)[i];
    const StepKind& kind = kind_of(step);
    Json line = Json::object();
    // The line opens with the step's number, its kind key and, when given, the keys that say where
    // it acted, so a reader can match it to its step.
    line["step"] = i + 1;
    line[kind.name] = step[kind.name];
    for (const char* key : {"on", "class", "global", "as"})
      if (step.contains(key)) line[key] = step[key];
    std::vector<Difference> differs;
    // Raised errors are cleared for each step, so those reported and those check_status sees are
    // the step's own; internal errors are counted instead, so only those this step adds fail it.
    rt_.clear_raised_errors();
    const size_t internal_before = rt_.internal_errors().size();
    try {
      run_step(step, kind, line, differs);
    } catch (const BadScript& e) {
      // A script error in a step ends the whole run, labelled with the step's number and kind; the
      // lines of the steps before it are already written.
      bad(step_label(i, &kind) + ": " + e.message);
    }
    // A step that wrote its own "errors" keeps them.
    if (!rt_.raised_errors().empty() && !line.contains("errors")) line["errors"] = rt_.raised_errors();
    const auto& internal = rt_.internal_errors();
    if (internal.size() > internal_before) {
      Json faults = std::vector<std::string>(internal.begin() + static_cast<std::ptrdiff_t>(internal_before),
                                             internal.end());
      line["internal"] = faults;
      // A new internal error fails the step even when every expectation was met.
      differs.push_back({"internal", Json::array(), faults});
    }
    line["ok"] = differs.empty();
    if (!differs.empty()) {
      ++failed;
      Json d = Json::array();
      for (const auto& x : differs)
        d.push_back(Json{{"at", x.at}, {"expected", x.expected}, {"actual", x.actual}});
      line["differs"] = std::move(d);
    }
    if (options_.pretty)
      out_ << pretty_line(step, line) << std::endl;
    else
      out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }
  if (options_.pretty) out_ << pretty_summary(steps->size(), failed) << std::endl;
  // failed counts steps, not differences.
  return failed ? kExitFailed : kExitOk;
}

void Scenario::apply_host(const Json& settings) {
  if (!settings.is_object()) bad("host settings are an object");
  // Every key is checked before any setting is applied, so an unknown one leaves the runtime as it
  // was.
  for (const auto& [key, value] : settings.items()) {
    if (qmrt::find_host_setting(key)) continue;
    const std::vector<std::string> names = qmrt::host_setting_names();
    bad("unknown host setting \"" + key + "\"" + suggestion(key, names) + " (settings: " + joined(names) + ")");
  }
  // In the order written: a later setting may build on an earlier one.
  for (const auto& [key, value] : settings.items())
    if (std::string error = qmrt::find_host_setting(key)(rt_, nlohmann::json(value)); !error.empty())
      bad(key + ": " + error);
}

void Scenario::run_step(const Json& step, const StepKind& kind, Json& line,
                        std::vector<Difference>& differs) {
  const std::string k = kind.name;
  if (k == "create") return create_step(step, line, differs);
  if (k == "call") return call_step(step, false, line, differs);
  if (k == "event") return call_step(step, true, line, differs);
  if (k == "system") return system_step(step, line, differs);
  if (k == "get") return variable_step(step, false, line, differs);
  if (k == "set") return variable_step(step, true, line, differs);
  if (k == "destroy") return destroy_step(step, line, differs);
  if (k == "message_boxes") return message_boxes_step(step, line, differs);
  if (k == "trace") return trace_step(step, line, differs);
  if (k == "wait") return wait_step(step, line, differs);
  // A host step applies settings in the middle of a run, checked the same way as the script's own
  // host object.
  if (k == "host") return apply_host(step["host"]);
  if (k == "calls" || k == "journal") {
    const Value* on = nullptr;
    // Without "on" the declared scripts get nullptr; with it, a given name or a path that leads to
    // an object.
    if (step.contains("on")) {
      const std::string& name = text_of(step, "on");
      on = find(name);
      if (!on) bad(missing(name));
      if (!on->is_object_type()) bad("\"" + name + "\" names no object");
    }
    if (k == "calls")
      declared_.check_calls(rt_, step, on, this, line, differs);
    else
      declared_.check_journal(rt_, step, on, this, line, differs);
    return;
  }
  if (k == "declare") {
    Json declared = declared_.declare(rt_, step, this);
    // The keys the declaration answers are copied into the line, where the pretty report reads the
    // ancestor and slots.
    for (auto& [key, value] : declared.items()) line[key] = value;
  }
}

Scenario::Target Scenario::target_of(const Json& step) {
  const bool on = step.contains("on");
  const bool cls = step.contains("class");
  // Exactly one of the two: both or neither is a script error.
  if (on == cls) bad("give \"on\" (a named object) or \"class\" (a new object of a class)");
  Target t;
  if (on) {
    const std::string& name = text_of(step, "on");
    auto named = names_.find(name);
    Reached path;
    // A name the scenario gave is used before a path of the same text.
    if (named == names_.end()) path = follow_path(name);
    if (named == names_.end() && !path.value) bad(path.why);
    // A path ends in a global or in an element of a control array, both the
    // runtime's own and writable; only a structure is ever written through it.
    Value& v = named == names_.end() ? const_cast<Value&>(*path.value) : named->second;
    if (!v.is_object_type()) bad("\"" + name + "\" names no object");
    t.object = v.object_for_write();  // a set step writes a named structure's own fields
    // An invalid object is no script error: the step records the reason and fails.
    if (!qmrt::is_valid(t.object)) t.reason = "\"" + name + "\" is not a valid object";
    return t;
  }
  const std::string& name = text_of(step, "class");
  qmrt::Class* c = rt_.find_class(name);
  if (!c) unknown_class(rt_, name);
  // Only a class proper gets a temporary object; a structure is refused here, though a create step
  // makes one.
  if (c->kind != qmrt::ClassKind::kClass) bad(name + " has no objects (it is no class)");
  t.temporary = true;
  // Made after every check that can stop the script, so no script error here leaves a temporary
  // object behind.
  t.object = rt_.create_object(c);
  if (!t.object) t.reason = "creating an object of " + c->name + " failed";
  return t;
}

void Scenario::end_target(const Target& t) {
  // Named and reached objects are left alive; only the step's own temporary object goes, and only
  // while it is still valid.
  if (t.temporary && qmrt::is_valid(t.object)) rt_.destroy_object(t.object);
}

void Scenario::create_step(const Json& step, Json& line, std::vector<Difference>& differs) {
  const std::string& name = text_of(step, "create");
  qmrt::Class* c = rt_.find_class(name);
  if (!c) unknown_class(rt_, name);
  const Json* as = find_key(step, "as");
  // as is checked before anything is made, so a bad name leaves no new object behind.
  if (as) text_of(step, "as");
  Value made;
  bool completed = true;
  if (c->is_structure()) {
    made = rt_.new_structure(c);
  } else if (c->kind == qmrt::ClassKind::kClass) {
    qmrt::Object* o = rt_.create_object(c);
    // A failed creation still binds as, to the value made, and fails the step through its status.
    completed = o != nullptr;
    made = qmrt::ObjectValue(o, c->type_word());
  } else {
    bad(name + " has no objects (it is no class)");
  }
  line["status"] = completed ? 1 : 0;
  if (as) bind(as->get<std::string>(), made);
  check_status(completed, rt_.raised_errors(), find_key(step, "expect"), differs);
}

// A call of a function, or an event triggered by name as triggerevent does.
void Scenario::call_step(const Json& step, bool event, Json& line, std::vector<Difference>& differs) {
  const std::string& function = text_of(step, event ? "event" : "call");
  // Arguments and as are read before the target, so a script error in them is raised before a
  // temporary object exists.
  std::vector<Argument> args = read_arguments(rt_, find_key(step, "args"), this);
  // With "args" (even none) an event is called as the runtime's event call does, answering its result.
  const bool event_call = event && step.contains("args");
  const Json* as = find_key(step, "as");
  if (as) text_of(step, "as");
  // Neither "on" nor "class": a global function of the module.
  const bool global = !event && !step.contains("on") && !step.contains("class");
  Target t = global ? Target{} : target_of(step);
  CallOutcome outcome;
  if (global) {
    outcome = call_global_function(rt_, function, args);
  } else if (!t.reason.empty()) {
    outcome.reason = t.reason;
  } else {
    try {
      // An event with "args" goes through the event call and answers its result; an event without
      // them is triggered with no arguments; anything else is a function called with the
      // arguments.
      outcome = event_call ? call_event(rt_, t.object, function, args)
                : event    ? trigger_event(rt_, t.object, function)
                           : call_function(rt_, t.object, function, args);
    } catch (const BadScript&) {
      // A script error raised by the call destroys the temporary object before it goes on up.
      end_target(t);
      throw;
    }
  }
  // Named values of the outcome are bound before as, so as wins when it gives one of the same
  // names.
  for (const auto& [n, v] : outcome.named) bind(n, v);
  if (as && outcome.result) bind(as->get<std::string>(), *outcome.result);
  put_outcome(rt_, outcome, this, false, line);
  check_outcome(rt_, outcome, find_key(step, "expect"), this, differs);
  // The temporary object goes only after the outcome is bound, written and checked.
  end_target(t);
}

// Like a global call, but of a system function; there is no target to end.
void Scenario::system_step(const Json& step, Json& line, std::vector<Difference>& differs) {
  const std::string& function = text_of(step, "system");
  std::vector<Argument> args = read_arguments(rt_, find_key(step, "args"), this);
  const Json* as = find_key(step, "as");
  if (as) text_of(step, "as");
  CallOutcome outcome = call_system(rt_, function, args);
  for (const auto& [n, v] : outcome.named) bind(n, v);
  if (as && outcome.result) bind(as->get<std::string>(), *outcome.result);
  put_outcome(rt_, outcome, this, false, line);
  check_outcome(rt_, outcome, find_key(step, "expect"), this, differs);
}

void Scenario::variable_step(const Json& step, bool set, Json& line, std::vector<Difference>& differs) {
  const std::string& variable = text_of(step, set ? "set" : "get");
  const Json* as = find_key(step, "as");
  if (as) text_of(step, "as");
  // "inspect": true reads a protected or private variable too (a get only: set is not given the key).
  bool inspect = false;
  if (const Json* i = find_key(step, "inspect")) {
    if (!i->is_boolean()) bad("\"inspect\" is true or false");
    inspect = i->get<bool>();
  }
  Value written;
  if (set) {
    const Json* v = find_key(step, "value");
    if (!v) bad("a set step needs a \"value\"");
    // The value is read before the target, so a bad value throws before a temporary object exists.
    written = value_from_json(rt_, *v, this);
  }
  // Where the value lives, and the type it must have there.
  Value* slot = nullptr;
  uint16_t type = qmrt::kTypeAny;
  bool array = false;
  const qmrt::TypeDecl* declared = nullptr;  // an instance variable's declaration
  Target t;
  if (const Json* g = find_key(step, "global")) {
    // "global": false is refused, not ignored.
    if (!g->is_boolean() || !g->get<bool>()) bad("\"global\" is true (or left out)");
    if (step.contains("on") || step.contains("class")) bad("a global belongs to no object");
    slot = rt_.global(variable);
    if (!slot) bad("the application declares no global " + variable);
    // A global's own current type and arrayness govern the conversion; there is no declaration to
    // fit it to.
    type = slot->type();
    array = slot->is_array();
  } else {
    t = target_of(step);
    if (t.reason.empty()) {
      qmrt::Class* c = t.object->cls;
      // Variable names are found lowercased, so "Is_Name" and "is_name" are the same variable.
      int32_t pos = c->variable_position(qmrt::to_lower_ascii(variable));
      // "controls" lists control names only on a get, and only for a class with no variable of
      // that name; a declared variable named controls is read as any other.
      if (pos < 0 && !set && qmrt::to_lower_ascii(variable) == "controls") {
        controls_step(t, step, line, differs);
        return;
      }
      if (pos < 0) {
        // Every script error from here on destroys the temporary object first.
        end_target(t);
        bad("class " + c->name + " has no instance variable " + variable +
            suggestion(variable, variable_names(*c)));
      }
      const auto& info = c->variables[static_cast<size_t>(pos)];
      // A variable that is not public needs "inspect" to be read; a constant is refused for a set,
      // where "inspect" cannot be given.
      const bool hidden = info.decl->access != qmrt::Access::kPublic && !inspect;
      if (hidden || (set && info.decl->constant)) {
        end_target(t);
        bad(variable + " of " + c->name + " is " +
            (hidden ? "not public (a get with \"inspect\": true reads it)" : "a constant"));
      }
      slot = &t.object->vars[static_cast<size_t>(pos)];
      type = info.type;
      array = info.decl->type.is_array;
      declared = &info.decl->type;
    }
  }
  // slot stays null only when the target had no valid object: the step fails with the reason
  // instead of stopping the script.
  if (!slot) {
    line["reason"] = t.reason;
    differs.push_back({"on", "a valid object", nullptr});
    return;
  }
  if (set) {
    // Stored as an assignment stores: converted to the variable's type, an array element by element.
    std::string why;
    // assigned answers nothing, with why, when the value cannot take the variable's type.
    auto stored = assigned(rt_, written, type, array, why);
    // A variable declared with a bound keeps it: the elements up to it, initial values after.
    if (stored && array && declared) rt_.fit_to_declared(*declared, *stored);
    if (!stored) {
      end_target(t);
      bad(variable + " cannot take the value: it " + why);
    }
    *slot = std::move(*stored);
  }
  // After a set the line shows the value as stored, after conversion, not as written.
  line["value"] = value_to_json(rt_, *slot, this);
  // Only a get checks "expect"; kind_of refuses "expect" on a set step.
  if (!set)
    if (const Json* e = find_key(step, "expect")) check_expected(rt_, *slot, *e, this, "value", differs);
  // Rebound last, from a copy: the slot may lie in what the name held until now
  // ({"get": "i_val", "on": "p", "as": "p"}), which the rebinding lets go.
  if (as) bind(as->get<std::string>(), Value(*slot));
  end_target(t);
}

// {"get": "controls", "on": WINDOW}: the names of its controls, for a class that
// declares no variable of that name.
void Scenario::controls_step(const Target& t, const Json& step, Json& line, std::vector<Difference>& differs) {
  // nullopt when the object holds no control array at all, unlike an empty array, which lists no
  // names.
  auto names = control_names(t.object);
  if (!names) {
    const std::string why = t.object->cls->name + " holds no controls (nor has it a variable \"controls\")";
    end_target(t);
    bad(why);
  }
  // The names become an array of strings, so that expect and as treat them as any other value.
  qmrt::Array a(qmrt::kTypeString);
  for (const auto& n : *names) a.push_back(qmrt::String(n));
  const Value listed = qmrt::ArrayValue(std::move(a));
  line["value"] = value_to_json(rt_, listed, this);
  if (const Json* e = find_key(step, "expect")) check_expected(rt_, listed, *e, this, "value", differs);
  if (const Json* as = find_key(step, "as")) bind(as->get<std::string>(), listed);
  end_target(t);
}

void Scenario::destroy_step(const Json& step, Json& line, std::vector<Difference>& differs) {
  const std::string& name = text_of(step, "destroy");
  // Found by a given name or a path; destroying the object does not unbind the names that hold it.
  const Value* v = find(name);
  if (!v) bad(missing(name));
  if (!v->is_object_type()) bad("\"" + name + "\" names no object");
  bool completed = false;
  // An object that is no longer valid fails the step with status 0 and a reason rather than
  // stopping the script.
  if (!qmrt::is_valid(*v))
    line["reason"] = "\"" + name + "\" is not a valid object";
  else
    completed = rt_.destroy_object(v->object());
  line["status"] = completed ? 1 : 0;
  check_status(completed, rt_.raised_errors(), find_key(step, "expect"), differs);
}

void Scenario::message_boxes_step(const Json& step, Json& line, std::vector<Difference>& differs) {
  // The step's value is a fixed word; anything else is a script error showing how to write it.
  if (step["message_boxes"] != "asked") bad("write {\"message_boxes\": \"asked\", \"expect\": [...]}");
  auto& boxes = rt_.service<qmrt::MessageBoxes>();
  Json asked = Json::array();
  for (const auto& b : boxes.asked()) {
    Json r = Json::object();
    // A box without an id gets no id key in the line.
    if (!b.id.empty()) r["id"] = bytes_to_utf8(b.id);
    r["title"] = bytes_to_utf8(b.title);
    r["text"] = bytes_to_utf8(b.text);
    // Icon and buttons are recorded by their enumeration name when there is one, which
    // same_box_field compares to names or codes.
    r["icon"] = enum_json(qmrt::enum_icon(), b.icon);
    r["buttons"] = enum_json(qmrt::enum_button(), b.buttons);
    r["default"] = b.default_button;
    r["answer"] = b.answer;
    asked.push_back(std::move(r));
  }
  // A box without an id compares as id "".
  Json comparable = asked;
  for (auto& r : comparable)
    if (!r.contains("id")) r["id"] = "";
  compare_records(rt_, this, comparable, find_key(step, "expect"), "asked",
                  {"id", "title", "text", "icon", "buttons", "default", "answer"}, differs, same_box_field);
  line["value"] = std::move(asked);
  // Cleared only after the comparison, so the next message_boxes step sees only the boxes asked
  // since this one.
  if (reset_requested(step)) boxes.clear_asked();
}

void Scenario::trace_step(const Json& step, Json& line, std::vector<Difference>& differs) {
  if (step["trace"] != "recorded") bad("write {\"trace\": \"recorded\", \"expect\": [...]}");
  Json recorded = Json::array();
  for (const auto& e : rt_.trace_entries())
    recorded.push_back(Json{{"level", e.level}, {"text", bytes_to_utf8(e.text)}, {"value", e.value}});
  compare_records(rt_, this, recorded, find_key(step, "expect"), "trace", {"level", "text", "value"}, differs,
                  same_field);
  line["value"] = std::move(recorded);
  // As with message boxes, the trace is cleared only after it is compared.
  if (reset_requested(step)) rt_.clear_trace();
}

// Waits for another process: until the file exists, polling, for at most the
// timeout. Scenarios of several processes take turns this way.
void Scenario::wait_step(const Json& step, Json& line, std::vector<Difference>& differs) {
  const std::string& path = text_of(step, "wait");
  // Sixty seconds unless "timeout" gives another, above 0 and at most 600.
  double timeout = 60;
  if (const Json* t = find_key(step, "timeout")) {
    if (!t->is_number() || t->get<double>() <= 0 || t->get<double>() > 600)
      bad("\"timeout\" is a number of seconds above 0, at most 600");
    timeout = t->get<double>();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  std::error_code ec;
  bool there;
  // The file is checked before each 10 ms sleep, so it is checked at least once, and once more
  // after the last sleep even when the deadline has passed meanwhile; an error from exists counts
  // as not there.
  while (!(there = std::filesystem::exists(path, ec)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  line["value"] = there;
  // A file that never appeared fails the step; it is no script error.
  if (!there) differs.push_back({"wait", true, false});
}

}  // namespace

void check_script(const Json& script) {
  // Only host, steps and comment are allowed at the top of a scenario.
  if (!script.is_object()) bad("a scenario is an object {\"host\": {...}, \"steps\": [...]}");
  for (const auto& [key, unused] : script.items())
    if (key != "host" && key != "steps" && key != "comment")
      bad("unknown key \"" + key + "\" in the scenario" + suggestion(key, {"host", "steps", "comment"}));
  const Json* steps = find_key(script, "steps");
  if (!steps || !steps->is_array()) bad("a scenario needs \"steps\", an array");
  if (const Json* host = find_key(script, "host"); host && !host->is_object()) bad("\"host\" is an object");
  for (size_t i = 0; i < steps->size(); ++i) {
    try {
      // Each step's kind and keys are checked here, before any step runs; the label carries only
      // the step's number.
      kind_of((*steps)[i]);
    } catch (const BadScript& e) {
      bad(step_label(i, nullptr) + ": " + e.message);
    }
  }
}

int run_scenario(qmrt::Runtime& rt, const Json& script, const RunOptions& options, std::ostream& out,
                 std::ostream& err) {
  const std::string who = "qelrun: " + (options.script_name.empty() ? "" : options.script_name + ": ");
  try {
    // The scenario lives inside the try, so its destructor closes declared scripts and lets the
    // names go before any error is printed.
    Scenario scenario(rt, options, out);
    return scenario.run(script);
  } catch (const BadScript& e) {
    // The lines already written go out first, so the message follows the last step shown.
    out.flush();
    err << who << e.message << std::endl;
  } catch (const std::exception& e) {
    out.flush();
    err << who << "internal fault: " << e.what() << std::endl;
  }
  // Script errors and unexpected exceptions both end with the bad-script exit code.
  return kExitBadScript;
}

int run_scenario_text(qmrt::Runtime& rt, std::string_view text, const RunOptions& options, std::ostream& out,
                      std::ostream& err) {
  Json script;
  try {
    // A text that is no JSON is reported with the same prefix as other script errors, and nothing
    // runs.
    script = parse_json(text, "the script is no JSON");
  } catch (const BadScript& e) {
    err << "qelrun: " << (options.script_name.empty() ? "" : options.script_name + ": ") << e.message
        << std::endl;
    return kExitBadScript;
  }
  return run_scenario(rt, script, options, out, err);
}

}  // namespace qelrun
