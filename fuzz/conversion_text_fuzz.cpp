// Drives the conversion service's readers of text through a runtime with the
// module loaded: of_boolean, of_date and of_time take any text. Every call must
// complete; of_boolean answers true, false or null, and of_date / of_time answer
// a value (never null for a text that is not null).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"

namespace {

using namespace qmrt;  // NOLINT

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "conversion_text_fuzz: %s\n", what);
  std::abort();
}

struct ConversionService {
  Runtime rt;
  Object* object = nullptr;
  ConversionService() {
    if (!rt.load_module()) {
      std::fprintf(stderr, "cannot load %s\n", Runtime::default_module_path().c_str());
      std::exit(1);
    }
    object = rt.create_object("n_cst_conversion");
    if (!object) fault("no n_cst_conversion");
  }
  Value call(const char* function, const std::string& text) {
    std::vector<Value> args{String(text)};
    if (rt.call_name(object, ScriptKind::kFunction, function, args.data(), 1) < 0) fault("a call failed");
    return rt.context().last_result;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ConversionService service;
  std::string text(reinterpret_cast<const char*>(data), size);
  Value b = service.call("of_boolean", text);
  if (!b.is_null() && b.type() != kTypeBoolean) fault("of_boolean answered another type");
  Value d = service.call("of_date", text);
  if (d.is_null() || d.type() != kTypeDate) fault("of_date answered no date");
  Value t = service.call("of_time", text);
  if (t.is_null() || t.type() != kTypeTime) fault("of_time answered no time");
  return 0;
}
