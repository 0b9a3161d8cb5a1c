/*
 * Builds the runtime's classdefinition, scriptdefinition and variabledefinition objects and
 * answers them to scripts. Definitions::make creates each one as a script object that carries a
 * DefinitionState as its native state. Definitions caches each object in one map per kind, keyed
 * by what identifies it, and makes a new one only when nothing is cached or the cached object is
 * no longer valid. The host scripts of the three classes read that state back through state_of and
 * rebuild their lists on every call. Each list element is asked of Definitions, so repeated calls
 * answer the same objects. findclassdefinition is the way in from scripts, by class name.
 */
#include "host/ext/class_definitions.h"

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_class.h"
#include "host/runtime/system_functions.h"
#include "host/ui/ui_enums.h"

namespace qmrt {

// The state behind one definition object. cls is set for every kind. slot is set for scripts and
// for arguments and locals. var_kind, index and name are set for variables. The nested fields are
// set only for nested class definitions.
struct DefinitionState : NativeState {
  Class* cls = nullptr;
  uint16_t slot = 0;
  int32_t var_kind = 0;  // variables: 0 instance variable, 1 argument, 2 local
  int32_t index = 0;
  std::string name;
  // Nested class definitions: the class's own name and its parent class's definition.
  std::string nested_name;
  Value parent;
  bool nested = false;
};

namespace {

// The same codes as var_kind. They are part of the variables_ key, so index 0 as an argument and
// index 0 as a local get distinct objects.
constexpr int32_t kInstanceVariable = 0, kArgument = 1, kLocal = 2;

// Throws std::logic_error when the object carries no DefinitionState; every object made by make
// has one.
DefinitionState& state_of(Script& s) {
  auto* st = s.self()->native_as<DefinitionState>();
  if (!st) throw std::logic_error("definition without state");
  return *st;
}

// Null when the state has no class. Callers treat null as "no script": empty lists, an empty name,
// kind 1.
const ScriptDecl* script_of(Script& s) {
  DefinitionState& st = state_of(s);
  return st.cls ? st.cls->declaration(st.slot) : nullptr;
}

Definitions& defs(Script& s) { return s.runtime().service<Definitions>(); }

// Dereferences find_class directly, so the named definition class must be registered.
uint16_t definition_type(Script& s, const char* name) { return s.runtime().find_class(name)->type_word(); }

// Element i (1-based) of a list, or no object past its end.
Value list_element(Script& s, const Value& list, const Value& i, const char* type) {
  // A null index answers null. An index with no element answers a no-object value of the element
  // type, which is not null.
  if (i.is_null()) return Null(definition_type(s, type));
  const Value* v = list.array()->get(i.to_int64());
  return v ? *v : ObjectValue(nullptr, definition_type(s, type));
}

Value script_list(Script& s) {
  Class* cls = state_of(s).cls;
  Array a(definition_type(s, "scriptdefinition"));
  // One entry per declaration, in all_declarations order, inherited ones included. Each goes
  // through of_script, so its objects are reused across calls.
  for (const auto& [slot, d] : cls->all_declarations()) a.push_back(defs(s).of_script(cls, slot));
  return ArrayValue(std::move(a));
}

// Instance variables by position, with slot 0 because they belong to no script.
Value variable_list(Script& s) {
  Class* cls = state_of(s).cls;
  Array a(definition_type(s, "variabledefinition"));
  for (size_t i = 0; i < cls->variables.size(); ++i)
    a.push_back(defs(s).of_variable(cls, kInstanceVariable, 0, static_cast<int32_t>(i),
                                    cls->variables[i].decl->name));
  return ArrayValue(std::move(a));
}

// kArgument lists the declared arguments; any other kind lists the locals. With no declaration,
// the answer is an empty typed array.
Value argument_list(Script& s, int32_t kind) {
  DefinitionState& st = state_of(s);
  const ScriptDecl* d = script_of(s);
  Array a(definition_type(s, "variabledefinition"));
  if (d) {
    if (kind == kArgument)
      for (size_t i = 0; i < d->args.size(); ++i)
        a.push_back(
            defs(s).of_variable(st.cls, kArgument, st.slot, static_cast<int32_t>(i), d->args[i].name));
    else
      for (size_t i = 0; i < d->locals.size(); ++i)
        a.push_back(defs(s).of_variable(st.cls, kLocal, st.slot, static_cast<int32_t>(i), d->locals[i]));
  }
  return ArrayValue(std::move(a));
}

// The class's function of that name (case ignored) taking arguments of exactly
// those types, inherited ones included.
void findmatchingfunction(Script& s) {
  // Answers a no-object value when the name is null or the types are not an array. The first
  // declaration in all_declarations order whose kind, lowercased name, argument count and every
  // canonical type agree wins. A declared array type gets "[]" appended, so it matches an entry
  // spelled "String[]". A null entry in the types never matches.
  Class* cls = state_of(s).cls;
  Value none = ObjectValue(nullptr, definition_type(s, "scriptdefinition"));
  const Value& name = s.arg(1);
  const Value& types = s.arg(2);
  if (name.is_null() || !types.array()) return s.answer(none);
  std::string want = to_lower_ascii(name.str());
  const auto& items = types.array()->items();
  for (const auto& [slot, d] : cls->all_declarations()) {
    if (d->kind != ScriptKind::kFunction || d->name != want || d->args.size() != items.size()) continue;
    bool same = true;
    for (size_t i = 0; i < items.size() && same; ++i) {
      std::string declared = Definitions::canonical_type_name(d->args[i].type.name);
      if (d->args[i].type.is_array) declared += "[]";
      same = !items[i].is_null() && Definitions::canonical_type_name(items[i].str()) == declared;
    }
    if (same) return s.answer(defs(s).of_script(cls, slot));
  }
  s.answer(none);
}

}  // namespace

// Lowercases, then strips a trailing "[]" only when something comes before it (size above 2). A
// basic type is respelled through basic_type_name so that any spelling basic_type_from_name
// accepts compares equal. Finally the "[]" is put back. Example: "String[]" becomes "string", is
// respelled, and becomes "string[]" again. "N_Msg" is not a basic type, so it just becomes
// "n_msg".
std::string Definitions::canonical_type_name(std::string_view name) {
  std::string n = to_lower_ascii(name);
  bool array = n.size() > 2 && n.compare(n.size() - 2, 2, "[]") == 0;
  if (array) n.resize(n.size() - 2);
  if (uint16_t t = basic_type_from_name(n)) n = std::string(basic_type_name(t));
  return array ? n + "[]" : n;
}

// When creation fails, answers a null of the definition type and attaches no state.
Value Definitions::make(std::string_view class_name, DefinitionState state) {
  Class* c = rt_.find_class(class_name);
  Object* o = rt_.create_object(c);
  if (!o) return Null(c->type_word());
  o->native = std::make_unique<DefinitionState>(std::move(state));
  return ObjectValue(o, c->type_word());
}

// nullptr answers a no-object value, not null. A cached entry that is no longer valid is replaced
// by a new object under the same key.
Value Definitions::of_class(Class* cls) {
  if (!cls) return ObjectValue(nullptr, rt_.find_class("classdefinition")->type_word());
  auto it = classes_.find(cls);
  if (it != classes_.end() && is_valid(it->second)) return it->second;
  DefinitionState st;
  st.cls = cls;
  return classes_[cls] = make("classdefinition", std::move(st));
}

Value Definitions::of_nested(Class* cls, const std::string& name, const Value& parent) {
  if (!cls) return ObjectValue(nullptr, rt_.find_class("classdefinition")->type_word());
  // The key includes the nested name and the parent object, so one control class used in two
  // parents gets two separate definitions.
  auto key = std::make_tuple(cls, name, parent.object());
  auto it = nested_.find(key);
  if (it != nested_.end() && is_valid(it->second)) return it->second;
  DefinitionState st;
  st.cls = cls;
  st.nested = true;
  st.nested_name = name;
  // An invalid parent is stored as a no-object classdefinition, which getparentclass answers as it
  // is.
  st.parent =
      is_valid(parent) ? parent : ObjectValue(nullptr, rt_.find_class("classdefinition")->type_word());
  return nested_[key] = make("classdefinition", std::move(st));
}

Value Definitions::of_script(Class* cls, uint16_t slot) {
  // Keyed by class and slot, so a slot inherited into two classes gives each class its own object.
  auto key = std::make_pair(cls, slot);
  auto it = scripts_.find(key);
  if (it != scripts_.end() && is_valid(it->second)) return it->second;
  DefinitionState st;
  st.cls = cls;
  st.slot = slot;
  return scripts_[key] = make("scriptdefinition", std::move(st));
}

Value Definitions::of_variable(Class* cls, int32_t kind, int32_t slot, int32_t index,
                               const std::string& name) {
  auto key = std::make_tuple(cls, kind, slot, index);
  auto it = variables_.find(key);
  if (it != variables_.end() && is_valid(it->second)) return it->second;
  DefinitionState st;
  st.cls = cls;
  // The slot is narrowed to 16 bits in the state, while the key keeps the full int32.
  st.slot = static_cast<uint16_t>(slot);
  st.var_kind = kind;
  st.index = index;
  st.name = name;
  return variables_[key] = make("variabledefinition", std::move(st));
}

QMRT_HOST_CLASS(classdefinition) {
  return HostClassBuilder("classdefinition", "nonvisualobject")
      .script(21, "public function string getname()",
              [](Script& s) {
                const DefinitionState& st = state_of(s);
                // A nested definition answers the name it was declared under, not its class's
                // name.
                s.answer(String(st.nested ? st.nested_name : st.cls->name));
              })
      .script(22, "public function classdefinition getancestor()",
              [](Script& s) {
                // A nested class derives from the class it was declared with.
                const DefinitionState& st = state_of(s);
                // For a top-level class, a class without an ancestor goes through
                // of_class(nullptr), which answers a no-object value.
                s.answer(defs(s).of_class(st.nested ? st.cls : st.cls->ancestor));
              })
      .script(23, "public function scriptdefinition[] getscriptlist()",
              [](Script& s) { s.answer(script_list(s)); })
      .script(24, "public function scriptdefinition getscript(long al_index)",
              [](Script& s) { s.answer(list_element(s, script_list(s), s.arg(1), "scriptdefinition")); })
      .script(25, "public function long getindirectarrayupperbound(string as_list)",
              [](Script& s) {
                // Any list name other than "variablelist" (case ignored) counts as the script
                // list.
                std::string list = to_lower_ascii(s.arg(1).str());
                Value v = list == "variablelist" ? variable_list(s) : script_list(s);
                s.answer(Long(static_cast<int32_t>(v.array()->upper_bound())));
              })
      .script(26, "public function variabledefinition[] getvariablelist()",
              [](Script& s) { s.answer(variable_list(s)); })
      .script(27, "public function variabledefinition getvariable(long al_index)",
              [](Script& s) { s.answer(list_element(s, variable_list(s), s.arg(1), "variabledefinition")); })
      .script(28,
              "public function scriptdefinition findmatchingfunction(string as_name, string as_argtypes[])",
              findmatchingfunction)
      .script(29, "public function classdefinition getparentclass()",
              [](Script& s) {
                const DefinitionState& st = state_of(s);
                // A class that is not nested answers a no-object value typed as the definition's
                // own class.
                s.answer(st.nested ? st.parent : ObjectValue(nullptr, s.self()->cls->type_word()));
              })
      .script(30, "public function string getdatatypeof()",
              [](Script& s) { s.answer(String(built_in_kind(state_of(s).cls))); })
      .build();
}

QMRT_HOST_CLASS(scriptdefinition) {
  return HostClassBuilder("scriptdefinition", "nonvisualobject")
      .script(21, "public function string getname()",
              [](Script& s) { s.answer(String(script_of(s) ? script_of(s)->name : "")); })
      .script(22, "public function scriptkind getkind()",
              [](Script& s) {
                const ScriptDecl* d = script_of(s);
                // Enum value 0 for an event and 1 for anything else, including a missing
                // declaration.
                s.answer(EnumValue(enum_scriptkind(), d && d->kind == ScriptKind::kEvent ? 0 : 1));
              })
      .script(23, "public function boolean getisscripted()",
              [](Script& s) {
                DefinitionState& st = state_of(s);
                // True when the class has a body dispatched at the slot, whether host code or
                // script.
                s.answer(Boolean(st.cls->dispatch(st.slot) != nullptr));
              })
      .script(24, "public function variabledefinition[] getargumentlist()",
              [](Script& s) { s.answer(argument_list(s, kArgument)); })
      .script(25, "public function variabledefinition getargument(long al_index)",
              [](Script& s) {
                // Builds the whole argument list and then picks the element, so objects come from
                // the same cache as getargumentlist.
                s.answer(list_element(s, argument_list(s, kArgument), s.arg(1), "variabledefinition"));
              })
      .script(26, "public function variabledefinition[] getlocalvariablelist()",
              [](Script& s) { s.answer(argument_list(s, kLocal)); })
      .script(27, "public function variabledefinition getlocalvariable(long al_index)",
              [](Script& s) {
                s.answer(list_element(s, argument_list(s, kLocal), s.arg(1), "variabledefinition"));
              })
      .build();
}

QMRT_HOST_CLASS(variabledefinition) {
  return HostClassBuilder("variabledefinition", "nonvisualobject")
      .script(21, "public function string getname()", [](Script& s) { s.answer(String(state_of(s).name)); })
      .build();
}

// The class-definition lookup by class name alone: null when no class has it.
QMRT_SYSTEM_FUNCTION(findclassdefinition, 1, 1) {
  // A null name or an unknown class answers null. This differs from of_class(nullptr), which
  // answers a no-object value.
  Runtime& rt = c.runtime();
  Class* cd = rt.find_class("classdefinition");
  const Value& name = c.arg(1);
  Class* cls = name.is_null() ? nullptr : rt.find_class(name.str());
  c.answer(cls ? rt.service<Definitions>().of_class(cls) : Null(cd->type_word()));
  return true;
}

}  // namespace qmrt
