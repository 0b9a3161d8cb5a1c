// One entry of a recent-file list, or one registered id with the number of
// entries its list keeps; the recent-file service fills and reads it.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_mruattrib, 90, "n_cst_baseattrib", trigger_form, self_instantiating,
          "public string is_classname",
          "public string is_menuitemname",
          "public string is_menuitemkey",
          "public string is_menuitemmhelp",
          "public integer ii_itemcount",
          "public string is_id")
