// Sorting a directory listing through a row store on d_dirattrib: each entry
// becomes a row with its sort name, extension and group beside its own values,
// the store sorts the rows, and the array is rebuilt from them in their order.
#pragma once

#include "host/runtime/script.h"

namespace qel::file {

// of_sortdirlist(ref n_cst_dirattrib anv_dirlist[], integer ai_sorttype, boolean ab_ascending) -> integer
void sort_dirlist(qmrt::Script& s);
// of_dirattribtods(ref n_ds ads_source, n_cst_dirattrib anv_entry, string as_sortfilename,
//                  integer ai_filegroup) -> integer
void dirattrib_to_store(qmrt::Script& s);
// of_dstodirattrib(ref n_ds ads_source, ref n_cst_dirattrib anv_entry, long al_row) -> integer
void store_to_dirattrib(qmrt::Script& s);

}  // namespace qel::file
