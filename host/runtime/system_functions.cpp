/*
 * Keeps one process-wide table of built-in functions keyed by lower-case name, filled at load by
 * QMRT_SYSTEM_FUNCTION through register_system_function and read by find_system_function. A call
 * runs through run_system_function, which puts a call frame in place and hands the function a
 * SysCall whose arg, set_arg and arg_storage see by-reference arguments through their references.
 * Runtime::system_function puts a per-site cache in front of the name lookup for literal call
 * names.
 */
#include "host/runtime/system_functions.h"

#include <algorithm>
#include <unordered_map>

#include "host/runtime/declaration.h"
#include "host/runtime/object.h"
#include "host/runtime/runtime.h"
#include "host/runtime/types.h"

namespace qmrt {
namespace {
// Scripts look functions up by name on every call: hash the name as it comes
// (lower case as a rule) and lower it only when it has capitals.
struct NameHash {
  using is_transparent = void;
  // Hashing the view itself, with is_transparent and std::equal_to<>, lets find take a string_view
  // without building a std::string key.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Table = std::unordered_map<std::string, SystemFunctionEntry, NameHash, std::equal_to<>>;
// A function-local static is built on first use, so registrations running from other files' static
// initializers find the table ready whatever order those files initialize in.
Table& table() {
  static Table t;
  return t;
}

}  // namespace

const Value& SysCall::arg(int n) const {
  static const Value kNull;
  // An index outside 1..argc, or a reference that resolves to nothing, reads as one shared null
  // record instead of failing.
  if (n < 1 || n > argc_) return kNull;
  const Value& a = args_[n - 1];
  const Value* v = a.is_by_ref() ? resolve_reference(a) : &a;
  return v ? *v : kNull;
}

void SysCall::set_arg(int n, Value v) {
  if (n < 1 || n > argc_ || !args_[n - 1].is_by_ref()) return;
  if (Value* t = resolve_reference_for_write(args_[n - 1])) {
    runtime().fit_to_bound_held(*t, v);
    *t = std::move(v);
  }
}

Value& SysCall::arg_storage(int n) {
  if (n >= 1 && n <= argc_) {
    Value& a = args_[n - 1];
    if (Value* v = a.is_by_ref() ? resolve_reference_for_write(a) : &a) return *v;
  }
  // Every call that misses shares this record; it is emptied each time so nothing a previous
  // caller wrote shows through, and writes into it go nowhere.
  static Value nowhere;
  nowhere = Value();
  return nowhere;
}

bool SysCall::any_null() const {
  // Reads through arg(), so a by-reference argument counts by the value it refers to; with no
  // arguments the answer is false.
  for (int i = 1; i <= argc_; ++i)
    if (arg(i).is_null()) return true;
  return false;
}

void register_system_function(std::string_view name, SystemFunction f, int min_args, int max_args) {
  // A second registration of the same name replaces the first.
  table()[to_lower_ascii(name)] = {f, min_args, max_args};
}

const SystemFunctionEntry* find_system_function(std::string_view name) {
  // Names without capitals are looked up as they come, with no lowered copy made.
  bool lower = std::none_of(name.begin(), name.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
  auto it = lower ? table().find(name) : table().find(to_lower_ascii(name));
  return it == table().end() ? nullptr : &it->second;
}

const SystemFunctionEntry* Runtime::system_function(CallName name) {
  if (!name.literal()) return find_system_function(name.text());
  // The table only grows and keeps its entries in place, so an entry found
  // once stays the answer for that site.
  auto site = reinterpret_cast<uintptr_t>(name.text().data());
  // The shift folds higher address bits into the low ones before the modulo; a slot holds one
  // site, and a site landing on a taken slot overwrites it.
  SeenSystemFunction& seen = seen_system_functions_[(site ^ site >> 7) % kSeenSystemFunctions];
  if (seen.site == name.text().data() && seen.length == name.text().size()) return seen.entry;
  const SystemFunctionEntry* e = find_system_function(name.text());
  // Misses are not kept, so a name that is unknown now is looked up afresh on its next call.
  if (e) seen = {name.text().data(), name.text().size(), e};
  return e;
}

std::vector<std::string> system_function_names() {
  std::vector<std::string> r;
  for (const auto& [n, e] : table()) r.push_back(n);
  // The table's order is unspecified; sorting gives a stable listing.
  std::sort(r.begin(), r.end());
  return r;
}

bool run_system_function(Context& c, const SystemFunctionEntry& e, Value* args, int argc) {
  CallFrame frame(c, c.current_object, args, argc);
  SysCall call(c, args, argc);
  return e.fn(call);
}

int call_system_function(Context& c, std::string_view name, Value* args, int argc) {
  const SystemFunctionEntry* e = find_system_function(name);
  // A count outside the entry's range answers the same status as an unknown name.
  if (!e || argc < e->min_args || argc > e->max_args) return kStatusNoSuchScript;
  bool ok = run_system_function(c, *e, args, argc);
  return ok && !c.abort ? 1 : 0;
}

}  // namespace qmrt
