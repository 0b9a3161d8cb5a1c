// What the selection service hands the selection window (the Rowframe object,
// the columns to hand back, a transaction with its retrieval arguments or the
// data objects, the title) and what the window hands back (the chosen values).
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_selectionattrib, 174, "n_cst_baseattrib", trigger_form, self_instantiating,
          "public any ia_returnval[]",
          "public any ia_argument[20]",
          "public string is_dataobject",
          "public string is_columnreturn[]",
          "public string is_title",
          "public n_tr itr_object",
          "public quillobject ipo_data[]")
