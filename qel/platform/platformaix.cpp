// The platform service for the AIX runtime: the Solaris variant's answers
// through the same emulation libraries (libkernel43.so, libuser43.so,
// libgdi43.so). It declares no print-dialog or mouse-capture functions, so
// releasing the capture is the base's.
#include "qel/platform/platform_unix_table.h"

QEL_CLASS(qel_n_cst_platformaix, 150, "n_cst_platform", ancestor_form, explicitly_created,
          QEL_PLATFORM_UNIX_ENTRY_POINTS(".so"), QEL_PLATFORM_UNIX_SCRIPTS())

QEL_PLATFORM_UNIX_BODIES()
