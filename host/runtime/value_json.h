// Values of the basic types in JSON: the one set of rules that every JSON the
// host reads or writes follows (qelrun's scenarios, window trees and the other
// host settings, what the display records), so a value reads and prints the
// same wherever it is written:
//
//   integer, uint, long, ulong, longlong   a whole JSON number, in the type's range
//   real      a number that rounds into the type's range (3.4028235e+38 is the
//             largest real); printed as the shortest one that reads back as the same real
//   double    a number, or "inf", "-inf", "nan"
//   decimal   its text, scale kept ("12.50"); a whole JSON number reads too
//   string    text: each byte travels as the code point of its number
//             (U+0000..U+00FF), so "é" is the one byte 233
//   char      one such character, or its number 0..255
//   boolean   true or false
//   date      "yyyy-mm-dd"     time  "hh:mm:ss[.ffffff]"
//   datetime  "yyyy-mm-dd hh:mm:ss[.ffffff]" (a "T" for the blank reads too)
//   blob      hex digits, two a byte
//
// A null is JSON null. Enumerations, objects, arrays and values of type any are
// each reader's own (they carry their type in different places).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/runtime/value.h"

namespace qmrt {

// The JSON form of a value of a basic type (null for a null, and for a value of
// any other kind). Json is nlohmann::json or OrderedJson (ordered_json.h).
template <class Json>
Json scalar_to_json(const Value& v);

// The value of basic type `type` that `j` writes; a JSON null is a null of the
// type. nullopt with a message in `error` when `j` is no value of that type; the
// message names the type as `written` ("long", "long[]").
template <class Json>
std::optional<Value> scalar_from_json(const Json& j, uint16_t type, std::string_view written,
                                      std::string* error);

// JSON text of `j` for a message, cut short when long.
template <class Json>
std::string json_shown(const Json& j);

}  // namespace qmrt
