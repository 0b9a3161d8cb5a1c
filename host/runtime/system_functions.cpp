#include "host/runtime/system_functions.h"

#include <map>

#include "host/runtime/declaration.h"
#include "host/runtime/object.h"
#include "host/runtime/types.h"

namespace qmrt {
namespace {
std::map<std::string, SystemFunctionEntry>& table() {
  static std::map<std::string, SystemFunctionEntry> t;
  return t;
}

Value* deref(Value& v) { return v.is_by_ref() ? resolve_reference(v) : &v; }
}  // namespace

const Value& SysCall::arg(int n) const {
  static const Value kNull;
  if (n < 1 || n > argc_) return kNull;
  Value* v = deref(args_[n - 1]);
  return v ? *v : kNull;
}

void SysCall::set_arg(int n, Value v) {
  if (n < 1 || n > argc_ || !args_[n - 1].is_by_ref()) return;
  if (Value* t = deref(args_[n - 1])) *t = std::move(v);
}

bool SysCall::any_null() const {
  for (int i = 1; i <= argc_; ++i)
    if (arg(i).is_null()) return true;
  return false;
}

void register_system_function(std::string_view name, SystemFunction f, int min_args, int max_args) {
  table()[to_lower_ascii(name)] = {f, min_args, max_args};
}

const SystemFunctionEntry* find_system_function(std::string_view name) {
  auto it = table().find(to_lower_ascii(name));
  return it == table().end() ? nullptr : &it->second;
}

std::vector<std::string> system_function_names() {
  std::vector<std::string> r;
  for (const auto& [n, e] : table()) r.push_back(n);
  return r;
}

}  // namespace qmrt
