/*
 * Converts between the scenario's typed JSON values ({"type": T, "value": V, ...}) and runtime
 * Values, compares actual values with expectations, and reads scenario text. value_from_json
 * checks the keys, reads the type with read_type, then builds scalars, enumerations, arrays,
 * structures or named objects; value_to_json writes the same form back with put_type and
 * scalar_to_json. compare_value turns an expectation into a Value and walks both with diff. An
 * array whose elements name fields or other forms goes to diff_elements instead. parse_json reads
 * text through DepthGuardedReader, and every script error leaves as a BadScript thrown by bad.
 */
#include "tools/qelrun/value_json.h"

#include <algorithm>
#include <cmath>

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/object.h"
#include "host/runtime/value_json.h"
#include "tools/qelrun/nearest.h"

namespace qelrun {

using qmrt::Value;

// Every script error in this file leaves through here, so the line after a failed check is never
// reached with bad input.
void bad(std::string message) { throw BadScript{std::move(message)}; }

namespace {

// A null object written without a class has the runtime's generic object type.
constexpr std::string_view kGenericObjectClass = "quillobject";

// What the "type" of a typed value says.
struct TypeSpec {
  // 0 marks an enumeration whose "name" was not given, which is only allowed for a single value.
  uint16_t code = qmrt::kTypeAny;  // the element type for arrays
  bool array = false;
  // Stays null when no "class" is given, and the object then matches objects of any class.
  qmrt::Class* cls = nullptr;  // objects whose "class" is given
  // Keeps the original case and any "[]", which diff_elements strips to build each element's own
  // expectation.
  std::string text;            // as written, for messages
};

// The type names scenarios write, for the codes that have one.
struct TypeName {
  uint16_t code;
  const char* name;
};
// Used for writing type names and for suggestions; reading a type goes through the runtime's
// basic_type_from_name instead.
constexpr TypeName kTypeNames[] = {
    {qmrt::kTypeInteger, "integer"}, {qmrt::kTypeUint, "uint"},         {qmrt::kTypeLong, "long"},
    {qmrt::kTypeUlong, "ulong"},     {qmrt::kTypeLongLong, "longlong"}, {qmrt::kTypeReal, "real"},
    {qmrt::kTypeDouble, "double"},   {qmrt::kTypeDecimal, "decimal"},   {qmrt::kTypeString, "string"},
    {qmrt::kTypeChar, "char"},       {qmrt::kTypeBoolean, "boolean"},   {qmrt::kTypeDate, "date"},
    {qmrt::kTypeTime, "time"},       {qmrt::kTypeDateTime, "datetime"}, {qmrt::kTypeBlob, "blob"},
    {qmrt::kTypeAny, "any"},
};

// Objects and enumerations are tested first because their codes span ranges, not single table
// entries; a code found nowhere is written as "type " and its number.
std::string json_type_name(uint16_t code) {
  if (qmrt::is_object_type(code)) return "object";
  if (qmrt::is_enum_type(code)) return "enum";
  for (const auto& t : kTypeNames)
    if (t.code == code) return t.name;
  return "type " + std::to_string(code);
}

// A value as a message quotes it: its JSON text, cut short when long.
std::string shown(const Json& j) { return qmrt::json_shown(j); }

// Every type name a value may give, for the nearest ones to a misspelt one.
std::vector<std::string> type_names() {
  std::vector<std::string> r{"enum", "object"};
  for (const auto& t : kTypeNames) r.push_back(t.name);
  // The count is taken before the loop, so the loop adds an array form of each scalar name (for
  // example "integer[]" and "enum[]") without running over its own additions.
  const size_t scalars = r.size();
  for (size_t i = 0; i < scalars; ++i) r.push_back(r[i] + "[]");
  return r;
}

std::vector<std::string> enum_names() {
  std::vector<std::string> r;
  for (const qmrt::EnumType* e : qmrt::registered_enums()) r.push_back(e->name);
  return r;
}

// Uses the loaded class's type word when it exists; otherwise it derives one from the class name,
// so a classless null object has a type even without that class.
uint16_t generic_object_type(qmrt::Runtime& rt) {
  if (qmrt::Class* c = rt.find_class(kGenericObjectClass)) return c->type_word();
  return static_cast<uint16_t>(qmrt::kTypeObjectBase + qmrt::type_number_for(kGenericObjectClass));
}

// A trailing "[]" is removed before lower-casing, so "Integer[]" gives an integer array; "[]"
// alone is too short to count as an array and is rejected as an unknown type.
TypeSpec read_type(qmrt::Runtime& rt, const Json& j) {
  auto t = j.find("type");
  if (t == j.end() || !t->is_string()) bad("a value needs a \"type\" text: " + shown(j));
  TypeSpec desc;
  desc.text = t->get<std::string>();
  std::string base = desc.text;
  if (base.size() > 2 && base.compare(base.size() - 2, 2, "[]") == 0) {
    desc.array = true;
    base.resize(base.size() - 2);
  }
  base = qmrt::to_lower_ascii(base);
  if (base == "enum") {
    // A single value without "name" may still be found by its value name across all enumerations,
    // but an array's elements must share one known type.
    desc.code = 0;
    if (auto n = j.find("name"); n != j.end()) {
      if (!n->is_string()) bad("an enumeration's \"name\" is a text: " + shown(j));
      const qmrt::EnumType* e = qmrt::find_enum(n->get<std::string>());
      if (!e)
        bad("unknown enumeration \"" + n->get<std::string>() + "\"" +
            suggestion(n->get<std::string>(), enum_names()));
      desc.code = e->type_word();
    } else if (desc.array) {
      bad("an enumeration array needs the enumeration's \"name\": " + shown(j));
    }
  } else if (base == "object") {
    if (auto c = j.find("class"); c != j.end()) {
      if (!c->is_string()) bad("an object's \"class\" is a text: " + shown(j));
      desc.cls = rt.find_class(c->get<std::string>());
      if (!desc.cls) unknown_class(rt, c->get<std::string>());
      desc.code = desc.cls->type_word();
    } else {
      desc.code = generic_object_type(rt);
    }
  } else {
    // Any other name must be one of the runtime's basic type names; kTypeNone means it is not.
    desc.code = qmrt::basic_type_from_name(base);
    if (desc.code == qmrt::kTypeNone)
      bad("unknown type \"" + desc.text + "\"" + suggestion(desc.text, type_names()));
  }
  return desc;
}

// A value of a basic type, by the runtime's rules.
Value basic_from_json(const Json& v, uint16_t code, const TypeSpec& desc) {
  std::string error;
  auto r = qmrt::scalar_from_json(v, code, desc.text, &error);
  if (!r) bad(std::move(error));
  return std::move(*r);
}

// Declared ahead because scalar_from_json needs it before its definition.
Value object_from_json(qmrt::Runtime& rt, const TypeSpec& desc, const Json& v, const ObjectNames* names);

// One value of the desc's (element) type from its JSON form.
Value scalar_from_json(qmrt::Runtime& rt, const TypeSpec& desc, const Json& v, const ObjectNames* names) {
  using namespace qmrt;  // NOLINT
  const uint16_t code = desc.code;
  // Both an unnamed enumeration (code 0) and a named one are handled here.
  if (code == 0 || is_enum_type(code)) {  // an enumeration
    if (v.is_null()) {
      if (code == 0) bad("a null enumeration value needs the enumeration's \"name\"");
      return qmrt::Null(code);
    }
    // A text is a value name: with a known enumeration it is searched among that enumeration's
    // values only; without one it is searched across all of them, which also sets the type.
    if (v.is_string()) {
      uint16_t type = code;
      int16_t c;
      if (code != 0) {
        const EnumType* e = find_enum(code);
        if (!e->code_of(v.get<std::string>(), c)) {
          std::vector<std::string> values;
          for (const auto& [name, unused] : e->values) values.push_back(name);
          bad(shown(v) + " is no value of the enumeration " + e->name +
              qelrun::suggestion(v.get<std::string>(), values));
        }
      } else if (!find_enum_value(v.get<std::string>(), type, c)) {
        bad("unknown enumeration value " + shown(v) +
            qelrun::suggestion(v.get<std::string>(), enum_value_names()));
      }
      return EnumValue(type, c);
    }
    // A number is read as an integer and kept as a 16-bit enumeration code.
    if (code == 0) bad("a numeric enumeration value needs the enumeration's \"name\"");
    return EnumValue(code, basic_from_json(v, kTypeInteger, desc).as_int16());
  }
  // Objects are handled before the null test, so a null object keeps its class's type code.
  if (is_object_type(code)) return object_from_json(rt, desc, v, names);
  if (v.is_null()) return qmrt::Null(code);
  // An any holds a value of its own type, written typed.
  if (code == kTypeAny) return value_from_json(rt, v, names);
  return basic_from_json(v, code, desc);
}

// Three forms are accepted: null, a JSON object of structure fields, or a text naming an object.
Value object_from_json(qmrt::Runtime& rt, const TypeSpec& desc, const Json& v, const ObjectNames* names) {
  using namespace qmrt;  // NOLINT
  if (v.is_null()) return qmrt::Null(desc.code);
  if (v.is_object()) {
    if (!desc.cls || !desc.cls->is_structure())
      bad("fields are given for a structure class only: " + shown(v));
    Value s = rt.new_structure(desc.cls);
    Object* o = s.object_for_write();
    for (const auto& [field, fv] : v.items()) {
      // Field names match case-insensitively; fields not written keep the values new_structure
      // gave them.
      int32_t pos = desc.cls->variable_position(to_lower_ascii(field));
      if (pos < 0)
        bad("structure " + desc.cls->name + " has no field " + field +
            suggestion(field, variable_names(*desc.cls)));
      Value f = value_from_json(rt, fv, names);
      const auto& var = desc.cls->variables[static_cast<size_t>(pos)];
      // Scalar fields are converted to the declared type and fail when that is impossible; array
      // fields are fitted to their declaration instead.
      if (!var.decl->type.is_array) {
        auto c = convert(f, var.type);
        if (!c) bad("field " + field + " of " + desc.cls->name + " cannot hold " + shown(fv));
        f = std::move(*c);
      } else {
        rt.fit_to_declared(var.decl->type, f);
      }
      o->vars[static_cast<size_t>(pos)] = std::move(f);
    }
    return s;
  }
  if (!v.is_string()) bad("an object is named by a text, or null: " + shown(v));
  const std::string name = v.get<std::string>();
  // Without a names table every name fails.
  const Value* found = names ? names->find(name) : nullptr;
  if (!found) bad(names ? names->missing(name) : "no object is named \"" + name + "\"");
  if (!found->is_object_type()) bad("\"" + name + "\" names no object");
  // The class is checked only for valid objects, so a named null reference of another class
  // passes.
  if (desc.cls && is_valid(*found) && !found->object()->cls->is_a(desc.cls))
    bad("\"" + name + "\" is no " + desc.cls->name);
  return *found;
}

Json scalar_to_json(qmrt::Runtime& rt, const Value& v, const ObjectNames* names);

// Stops at whichever is shorter, the class's variables or the object's stored values.
Json structure_to_json(qmrt::Runtime& rt, const qmrt::Object* o, const ObjectNames* names) {
  Json fields = Json::object();
  for (size_t i = 0; i < o->cls->variables.size() && i < o->vars.size(); ++i)
    fields[o->cls->variables[i].decl->name] = value_to_json(rt, o->vars[i], names);
  return fields;
}

// The JSON form of one value, without its type.
Json scalar_to_json(qmrt::Runtime& rt, const Value& v, const ObjectNames* names) {
  using namespace qmrt;  // NOLINT
  // An invalid object gives null and a structure its fields; any other object gives its scenario
  // name, else its class name, "#" and serial, e.g. class order with serial 7 gives "order#7".
  if (v.is_object_type()) {
    Object* o = v.object();
    if (!is_valid(o)) return nullptr;
    if (is_structure(o)) return structure_to_json(rt, o, names);
    std::string name = names ? names->name_of(o) : "";
    return name.empty() ? o->cls->name + "#" + std::to_string(o->serial) : name;
  }
  if (v.is_null()) return nullptr;
  if (v.is_enum()) return v.enum_value();
  return qmrt::scalar_to_json<Json>(v);
}

// "type" and, for enumerations and objects, "name" or "class".
void put_type(qmrt::Runtime& rt, Json& j, uint16_t code, bool array, const Value* scalar) {
  // An array gets "[]" after its element type name; the enumeration name is empty when the lookup
  // fails.
  j["type"] = json_type_name(code) + (array ? "[]" : "");
  if (qmrt::is_enum_type(code)) {
    const qmrt::EnumType* e = qmrt::find_enum(code);
    j["name"] = e ? e->name : "";
  } else if (qmrt::is_object_type(code)) {
    const qmrt::Object* o = scalar ? scalar->object() : nullptr;
    // Arrays pass no scalar, so their class always comes from the runtime's name for the code.
    j["class"] = qmrt::is_valid(o) ? o->cls->name : rt.type_name(code);
  }
}

// Built from an expectation's "tolerance" and "null" keys.
struct Rules {
  double tolerance = -1;          // below 0: exact
  std::optional<bool> null_flag;  // expected null objects: whether the reference is null itself
};

// Exact equality is tried first; a NaN equals only another NaN; a tolerance counts only when 0 or
// more, e.g. 0.1 against 0.1000001 with tolerance 0.000001 differs by 0.0000001 and matches.
bool same_floating(double x, double y, double tolerance) {
  if (x == y) return true;
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return tolerance >= 0 && std::fabs(x - y) <= tolerance;
}

// Adds one Difference per mismatch, recursing so that array elements (numbered from 1) and
// structure fields report their own place, e.g. "result[2].total".
void diff(qmrt::Runtime& rt, const Value& actual_in, const Value& e, const Rules& rules,
          const ObjectNames* names, const std::string& at, std::vector<Difference>& out) {
  using namespace qmrt;  // NOLINT
  // Only the actual side is dereferenced; value_from_json already dereferences named expected
  // values.
  const Value& a = referenced(actual_in);
  auto differ = [&] { out.push_back({at, value_to_json(rt, e, names), value_to_json(rt, a, names)}); };
  if (a.is_array() || e.is_array()) {
    // A mismatch of array-ness, type or nullness is reported once for the whole array, without
    // looking at the elements.
    if (!a.is_array() || !e.is_array() || a.type() != e.type() || a.is_null() != e.is_null()) return differ();
    const auto& ai = a.array()->items();
    const auto& ei = e.array()->items();
    if (ai.size() != ei.size()) return differ();
    for (size_t i = 0; i < ai.size(); ++i)
      diff(rt, ai[i], ei[i], rules, names, at + "[" + std::to_string(i + 1) + "]", out);
    return;
  }
  if (e.is_object_type()) {
    if (!a.is_object_type()) return differ();
    const Object* eo = e.object();
    const Object* ao = a.object();
    // Structures must be of exactly the same class, and are then compared field by field.
    if (is_valid(eo) && is_structure(eo)) {
      if (!is_valid(ao) || ao->cls != eo->cls) return differ();
      for (size_t i = 0; i < eo->vars.size(); ++i)
        diff(rt, ao->vars[i], eo->vars[i], rules, names, at + "." + eo->cls->variables[i].decl->name, out);
      return;
    }
    // An expected null object accepts any actual that is not a valid object; with "null" given,
    // the actual reference must also be null or not as that flag says.
    if (!is_valid(eo)) {
      if (is_valid(ao) || (rules.null_flag && a.is_null() != *rules.null_flag)) differ();
      return;
    }
    // Other objects match only when they are the same object.
    if (ao != eo) differ();
    return;
  }
  // A null any matches a null actual of any type.
  if (e.type() == kTypeAny && e.is_null()) {
    if (!a.is_null()) differ();
    return;
  }
  // Types must match exactly: an integer 1 does not equal a long 1.
  if (a.type() != e.type()) return differ();
  if (a.is_null() || e.is_null()) {
    if (a.is_null() != e.is_null()) differ();
    return;
  }
  bool same = true;
  switch (e.type()) {
    case kTypeReal:
      same = same_floating(a.as_float(), e.as_float(), rules.tolerance);
      break;
    case kTypeDouble:
      same = same_floating(a.as_double(), e.as_double(), rules.tolerance);
      break;
    case kTypeDecimal:
      same = decimal_compare(a.as_decimal(), e.as_decimal()) == 0;
      break;
    case kTypeString:
      same = a.str() == e.str();
      break;
    case kTypeBlob:
      same = a.blob() == e.blob();
      break;
    case kTypeDate:
      same = a.as_date() == e.as_date();
      break;
    case kTypeTime:
      same = a.as_time() == e.as_time();
      break;
    case kTypeDateTime:
      same = a.as_datetime() == e.as_datetime();
      break;
    case kTypeChar:
      same = a.as_char() == e.as_char();
      break;
    case kTypeBoolean:
      same = a.as_bool() == e.as_bool();
      break;
    // The remaining types, integers and enumerations among them, compare as 64-bit integers.
    default:
      same = a.to_int64() == e.to_int64();
      break;
  }
  if (!same) differ();
}

// Produces the short text for the pretty step lines; "null": false beside the value shows "no
// object".
std::string display_scalar(const std::string& type, const Json& v, const Json& whole_value) {
  if (v.is_null()) {
    auto n = whole_value.find("null");
    return n != whole_value.end() && n->is_boolean() && !n->get<bool>() ? "no object" : "null";
  }
  if (type == "string") return shown(v);
  if (type == "char") return "'" + (v.is_string() ? v.get<std::string>() : shown(v)) + "'";
  if (type == "any") return display(v);
  if (type == "blob") return "blob " + (v.is_string() ? v.get<std::string>() : shown(v));
  // An integer enumeration value shows its value name when the whole value names a known
  // enumeration, and its number otherwise.
  if (type == "enum" && v.is_number_integer()) {
    auto n = whole_value.find("name");
    const qmrt::EnumType* e =
        n != whole_value.end() && n->is_string() ? qmrt::find_enum(n->get<std::string>()) : nullptr;
    std::string_view name = e ? e->name_of(static_cast<int16_t>(v.get<int64_t>())) : std::string_view();
    return name.empty() ? shown(v) : std::string(name);
  }
  if (type == "object" && v.is_object()) {
    // An array element may carry its fields under "fields", while a structure is written as the
    // bare field map.
    const Json& fields = v.contains("fields") && v["fields"].is_object() ? v["fields"] : v;
    std::string r = "{";
    for (const auto& [field, fv] : fields.items()) r += (r.size() > 1 ? ", " : "") + field + ": " + display(fv);
    return r + "}";
  }
  if (v.is_string()) return v.get<std::string>();
  return shown(v);
}

}  // namespace

// Follows a by-reference value to its target; when resolution fails the shared static null is
// returned, so callers always receive a usable reference.
const Value& referenced(const Value& v) {
  static const Value kNull;
  if (!v.is_by_ref()) return v;
  const Value* t = qmrt::resolve_reference(v);
  return t ? *t : kNull;
}

namespace {

// The parser's message without its own code and wording around the place:
// "[json.exception.parse_error.101] parse error at line 1, column 2: REASON"
// becomes "line 1, column 2: REASON".
std::string parse_failure(std::string_view message) {
  // A message without these prefixes is returned unchanged.
  if (message.rfind("[json.exception.", 0) == 0)
    if (const size_t end = message.find("] "); end != std::string_view::npos) message.remove_prefix(end + 2);
  for (std::string_view wording : {"parse error at ", "parse error: "})
    if (message.rfind(wording, 0) == 0) message.remove_prefix(wording.size());
  return std::string(message);
}

// Builds the document as the parser's own reader does, refusing any value or
// key inside more than kMaxJsonDepth arrays and objects. (The parser's callback
// could refuse it as well, but with a callback the parser scans the whole
// enclosing array again at the end of each object in it: a scenario's steps
// would be read in time quadratic in their number.) The builder is the one the
// parser itself reads with when given no callback.
class DepthGuardedReader {
 public:
  // dom_ is the library's tree builder writing into result; every event passes the depth test
  // before reaching it.
  explicit DepthGuardedReader(Json& result) : dom_(result) {}

