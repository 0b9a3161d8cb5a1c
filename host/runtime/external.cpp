#include "host/runtime/external.h"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "host/runtime/declaration.h"
#include "host/runtime/host_settings.h"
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
  if (auto& log = c->runtime->service<ExternalCalls>(); log.recording) log.add(*d, fn != nullptr);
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

void ExternalCalls::add(const ScriptDecl& d, bool made) {
  // Forget the older half at once, so that staying within the limit costs one
  // move per call on average rather than one per call per entry kept.
  if (calls.size() >= kLimit) {
    size_t half = kLimit / 2;
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(half));
    dropped += half;
  }
  calls.push_back({d.library, d.entry_point, made});
}

std::vector<ExternalCall> ExternalCalls::take() {
  dropped = 0;
  return std::exchange(calls, {});
}

// qmrt_externalcalls() -> string: the external calls made since the last ask, as
// a JSON array of "library!EntryPoint" texts ("library!EntryPoint (missing)" for
// a call that could not be made); asking empties the record. When older calls
// had to be forgotten, the first element says how many ("(N earlier calls not
// kept)").
QMRT_SYSTEM_FUNCTION(qmrt_externalcalls, 0, 0) {
  auto& log = c.runtime().service<ExternalCalls>();
  nlohmann::json list = nlohmann::json::array();
  if (log.dropped) list.push_back("(" + std::to_string(log.dropped) + " earlier calls not kept)");
  for (const ExternalCall& e : log.take())
    list.push_back(e.library + "!" + e.entry_point + (e.made ? "" : " (missing)"));
  c.answer(String(list.dump()));
  return true;
}

QMRT_HOST_SETTING(external_calls, "true | false", "false",
                  "Records the calls of declared external functions (the latest 4096) for qmrt_externalcalls to read back.") {
  if (!value.is_boolean()) return "expected true or false";
  auto& log = rt.service<ExternalCalls>();
  log.recording = value.get<bool>();
  if (!log.recording) log.take();
  return "";
}

}  // namespace qmrt
