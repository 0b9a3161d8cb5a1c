// Questions about classes at run time, answered from the runtime's class, script
// and variable definitions: whether a class has a function or an event, which
// variable or event definition carries a name, and which classes a class
// descends from. Every answer is read from the runtime at the moment of the call.
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(
    qel_n_cst_metaclass, 53, "nonvisualobject", trigger_form, self_instantiating,
    QEL_FUNCTION(21, of_isfunctiondefined_byname,
                 "public function boolean of_isfunctiondefined(string as_classname, string as_functionname, "
                 "string as_argtype[])"),
    QEL_FUNCTION(22, of_iseventdefined_byname,
                 "public function boolean of_iseventdefined(string as_classname, string as_eventname)"),
    QEL_FUNCTION(23, of_iseventimplemented_byname,
                 "public function boolean of_iseventimplemented(string as_classname, string as_eventname)"),
    QEL_FUNCTION(24, of_findmatchingvariable_inclass,
                 "public function variabledefinition of_findmatchingvariable(classdefinition acd_object, "
                 "string as_varname)"),
    QEL_FUNCTION(25, of_findmatchingvariable_inscript,
                 "public function variabledefinition of_findmatchingvariable(scriptdefinition ascrd_object, "
                 "string as_varname)"),
    QEL_FUNCTION(26, of_findmatchingevent,
                 "public function scriptdefinition of_findmatchingevent(classdefinition acd_object, string "
                 "as_eventname)"),
    QEL_FUNCTION(
        27, of_isancestorclass_byname,
        "public function boolean of_isancestorclass(string as_sourceclass, string as_ancestorclass)"),
    QEL_FUNCTION(28, of_getancestorclasses_byname,
                 "public function integer of_getancestorclasses(string as_sourceclass, "
                 "ref classdefinition acd_ancestorclass[])"),
    QEL_FUNCTION(29, of_getancestorclasses,
                 "public function integer of_getancestorclasses(classdefinition acd_sourceclass, "
                 "ref classdefinition acd_ancestorclass[])"),
    QEL_FUNCTION(
        30, of_isancestorclass,
        "public function boolean of_isancestorclass(classdefinition acd_source, string as_ancestorclass)"),
    QEL_FUNCTION(
        31, of_iseventdefined,
        "public function boolean of_iseventdefined(classdefinition acd_source, string as_eventname)"),
    QEL_FUNCTION(
        32, of_iseventimplemented,
        "public function boolean of_iseventimplemented(classdefinition acd_source, string as_eventname)"),
    QEL_FUNCTION(
        33, of_isfunctiondefined,
        "public function boolean of_isfunctiondefined(classdefinition acd_source, string as_functionname, "
        "string as_argtype[])"))

namespace {

// The runtime's class-definition lookup by name; null or not valid for no class.
Value lookup(Script& s, const Value& name) { return s.sys("findclassdefinition", name); }

// Runtime string equality: exact, and a null equals nothing.
bool equal(const Value& a, const Value& b) { return !a.is_null() && !b.is_null() && a.str() == b.str(); }

// The first event of the class's script list whose name is `name`: its position
// (1-based) and definition, or 0 when none matches.
int64_t find_event(Script& s, const Value& acd, const Value& name, Value& found) {
  int64_t n = s.call(acd, "getindirectarrayupperbound", String("scriptlist")).to_int64();
  for (int64_t i = 1; i <= n; ++i) {
    Value script = s.call(acd, "getscript", Long(static_cast<int32_t>(i)));
    if (equal(s.call(script, "getname"), name) && s.call(script, "getkind").enum_value() == 0) {
      found = script;
      return i;
    }
  }
  return 0;
}

// The first entry of a definition list whose name is `name`.
Value find_named(Script& s, const Value& owner, const Value& list, const char* accessor, const Value& name) {
  int64_t n = list.array()->upper_bound();
  for (int64_t i = 1; i <= n; ++i) {
    Value v = s.call(owner, accessor, Long(static_cast<int32_t>(i)));
    if (equal(s.call(v, "getname"), name)) return v;
  }
  return Value();
}

Value null_definition(Script& s, const char* type) { return Null(s.runtime().find_class(type)->type_word()); }

}  // namespace

// The class-name forms look the class up and ask the class-definition form of the
// same question through its slot, so a descendant's override takes part.
static void of_isfunctiondefined_byname(Script& s) {
  s.answer(s.call(s.this_ref(), "of_isfunctiondefined", lookup(s, s.arg(1)), s.arg(2), s.arg(3)));
}

