// Global external functions that the application hosting the library declares
// for it. The ANSI file service asks the current directory through the
// application's getcurrentdirectorya rather than through a declaration of its
// own, so the application declares it on KERNEL32:
//   function ulong getcurrentdirectorya(ulong textlen, ref string dirtext)
//       library "KERNEL32.DLL" alias for "GetCurrentDirectoryA"
#include "host/runtime/external.h"
#include "host/runtime/host_class.h"

namespace qmrt {
namespace {

// The body of a global external function: the runtime calls the entry point
// its declaration names, with the caller's arguments.
void call_declared(Script& s) {
  Class* cls = s.script_class();
  Context& c = s.context();
  auto slot = cls->own_slots.find(kSlotConstructor);
  if (slot == cls->own_slots.end() ||
      !call_external(&c, cls, kSlotConstructor, c.args, s.argc(), &slot->second.external_cell))
    s.fail();
  s.answer(c.return_value);
}

}  // namespace

QMRT_HOST_CLASS(getcurrentdirectorya) {
  return HostClassBuilder("getcurrentdirectorya", "")
      .global_function()
      .script(
          19,
          "function ulong getcurrentdirectorya(ulong textlen, ref string dirtext) library \"KERNEL32.DLL\" "
          "alias for \"GetCurrentDirectoryA\"",
          call_declared)
      .build();
}

}  // namespace qmrt
