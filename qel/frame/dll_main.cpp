// The operating system's load and unload notice: the module has no start-up work
// of its own, so it answers 1 for every reason.
#include "qel/frame/module_class.h"

QEL_EXPORT int DllMain(void* /*module*/, uint32_t /*reason*/, void* /*reserved*/) { return 1; }