static void of_iseventdefined_byname(Script& s) {
  s.answer(s.call(s.this_ref(), "of_iseventdefined", lookup(s, s.arg(1)), s.arg(2)));
}

static void of_iseventimplemented_byname(Script& s) {
  s.answer(s.call(s.this_ref(), "of_iseventimplemented", lookup(s, s.arg(1)), s.arg(2)));
}

static void of_findmatchingvariable_inclass(Script& s) {
  const Value& acd_object = s.arg(1);
  if (!is_valid(acd_object)) return s.answer(null_definition(s, "variabledefinition"));
  Value list = s.call(acd_object, "getvariablelist");
  Value found = find_named(s, acd_object, list, "getvariable", s.arg(2));
  s.answer(is_valid(found) ? found : null_definition(s, "variabledefinition"));
}

static void of_findmatchingvariable_inscript(Script& s) {
  const Value& ascrd_object = s.arg(1);
  if (!is_valid(ascrd_object)) return s.answer(null_definition(s, "variabledefinition"));
  // Arguments first: an argument hides a local variable of the same name.
  Value found = find_named(s, ascrd_object, s.call(ascrd_object, "getargumentlist"), "getargument", s.arg(2));
  if (!is_valid(found))
    found = find_named(s, ascrd_object, s.call(ascrd_object, "getlocalvariablelist"), "getlocalvariable",
                       s.arg(2));
  s.answer(is_valid(found) ? found : null_definition(s, "variabledefinition"));
}

static void of_findmatchingevent(Script& s) {
  const Value& acd_object = s.arg(1);
  if (!is_valid(acd_object)) return s.answer(null_definition(s, "scriptdefinition"));
  Value list = s.call(acd_object, "getscriptlist");
  int64_t n = list.array()->upper_bound();
  for (int64_t i = 1; i <= n; ++i) {
    Value script = s.call(acd_object, "getscript", Long(static_cast<int32_t>(i)));
    if (equal(s.call(script, "getname"), s.arg(2)) && s.call(script, "getkind").enum_value() == 0)
      return s.answer(script);
  }
  s.answer(null_definition(s, "scriptdefinition"));
}

static void of_isancestorclass_byname(Script& s) {
  s.answer(s.call(s.this_ref(), "of_isancestorclass", lookup(s, s.arg(1)), s.arg(2)));
}

static void of_getancestorclasses_byname(Script& s) {
  // The caller's array reference itself goes on.
  s.answer(s.call(s.this_ref(), "of_getancestorclasses", lookup(s, s.arg(1)), s.pass_arg(2)));
}

static void of_getancestorclasses(Script& s) {
  const Value& acd_sourceclass = s.arg(1);
  if (!is_valid(acd_sourceclass)) return s.answer(Integer(-1));
  Value ancestors = s.new_array("classdefinition");
  Value c = s.call(acd_sourceclass, "getancestor");
  for (int64_t i = 1; is_valid(c); ++i) {
    s.store_element(ancestors, i, c);
    c = s.call(c, "getancestor");
  }
  int64_t n = ancestors.array()->upper_bound();
  s.set_arg(2, std::move(ancestors));
  s.answer(Integer(wrap16(n)));
}

static void of_isancestorclass(Script& s) {
  const Value& acd_source = s.arg(1);
  if (!is_valid(acd_source)) return s.answer(Boolean(false));
  Value ancestor = lookup(s, s.arg(2));
  if (!is_valid(ancestor)) return s.answer(Boolean(false));
  Value wanted = s.call(ancestor, "getname");
  for (Value c = s.call(acd_source, "getancestor"); is_valid(c); c = s.call(c, "getancestor"))
    if (equal(s.call(c, "getname"), wanted)) return s.answer(Boolean(true));
  s.answer(Boolean(false));
}

static void of_iseventdefined(Script& s) {
  if (!is_valid(s.arg(1))) return s.answer(Boolean(false));
  Value found;
  s.answer(Boolean(find_event(s, s.arg(1), s.arg(2), found) > 0));
}

static void of_iseventimplemented(Script& s) {
  if (!is_valid(s.arg(1))) return s.answer(Boolean(false));
  Value found;
  if (find_event(s, s.arg(1), s.arg(2), found) == 0) return s.answer(Boolean(false));
  s.answer(s.call(found, "getisscripted"));
}

static void of_isfunctiondefined(Script& s) {
  const Value& acd_source = s.arg(1);
  if (!is_valid(acd_source)) return s.answer(Boolean(false));
  Value script = s.call(acd_source, "findmatchingfunction", s.arg(2), s.arg(3));
  s.answer(Boolean(is_valid(script)));
}
