// A record of an integer code and a text, for applications; nothing in the
// module reads or writes it.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_returnattrib, 161, "n_cst_baseattrib", trigger_form, self_instantiating,
          QEL_VARIABLES("public integer ii_rc = -99", "public string is_rs = \"\""))
