// The file service of the HP-UX runtime: the Unix service (see filesrv_unix_table.h)
// through the library libkernel43.sl (HP-UX names its shared libraries .sl);
// its security record describes itself with a string.
#include "qel/file/filesrv_records.h"
#include "qel/file/filesrv_unix_table.h"
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(qel_n_cst_filesrvhpux, 95, "n_cst_filesrv", ancestor_form, explicitly_created,
          QEL_FILESRV_RECORDS_DESCRIBED("string ch_description"), QEL_FILESRV_UNIX_TABLE("libkernel43.sl"))

QEL_FILESRV_UNIX_BODIES
