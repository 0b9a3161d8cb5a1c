// The compare class the lists hold, and the one the keyed list creates when none
// is assigned. It adds nothing to the comparison base: an application derives its
// own orderings from it by overriding of_compare.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_linkedlistnodecompare, 45, "n_cst_nodecomparebase", trigger_form, explicitly_created)
