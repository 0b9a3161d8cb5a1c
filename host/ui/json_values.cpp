/*
 * Reads runtime values from JSON for a target of a declared type, and writes them back as JSON
 * snapshots. value_from_json unwraps a {"type","value"} wrapper through the Runtime. It then reads
 * a list element by element, or one value through the local scalar_from_json. That reader handles
 * any, enumerations and objects itself. For basic types it tries value_json's strict reader before
 * falling back to parse_literal.
 */
#include "host/ui/json_values.h"

#include "host/runtime/array.h"
#include "host/runtime/class.h"
#include "host/runtime/enums.h"
#include "host/runtime/literal.h"
#include "host/runtime/text.h"
#include "host/runtime/value_json.h"
#include "host/ui/ui_object.h"

namespace qmrt {
namespace {

using nlohmann::json;
using text::utf8_to_bytes;

std::optional<Value> fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return std::nullopt;
}

// Calls written qmrt::scalar_from_json with four arguments reach value_json's reader, not this
// overload.
std::optional<Value> scalar_from_json(const json& j, uint16_t type, std::string* error) {
  if (j.is_null()) return Null(type);
  if (type == kTypeAny) {
    if (j.is_boolean()) return Boolean(j.get<bool>());
    if (j.is_number_integer() || j.is_number_unsigned()) {
      // Unsigned values above INT64_MAX clamp to it. A value inside int32 becomes a long and a
      // larger one a longlong, such as 3000000000.
      int64_t v = j.is_number_unsigned()
                      ? static_cast<int64_t>(std::min<uint64_t>(j.get<uint64_t>(), INT64_MAX))
                      : j.get<int64_t>();
      return v >= INT32_MIN && v <= INT32_MAX ? Long(static_cast<int32_t>(v)) : LongLong(v);
    }
    if (j.is_number()) return Double(j.get<double>());
    if (j.is_string()) return qmrt::scalar_from_json(j, kTypeString, "string", error);
    return fail(error, "no value of type any in " + j.dump());
  }
  if (is_object_type(type)) return fail(error, "objects cannot be written as plain values: " + j.dump());
  if (is_enum_type(type)) {
    const EnumType* e = find_enum(type);
    int16_t code = 0;
    if (j.is_string() && e && e->code_of(j.get<std::string>(), code)) return EnumValue(type, code);
    // Any JSON integer is accepted as the code, through wrap16. A name unknown to the enumeration
    // falls through to the failure.
    if (j.is_number_integer()) return EnumValue(type, wrap16(j.get<int64_t>()));
    return fail(error, "not a value of the enumeration " + std::string(e ? e->name : "?") + ": " + j.dump());
  }
  // A value written as the runtime writes values reads as it does everywhere
  // else; what that refuses reads as a literal of the type below ("5" into an
  // integer, 12.5 into a decimal, a number into a string as its JSON text).
  if (auto v = qmrt::scalar_from_json(j, type, basic_type_name(type), nullptr)) return v;
  if (type == kTypeString) {
    // A string the strict reader refused, holding a code point past U+00FF or a U+0000, is read
    // again to report its message.
    if (j.is_string()) return qmrt::scalar_from_json(j, kTypeString, "string", error);
    if (j.is_number() || j.is_boolean()) return String(j.dump());
    return fail(error, "not a string: " + j.dump());
  }
  if (type == kTypeBoolean) return fail(error, "not a boolean: " + j.dump());
  std::string text = j.dump();
  if (j.is_string()) {
    auto bytes = utf8_to_bytes(j.get<std::string>());
    if (!bytes) return fail(error, "not a " + std::string(basic_type_name(type)) + ": " + j.dump());
    // parse_literal gets the JSON text of a non-string and the bytes of a string, wrapped in
    // single quotes when the target is a char.
    text = type == kTypeChar ? "'" + *bytes + "'" : *bytes;
  }
  if (auto v = parse_literal(text, type)) return v;
  if (j.is_number()) {
    // A number written with a fraction or an exponent, into a whole-number type.
    if (auto c = convert(Double(j.get<double>()), type)) return c;
  }
  return fail(error, "not a " + std::string(basic_type_name(type)) + ": " + j.dump());
}

}  // namespace

