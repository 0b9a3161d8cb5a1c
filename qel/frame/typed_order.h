// The order of two typed values as a script's = and < see them, and the name of
// the type of a value held in an any: what the node comparison relies on.
#pragma once

#include <optional>
#include <string>

#include "host/runtime/runtime.h"
#include "host/runtime/value.h"

namespace qel {

// The script language's name of the type of the value held: "integer", "long",
// "string", an enumeration's name, or for an object the class of the object it
// refers to. "" for an any that holds nothing.
std::string type_name_of(qmrt::Runtime& rt, const qmrt::Value& v);

// Equality and less-than of two values of one type. A null operand answers
// false; nullopt when the values have no such order (booleans and object
// references have equality but no less-than; other pairings have neither).
std::optional<bool> any_equal(const qmrt::Value& a, const qmrt::Value& b);
std::optional<bool> any_less(const qmrt::Value& a, const qmrt::Value& b);

}  // namespace qel
