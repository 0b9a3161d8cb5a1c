// Functions that a class declares in an operating-system library ("function ulong
// GetDriveTypeA(ref string as_root) library \"kernel32.dll\""). The stand-in keeps
// its own entry points in a registry keyed by library file name and entry point;
// a missing library or entry point fails the call as the platform does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/class.h"
#include "host/runtime/runtime.h"
#include "host/runtime/system_functions.h"

namespace qmrt {

// An entry point answers true when it could be called (its result left through
// SysCall::answer), false when the call itself failed.
using ExternalFunction = bool (*)(SysCall&);

// Library names compare without regard to case ("KERNEL32.DLL" is "kernel32.dll").
void register_external(std::string_view library, std::string_view entry_point, ExternalFunction fn);
ExternalFunction find_external(std::string_view library, std::string_view entry_point);
// True when some entry point of that library is registered.
bool has_external_library(std::string_view library);

// What an external function's entry asks of the runtime: call the entry point that
// the declaration at `slot` of `cls` names, with the current argument list. `cell`
// caches the resolved entry point. Answers non-zero on success.
int call_external(Context* c, Class* cls, uint16_t slot, Value* args, int argc, void** cell);

// The calls of declared external functions in one runtime, in order: which
// library and entry point each declaration named, and whether the call could be
// made. Tests and qelrun scenarios (qmrt_externalcalls) read it back. Nothing is
// recorded until a host asks for it (the "external_calls" host setting, or
// `recording` in a test), and the record keeps only the latest kLimit calls, so a
// runtime that lists a large folder does not grow without end.
struct ExternalCall {
  std::string library;      // as declared
  std::string entry_point;
  bool made = false;        // false: library or entry point missing
};
class ExternalCalls : public Service {
 public:
  static constexpr size_t kLimit = 4096;
  explicit ExternalCalls(Runtime&) {}
  bool recording = false;
  std::vector<ExternalCall> calls;
  size_t dropped = 0;       // calls forgotten since the last take, to stay within kLimit
  void add(const ScriptDecl& d, bool made);
  // The calls since the last take, oldest first; empties the record.
  std::vector<ExternalCall> take();
};

#define QMRT_EXTERNAL(library, entry_point)                                                    \
  static bool qmrt_ext_##entry_point(::qmrt::SysCall& c);                                      \
  [[maybe_unused]] static const bool qmrt_ext_registered_##entry_point = [] {                  \
    ::qmrt::register_external(library, #entry_point, &qmrt_ext_##entry_point);                 \
    return true;                                                                               \
  }();                                                                                         \
  static bool qmrt_ext_##entry_point([[maybe_unused]] ::qmrt::SysCall& c)

}  // namespace qmrt
