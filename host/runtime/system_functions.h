// The runtime's table of built-in system functions: the script language's
// functions for text, numbers, dates and times, type names, the environment,
// files, profile and registry, windows and message boxes, and halting. Scripts
// reach them by name (Script::sys, qelrun's "system" step); each layer of the
// stand-in adds its own with QMRT_SYSTEM_FUNCTION at load, without touching callers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/context.h"
#include "host/runtime/value.h"

namespace qmrt {

class Runtime;

// One call of a system function: its arguments and its answer.
class SysCall {
 public:
  SysCall(Context& c, Value* args, int argc) : ctx_(c), args_(args), argc_(argc) {}
  Runtime& runtime() const { return *ctx_.runtime; }
  Context& context() const { return ctx_; }
  int argc() const { return argc_; }
  // Argument n (1-based), read through a reference for by-reference arguments.
  const Value& arg(int n) const {
    if (n >= 1 && n <= argc_ && !args_[n - 1].is_by_ref()) return args_[n - 1];
    return arg_through_reference(n);
  }
  // Stores into a by-reference argument (no-op for by-value ones).
  void set_arg(int n, Value v);
  // The record argument n lives in, to write a structure's fields through: the
  // caller's variable for a by-reference argument, the call's own copy
  // otherwise; an argument that is missing or names nothing gives a null record
  // of no one.
  Value& arg_storage(int n);
  bool any_null() const;  // some argument is null
  void answer(Value v) { ctx_.return_value = std::move(v); }

 private:
  const Value& arg_through_reference(int n) const;  // arg() past its common case
  Context& ctx_;
  Value* args_;
  int argc_;
};

// A system function answers true when it completed (its result left through
// SysCall::answer) and false when the call failed.
using SystemFunction = bool (*)(SysCall&);

void register_system_function(std::string_view name, SystemFunction f, int min_args, int max_args);
struct SystemFunctionEntry {
  SystemFunction fn = nullptr;
  int min_args = 0;
  int max_args = 0;
};
// nullptr when the runtime has no function of that name (names ignore case).
const SystemFunctionEntry* find_system_function(std::string_view name);
std::vector<std::string> system_function_names();

// The one way a system function runs: inside a call frame, its answer left in
// the context's last-result record (also when it throws). Answers what the
// function answered (true: completed); the caller looks at the abort flag.
bool run_system_function(Context& c, const SystemFunctionEntry& e, Value* args, int argc);
// Calls a system function as a script does, on no object: its answer goes to the
// context's last-result record. Answers 1 when it completed; 0 when it failed or
// set the abort flag; kStatusNoSuchScript when the runtime has no function of
// that name taking `argc` arguments.
int call_system_function(Context& c, std::string_view name, Value* args, int argc);

// Registers `name` (lower case) as a system function taking min..max arguments:
//   QMRT_SYSTEM_FUNCTION(len, 1, 1) { ...; c.answer(LongLong(...)); return true; }
#define QMRT_SYSTEM_FUNCTION(name, min_args, max_args)                             \
  static bool qmrt_sys_##name(::qmrt::SysCall& c);                                 \
  [[maybe_unused]] static const bool qmrt_sys_registered_##name = [] {             \
    ::qmrt::register_system_function(#name, &qmrt_sys_##name, min_args, max_args); \
    return true;                                                                   \
  }();                                                                             \
  static bool qmrt_sys_##name([[maybe_unused]] ::qmrt::SysCall& c)

}  // namespace qmrt
