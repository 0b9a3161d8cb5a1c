// The node class the lists link. It adds nothing to the node base: it exists so
// that the lists name a node type of their own, from which an application
// derives its nodes.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_linkedlistnode, 41, "n_cst_nodebase", trigger_form, explicitly_created)
