#include "host/runtime/external.h"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "host/runtime/declaration.h"
#include "host/runtime/runtime.h"

namespace qmrt {
namespace {
std::map<std::pair<std::string, std::string>, ExternalFunction>& registry() {
  static std::map<std::pair<std::string, std::string>, ExternalFunction> r;
  return r;
}
}  // namespace

void register_external(std::string_view library, std::string_view entry_point, ExternalFunction fn) {
  registry()[{to_lower_ascii(library), std::string(entry_point)}] = fn;
}

ExternalFunction find_external(std::string_view library, std::string_view entry_point) {
  auto it = registry().find({to_lower_ascii(library), std::string(entry_point)});
  return it == registry().end() ? nullptr : it->second;
}

bool has_external_library(std::string_view library) {
  std::string lib = to_lower_ascii(library);
  auto it = registry().lower_bound({lib, ""});
  return it != registry().end() && it->first.first == lib;
}

int call_external(Context* c, Class* cls, uint16_t slot, Value* args, int argc, void** cell) {
  const ScriptDecl* d = cls ? cls->declaration(slot) : nullptr;
  if (!d || !d->is_external()) return 0;
  auto fn = cell && *cell ? reinterpret_cast<ExternalFunction>(*cell) : find_external(d->library, d->entry_point);
  c->runtime->service<ExternalCalls>().calls.push_back({d->library, d->entry_point, fn != nullptr});
  if (!fn) return 0;
  if (cell) *cell = reinterpret_cast<void*>(fn);
  c->return_value = Value();
  SysCall call(*c, args, argc);
  bool ok = fn(call);
  // By-value arguments arrive in the declared types; results too.
  if (ok && d->result && !d->result->is_array) {
    if (auto v = convert(c->return_value, c->runtime->type_code(*d->result))) c->return_value = std::move(*v);
  }
  return ok ? 1 : 0;
}

// qmrt_externalcalls() -> string: the external calls made since the last ask, as
// a JSON array of "library!EntryPoint" texts ("library!EntryPoint (missing)" for
// a call that could not be made); asking empties the record.
QMRT_SYSTEM_FUNCTION(qmrt_externalcalls, 0, 0) {
  auto& calls = c.runtime().service<ExternalCalls>().calls;
  nlohmann::json list = nlohmann::json::array();
  for (const ExternalCall& e : calls)
    list.push_back(e.library + "!" + e.entry_point + (e.made ? "" : " (missing)"));
  calls.clear();
  c.answer(String(list.dump()));
  return true;
}

}  // namespace qmrt
