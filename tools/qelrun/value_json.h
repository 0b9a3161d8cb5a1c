// Typed values as qelrun scenarios write them, and back:
//
//   {"type": "integer", "value": -99}            {"type": "string", "value": "caf\u00e9"}
//   {"type": "decimal", "value": "12.50"}        {"type": "time", "value": "23:59:50.25"}
//   {"type": "enum", "name": "icon", "value": 1} {"type": "enum", "value": "stopsign!"}
//   {"type": "object", "value": "list"}          {"type": "object", "class": "n_cst_x", "value": null}
//   {"type": "long[]", "value": [1, 2, null]}    {"type": "any[]", "value": [{"type": "long", "value": 1}]}
//
//   {"from": "rowid"}                            a value the scenario named earlier ("as"), of its own type
//
// "value": null is a null of the type. Strings are single-byte: bytes 128-255
// travel as the code points U+0080-U+00FF. Objects are named by the scenario; an
// object reference that names no object prints with "value": null and
// "null": false (a null reference has no "null" key). A structure travels as its
// fields: {"type": "object", "class": "s_x", "value": {"field": VALUE, ...}}.
// An object held in an array has no name of its own: it prints as
// {"value": ID, "fields": {"field": VALUE, ...}}, and an expected element
// written {"fields": {...}} compares the fields it names (by value, as above).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/ordered_json.h"
#include "host/runtime/runtime.h"
#include "host/runtime/text.h"
#include "host/runtime/value.h"

namespace qelrun {

// Scripts are read and lines written in the order their keys are written.
using Json = qmrt::OrderedJson;

// Something wrong with the scenario itself (malformed, unknown name, bad value):
// the run stops with exit code 2.
struct BadScript {
  std::string message;
};
[[noreturn]] void bad(std::string message);

// Parses JSON text that is at most kMaxJsonDepth levels deep; throws BadScript
// naming `what` ("the script", "the arguments") when it is not.
inline constexpr int kMaxJsonDepth = 64;
Json parse_json(std::string_view text, std::string_view what);

// The names a scenario gives its objects (and other values).
class ObjectNames {
 public:
  virtual ~ObjectNames() = default;
  // The value of that name; nullptr when the scenario gave the name to nothing.
  virtual const qmrt::Value* find(std::string_view name) const = 0;
  // The name of an object; "" when it has none.
  virtual std::string name_of(const qmrt::Object* o) const = 0;
  // Why `find` found nothing of that name.
  virtual std::string missing(std::string_view name) const {
    return "no object is named \"" + std::string(name) + "\"";
  }
  // Every name given so far, for the nearest ones to a name that matches none.
  virtual std::vector<std::string> given_names() const { return {}; }
};

// Runtime text (one byte a character) from JSON text: code points up to U+00FF
// become bytes; nullopt when the text holds any other or is not UTF-8.
using qmrt::text::bytes_to_utf8;
using qmrt::text::utf8_to_bytes;

// A typed value; throws BadScript when it is malformed. `names` may be nullptr
// (no object can then be named).
qmrt::Value value_from_json(qmrt::Runtime& rt, const Json& j, const ObjectNames* names);
// The typed form of a value (a by-reference value prints what it refers to).
Json value_to_json(qmrt::Runtime& rt, const qmrt::Value& v, const ObjectNames* names);

// What a by-reference value refers to (a null when that is gone); any other value itself.
const qmrt::Value& referenced(const qmrt::Value& v);

// One thing that differs between what a step expected and what happened.
struct Difference {
  std::string at;  // "result", "args.2", "result[3]", "value.field"
  Json expected;
  Json actual;
};

// Expected array elements of forms this file does not know (expectation.h):
// an element that `is_form` recognises is checked by `meets`.
struct ElementForms {
  bool (*is_form)(const Json& item);
  bool (*meets)(qmrt::Runtime& rt, const qmrt::Value& element, const Json& item, const ObjectNames* names);
};

// Compares by value, not by text ("23:59:50" is "23:59:50.000000"; 1.50 is 1.5 as
// a decimal). Doubles and reals compare exactly unless the expected value
// carries "tolerance". An expected null object matches a reference to no object
// too, unless it says "null": true or false. Appends what differs to `out` and
// answers whether nothing did. Throws BadScript for a malformed expectation.
bool compare_value(qmrt::Runtime& rt, const qmrt::Value& actual, const Json& expected,
                   const ObjectNames* names, const std::string& at, std::vector<Difference>& out,
                   const ElementForms* forms = nullptr);

// A short human-readable form of a typed value: 42, "text", 2031-12-24, stopsign!, list, {1, 2}.
std::string display(const Json& typed_value);

}  // namespace qelrun
