// The walk that the unit of work's passes share: over an array of objects in
// order, into windows, tab controls and user objects that do not save
// themselves, past the type filter, with the class-inspection answer for the
// pass's own function. Each pass says what it does with an element; the walk
// does the rest once.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

#include "host/runtime/script.h"

namespace qel::luw {

using qmrt::Script;
using qmrt::Value;

// Object kinds as TypeOf answers them.
inline constexpr int16_t kDataStore = 17;
inline constexpr int16_t kRowframe = 18;
inline constexpr int16_t kTab = 103;
inline constexpr int16_t kTransaction = 124;
inline constexpr int16_t kUserObject = 129;
inline constexpr int16_t kWindow = 135;

int16_t kind_of(Script& s, const Value& object);
inline bool is_plain_kind(int16_t kind) { return kind == kRowframe || kind == kDataStore; }

// A string array of argument type names, as class inspection takes them.
Value type_list(Script& s, std::initializer_list<const char*> types);

// The trace switch is on.
bool tracing(Script& s);
// Writes `is_instancename` + text + the class-name list of `objects` + `tail` +
// ")" through the service's of_assist, when tracing is on; composes nothing
// otherwise.
void trace_list(Script& s, std::string_view text, const Value& objects, std::string_view tail = {});
// Writes `is_instancename` + text, when tracing is on.
void trace(Script& s, std::string_view text);

// A by-name answer held as an any: an integer or a long (null included).
bool is_whole_answer(const Value& v);
// A by-name answer read as an integer, as a script assigns it to one: null stays
// null; an answer that is no number ends the script with failure.
Value read_integer(Script& s, const Value& v);
// A known value below zero (a null is not).
bool below_zero(const Value& v);

// The service's class-inspection answer: does the element's class define
// `function` with these argument types?
bool defines(Script& s, const Value& element, std::string_view function, const Value& arg_types);

struct Pass {
  // The pass run again, through the service's own function table, on a
  // container's array of controls; its answer below zero fails the walk.
  std::function<Value(const Value& controls)> nested;
  // The pass's own work on an element past the filter; false fails the walk.
  std::function<bool(const Value& element, int16_t kind, bool defined)> visit;
  std::string_view looked_for;  // the function class inspection is asked about
  Value arg_types;              // its argument types
};

// Visits every element of `objects` in order; false as soon as the pass fails.
bool walk(Script& s, const Value& objects, const Pass& pass);

}  // namespace qel::luw
