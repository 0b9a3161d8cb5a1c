// Reads arbitrary bytes as SQL text for the SQL service (up to the first NUL, as
// a runtime string holds it). Nothing may crash, and the answers must agree:
//   - of_parse answers 0 for a blank text and leaves the array empty, else one
//     record per statement, each verb one of the six or "";
//   - where every record after the first is a SELECT, so that the parse splits
//     the assembled text again at each UNION, the parse of the text that
//     of_assemble made of the records gives those records, field by field, and
//     so assembles to the same text. (UNION joins any verb; before any other
//     the parse does not split, and the text reads back as fewer records.)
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
  // A record's fields by name: whatever of_parse writes, which of_assemble reads.
  std::vector<std::string> fields(const Value& record) {
    Class* c = rt.find_class("n_cst_sqlattrib");
    std::vector<std::string> f;
    for (const char* name :
         {"s_verb", "s_tables", "s_columns", "s_values", "s_where", "s_order", "s_group", "s_having"})
      f.emplace_back(record.object()->vars[static_cast<size_t>(c->variable_position(name))].str());
    return f;
  }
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
  std::vector<std::vector<std::string>> parsed;
  bool splits_again = true;
  for (const Value& r : records.array()->items()) {
    if (!is_valid(r)) fault("a record without an object", text);
    parsed.push_back(s.fields(r));
    if (!known_verb(parsed.back()[0])) fault("a record without a known verb", text);
    if (parsed.size() > 1 && parsed.back()[0] != "SELECT") splits_again = false;
  }
  std::string assembled = s.assemble(records);
  s.discard(records);
  if (assembled.empty() || !splits_again) return 0;
  Value again;
  int32_t m = s.parse(assembled, again);
  bool same = m == n;
  for (int32_t i = 0; same && i < n; ++i)
    same = s.fields(again.array()->items()[static_cast<size_t>(i)]) == parsed[static_cast<size_t>(i)];
  std::string reassembled = s.assemble(again);
  s.discard(again);
  if (!same) fault("the parse of an assembled text gave other records than it was made from", text);
  if (reassembled != assembled) fault("assembling the parse of an assembled text changed it", text);
  return 0;
}
