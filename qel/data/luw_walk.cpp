/*
 * Serves the unit of work's passes over arrays of objects. Each element's kind comes from the
 * script's typeof. A window, tab or user object that is not self-updating has its control array
 * handed to the pass's nested call. Every other element must get past the is_typetoprocess filter
 * and then goes to the pass's visit, along with the class-inspection answer for the pass's
 * function. Tracing composes a line only when ib_assist is true, prefixing is_instancename and
 * sending the line through of_assist.
 */
#include "qel/data/luw_walk.h"

#include <string>

#include "host/runtime/array.h"
#include "host/runtime/types.h"

namespace qel::luw {

using namespace qmrt;  // NOLINT

int16_t kind_of(Script& s, const Value& object) {
  Value kind = s.call(object, "typeof");
  // A null typeof answer becomes -1, which equals none of the kind constants, so such an element
  // is never descended into.
  return kind.is_null() ? int16_t{-1} : kind.enum_value();
}

Value type_list(Script& s, std::initializer_list<const char*> types) {
  Value list = s.new_array("string");
  int64_t i = 0;
  // Elements are stored from index 1 upward in the order given, so {"string", "long"} fills
  // elements 1 and 2.
  for (const char* t : types) s.store_element(list, ++i, String(t));
  return list;
}

bool tracing(Script& s) {
  const Value& on = s.var("ib_assist");
  // A null switch counts as off.
  return !on.is_null() && on.as_bool();
}

void trace(Script& s, std::string_view text) {
  if (!tracing(s)) return;
  std::string line(s.var("is_instancename").str());
  line += text;
  s.call(s.this_ref(), "of_assist", String(line));
}

void trace_list(Script& s, std::string_view text, const Value& objects, std::string_view tail) {
  if (!tracing(s)) return;
  std::string line(s.var("is_instancename").str());
  line += text;
  line += s.call(s.this_ref(), "of_getclassnames", objects).str();
  line += tail;
  line += ")";
  s.call(s.this_ref(), "of_assist", String(line));
}

bool is_whole_answer(const Value& v) {
  // An array is never a whole answer, even an array of integers.
  return !v.is_array() && (v.type() == kTypeInteger || v.type() == kTypeLong);
}

Value read_integer(Script& s, const Value& v) {
  if (v.is_null()) return Value::null_of(kTypeInteger);
  if (v.is_array() || !v.is_numeric()) s.fail();
  // Only a number reaches here; it is narrowed through wrap16.
  return Integer(wrap16(v.to_int64()));
}

bool below_zero(const Value& v) { return !v.is_null() && v.to_int64() < 0; }

bool defines(Script& s, const Value& element, std::string_view function, const Value& arg_types) {
  Value definition = s.call(element, "getclassdefinition");
  Value found =
      s.call(s.var("inv_metaclass"), "of_isfunctiondefined", definition, String(function), arg_types);
  return !found.is_null() && found.as_bool();
}

bool walk(Script& s, const Value& objects, const Pass& pass) {
  int64_t n = objects.array()->upper_bound();
  for (int64_t i = 1; i <= n; ++i) {
    Value element = s.element(objects, i);
    if (element.is_null() || !is_valid(element)) continue;
    int16_t kind = kind_of(s, element);
    if (kind == kWindow || kind == kTab || kind == kUserObject) {
      Value self_updating = s.call(s.this_ref(), "of_isselfupdatingobject", element);
      if (self_updating.is_null() || !self_updating.as_bool()) {
        // Only a known negative answer from nested stops the walk. Either way the container itself
        // is then skipped: it is never filtered or visited.
        if (below_zero(pass.nested(s.get(element, "control")))) return false;
        continue;
      }
    }
    // The filter comes after the descent: containers are walked whatever it says.
    const Value& types = s.var("is_typetoprocess");
    if (!types.is_null() && !types.str().empty()) {
      Value name = s.call(s.this_ref(), "of_gettype", element);
      // The filter is a substring test. When pos answers 0, the element's type name does not occur
      // in is_typetoprocess, so the element is skipped without a visit.
      if (s.sys("pos", types, name).to_int64() == 0) continue;
    }
    if (!pass.visit(element, kind, defines(s, element, pass.looked_for, pass.arg_types))) return false;
  }
  return true;
}

}  // namespace qel::luw
