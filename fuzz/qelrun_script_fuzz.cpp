// Feeds arbitrary text to qelrun's script reader: the JSON parser with its depth
// limit, the scenario shape check, and typed values. Whatever reads as a value
// must print as a value that reads back equal to it. Nothing is run: steps
// would call into the module.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/runtime/runtime.h"
#include "tools/qelrun/scenario.h"
#include "tools/qelrun/value_json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

qmrt::Runtime& runtime() {
  static qmrt::Runtime* rt = new qmrt::Runtime;  // lives for the whole run
  return *rt;
}

void check_value(const qelrun::Json& j) {
  qmrt::Value v;
  try {
    v = qelrun::value_from_json(runtime(), j, nullptr);
  } catch (const qelrun::BadScript& e) {
    check(!e.message.empty());
    return;
  }
  qelrun::Json printed = qelrun::value_to_json(runtime(), v, nullptr);
  std::vector<qelrun::Difference> differs;
  check(qelrun::compare_value(runtime(), v, printed, nullptr, "value", differs));
  (void)qelrun::display(printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qelrun::Json j;
  try {
    j = qelrun::parse_json(text, "input");
  } catch (const qelrun::BadScript& e) {
    check(!e.message.empty());
    return 0;
  }
  try {
    qelrun::check_script(j);
  } catch (const qelrun::BadScript& e) {
    check(!e.message.empty());
  }
  check_value(j);
  if (j.is_array())
    for (const auto& item : j) check_value(item);
  if (j.is_object() && j.contains("steps") && j["steps"].is_array())
    for (const auto& step : j["steps"])
      if (step.is_object())
        for (const char* key : {"value", "expect"})
          if (step.contains(key)) check_value(step[key]);
  return 0;
}
