// Drives the string service's keyword=value lists and splitting through a
// runtime with the module loaded. The input is up to four texts split at NUL
// bytes: a list, a keyword, a new value and a separator (also the delimiter for
// splitting). Every call must end, and the answers must agree with each other:
//   - of_setkeyvalue answers 1 or -1; on -1 the list is unchanged and
//     of_getkeyvalue finds nothing; on 1, for a plain value and keyword,
//     of_getkeyvalue reads the new value back;
//   - the pieces of of_parsetoarray hold no delimiter and, joined with it, give
//     the source again (but for a delimiter at the end), without regard to case.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/runtime.h"
#include "host/runtime/text.h"

namespace {

using namespace qmrt;  // NOLINT

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "keyvalue_fuzz: %s\n", what);
  std::abort();
}

struct StringService {
  Runtime rt;
  Object* object = nullptr;
  StringService() {
    if (!rt.load_module()) {
      std::fprintf(stderr, "cannot load %s\n", Runtime::default_module_path().c_str());
      std::exit(1);
    }
    object = rt.create_object("n_cst_string");
    if (!object) fault("no n_cst_string");
  }
  Value call(std::string_view function, std::vector<Value> args) {
    if (rt.call_name(object, ScriptKind::kFunction, function, args.data(), static_cast<int>(args.size())) < 0)
      fault("a call failed");
    return rt.context().last_result;
  }
};

StringService& service() {
  static StringService s;
  return s;
}

std::vector<std::string> fields_of(std::string_view input) {
  std::vector<std::string> f;
  while (f.size() < 3) {
    size_t nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    f.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  f.emplace_back(text::until_nul(input));
  f.resize(4);
  return f;
}

void check_keyvalue(StringService& s, const std::string& list, const std::string& keyword,
                    const std::string& value, const std::string& separator) {
  Value got = s.call("of_getkeyvalue", {String(list), String(keyword), String(separator)});
  if (got.is_null()) fault("of_getkeyvalue answered null");
  Value changed = String(list);
  int16_t rc = s.call("of_setkeyvalue",
                      {Value::reference_to(changed), String(keyword), String(value), String(separator)})
                   .as_int16();
  if (rc != 1 && rc != -1) fault("of_setkeyvalue answered neither 1 nor -1");
  if (rc == -1) {
    if (changed.str() != list) fault("of_setkeyvalue changed a list without the keyword");
    if (!got.str().empty()) fault("of_getkeyvalue found what of_setkeyvalue did not");
    return;
  }
  // A value that reads back as written: no blanks at its ends, and the
  // separator, set after it, found first right behind it; a keyword without "=".
  bool plain = !separator.empty() && text::trim(value) == value &&
               (value + separator).find(separator) == value.size() && keyword.find('=') == std::string::npos;
  if (!plain) return;
  Value again = s.call("of_getkeyvalue", {changed, String(keyword), String(separator)});
  if (again.str() != value) fault("of_getkeyvalue does not read back what of_setkeyvalue wrote");
}

void check_split(StringService& s, const std::string& source, const std::string& delimiter) {
  Value array = ArrayValue(Array(kTypeString));
  int32_t n =
      s.call("of_parsetoarray", {String(source), String(delimiter), Value::reference_to(array)}).as_int32();
  if (text::trim(source).empty()) {
    if (n != 0 || array.array()->upper_bound() != 0) fault("a blank source gave pieces");
    return;
  }
  if (n < 1 || n != array.array()->upper_bound()) fault("wrong piece count");
  std::string upper_delimiter = text::upper(delimiter);
  std::string joined;
  for (int32_t i = 1; i <= n; ++i) {
    std::string_view piece = array.array()->get(i)->str();
    if (!delimiter.empty() && text::upper(piece).find(upper_delimiter) != std::string::npos)
      fault("a piece holds the delimiter");
    if (i > 1) joined += delimiter;
    joined += piece;
  }
  std::string upper_source = text::upper(source);
  if (text::upper(joined) != upper_source && text::upper(joined + delimiter) != upper_source)
    fault("the pieces do not give the source again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> f = fields_of(std::string_view(reinterpret_cast<const char*>(data), size));
  StringService& s = service();
  check_keyvalue(s, f[0], f[1], f[2], f[3]);
  check_split(s, f[0], f[3]);
  return 0;
}
