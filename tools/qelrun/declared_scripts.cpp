/*
 * Declares classes from a scenario's declare step whose scripts are recorded bodies rather than
 * code. Each script becomes a ScriptRecord whose run keeps every call and appends it to a journal
 * shared by all records. It then raises, stores by-reference values, fails and answers as the step
 * said. DeclaredScripts keeps the records by lower-cased CLASS.LABEL, so calls and journal steps
 * find them without regard to case, compare what was recorded with an expectation and may reset
 * it. The step is checked before rt.declare_class is called, and records are registered only after
 * it succeeds; close_all drops all recorded state and turns every body into a no-op.
 */
#include "tools/qelrun/declared_scripts.h"

#include <algorithm>

#include "host/runtime/script.h"
#include "tools/qelrun/expectation.h"

namespace qelrun {

using qmrt::Value;

// Arguments are recorded before the stores replace them, so the record shows what the caller
// passed; the call goes both into the shared journal and into this record's own list.
void ScriptRecord::run(qmrt::Script& s) {
  if (closed) return;
  CallRecord call{s.this_ref(), {}};
  for (int i = 1; i <= s.argc(); ++i) call.args.push_back(s.arg(i));
  if (journal) journal->push_back({label, call});
  calls.push_back(call);
  if (raise) s.raise(raise);
  for (const auto& [n, v] : stores) s.set_arg(n, v);
  if (fail) s.fail();
  // With no answer table, the fixed answer is given if there is one. With a table, the first
  // matching row answers, and when no row matches, no answer is set.
  std::optional<Value> result = answers.empty() ? answer : answer_for(s.runtime(), call.args);
  if (result) s.answer(*result);
}

// A row matches when each expectation it lists matches the argument at the same position;
// positions past either list are not checked, so a row without args matches any call. For example,
// rows [{args:[3],answer:a},{answer:b}] answer a when the first argument is 3 and b otherwise.
std::optional<Value> ScriptRecord::answer_for(qmrt::Runtime& rt, const std::vector<Value>& args) const {
  for (const AnswerRow& row : answers) {
    bool match = true;
    for (size_t i = 0; i < row.args.size() && i < args.size() && match; ++i) {
      std::vector<Difference> unmet;
      try {
        match = check_expected(rt, args[i], row.args[i], names, "", unmet);
      } catch (const BadScript& e) {
        // Checked when declared; a name given since to another kind of value
        // can still make a row unreadable. No exception leaves a script.
        rt.note_internal_error("declared script " + label + ": " + e.message);
        match = false;
      }
    }
    if (match) return row.answer;
  }
  return std::nullopt;
}

// After close, run returns at once, so a script called later records and answers nothing; the
// shared journal is cleared for every record.
void ScriptRecord::close() {
  closed = true;
  calls.clear();
  stores.clear();
  answer.reset();
  answers.clear();
  if (journal) journal->clear();
}

namespace {

// Rejects any key not in keys, naming where it was found; keys are compared exactly, with case.
void check_keys(const Json& j, std::initializer_list<const char*> keys, const std::string& where) {
  for (const auto& [key, unused] : j.items()) {
    bool known = false;
    for (const char* k : keys) known = known || key == k;
    if (!known) bad("unknown key \"" + key + "\" in " + where);
  }
}

// An empty text counts as absent.
const std::string& text_at(const Json& j, const char* key, const std::string& where) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    bad(where + " needs \"" + key + "\", a text");
  return it->get_ref<const std::string&>();
}

// An answer converted to the declared result type (arrays and objects as given).
Value answer_value(qmrt::Runtime& rt, const qmrt::ScriptDecl& decl, const Json& j, const std::string& where,
                   const ObjectNames* names) {
  Value v = value_from_json(rt, j, names);
  uint16_t type = rt.type_code(*decl.result);
  // Only scalar result types are converted; a value the conversion refuses makes the step bad.
  if (!decl.result->is_array && !qmrt::is_object_type(type)) {
    auto c = qmrt::convert(v, type);
    if (!c) bad(where + ": the answer is no " + qmrt::describe(*decl.result));
    v = std::move(*c);
  }
  return v;
}

// "answer": [{"args": [EXPECTATION...], "answer": VALUE}..., {"answer": VALUE}].
// Each expectation is tried on a null of its argument's type here, so a
// malformed one makes the script bad now rather than when the script runs.
std::vector<AnswerRow> read_answer_table(qmrt::Runtime& rt, const qmrt::ScriptDecl& decl, const Json& table,
                                         const std::string& where, const ObjectNames* names) {
  const std::string shape = where + ": an answer table lists {\"args\": [EXPECTATION...], \"answer\": VALUE}";
  // An empty table has no row to answer with and is refused.
  if (table.empty()) bad(shape);
  std::vector<AnswerRow> rows;
  for (size_t i = 0; i < table.size(); ++i) {
    const Json& row = table[i];
    const std::string at = where + ", answer row " + std::to_string(i + 1);
    if (!row.is_object() || !row.contains("answer")) bad(shape);
    check_keys(row, {"args", "answer"}, at);
    AnswerRow r;
    r.answer = answer_value(rt, decl, row["answer"], at, names);
    // A row may list fewer expectations than the script has arguments, never more.
    if (auto args = row.find("args"); args != row.end()) {
      if (!args->is_array() || args->size() > decl.args.size())
        bad(at + ": \"args\" lists at most " + std::to_string(decl.args.size()) + " expectations");
      for (size_t k = 0; k < args->size(); ++k) {
        std::vector<Difference> unmet;
        // The differences found here are discarded; only a BadScript from a malformed expectation
        // matters at this point.
        check_expected(rt, qmrt::Null(rt.type_code(decl.args[k].type)), (*args)[k], names, "", unmet);
        r.args.push_back((*args)[k]);
      }
    } else if (i + 1 < table.size()) {
      bad(at + ": only the last row may leave out \"args\" (the rows after it could never answer)");
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// What one entry of "scripts" says.
struct ScriptSpec {
  // The key of this entry in "scripts", which is also its key in the step line's slots.
  std::string label;
  std::string declaration;
  // False declares the script with no body.
  bool scripted = true;
  // Shared by the body's lambda and by the table of records, so the record lives while either
  // holds it.
  std::shared_ptr<ScriptRecord> record;
};

ScriptSpec read_script(qmrt::Runtime& rt, const std::string& cls, const std::string& label, const Json& j,
                       const ObjectNames* names) {
  ScriptSpec desc;
  desc.label = label;
  desc.record = std::make_shared<ScriptRecord>();
  // Records are named CLASS.LABEL and looked up by its lower-case form.
  desc.record->label = cls + "." + label;
  desc.record->key = qmrt::to_lower_ascii(desc.record->label);
  desc.record->names = names;
  const std::string where = "script \"" + label + "\"";
  // A text is the declaration alone, with no answer, store, failure or raise.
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
  // An object-typed result or argument must name a class the runtime already knows.
  auto check_type = [&](const qmrt::TypeDecl& t) {
    if (qmrt::is_object_type(rt.type_code(t)) && !rt.find_class(t.name))
      bad(where + ": unknown type " + t.name);
  };
  if (decl.result) check_type(*decl.result);
  for (const auto& a : decl.args) check_type(a.type);
  // A text entry ends here with the defaults.
  if (!j.is_object()) return desc;
  ScriptRecord& r = *desc.record;
  if (auto s = j.find("scripted"); s != j.end()) {
    if (!s->is_boolean()) bad(where + ": \"scripted\" is true or false");
    desc.scripted = s->get<bool>();
    // An object with "scripted": false may hold only "declaration" besides, so any further key is
    // refused.
    if (!desc.scripted && j.size() > 2) bad(where + ": an unscripted script does nothing when called");
  }
  if (auto f = j.find("fail"); f != j.end()) {
    if (!f->is_boolean()) bad(where + ": \"fail\" is true or false");
    r.fail = f->get<bool>();
  }
  if (auto e = j.find("raise"); e != j.end()) {
    // The range 1 to 0x7FFFFFFF keeps the number a positive int.
    if (!e->is_number_integer() || e->get<int64_t>() <= 0 || e->get<int64_t>() > 0x7FFFFFFF)
      bad(where + ": \"raise\" is a runtime error number");
    r.raise = e->get<int>();
  }
  if (auto a = j.find("answer"); a != j.end()) {
    if (!decl.result) bad(where + ": " + decl.name + " has no result to answer");
    // An array is an answer table; any other JSON is the one fixed answer.
    if (a->is_array())
      r.answers = read_answer_table(rt, decl, *a, where, names);
    else
      r.answer = answer_value(rt, decl, *a, where, names);
  }
  if (auto a = j.find("args"); a != j.end()) {
    if (!a->is_object()) bad(where + ": \"args\" maps argument numbers to values");
    for (const auto& [n, v] : a->items()) {
      // The key must be the canonical decimal of a 1-based position of a by-reference argument.
      // "01" fails the round trip through to_string, and so does "x", which atoi reads as 0.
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

// Checks the whole step, declares the class once and only then registers its records. It answers a
// line with the ancestor and each label's slot.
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
    // An object maps each name to the rest of its declaration, joined by named_declaration; an
    // array lists whole declarations.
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
      // initial_value is called inside the try, so a DeclarationError it raises is reported with
      // the variable's text.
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
  // Scripts are passed in the order they were read; the slot loop below relies on this order to
  // pair each label with cls->decl->scripts[i].
  for (const auto& s : scripts) {
    qmrt::DeclaredScript d;
    d.declaration = s.declaration;
    // The lambda keeps its own reference to the record, so the body never outlives it.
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
  // Records join the shared journal and the table only once the class exists. Two labels that
  // differ only in case give the same key, and the later one replaces the earlier.
  for (size_t i = 0; i < scripts.size(); ++i) {
    slots[scripts[i].label] = cls->decl->scripts[i].slot;
    scripts[i].record->journal = journal_;
    records_[scripts[i].record->key] = scripts[i].record;
  }
  Json line = Json::object();
  line["ancestor"] = cls->ancestor->name;
  if (!slots.empty()) line["slots"] = std::move(slots);
  return line;
}

ScriptRecord* DeclaredScripts::find(const std::string& key) {
  // Lookup ignores ASCII case.
  auto it = records_.find(qmrt::to_lower_ascii(key));
  return it == records_.end() ? nullptr : it->second.get();
}

namespace {

Json arguments_json(qmrt::Runtime& rt, const std::vector<Value>& args, const ObjectNames* names) {
  Json r = Json::array();
  for (const auto& a : args) r.push_back(value_to_json(rt, a, names));
  return r;
}

// The name the scenario gave the object a call ran on, else CLASS#SERIAL.
std::string object_name(const Value& self, const ObjectNames* names) {
  // A value that is not an object gives an empty name.
  const qmrt::Object* o = self.object();
  if (!o) return "";
  std::string name = names ? names->name_of(o) : "";
  return name.empty() ? o->cls->name + "#" + std::to_string(o->serial) : name;
}

// One recorded argument list against an expected one.
void compare_arguments(qmrt::Runtime& rt, const Json& want, const std::vector<Value>& got, const Json& shown,
                       const ObjectNames* names, const std::string& at, std::vector<Difference>& differs) {
  // Lists of different lengths make one difference showing both whole lists; elements are compared
  // only when the lengths are equal.
  if (want.size() != got.size()) {
    differs.push_back({at, want, shown});
    return;
  }
  for (size_t k = 0; k < got.size(); ++k)
    check_expected(rt, got[k], want[k], names, at + "[" + std::to_string(k + 1) + "]", differs);
}

// "expect": N, or a list of one expected entry per record; `each` compares one.
template <class Each>
void compare_list(const Json& expect, size_t count, const char* shape, std::vector<Difference>& differs,
                  Each each) {
  // A number compares only the count. For a list, a count mismatch is one difference, and each is
  // still called for every expected entry, with present false past the recorded ones so their
  // shape is checked too. Expecting three entries with two recorded gives a count difference, and
  // the third entry is checked for shape only.
  if (expect.is_number_integer()) {
    if (expect.get<int64_t>() != static_cast<int64_t>(count)) differs.push_back({"count", expect, count});
    return;
  }
  if (!expect.is_array()) bad(shape);
  if (expect.size() != count) differs.push_back({"count", expect.size(), count});
  for (size_t i = 0; i < expect.size(); ++i) each(i, expect[i], i < count);
}

// Absent means false.
bool reset_asked(const Json& step) {
  auto reset = step.find("reset");
  if (reset == step.end()) return false;
  if (!reset->is_boolean()) bad("\"reset\" is true or false");
  return reset->get<bool>();
}

}  // namespace

bool DeclaredScripts::check_calls(qmrt::Runtime& rt, const Json& step, const Value* on, const ObjectNames* names,
                                  Json& line, std::vector<Difference>& differs) {
  const std::string& key = text_at(step, "calls", "a calls step");
  ScriptRecord* r = find(key);
  if (!r) bad("no declared script \"" + key + "\" (write CLASS.LABEL)");
  const qmrt::Object* object = on ? on->object() : nullptr;
  // With no object given, every call of the record is selected.
  auto selected = [&](const CallRecord& c) { return !on || c.self.object() == object; };
  std::vector<const CallRecord*> calls;
  for (const auto& c : r->calls)
    if (selected(c)) calls.push_back(&c);
  Json recorded = Json::array();
  for (const CallRecord* c : calls) recorded.push_back(arguments_json(rt, c->args, names));
  // The count and the recorded argument lists go into the line whether or not an expectation is
  // given.
  line["count"] = calls.size();
  line["value"] = recorded;
  size_t before = differs.size();
  if (auto e = step.find("expect"); e != step.end()) {
    const char* shape = "a calls step expects a list of argument lists, or a count";
    compare_list(*e, calls.size(), shape, differs, [&](size_t i, const Json& want, bool present) {
      if (!want.is_array()) bad(shape);
      if (present)
        compare_arguments(rt, want, calls[i]->args, recorded[i], names, "calls[" + std::to_string(i + 1) + "]",
                          differs);
    });
  }
  // Reset runs after the comparison and removes only the selected calls, so calls on other objects
  // stay.
  if (reset_asked(step)) r->calls.erase(std::remove_if(r->calls.begin(), r->calls.end(), selected), r->calls.end());
  // True when this step added no difference.
  return differs.size() == before;
}

bool DeclaredScripts::check_journal(qmrt::Runtime& rt, const Json& step, const Value* on, const ObjectNames* names,
                                    Json& line, std::vector<Difference>& differs) {
  // "journal" must be the text "recorded".
  if (step["journal"] != "recorded") bad("write {\"journal\": \"recorded\", \"expect\": [...]}");
  // "only": the calls of these scripts, the others left out of the check.
  std::vector<std::string> only;
  if (auto o = step.find("only"); o != step.end()) {
    if (!o->is_array() || o->empty()) bad("\"only\" lists declared scripts as CLASS.LABEL");
    for (const auto& k : *o) {
      if (!k.is_string() || !find(k.get<std::string>()))
        bad("\"only\" lists declared scripts as CLASS.LABEL, not " + k.dump());
      // Names are kept lower-cased, because entries' keys are compared in lower case.
      only.push_back(qmrt::to_lower_ascii(k.get<std::string>()));
    }
  }
  // An entry is selected by its object when one is given, and by the only list when one is given.
  auto selected = [&](const JournalEntry& e) {
    return (!on || e.call.self.object() == on->object()) &&
           (only.empty() || std::find(only.begin(), only.end(), qmrt::to_lower_ascii(e.key)) != only.end());
  };
  std::vector<const JournalEntry*> journal;
  for (const auto& entry : *journal_)
    if (selected(entry)) journal.push_back(&entry);
  Json recorded = Json::array();
  for (const JournalEntry* entry : journal)
    recorded.push_back(Json{{"on", object_name(entry->call.self, names)},
                            {"script", entry->key},
                            {"args", arguments_json(rt, entry->call.args, names)}});
  line["count"] = journal.size();
  line["value"] = recorded;
  size_t before = differs.size();
  if (auto e = step.find("expect"); e != step.end()) {
    const char* shape = "a journal step expects a list of {\"on\", \"script\", \"args\"} entries, or a count";
    compare_list(*e, journal.size(), shape, differs, [&](size_t i, const Json& want, bool present) {
      if (!want.is_object()) bad(shape);
      check_keys(want, {"on", "script", "args"}, "a journal entry");
      const std::string at = "journal[" + std::to_string(i + 1) + "]";
      // Shape is checked before the present test, so a malformed entry past the recorded ones is
      // still refused.
      if (auto a = want.find("args"); a != want.end() && !a->is_array()) bad(shape);
      for (const char* k : {"on", "script"})
        if (want.contains(k) && !want[k].is_string()) bad(std::string("\"") + k + "\" is a text in " + shape);
      if (!present) return;
      const Json& got = recorded[i];
      // "on" compares exactly with the name object_name gave, "script" compares without ASCII
      // case, and keys left out are not compared.
      if (want.contains("on") && want["on"] != got["on"]) differs.push_back({at + ".on", want["on"], got["on"]});
      if (want.contains("script") &&
          qmrt::to_lower_ascii(want["script"].get<std::string>()) != qmrt::to_lower_ascii(got["script"].get<std::string>()))
        differs.push_back({at + ".script", want["script"], got["script"]});
      if (want.contains("args"))
        compare_arguments(rt, want["args"], journal[i]->call.args, got["args"], names, at + ".args", differs);
    });
  }
  // Removes only the entries this step selected from the journal shared by all records.
  if (reset_asked(step))
    journal_->erase(std::remove_if(journal_->begin(), journal_->end(), selected), journal_->end());
  return differs.size() == before;
}

// Each record is closed, so its body does nothing from now on, and the shared journal is emptied.
void DeclaredScripts::close_all() {
  for (auto& [key, r] : records_) r->close();
  journal_->clear();
}

}  // namespace qelrun