  // inside() throws rather than returning false, so the parse stops with a BadScript rather than a
  // parser error.
  bool null() { return inside() && dom_.null(); }
  bool boolean(bool v) { return inside() && dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return inside() && dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return inside() && dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return inside() && dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return inside() && dom_.string(v); }
  bool binary(Json::binary_t& v) { return inside() && dom_.binary(v); }
  bool key(Json::string_t& v) { return inside() && dom_.key(v); }
  // Depth is tested at the level where the container opens and then raised; an empty container
  // opened at the limit passes, because only something inside it would trip the test.
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool end_object() { return close() && dom_.end_object(); }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() { return close() && dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
    return dom_.parse_error(position, token, e);
  }

 private:
  // Scenarios are shallow; a deeper text is no scenario, and refusing it keeps
  // every later walk over the tree shallow too.
  bool inside() const {
    if (depth_ > kMaxJsonDepth) bad("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return true;
  }
  bool open() {
    inside();
    ++depth_;
    return true;
  }
  bool close() {
    // No test is needed because the parser sends an end event only after its matching start.
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;  // arrays and objects open around the next event
};

}  // namespace

// Both kinds of failure are raised again with `what` in front, e.g. a scenario file's name, then
// the reason.
Json parse_json(std::string_view text, std::string_view what) {
  // The parser takes a NUL byte for the end of its input: the bytes after one
  // would be dropped unread, so a text holding one is no document.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    bad(std::string(what) + ": a NUL byte at offset " + std::to_string(nul) + " (nothing may follow the document)");
  try {
    Json result;
    DepthGuardedReader reader(result);
    Json::sax_parse(text.begin(), text.end(), &reader);
    return result;
  } catch (const BadScript& e) {
    // A BadScript from the depth guard is caught here so that it gains the same prefix.
    bad(std::string(what) + ": " + e.message);
  } catch (const Json::exception& e) {
    bad(std::string(what) + ": " + parse_failure(e.what()));
  }
}

namespace {

// A null array: one with no elements that is null as a whole, as a script tests it.
Value null_array(uint16_t element_type) {
  // The element type is kept, so a null array still compares by its type against an actual one.
  Value a = qmrt::ArrayValue(qmrt::Array(element_type));
  a.set_null(true);
  return a;
}

}  // namespace

// Unknown keys are refused up front, so misspellings are caught even in keys this function never
// reads itself ("ref", "as", "tolerance").
Value value_from_json(qmrt::Runtime& rt, const Json& j, const ObjectNames* names) {
  if (!j.is_object()) bad("a value is written {\"type\": T, \"value\": V}, not " + shown(j));
  static const char* kKeys[] = {"type", "value", "name", "class", "ref", "as", "tolerance", "null", "from"};
  for (const auto& [key, unused] : j.items()) {
    bool known = false;
    for (const char* k : kKeys) known = known || key == k;
    if (!known)
      bad("unknown key \"" + key + "\" in the value " + shown(j) +
          suggestion(key, std::vector<std::string>(std::begin(kKeys), std::end(kKeys))));
  }
  // A named value cannot also carry a type, value or "null", and it is returned already
  // dereferenced.
  if (auto from = j.find("from"); from != j.end()) {
    // A value the scenario named earlier ("as"), whatever its type.
    if (!from->is_string()) bad("\"from\" is a name: " + shown(j));
    for (const char* k : {"type", "value", "name", "class", "null"})
      if (j.contains(k)) bad("a named value (\"from\") has no \"" + std::string(k) + "\": " + shown(j));
    const Value* found = names ? names->find(from->get<std::string>()) : nullptr;
    if (!found)
      bad("nothing is named \"" + from->get<std::string>() + "\"" +
          (names ? suggestion(from->get<std::string>(), names->given_names()) : std::string()));
    return referenced(*found);
  }
  TypeSpec desc = read_type(rt, j);
  auto v = j.find("value");
  if (v == j.end()) bad("a value needs a \"value\" (null for a null): " + shown(j));
  // "null" is allowed only beside a single object's null value: false builds a non-null reference
  // to no object, while true falls through to an ordinary null.
  if (auto n = j.find("null"); n != j.end()) {
    if (!qmrt::is_object_type(desc.code) || desc.array || !n->is_boolean() || !v->is_null())
      bad("\"null\" is true or false beside an object's \"value\": null: " + shown(j));
    if (!n->get<bool>()) return qmrt::ObjectValue(nullptr, desc.code);
  }
  // For arrays, null gives a null array while [] gives an empty array that is not null.
  if (!desc.array) return scalar_from_json(rt, desc, *v, names);
  if (v->is_null()) return null_array(desc.code);
  if (!v->is_array()) bad("a " + desc.text + " needs an array of values (or null): " + shown(j));
  qmrt::Array a(desc.code);
  for (const auto& item : *v) {
    Value element = scalar_from_json(rt, desc, item, names);
    // A named object that is null is replaced by a null of the element type, so every element
    // carries the array's type.
    if (qmrt::is_object_type(desc.code) && element.is_null()) element = qmrt::Null(desc.code);
    a.push_back(std::move(element));
  }
  return qmrt::ArrayValue(std::move(a));
}

namespace {

// An object held in an array has no name of its own in the scenario: it shows
// its fields beside its id, and an expectation may name the fields it checks.
Json array_item_to_json(qmrt::Runtime& rt, const Value& item, uint16_t element_type, const ObjectNames* names) {
  // Elements of an any array are written fully typed, since they carry their own types.
  if (element_type == qmrt::kTypeAny) return value_to_json(rt, item, names);
  Json shown = scalar_to_json(rt, item, names);
  const qmrt::Object* o = item.is_object_type() ? item.object() : nullptr;
  // Null objects and structures are already shown in full by scalar_to_json.
  if (!qmrt::is_valid(o) || qmrt::is_structure(o)) return shown;
  Json element = Json::object();
  element["value"] = std::move(shown);
  // Fields that hold objects show them by name only, so a cycle cannot recur.
  Json fields = Json::object();
  for (size_t i = 0; i < o->cls->variables.size() && i < o->vars.size(); ++i) {
    const Value& f = o->vars[i];
    // Object-array fields show only their declared type name and "[]".
    fields[o->cls->variables[i].decl->name] =
        f.is_array() && qmrt::is_object_type(f.type()) ? Json(o->cls->variables[i].decl->type.name + "[]")
                                                       : value_to_json(rt, f, names);
  }
  element["fields"] = std::move(fields);
  return element;
}

bool has_fields(const Json& item) { return item.is_object() && item.contains("fields"); }

// An expected array compared element by element, because some element names
// fields or is an expectation of another form: the actual array must hold
// elements of the expected type (any object type when no class is given) and
// as many; every other element compares as a value of the element type.
void diff_elements(qmrt::Runtime& rt, const Value& actual_in, const Json& expected, const ObjectNames* names,
                   const std::string& at, std::vector<Difference>& out, const ElementForms* forms) {
  // The actual value is dereferenced first, and the type is read again from the whole expectation.
  const Value& a = referenced(actual_in);
  const Json& items = expected["value"];
  TypeSpec desc = read_type(rt, expected);
  if (!desc.array) bad("a " + desc.text + " is no array: " + shown(expected));
  const uint16_t held = a.is_array() ? a.array()->element_type() : qmrt::kTypeNone;
  // With a class given, the element types must be equal; without one, any object element type is
  // accepted. A wrong type or count is reported once for the whole array.
  const bool kinds = a.is_array() && (qmrt::is_object_type(desc.code)
                                          ? qmrt::is_object_type(held) && (!desc.cls || held == desc.code)
                                          : held == desc.code);
  if (!kinds || a.array()->items().size() != items.size()) {
    out.push_back({at, expected, value_to_json(rt, a, names)});
    return;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& element = a.array()->items()[i];
    std::string where = at + "[" + std::to_string(i + 1) + "]";
    const Json& item = items[i];
    // Forms known to ElementForms are tried first and decide the element on their own.
    if (forms && forms->is_form(item)) {
      if (!forms->meets(rt, element, item, names))
        out.push_back({where, item, array_item_to_json(rt, element, desc.code, names)});
      continue;
    }
    // A plain element is compared through a copy of the whole expectation, so keys such as
    // "tolerance" still apply, e.g. "real[]" with tolerance 0.01 checks element 1 as {"type":
    // "real", "value": 1.5, "tolerance": 0.01}.
    if (!has_fields(item)) {
      Json one = expected;
      one["type"] = desc.text.substr(0, desc.text.size() - 2);
      one["value"] = item;
      compare_value(rt, element, one, names, where, out, forms);
      continue;
    }
    if (!qmrt::is_object_type(desc.code)) bad("\"fields\" belong to elements of an object array: " + shown(item));
    if (!item["fields"].is_object()) bad("\"fields\" maps field names to values: " + shown(item));
    const qmrt::Object* o = element.object();
    // A null element against named fields is a difference, not a script error.
    if (!qmrt::is_valid(o)) {
      out.push_back({where, item, array_item_to_json(rt, element, desc.code, names)});
      continue;
    }
    // Only the fields the expectation names are checked; the object's other fields are ignored.
    for (const auto& [field, fv] : item["fields"].items()) {
      int32_t pos = o->cls->variable_position(qmrt::to_lower_ascii(field));
      if (pos < 0)
        bad("class " + o->cls->name + " has no field " + field + suggestion(field, variable_names(*o->cls)));
      compare_value(rt, o->vars[static_cast<size_t>(pos)], fv, names, where + "." + field, out, forms);
    }
  }
}

}  // namespace

// This is the inverse of value_from_json, used for "as" results, differences and step output;
// arrays are written element by element.
Json value_to_json(qmrt::Runtime& rt, const Value& v_in, const ObjectNames* names) {
  const Value& v = referenced(v_in);
  Json j = Json::object();
  if (v.is_array()) {
    const qmrt::Array* a = v.array();
    put_type(rt, j, a->element_type(), true, nullptr);
    if (v.is_null()) {
      j["value"] = nullptr;
      return j;
    }
    Json items = Json::array();
    for (const Value& item : a->items()) items.push_back(array_item_to_json(rt, item, a->element_type(), names));
    j["value"] = std::move(items);
    return j;
  }
  put_type(rt, j, v.type(), false, &v);
  j["value"] = scalar_to_json(rt, v, names);
  // A non-null reference to no valid object is marked "null": false, which value_from_json reads
  // back as the same value.
  if (v.is_object_type() && !v.is_null() && !qmrt::is_valid(v)) j["null"] = false;
  return j;
}

// Returns true when no difference was added; the element-wise path is used only when the value is
// an array holding at least one element with fields or another form.
bool compare_value(qmrt::Runtime& rt, const Value& actual, const Json& expected, const ObjectNames* names,
                   const std::string& at, std::vector<Difference>& out, const ElementForms* forms) {
  auto special = [forms](const Json& item) { return has_fields(item) || (forms && forms->is_form(item)); };
  if (expected.is_object() && expected.contains("value") && expected["value"].is_array() &&
      std::any_of(expected["value"].begin(), expected["value"].end(), special)) {
    size_t before = out.size();
    diff_elements(rt, actual, expected, names, at, out, forms);
    return out.size() == before;
  }
  Value e = value_from_json(rt, expected, names);
  Rules rules;
  if (auto t = expected.find("tolerance"); t != expected.end()) {
    if (!t->is_number() || t->get<double>() < 0)
      bad("a tolerance is a number of 0 or more: " + shown(expected));
    rules.tolerance = t->get<double>();
  }
  // value_from_json above has already refused a "null" that is not a boolean, so get<bool> cannot
  // fail here.
  if (auto n = expected.find("null"); n != expected.end()) rules.null_flag = n->get<bool>();
  size_t before = out.size();
  diff(rt, actual, e, rules, names, at, out);
  return out.size() == before;
}

// Text without a "type" is shown as raw JSON; a typed array is shown in braces, e.g. {"type":
// "integer[]", "value": [1, 2]} gives "{1, 2}".
std::string display(const Json& j) {
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) return shown(j);
  std::string type = j["type"].get<std::string>();
  const Json& v = j.contains("value") ? j["value"] : Json();
  if (type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0 && v.is_array()) {
    type.resize(type.size() - 2);
    std::string r = "{";
    for (const auto& item : v) r += (r.size() > 1 ? ", " : "") + display_scalar(type, item, j);
    return r + "}";
  }
  return display_scalar(type, v, j);
}

}  // namespace qelrun
