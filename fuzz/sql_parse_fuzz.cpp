// Reads arbitrary bytes as SQL text for the SQL service (up to the first NUL, as
// a runtime string holds it). Nothing may crash, and the answers must agree:
//   - of_parse answers 0 for a blank text and leaves the array empty, else one
//     record per statement, each verb one of the six or "";
//   - of_assemble of the records is stable: parsing and assembling its text
//     again gives the same text.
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

[[noreturn]] void fault(const char* what, std::string_view input) {
  std::fprintf(stderr, "sql_parse_fuzz: %s\ninput: [%.*s]\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

struct SqlService {
  Runtime rt;
  Object* object = nullptr;
  uint16_t record_type = 0;
  SqlService() {
    if (!rt.load_module()) {
      std::fprintf(stderr, "cannot load %s\n", Runtime::default_module_path().c_str());
      std::exit(1);
    }
    object = rt.create_object("n_cst_sql");
    Class* c = rt.find_class("n_cst_sqlattrib");
    if (!object || !c) fault("no n_cst_sql", "");
    record_type = c->type_word();
  }
  Value call(std::string_view function, std::vector<Value> args) {
    if (rt.call_name(object, ScriptKind::kFunction, function, args.data(), static_cast<int>(args.size())) < 0)
      fault("a call failed", args.empty() ? "" : args[0].str());
    return rt.context().last_result;
  }
  // Parses into a fresh array; answers the count and the records.
  int32_t parse(const std::string& text, Value& records) {
    records = ArrayValue(Array(record_type));
    return call("of_parse", {String(text), Value::reference_to(records)}).as_int16();
  }
  std::string assemble(const Value& records) { return std::string(call("of_assemble", {records}).str()); }
  // The records' objects end with the input, not with the process.
  void discard(Value& records) {
    for (const Value& r : records.array()->items())
      if (is_valid(r)) rt.destroy_object(r.object());
  }
};

SqlService& service() {
  static SqlService s;
  return s;
}

bool known_verb(std::string_view v) {
  for (std::string_view k : {"", "SELECT", "UPDATE", "INSERT INTO", "INSERT", "DELETE FROM", "DELETE"})
    if (v == k) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(text::until_nul(std::string_view(reinterpret_cast<const char*>(data), size)));
  SqlService& s = service();
  Value records;
  int32_t n = s.parse(text, records);
  bool blank = text.find_first_not_of(" \r\n\t") == std::string::npos;
  if (blank != (n == 0)) fault("a blank text gave records, or a text none", text);
  if (n < 0 || n != records.array()->upper_bound()) fault("the count is not the number of records", text);
  Class* c = s.rt.find_class("n_cst_sqlattrib");
  const auto verb = static_cast<size_t>(c->variable_position("s_verb"));
  for (const Value& r : records.array()->items())
    if (!is_valid(r) || !known_verb(r.object()->vars[verb].str()))
      fault("a record without a known verb", text);
  std::string assembled = s.assemble(records);
  s.discard(records);
  if (assembled.empty()) return 0;
  Value again;
  s.parse(assembled, again);
  std::string reassembled = s.assemble(again);
  s.discard(again);
  if (reassembled != assembled) fault("assembling the parse of an assembled text changed it", text);
  return 0;
}
