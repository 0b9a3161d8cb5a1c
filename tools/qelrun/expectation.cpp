#include "tools/qelrun/expectation.h"

#include <re2/re2.h>

#include <memory>

#include "host/runtime/array.h"
#include "host/runtime/object.h"
#include "host/runtime/operations.h"
#include "host/runtime/value_json.h"

namespace qelrun {

using qmrt::Value;

namespace {

constexpr const char* kTextChecks[] = {"contains", "starts_with", "matches"};

const char* text_check_of(const Json& e) {
  for (const char* k : kTextChecks)
    if (e.contains(k)) return k;
  return nullptr;
}

void only_keys(const Json& e, std::initializer_list<const char*> keys) {
  for (const auto& [key, unused] : e.items()) {
    bool known = false;
    for (const char* k : keys) known = known || key == k;
    if (!known) bad("unknown key \"" + key + "\" in the expectation " + qmrt::json_shown(e));
  }
}

// Whether `actual` meets the expectation; nothing is recorded.
bool meets(qmrt::Runtime& rt, const Value& actual, const Json& e, const ObjectNames* names);

// Array elements may be expectations of any form too.
const ElementForms kElementForms{is_expectation_form, meets};

bool meets_comparison(qmrt::Runtime& rt, const Value& a, const Json& e, const ObjectNames* names) {
  only_keys(e, {"op", "type", "value", "name", "class", "from"});
  const Json& op_json = e["op"];
  const std::string op = op_json.is_string() ? op_json.get<std::string>() : "";
  if (op != "=" && op != "<>" && op != "<" && op != "<=" && op != ">" && op != ">=")
    bad("\"op\" is one of \"=\", \"<>\", \"<\", \"<=\", \">\", \">=\": " + qmrt::json_shown(e));
  if (!e.contains("value") && !e.contains("from"))
    bad("a comparison needs a \"value\": " + qmrt::json_shown(e));
  if (a.is_array()) bad("arrays compare as a whole, or by \"nonempty\": " + qmrt::json_shown(e));
  Value other;
  if (e.contains("type") || e.contains("from")) {
    Json typed = e;
    typed.erase("op");
    other = value_from_json(rt, typed, names);
  } else {
    // Written bare: in the type of the value compared.
    Json typed = value_to_json(rt, a, names);
    typed.erase("null");
    typed["value"] = e["value"];
    other = value_from_json(rt, typed, names);
  }
  if (a.is_null() || other.is_null()) return false;
  auto equal = qmrt::any_equal(a, other);
  if (!equal) return false;
  if (op == "=") return *equal;
  if (op == "<>") return !*equal;
  auto less = qmrt::any_less(a, other);
  auto greater = qmrt::any_less(other, a);
  if (!less || !greater) bad("values of this type have no order: " + qmrt::json_shown(e));
  if (op == "<") return *less;
  if (op == "<=") return *less || *equal;
  if (op == ">") return *greater;
  return *greater || *equal;
}

bool meets_nonempty(const Value& a, const Json& e) {
  only_keys(e, {"nonempty"});
  if (!e["nonempty"].is_boolean()) bad("\"nonempty\" is true or false: " + qmrt::json_shown(e));
  size_t size = 0;
  if (a.is_array())
    size = a.array()->items().size();
  else if (a.type() == qmrt::kTypeString && !a.is_null())
    size = a.str().size();
  else if (a.type() == qmrt::kTypeBlob && !a.is_null())
    size = a.blob().size();
  else if (!a.is_null())
    bad("\"nonempty\" is asked of strings, blobs and arrays: " + qmrt::json_shown(e));
  return (size > 0) == e["nonempty"].get<bool>();
}

// The text a check names, as the runtime holds texts (bytes 128-255 written as
// U+0080-U+00FF).
std::string check_text(const Json& e, const char* key) {
  const Json& t = e[key];
  std::optional<std::string> bytes = t.is_string() ? utf8_to_bytes(t.get<std::string>()) : std::nullopt;
  if (!bytes)
    bad(std::string("\"") + key + "\" is a text of characters up to U+00FF: " + qmrt::json_shown(e));
  return *bytes;
}

// Far longer than any pattern written by hand. Parsing costs time and memory in
// proportion to the pattern, so a bound on its length bounds both.
constexpr size_t kMaxPatternBytes = size_t{256} << 10;

// A pattern in RE2's syntax, over the runtime's single-byte text (Latin-1). The
// engine matches in time linear in the text and parses without recursion, so
// neither a backtracking pattern nor a deeply nested one can hang or crash a
// run; a pattern it refuses (malformed, or compiling too large) makes the
// script bad, with the engine's reason.
std::unique_ptr<RE2> pattern_of(const Json& e) {
  const std::string pattern = check_text(e, "matches");
  if (pattern.size() > kMaxPatternBytes)
    bad("\"matches\" is a pattern of at most " + std::to_string(kMaxPatternBytes >> 10) + " KiB, not " +
        std::to_string(pattern.size()) + " bytes");
  RE2::Options options(RE2::Latin1);
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) bad("\"matches\" is no regular expression (" + re->error() + "): " + qmrt::json_shown(e));
  return re;
}

// contains, starts_with, matches: a string or char that is not null.
bool meets_text(const Value& a, const Json& e) {
  const char* key = text_check_of(e);
  only_keys(e, {key});
  // The check itself first, so a malformed one is found whatever it meets.
  const bool regex = std::string_view(key) == "matches";
  const std::string want = check_text(e, key);
  const std::unique_ptr<RE2> re = regex ? pattern_of(e) : nullptr;
  const bool text = a.type() == qmrt::kTypeString || a.type() == qmrt::kTypeChar;
  if (a.is_array() || (!text && !a.is_null()))
    bad(std::string("\"") + key + "\" is asked of strings and chars: " + qmrt::json_shown(e));
  if (a.is_null()) return false;
  const std::string s = a.type() == qmrt::kTypeChar ? std::string(1, a.as_char()) : std::string(a.str());
  if (regex) return RE2::PartialMatch(s, *re);
  if (std::string_view(key) == "starts_with") return s.compare(0, want.size(), want) == 0;
  return s.find(want) != std::string::npos;
}

bool meets(qmrt::Runtime& rt, const Value& actual, const Json& e, const ObjectNames* names) {
  const Value& a = referenced(actual);
  if (!is_expectation_form(e)) {
    std::vector<Difference> ignored;
    return compare_value(rt, a, e, names, "", ignored, &kElementForms);
  }
  if (e.contains("op")) return meets_comparison(rt, a, e, names);
  if (e.contains("nonempty")) return meets_nonempty(a, e);
  if (text_check_of(e)) return meets_text(a, e);
  if (e.contains("not")) {
    only_keys(e, {"not"});
    return !meets(rt, a, e["not"], names);
  }
  only_keys(e, {"one_of"});
  const Json& choices = e["one_of"];
  if (!choices.is_array() || choices.empty()) bad("\"one_of\" lists expectations: " + qmrt::json_shown(e));
  bool any = false;
  // Every choice is checked, so a malformed one is found even after a match.
  for (const Json& c : choices) any = meets(rt, a, c, names) || any;
  return any;
}

}  // namespace

// A typed value has a "type" (and no "op"); every other form names what it asks.
bool is_expectation_form(const Json& e) {
  if (!e.is_object()) return false;
  if (e.contains("op")) return true;
  return !e.contains("type") &&
         (e.contains("not") || e.contains("one_of") || e.contains("nonempty") || text_check_of(e));
}

bool check_expected(qmrt::Runtime& rt, const Value& actual, const Json& expected, const ObjectNames* names,
                    const std::string& at, std::vector<Difference>& out) {
  if (!is_expectation_form(expected)) return compare_value(rt, actual, expected, names, at, out, &kElementForms);
  if (meets(rt, actual, expected, names)) return true;
  out.push_back({at, expected, value_to_json(rt, actual, names)});
  return false;
}

}  // namespace qelrun