std::optional<std::string> text_from_json(const json& j, std::string* error) {
  auto v = qmrt::scalar_from_json(j, kTypeString, "string", error);
  if (!v) return std::nullopt;
  return std::string(v->is_null() ? std::string_view() : v->str());
}

std::optional<Value> value_from_json(Runtime& rt, const json& j, uint16_t type, bool is_array,
                                     std::string* error) {
  // A wrapper is an object with exactly these two keys; any other object falls through to the
  // readers below.
  if (j.is_object() && j.contains("type") && j.contains("value") && j.size() == 2) {
    if (!j["type"].is_string()) return fail(error, "a type is a name: " + j.dump());
    std::string name = to_lower_ascii(j["type"].get<std::string>());
    // A trailing "[]" on the lower-cased name makes an array, whatever is_array and type the
    // caller passed. The inner value may itself be a wrapper.
    bool arr = name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0;
    if (arr) name.resize(name.size() - 2);
    TypeDecl t;
    t.name = name;
    uint16_t code = rt.type_code(t);
    if (is_object_type(code)) return fail(error, "objects cannot be written as values: " + j.dump());
    return value_from_json(rt, j["value"], code, arr, error);
  }
  if (!is_array) return scalar_from_json(j, type, error);
  if (!j.is_array()) return fail(error, "not an array: " + j.dump());
  Array a(type);
  // Elements go straight to the scalar reader and are not unwrapped. The first failing element
  // fails the whole array with its message.
  for (const json& e : j) {
    auto v = scalar_from_json(e, type, error);
    if (!v) return std::nullopt;
    a.push_back(std::move(*v));
  }
  return ArrayValue(std::move(a));
}

bool set_variable_from_json(Runtime& rt, Object* o, std::string_view name, const json& j,
                            std::string* error) {
  int32_t pos = o && o->cls ? o->cls->variable_position(to_lower_ascii(name)) : -1;
  if (pos < 0) {
    if (error)
      *error = "class " + (o && o->cls ? o->cls->name : std::string("?")) + " has no variable " +
               std::string(name);
    return false;
  }
  const auto& info = o->cls->variables[static_cast<size_t>(pos)];
  auto v = value_from_json(rt, j, info.type, info.decl->type.is_array, error);
  if (!v) {
    if (error) *error = std::string(name) + ": " + *error;
    return false;
  }
  if (!set_variable(o, to_lower_ascii(name), std::move(*v))) {
    if (error) *error = std::string(name) + ": the value does not fit the variable";
    return false;
  }
  return true;
}

json value_to_json(Runtime& rt, const Value& v, int depth) {
  // Array elements keep the same depth; only an object's fields use one level less.
  if (v.is_array()) {
    json a = json::array();
    if (const Array* arr = v.array())
      for (const Value& e : arr->items()) a.push_back(value_to_json(rt, e, depth));
    return a;
  }
  if (v.is_null()) return nullptr;
  if (v.is_object_type()) {
    Object* o = v.object();
    // An invalid object prints as null. At depth 0 an object prints as its class name; otherwise
    // each field recurses with depth - 1, keyed by its declared name.
    if (!is_valid(o)) return nullptr;
    if (depth <= 0) return o->cls->name;
    json fields = json::object();
    for (size_t i = 0; i < o->cls->variables.size() && i < o->vars.size(); ++i)
      fields[o->cls->variables[i].decl->name] = value_to_json(rt, o->vars[i], depth - 1);
    return json{{"class", o->cls->name}, {"fields", fields}};
  }
  if (v.is_enum()) {
    const EnumType* e = find_enum(v.type());
    std::string_view n = e ? e->name_of(v.enum_value()) : std::string_view();
    return n.empty() ? json(v.enum_value()) : json(std::string(n));
  }
  return scalar_to_json<json>(v);
}

}  // namespace qmrt
