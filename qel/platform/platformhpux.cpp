// The platform service for the HP-UX runtime: the Solaris variant's answers
// through the emulation libraries named with the suffix ".sl". It declares no
// print-dialog or mouse-capture functions, so releasing the capture is the base's.
#include "qel/platform/platform_unix_table.h"

QEL_CLASS(qel_n_cst_platformhpux, 156, "n_cst_platform", ancestor_form, explicitly_created,
          QEL_PLATFORM_UNIX_ENTRY_POINTS(".sl"), QEL_PLATFORM_UNIX_SCRIPTS())

QEL_PLATFORM_UNIX_BODIES()
