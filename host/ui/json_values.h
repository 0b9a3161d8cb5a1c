// Values of the runtime from and to JSON, for host settings, window trees and the
// answers of scripted windows. A plain JSON value converts to the declared type of
// the variable it goes into ("5" or 5 into an integer, "stopsign!" or 1 into an
// icon, "2031-12-24" into a date, [..] into an array); into an any it keeps its
// JSON kind (whole numbers become longs, other numbers doubles). A value written
// {"type": T, "value": V} takes the type T (a basic type, an enumeration, or T[]).
// Values of the basic types read and print by the runtime's rules
// (host/runtime/value_json.h), as in a scenario's steps: "\u00e9" is the one byte
// 233, a decimal prints as its text ("12.50"); what those rules refuse reads as a
// literal of the type.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/runtime/runtime.h"
#include "host/runtime/value.h"

namespace qmrt {

// The value for a target of type `type` (an array of it when `is_array`);
// nullopt with a message in `error` when the JSON does not convert.
std::optional<Value> value_from_json(Runtime& rt, const nlohmann::json& j, uint16_t type, bool is_array,
                                     std::string* error);
// A text of a window tree that the runtime holds as a string (a label, a rich
// text): its bytes by the runtime's rule; nullopt with a message in `error` when
// it is no text or holds a character past U+00FF.
std::optional<std::string> text_from_json(const nlohmann::json& j, std::string* error);
// Sets an instance variable from JSON (converted to the variable's type).
bool set_variable_from_json(Runtime& rt, Object* o, std::string_view name, const nlohmann::json& j,
                            std::string* error);
// A snapshot of a value as JSON: scalars by the runtime's rules, enumeration
// values by name, arrays as lists, objects and structures as {"class": C, "fields": {...}} down to
// `depth` levels (deeper ones as their class name), null as null.
nlohmann::json value_to_json(Runtime& rt, const Value& v, int depth = 1);

}  // namespace qmrt
